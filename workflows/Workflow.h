#pragma once

#include <QString>

#include "device/Device.h"

// What the workflows share: the device they work on and how the last call ended. A call
// returns true on success; on false either the person cancelled a PIN question
// (cancelled(), no error) or lastError() says what failed. When a device command refused,
// libraryResult() is its code (ERR_INVALID_DEVICE when there was no device to work on,
// ERR_SUCCESS otherwise), for callers that word the failure themselves. pinMissing() tells
// a call that stopped at its PIN question (cancelled, or the PIN refused with lastError()
// saying why) from one that failed at a device command.
class Workflow {
public:
    explicit Workflow(SPDevice device) : device_(std::move(device)) {}

    const SPDevice& device() const { return device_; }
    bool cancelled() const { return cancelled_; }
    QString lastError() const { return lastError_; }
    int libraryResult() const { return libraryResult_; }
    bool pinMissing() const { return pinMissing_; }

protected:
    // Starts a call: clears the previous outcome; false (with the error set) when there is
    // no valid device to work on.
    bool begin();
    // Asks for the administrator PIN; false when it was refused or cancelled.
    bool administratorCode(unsigned char* code);
    // The cached user PIN's code for the commands of one call (asked for when it is not
    // cached), to be given back with device()->hideUP(); null when it was refused or
    // cancelled, with the outcome set.
    const unsigned char* userCode();
    // The person cancelled: false.
    bool cancel();
    bool fail(const QString& text, int libraryResult = 0);

private:
    SPDevice device_;
    bool cancelled_ = false;
    bool pinMissing_ = false;
    QString lastError_;
    int libraryResult_ = 0;
};

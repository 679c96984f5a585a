#pragma once

#include <QString>

#include "device/Device.h"

// What the workflows share: the device they work on and how the last call ended. A call
// returns true on success; on false either the person cancelled a PIN question
// (cancelled(), no error) or lastError() says what failed. When a device command refused,
// libraryResult() is its code (ERR_INVALID_DEVICE when there was no device to work on,
// ERR_SUCCESS otherwise), for callers that word the failure themselves.
class Workflow {
public:
    explicit Workflow(SPDevice device) : device_(std::move(device)) {}

    const SPDevice& device() const { return device_; }
    bool cancelled() const { return cancelled_; }
    QString lastError() const { return lastError_; }
    int libraryResult() const { return libraryResult_; }

protected:
    // Starts a call: clears the previous outcome; false (with the error set) when there is
    // no valid device to work on.
    bool begin();
    // Asks for the administrator PIN; false when it was refused or cancelled.
    bool administratorCode(unsigned char* code);
    // The person cancelled: false.
    bool cancel();
    bool fail(const QString& text, int libraryResult = 0);

private:
    SPDevice device_;
    bool cancelled_ = false;
    QString lastError_;
    int libraryResult_ = 0;
};

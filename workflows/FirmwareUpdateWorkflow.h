#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

#include "workflows/Workflow.h"

// A firmware image as read from its file and checked.
struct FirmwareImage {
    QString path;
    QByteArray bytes;
    quint32 version = 0;
};

// The image's firmware version, or 0 when the image cannot be installed. A wrong size
// (or no image) puts "invalid firmware size" into errorText; a right size empties it.
quint32 firmwareImageVersion(const QByteArray* image, QString* errorText);

// Replaces a device's firmware with an image: into the loader, the old firmware erased,
// the image loaded part by part and validated, back into the firmware, and the version
// the device then reports compared with the image's. The loader commands run on a
// thread of their own (see LongDeviceCommand) and both restarts wait for the device in
// a nested event loop, so the calling thread goes on with its events throughout; the
// device list is polled meanwhile, so that the device's nodes come back even where no
// window polls it. The caller asks before anything is sent.
class FirmwareUpdateWorkflow : public Workflow {
public:
    // An image file is exactly ImageSize bytes; its version is the little-endian 32-bit
    // value at VersionOffset, and 0 there makes it unusable. It goes to the device in
    // parts of PartLength bytes, the last one the remainder.
    static constexpr int ImageSize = 786432;
    static constexpr int VersionOffset = 388;
    static constexpr int PartLength = 65536;

    // The progress of the sequence from 0 to 100, and what it does now, in words.
    using Progress = std::function<void(int value)>;
    using Status = std::function<void(const QString& text)>;

    using Workflow::Workflow;

    // Reads and checks the image file at `path` (needs no device): a missing, unreadable
    // or non-regular file, one of another size or with version 0 is refused with the
    // reason in lastError(). No more than one byte beyond an image's size is read.
    bool readImage(const QString& path, FirmwareImage* image);

    // Whether the device has an administrator PIN to ask before its firmware is replaced
    // (in firmware mode and initialized; the loader knows of none).
    bool needsAdministratorPin() const;
    // Asks for and checks the administrator PIN when the device has one; true when the
    // update may go on.
    bool authorize();

    // The whole sequence with `image` (its bytes as read by readImage()). Only a device
    // back in firmware mode with the image's version is a success. A failure after the
    // erase leaves the device in its loader, where the update can be run again.
    // `progress` and `status` are called on the calling thread, in this order for each
    // step; a step's status text is shown before its command runs.
    bool run(const QByteArray& image, const Progress& progress = Progress(), const Status& status = Status());

    // What the person is told after a successful run().
    static QString successText();

private:
    bool reload(device_mode mode);
    bool loadImage(const QByteArray& image, const Progress& progress);
};

#include "workflows/FirmwareUpdateWorkflow.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "device/DeviceList.h"
#include "device/LibraryErrorText.h"
#include "device/LongDeviceCommand.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("FirmwareUpdateWorkflow", text);
}

// How often the device list is polled while a device restarts.
constexpr int ReloadPollMs = 20;

// The erase and the validation poll the device for up to 10 s each, and a window must
// keep painting meanwhile: each loader command runs aside, and the window's poll holds
// back while it holds the device lock.
int runAside(const std::function<int()>& command)
{
    LongDeviceCommand longCommand;
    return longCommand.run([&command](void*, progress_callback) { return command(); });
}

}  // namespace

quint32 firmwareImageVersion(const QByteArray* image, QString* errorText)
{
    if (!image || image->size() != FirmwareUpdateWorkflow::ImageSize) {
        if (errorText)
            *errorText = QCoreApplication::translate("FirmwareUpdateWorkflow", "invalid firmware size");
        return 0;
    }
    if (errorText && !errorText->isEmpty())
        errorText->clear();
    const auto* bytes = reinterpret_cast<const uchar*>(image->constData()) + FirmwareUpdateWorkflow::VersionOffset;
    return quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24;
}

// The refusal of an unusable image. The check leaves its text empty for an image of the
// right size whose version is 0; the refusal then says so rather than naming no reason.
static QString imageError(const QString& checkText)
{
    // Spelt out for the catalogue's tools, which do not follow the short tr() of a function
    // outside the class.
    return QCoreApplication::translate("FirmwareUpdateWorkflow",
                                       "Quorlin firmware error: %1. Please select another firmware file.")
        .arg(checkText.isEmpty()
                 ? QCoreApplication::translate("FirmwareUpdateWorkflow", "the image carries no firmware version")
                 : checkText);
}

bool FirmwareUpdateWorkflow::readImage(const QString& path, FirmwareImage* image)
{
    *image = FirmwareImage();
    const QFileInfo info(path);
    if (!info.exists())
        return fail(tr("File \"%1\" dosen't exist. Please select another firmware file.").arg(path));
    QFile file(path);
    // Only a regular file: opening a FIFO would wait for a writer, and a device such as
    // /dev/zero never ends.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return fail(tr("Couldn't open file \"%1\" for reading.").arg(path));
    // One byte more than an image holds is enough to see that a file is too long.
    const qint64 expected = qMin<qint64>(file.size(), ImageSize + 1);
    QByteArray bytes = file.read(ImageSize + 1);
    if (bytes.size() != expected)
        return fail(tr("Couldn't read data from file \"%1\".").arg(path));
    QString errorText;
    const quint32 version = firmwareImageVersion(&bytes, &errorText);
    if (version == 0)
        return fail(imageError(errorText));
    image->path = path;
    image->bytes = std::move(bytes);
    image->version = version;
    return true;
}

bool FirmwareUpdateWorkflow::needsAdministratorPin() const
{
    return device() && device()->deviceInfo()->mode != DEVICE_MODE_LOADER && device()->securityInfo()->initialized;
}

bool FirmwareUpdateWorkflow::authorize()
{
    if (!begin())
        return false;
    return !needsAdministratorPin() || administratorCode(nullptr);
}

bool FirmwareUpdateWorkflow::run(const QByteArray& image, const Progress& progress, const Status& status)
{
    const auto advance = [&progress](int value) {
        if (progress)
            progress(value);
    };
    const auto say = [&status](const QString& text) {
        if (status)
            status(text);
    };
    advance(0);

    // Nothing was done: the caller must not end as if the update had succeeded.
    const bool listed = device() && SingleDeviceListPointer::get()->contains(device());
    if (!begin() || !listed)
        return fail(listed ? lastError() : tr("Quorlin was removed."), ERR_INVALID_DEVICE);
    QString errorText;
    const quint32 version = firmwareImageVersion(&image, &errorText);
    if (version == 0)
        return fail(imageError(errorText), ERR_WRONG_ARGUMENTS);

    say(tr("Quorlin reloading in loader mode."));
    if (!reload(DEVICE_MODE_LOADER))
        return false;

    advance(10);
    say(tr("Current Quorlin firmware erasing."));
    const int descriptor = device()->descriptor();
    if (const int code = runAside([descriptor] { return erase_firmware(descriptor); }))
        return fail(tr("Failed to erase current Quorlin firmware: %1.").arg(libraryErrorText(code)), code);

    advance(20);
    say(tr("Quorlin firmware loading."));
    if (!loadImage(image, progress))
        return false;

    advance(90);
    say(tr("Quorlin firmware validation."));
    if (const int code = runAside([descriptor] { return validate_firmware(descriptor); }))
        return fail(tr("Failed to validate Quorlin firmware: %1.").arg(libraryErrorText(code)), code);
    advance(95);

    say(tr("Quorlin reloading in firmware mode."));
    if (!reload(DEVICE_MODE_FIRMWARE))
        return false;

    advance(100);
    // A device that came back with another version did not take the image.
    if (device()->deviceInfo()->firmware_version != version)
        return fail(tr("Failed to update Quorlin firmware: unknown error"));
    return true;
}

QString FirmwareUpdateWorkflow::successText()
{
    return tr("Quorlin firmware was successfully updated");
}

bool FirmwareUpdateWorkflow::reload(device_mode mode)
{
    DeviceList* list = SingleDeviceListPointer::get();
    // The device drops off the bus and comes back; its nodes arrive through the list's
    // poll, which a window runs on a timer of its own and a program without one would not.
    QTimer poll;
    poll.setInterval(ReloadPollMs);
    QObject::connect(&poll, &QTimer::timeout, list, [list] { list->update(nullptr); });
    poll.start();
    QString errorText;
    if (!list->reloadDevice(device(), mode, &errorText))
        return fail(errorText);
    return true;
}

bool FirmwareUpdateWorkflow::loadImage(const QByteArray& image, const Progress& progress)
{
    const int descriptor = device()->descriptor();
    const int parts = (image.size() + PartLength - 1) / PartLength;
    const int start = 20;
    const int span = 100 - start - 10;
    for (int part = 0; part < parts; ++part) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(image.constData()) + part * PartLength;
        const auto length = uint32_t(qMin(PartLength, image.size() - part * PartLength));
        const auto loadPart = [descriptor, bytes, length] { return load_firmware_part(descriptor, bytes, length); };
        if (const int code = runAside(loadPart))
            return fail(tr("Failed to load Quorlin firmware: %1.").arg(libraryErrorText(code)), code);
        if (progress)
            progress(start + (part + 1) * span / parts);
    }
    return true;
}

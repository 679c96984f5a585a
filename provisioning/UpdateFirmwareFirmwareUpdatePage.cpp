#include "provisioning/UpdateFirmwareFirmwareUpdatePage.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <functional>

#include "device/DeviceList.h"
#include "device/LongDeviceCommand.h"
#include "device/LibraryErrorText.h"
#include "protocol/quorlin_protocol.h"
#include "provisioning/UpdateFirmwareSharedData.h"

namespace NS_UpdateFirmwareDialogPages {

namespace {

constexpr int PartLength = 65536;

// The erase and the validation poll the device for up to 10 s each, and the wizard must
// keep painting meanwhile: each loader command runs aside, and the window's poll holds
// back while it holds the device lock.
int runAside(const std::function<int()>& command)
{
    LongDeviceCommand longCommand;
    return longCommand.run([&command](void*, progress_callback) { return command(); });
}

} // namespace

FirmwareUpdatePage::FirmwareUpdatePage(SharedData* data, QWidget* parent)
    : BasePage(data, tr("Quorlin firmware update"), parent)
{
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setWordWrap(true);
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    pageLayout()->addStretch();
    pageLayout()->addWidget(statusLabel);
    pageLayout()->addWidget(progressBar);
    pageLayout()->addStretch();
}

FirmwareUpdatePage::~FirmwareUpdatePage() = default;

void FirmwareUpdatePage::init()
{
    const bool first = runOnce;
    BasePage::init();
    if (first)
        runUpdate();
}

void FirmwareUpdatePage::runUpdate()
{
    const SPDevice& device = data->device;
    DeviceList* list = SingleDeviceListPointer::get();
    const int maximum = progressBar->maximum();
    progressBar->setValue(0);

    // Nothing was done: the wizard must not end as if the update had succeeded.
    if (!device || !list->contains(device)) {
        emit finish(tr("Quorlin was removed."), -1);
        return;
    }

    QString errorText;
    setStatus(tr("Quorlin reloading in loader mode."));
    if (!list->reloadDevice(device, DEVICE_MODE_LOADER, &errorText)) {
        emit finish(errorText, -1);
        return;
    }

    progressBar->setValue(progressBar->value() + 10);
    setStatus(tr("Current Quorlin firmware erasing."));
    const int descriptor = device->descriptor();
    if (const int code = runAside([descriptor] { return erase_firmware(descriptor); }))
        return void(deviceFailed(tr("Failed to erase current Quorlin firmware: %1."), code));

    progressBar->setValue(progressBar->value() + 10);
    setStatus(tr("Quorlin firmware loading."));
    if (!loadImage(descriptor))
        return;

    progressBar->setValue(maximum - 10);
    setStatus(tr("Quorlin firmware validation."));
    if (const int code = runAside([descriptor] { return validate_firmware(descriptor); }))
        return void(deviceFailed(tr("Failed to validate Quorlin firmware: %1."), code));
    progressBar->setValue(maximum - 5);

    setStatus(tr("Quorlin reloading in firmware mode."));
    if (!list->reloadDevice(device, DEVICE_MODE_FIRMWARE, &errorText)) {
        emit finish(errorText, -1);
        return;
    }

    progressBar->setValue(maximum);
    // A device that came back with another version did not take the image.
    if (device->deviceInfo()->firmware_version == data->version)
        emit finish(tr("Quorlin firmware was successfully updated"), 0);
    else
        emit finish(tr("Failed to update Quorlin firmware: unknown error"), -1);
}

bool FirmwareUpdatePage::loadImage(int descriptor)
{
    const QByteArray& image = data->image;
    const int parts = (image.size() + PartLength - 1) / PartLength;
    const int start = progressBar->value();
    const int span = progressBar->maximum() - start - 10;
    for (int part = 0; part < parts; ++part) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(image.constData()) + part * PartLength;
        const auto length = uint32_t(qMin(PartLength, image.size() - part * PartLength));
        const auto loadPart = [descriptor, bytes, length] { return load_firmware_part(descriptor, bytes, length); };
        if (const int code = runAside(loadPart))
            return deviceFailed(tr("Failed to load Quorlin firmware: %1."), code);
        progressBar->setValue(start + (part + 1) * span / parts);
    }
    return true;
}

bool FirmwareUpdatePage::deviceFailed(const QString& message, int code)
{
    emit finish(message.arg(libraryErrorText(code)), -1);
    return false;
}

void FirmwareUpdatePage::setStatus(const QString& text)
{
    statusLabel->setText(text);
    statusLabel->repaint();
}

} // namespace NS_UpdateFirmwareDialogPages

#include "provisioning/UpdateFirmwareSharedData.h"

#include <QCoreApplication>

#include <utility>

namespace NS_UpdateFirmwareDialogPages {

quint32 validFirmware(QByteArray* image, QString* errorText)
{
    if (!image || image->size() != FirmwareImageSize) {
        if (errorText)
            *errorText = QCoreApplication::translate("NS_UpdateFirmwareDialogPages", "invalid firmware size");
        return 0;
    }
    if (errorText && !errorText->isEmpty())
        errorText->clear();
    const auto* bytes = reinterpret_cast<const uchar*>(image->constData()) + FirmwareVersionOffset;
    return quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24;
}

SharedData::SharedData(SPDevice device_) : device(std::move(device_)) {}

} // namespace NS_UpdateFirmwareDialogPages

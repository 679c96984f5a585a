#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "device/Device.h"

namespace NS_UpdateFirmwareDialogPages {

// A firmware image file is exactly this long; its version is the little-endian 32-bit
// value at FirmwareVersionOffset, and 0 there makes the image unusable.
constexpr int FirmwareImageSize = 786432;
constexpr int FirmwareVersionOffset = 388;

// The image's firmware version, or 0 when the image cannot be installed. A wrong size
// (or no image) puts "invalid firmware size" into errorText; a right size empties it.
quint32 validFirmware(QByteArray* image, QString* errorText);

// What the firmware wizard's pages share; owned by the wizard.
class SharedData {
public:
    explicit SharedData(SPDevice device);

    SPDevice device;
    QByteArray image;
    quint32 version = 0;
    QString path;
};

} // namespace NS_UpdateFirmwareDialogPages

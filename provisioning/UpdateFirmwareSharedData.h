#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "device/Device.h"

namespace NS_UpdateFirmwareDialogPages {

// The image's firmware version, or 0 when the image cannot be installed (see
// firmwareImageVersion in workflows/FirmwareUpdateWorkflow.h).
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

}  // namespace NS_UpdateFirmwareDialogPages

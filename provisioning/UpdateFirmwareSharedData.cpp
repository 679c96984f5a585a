/*
 * Forwards the image check to the workflow's firmwareImageVersion() and moves the device handle
 * into the shared data.
 */
#include "provisioning/UpdateFirmwareSharedData.h"

#include <utility>

#include "workflows/FirmwareUpdateWorkflow.h"

namespace NS_UpdateFirmwareDialogPages {

quint32 validFirmware(QByteArray* image, QString* errorText)
{
    return firmwareImageVersion(image, errorText);
}

SharedData::SharedData(SPDevice device_) : device(std::move(device_)) {}

}  // namespace NS_UpdateFirmwareDialogPages

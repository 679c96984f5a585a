#pragma once

#include <QString>

#include "workflows/ProvisioningPins.h"
#include "workflows/Workflow.h"

// The initialization of one device for provisioning: new keys generated and backed up,
// then the device's security information erased and keys, PINs and label loaded, in the
// initialization wizard's order and with its messages. An initialized device is erased
// only after its administrator PIN was accepted. The backup is written (readable by its
// owner alone, never over an existing file) before the device is touched.
class DeviceInitialization : public Workflow {
public:
    using Workflow::Workflow;

    bool run(const DevicePins& pins, const QString& label, const QString& keyBackup);
};

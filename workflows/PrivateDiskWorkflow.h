#pragma once

#include "workflows/Workflow.h"

// Mounts the private disks of the device's storages (with the user PIN, cached) or
// unmounts them, and reads the storages' state again. `storageMask`: STORAGE_MASK_USB,
// STORAGE_MASK_SD or both.
class PrivateDiskWorkflow : public Workflow {
public:
    using Workflow::Workflow;

    bool mount(unsigned char storageMask);
    bool unmount(unsigned char storageMask);

private:
    bool finish(int result, bool mounting);
};

#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "workflows/DeviceProvisioning.h"
#include "workflows/ProvisioningPins.h"

// Several devices provisioned at once, each on a thread of its own: the device object
// moves to its thread for the run (its PIN cache and timer with it) and back to the
// calling thread at its end, and the device library keeps each device's commands
// together. PIN questions are answered from each device's PINs meanwhile.
class FleetProvisioning {
public:
    struct Job {
        DeviceProvisioning* provisioning = nullptr;
        std::shared_ptr<const DevicePins> pins;
        bool ok = false;  // what run() returned
    };

    // Runs every job; `ended` gets each on the calling thread, in the order of `jobs`, as
    // soon as it and those before it have ended. Returns when all have ended.
    static void run(std::vector<Job>& jobs, const std::function<void(const Job&)>& ended);
};

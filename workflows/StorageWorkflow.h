#pragma once

#include <QString>

#include <functional>

#include "workflows/Workflow.h"

// Storage initialization (both disks made anew, everything on the storage erased), the
// private disk's format (its data erased) and the disks' relabelling, with the user PIN
// (cached). The long command runs on a thread of its own while the calling thread goes
// on with its events (see LongDeviceCommand). The caller asks before anything is erased.
class StorageWorkflow : public Workflow {
public:
    struct Layout {
        unsigned char storage = STORAGE_USB;  // STORAGE_USB or STORAGE_SD
        int action = STORAGE_ACTION_INITIALIZE;
        uint32_t publicSectors = 0;   // for an initialization
        uint32_t privateSectors = 0;  // 0: no private disk
        QString publicLabel;          // each shorter than STORAGE_LABEL_LENGTH bytes in UTF-8
        QString privateLabel;
    };

    using Progress = std::function<void(unsigned percent)>;

    using Workflow::Workflow;

    // `started` runs once the PIN is there, right before the long command; `progress` on
    // the calling thread while it runs.
    bool run(const Layout& layout, const Progress& progress = Progress(),
             const std::function<void()>& started = std::function<void()>());
};

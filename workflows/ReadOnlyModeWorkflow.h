#pragma once

#include "workflows/Workflow.h"

// Read-only mode of the device's storages. The administrator sets both flags (whether the
// user may switch the mode, and the mode) with the administrator PIN; the user switches
// the mode with the user PIN while the administrator allows it.
class ReadOnlyModeWorkflow : public Workflow {
public:
    using Workflow::Workflow;

    // Both flags, with the administrator PIN.
    bool manage(bool userMayChange, bool readOnly);
    // The mode alone, with the (cached) user PIN; refused without a PIN asked when the
    // administrator does not let the user switch it.
    bool switchMode(bool readOnly);

private:
    bool finish(int result);
};

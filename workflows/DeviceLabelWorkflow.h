#pragma once

#include <QString>

#include "workflows/Workflow.h"

// Sets the device's label (its name field) with the administrator PIN and reads it back.
class DeviceLabelWorkflow : public Workflow {
public:
    using Workflow::Workflow;

    // `label` in UTF-8 must be shorter than `fieldBytes` (at most the whole name field);
    // an empty or longer one is refused before any PIN is asked.
    bool setLabel(const QString& label, int fieldBytes = DEVICE_NAME_LENGTH);
};

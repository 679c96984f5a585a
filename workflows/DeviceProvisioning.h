#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "workflows/ProvisioningPins.h"
#include "workflows/ProvisioningProfile.h"
#include "workflows/StorageWorkflow.h"
#include "workflows/Workflow.h"

namespace NS_CorporateKeyManager {
class ExternalCorporateKeyGroup;
}

// One device of a fleet made as a profile says, step by step: initialization, label, the
// two storages, synchro keys, corporate groups, read-only mode (set last, so that nothing
// before it meets a read-only storage). A step finds first whether the device is as the
// profile says already and then leaves it alone, so a second run changes nothing.
//
// plan() reads the device's records only (no PIN, no change) and says what the run will
// erase, for the one question before anything is erased; run() does the work, on any
// thread that owns the device, with its PINs answered by the ProvisioningPinPrompt.
class DeviceProvisioning : public Workflow {
public:
    enum class Step { Initialization, Label, UsbStorage, SdStorage, SynchroKeys, CorporateGroups, ReadOnlyMode };

    // `position` in the device order (0 for the first) numbers the label; `groups` are the
    // profile's corporate groups, read from its database.
    DeviceProvisioning(SPDevice device, const ProvisioningProfile& profile, int position,
                       QList<const NS_CorporateKeyManager::ExternalCorporateKeyGroup*> groups);

    // False when the device cannot be provisioned as it is (the reason in lastError(), the
    // device untouched).
    bool plan();
    bool initializes() const { return initializing; }
    // What the run will erase: one text for each (empty: nothing).
    QStringList erasures() const { return erased; }
    QString label() const { return wantedLabel; }

    // The PINs the run works with (those set by the initialization, or the device's own).
    void setPins(std::shared_ptr<const DevicePins> pins) { this->pins = std::move(pins); }
    bool hasPins() const { return pins != nullptr; }

    // Runs every step; false at the first that failed (failedStep(), lastError()).
    bool run();
    // What the run changed, one text a step; empty when the device was as the profile says.
    QStringList changes() const { return changed; }
    Step failedStep() const { return failed; }
    static QString stepName(Step step);

private:
    struct StorageNeed {
        bool initialize = false;
        bool relabel = false;
        StorageWorkflow::Layout layout;
        QString problem;  // why the storage cannot be made as the profile says
    };
    StorageNeed storageNeed(unsigned char storage) const;

    bool stepFailed(Step step, const QString& text);
    bool initialize();
    bool setLabel();
    bool makeStorage(Step step, unsigned char storage);
    bool addSynchroKeys();
    bool addCorporateGroups();
    bool setReadOnlyMode();

    const ProvisioningProfile& profile;
    QList<const NS_CorporateKeyManager::ExternalCorporateKeyGroup*> groups;
    QString wantedLabel;
    std::shared_ptr<const DevicePins> pins;
    bool initializing = false;
    QStringList erased;
    QStringList changed;
    Step failed = Step::Initialization;
};

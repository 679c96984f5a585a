#pragma once

#include <QList>
#include <QStringList>

#include "workflows/Workflow.h"

namespace NS_CorporateKeyManager {
class ExternalCorporateKeyGroup;
}

// Copies groups of a corporate key database file with their keys onto a device, with the
// administrator PIN: a group the device holds already (the same identifier) is left as it
// is; another group of the same name, or no room for the group and its keys, stops it.
class CorporateGroupsWorkflow : public Workflow {
public:
    using Workflow::Workflow;

    // False at the first group that could not be added (those before it stay added).
    bool apply(const QList<const NS_CorporateKeyManager::ExternalCorporateKeyGroup*>& wanted);

    // The groups the last apply() added, and those the device held already.
    QStringList added() const { return added_; }
    QStringList present() const { return present_; }

private:
    QStringList added_;
    QStringList present_;
};

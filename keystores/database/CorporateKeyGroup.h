#pragma once

#include <QMetaType>
#include <QString>

namespace NS_CorporateKeyManager {

// Pending state of a group in the manager's trees; a renamed group may also be marked
// for removal.
enum CorporateKeyGroupState {
    ActualGroup = 1,
    NameChangedGroup = 2,
    NewGroup = 4,
    RemovedGroup = 8,
};

// A corporate key group as one of the manager's trees holds it: from the database file
// or from the device.
class CorporateKeyGroup {
public:
    CorporateKeyGroup(int flags, const QString& name) : flags(flags), name(name) {}
    virtual ~CorporateKeyGroup() = default;

    CorporateKeyGroup(const CorporateKeyGroup&) = delete;
    CorporateKeyGroup& operator=(const CorporateKeyGroup&) = delete;

    virtual int keyCount() const = 0;

    bool has(CorporateKeyGroupState state) const { return (flags & state) != 0; }

    int flags;
    QString name;
};

}  // namespace NS_CorporateKeyManager

Q_DECLARE_METATYPE(NS_CorporateKeyManager::CorporateKeyGroup*)

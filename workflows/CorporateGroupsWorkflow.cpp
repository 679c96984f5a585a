/*
 * Compares the wanted groups with what the device holds and adds those it lacks, one at a time.
 * The device's groups and key count are read once at the start and then kept up to date in memory
 * after each addition, so every later group is checked against the new state. The PIN must be
 * accepted before that first reading, and the same code serves all device calls.
 */
#include "workflows/CorporateGroupsWorkflow.h"

#include <QCoreApplication>

#include <cstring>
#include <memory>

#include "device/ByteHelpers.h"
#include "device/DeviceKeyStore.h"
#include "device/LibraryErrorText.h"
#include "device/SecureBuffer.h"
#include "keystores/database/CorporateKeyGroupAdding.h"
#include "keystores/database/ExternalCorporateKeyGroup.h"
#include "keystores/database/InternalCorporateKeyGroup.h"

using namespace NS_CorporateKeyManager;

namespace {

QString tr(const char* text)
{
    // The context string is the lookup key for translations; changing it loses the existing ones.
    return QCoreApplication::translate("CorporateGroupsWorkflow", text);
}

// The groups of one device with their key count.
struct DeviceGroups {
    QList<DeviceCorporateKeyGroup*> groups;
    int keyCount = 0;
    // The struct owns the groups, which frees them on each return of apply(); a copy of it would
    // delete them twice.
    ~DeviceGroups() { qDeleteAll(groups); }

    bool hasIdentifier(const unsigned char* identifier) const
    {
        for (const DeviceCorporateKeyGroup* group : groups)
            if (std::memcmp(group->groupIdentifier, identifier, GroupIdentifierLength) == 0)
                return true;
        return false;
    }
    bool hasName(const QString& name) const
    {
        for (const DeviceCorporateKeyGroup* group : groups)
            if (labelStringFromUtf8(group->name, sizeof group->name) == name)
                return true;
        return false;
    }
};

}  // namespace

bool CorporateGroupsWorkflow::apply(const QList<const ExternalCorporateKeyGroup*>& wanted)
{
    added_.clear();
    present_.clear();
    if (!begin())
        return false;
    SecureBuffer code(CODE_LENGTH);
    if (!administratorCode(code.data()))
        return false;
    const int descriptor = device()->descriptor();
    DeviceGroups onDevice;
    QString error;
    onDevice.groups = getCorporateKeyGroupList(descriptor, code.data(), &error, PINCODE_TYPE_ADMIN);
    // The keys are listed only after the groups were read, so the first error is not overwritten.
    if (error.isEmpty()) {
        const QList<DeviceCorporateKey*> keys =
            getCorporateKeyList(descriptor, code.data(), &error, PINCODE_TYPE_ADMIN, AllCorporateKeyGroups);
        onDevice.keyCount = keys.size();
        qDeleteAll(keys);
    }
    if (!error.isEmpty())
        return fail(error);

    for (const ExternalCorporateKeyGroup* fileGroup : wanted) {
        if (onDevice.hasIdentifier(fileGroup->groupIdentifier())) {
            present_ << fileGroup->name;
            continue;
        }
        if (onDevice.hasName(fileGroup->name))
            return fail(tr("Another group \"%1\" already exists.").arg(fileGroup->name));
        // Checked before anything is written: with 3 key slots free, a group of 4 keys is refused
        // whole.
        if (onDevice.groups.size() >= CORPGROUP_SLOTS || onDevice.keyCount + fileGroup->keyCount() > CORP_KEY_SLOTS)
            return fail(tr("no room for corporate key group \"%1\" (%2 keys) on the device")
                            .arg(fileGroup->name)
                            .arg(fileGroup->keyCount()));
        const std::unique_ptr<InternalCorporateKeyGroup> group(plannedGroupFromFile(*fileGroup));
        int addedKeys = 0;
        const int r = addCorporateKeyGroup(descriptor, code.data(), group.get(), &addedKeys);
        // The number tells whether the group itself was created. If it was, a non-zero r means
        // that some key failed, and that case is handled below once the group is recorded.
        if (group->number == NotOnDevice)
            return fail(tr("Failed to add corporate key group: %1").arg(libraryErrorText(r)), r);
        auto* listed = new DeviceCorporateKeyGroup;
        listed->number = group->number;
        labelBytesInUtf8(group->name, listed->name, sizeof listed->name);
        std::memcpy(listed->groupIdentifier, group->groupIdentifier(), GroupIdentifierLength);
        onDevice.groups << listed;
        // Counts the keys really written, which may be fewer than the file group has when r is not
        // 0.
        onDevice.keyCount += addedKeys;
        // The group stays on the device with the keys added so far but is not listed in added_.
        if (r != 0)
            return fail(tr("Failed to add %1 corporate key for group \"%2\": %3")
                            .arg(QString::number(addedKeys), group->name, libraryErrorText(r)),
                        r);
        added_ << fileGroup->name;
    }
    return true;
}

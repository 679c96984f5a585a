/*
 * Renames and removes groups on the device, changing the group object only to match what the
 * device has accepted.
 */
#include "keystores/database/CorporateKeyGroupChanges.h"

#include "device/ByteHelpers.h"
#include "keystores/database/InternalCorporateKeyGroup.h"
#include "protocol/quorlin_protocol.h"

namespace NS_CorporateKeyManager {

int renameCorporateKeyGroup(int descriptor, const unsigned char* code, InternalCorporateKeyGroup* group)
{
    unsigned char field[CORPGROUP_NAME_LENGTH] = {};
    labelBytesInUtf8(group->name, field, CORPGROUP_NAME_LENGTH);
    const int r = change_corpgroup_name(descriptor, code, group->number, field);
    if (r != 0)
        return r;
    // Clears this one bit, so a group also marked for removal stays marked: 10 becomes 8.
    group->flags &= ~NameChangedGroup;
    group->storedName = group->name;
    return 0;
}

int removeCorporateKeyGroup(int descriptor, const unsigned char* code, InternalCorporateKeyGroup* group,
                            int* removedKeys, const std::function<void()>& afterCommand)
{
    *removedKeys = 0;
    int r = 0;
    for (const InternalCorporateKey& key : group->keys) {
        r = remove_corp_key(descriptor, code, key.number);
        if (r != 0)
            break;
        ++*removedKeys;
        if (afterCommand)
            afterCommand();
    }
    // Runs after a refusal too, so that keys already removed leave the list. It waits until the
    // loop is over because the loop iterates over group->keys.
    group->removeKeys(*removedKeys, 0);
    if (r != 0)
        return r;
    return remove_corpgroup(descriptor, code, group->number);
}

}  // namespace NS_CorporateKeyManager

#pragma once

#include <functional>

namespace NS_CorporateKeyManager {

class InternalCorporateKeyGroup;

// The changes to the groups already on a device, with the administrator PIN code `code`;
// adding a planned group is addCorporateKeyGroup (CorporateKeyGroupAdding.h). Each returns
// 0 or the library error that stopped it.

// Gives the device group its new name (group->name). On success the stored name follows
// it and the group is no longer marked renamed.
int renameCorporateKeyGroup(int descriptor, const unsigned char* code, InternalCorporateKeyGroup* group);

// Removes a device group: its keys first, in list order, then the group itself. The keys
// the device no longer holds leave group->keys, `removedKeys` counts them. When a key is
// refused, it and the keys after it stay with the group (group->keyCount() > 0); when
// every key went and the group itself is refused, the group stays without keys.
// `afterCommand`, when given, runs after each key.
int removeCorporateKeyGroup(int descriptor, const unsigned char* code, InternalCorporateKeyGroup* group,
                            int* removedKeys, const std::function<void()>& afterCommand = {});

}  // namespace NS_CorporateKeyManager

#pragma once

#include <functional>

namespace NS_CorporateKeyManager {

class ExternalCorporateKeyGroup;
class InternalCorporateKeyGroup;

// A planned device group holding a file group's identifier and copies of its key values,
// named as the file names it. The caller owns it.
InternalCorporateKeyGroup* plannedGroupFromFile(const ExternalCorporateKeyGroup& fileGroup);

// Writes a planned group (not yet on the device) and then its keys, in list order, with
// the administrator PIN code `code`. A group without an identifier gets one drawn now; a
// key without a value gets a new value and its identifier. Each key's copy of a value is
// wiped once the device holds it. `afterCommand`, when given, runs between the commands.
//
// Returns 0 or the library error that stopped it. The group's number stays NotOnDevice
// when the group itself was refused; otherwise `addedKeys` keys (the first ones) are on
// the device and carry their key numbers.
int addCorporateKeyGroup(int descriptor, const unsigned char* code, InternalCorporateKeyGroup* group, int* addedKeys,
                         const std::function<void()>& afterCommand = {});

}  // namespace NS_CorporateKeyManager

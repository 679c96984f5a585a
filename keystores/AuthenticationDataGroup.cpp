/*
 * Reads and changes a group's membership map, in which a cleared bit marks a member: entry 10 is
 * bit 2 of byte 1.
 */
#include "keystores/AuthenticationDataGroup.h"

#include "device/ByteHelpers.h"

namespace NS_AuthenticationDataStorageDialog {

bool Group::contains(quint32 entry) const
{
    return entry < quint32(EntryCapacity) && bitCleared(map[entry / 8], int(entry % 8));
}

void Group::fileEntry(unsigned char* map, quint32 entry, bool member)
{
    if (entry >= quint32(EntryCapacity))
        return;
    map[entry / 8] = member ? clearBit(map[entry / 8], int(entry % 8)) : setBit(map[entry / 8], int(entry % 8));
}

bool Group::hasMembers() const
{
    // 0xFF means eight entries outside the group, so one differing byte settles it.
    for (unsigned char byte : map)
        if (byte != 0xFF)
            return true;
    return false;
}

}  // namespace NS_AuthenticationDataStorageDialog

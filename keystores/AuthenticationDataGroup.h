#pragma once

#include <QHash>
#include <QString>

#include "protocol/quorlin_protocol.h"

namespace NS_AuthenticationDataStorageDialog {

// The group number 32 stands for "General", which the device does not store.
constexpr unsigned GeneralGroupNumber = GROUP_SLOTS;
constexpr int EntryCapacity = LOGINPASS_SLOTS;

// One login-entry group of the device. Entry n belongs to it while bit n % 8 of byte
// n / 8 of the map is 0.
struct Group {
    quint32 number = 0;
    unsigned char map[GROUP_MAP_LENGTH]{};

    bool contains(quint32 entry) const;
    // Files the entry in the map (or takes it out); numbers past the store change nothing.
    static void fileEntry(unsigned char* map, quint32 entry, bool member);
    bool hasMembers() const;
};

// The groups by label.
typedef QHash<QString, Group*> GroupHash;

}  // namespace NS_AuthenticationDataStorageDialog

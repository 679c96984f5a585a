#pragma once

#include <QList>
#include <QString>

#include "protocol/quorlin_protocol.h"

// The occupied slots of the device's key stores, read whole through the item-store
// commands. Each reader returns heap records in slot order; the caller owns them (delete
// them with qDeleteAll). On a library error the list is empty and `errorText`, when
// given, holds the reason; it is emptied first, so an empty store reads as an empty list
// with an empty text.

struct DeviceSynchroKey {
    quint32 number = 0;          // slot, 0 to 103
    unsigned char label[256]{};  // UTF-8, zero-terminated
};

struct DeviceAuthenticationDataGroup {
    quint32 number = 0;  // slot, 0 to 31
    unsigned char label[256]{};
    unsigned char map[GROUP_MAP_LENGTH]{};  // membership map of the login entries
};

struct DeviceCorporateKeyGroup {
    quint32 number = 0;  // slot, 0 to 511
    unsigned char name[CORPGROUP_NAME_LENGTH]{};
    unsigned char groupIdentifier[28]{};
};

struct DeviceCorporateKey {
    quint32 number = 0;       // slot, 0 to 511
    quint32 groupNumber = 0;  // the listed 16-bit group number
    unsigned char keyIdentifier[28]{};
};

constexpr int GroupIdentifierLength = 28;
constexpr int KeyIdentifierLength = 28;
constexpr unsigned AllCorporateKeyGroups = 0xFFFFFFFFu;

// `code` is the 16-byte user PIN code.
QList<DeviceSynchroKey*> getSynchroKeyList(int descriptor, const unsigned char* code, QString* errorText);
QList<DeviceAuthenticationDataGroup*> getAuthenticationDataGroupList(int descriptor, const unsigned char* code,
                                                                     QString* errorText);

// `code` is the user or the administrator PIN code, as `pincode` says.
QList<DeviceCorporateKeyGroup*> getCorporateKeyGroupList(int descriptor, const unsigned char* code, QString* errorText,
                                                         pincode_type pincode);
// The keys of one group, or of all groups with AllCorporateKeyGroups.
QList<DeviceCorporateKey*> getCorporateKeyList(int descriptor, const unsigned char* code, QString* errorText,
                                               pincode_type pincode, unsigned int groupNumber);

// The first group whose identifier equals the 28 bytes given, or null (also when the list
// could not be read: the error text says why). The caller owns the result.
DeviceCorporateKeyGroup* findCorporateKeyGroup(int descriptor, const unsigned char* code,
                                               const unsigned char* groupIdentifier, QString* errorText,
                                               pincode_type pincode);

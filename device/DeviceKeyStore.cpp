/*
 * Lists the occupied slots of a device's key and group stores as heap records. Each list function
 * supplies a library call and a converter to a shared reader, which fetches the store in batches,
 * skips empty slots and turns library errors into text. The caller owns the records it receives.
 * Looking up a corporate key group by its identifier builds on the group list and keeps a single
 * record.
 */
#include "device/DeviceKeyStore.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/LibraryErrorText.h"

namespace {

// The count of one read travels in a byte.
constexpr unsigned MaxSlotsPerRead = 255;

// The marker is little-endian: bytes 0x34, 0x12 read as 0x1234, whatever the byte order of the
// host.
unsigned slotMarker(const uint8_t* record)
{
    return static_cast<unsigned>(record[0]) | (static_cast<unsigned>(record[1]) << 8);
}

// Copies a text field; its last byte stays zero so that a device that fills the whole
// field still yields a terminated text.
template <size_t N>
void copyText(unsigned char (&field)[N], const uint8_t* source)
{
    // At most N - 1 bytes are taken, so a text that fills all N bytes loses its last one to the
    // terminator.
    std::memcpy(field, source, N - 1);
    field[N - 1] = 0;
}

void setError(QString* errorText, const char* message, int code)
{
    // A caller that passes null gets no text and learns of the failure only through an empty or
    // null result.
    if (errorText)
        *errorText = QCoreApplication::translate("DeviceKeyStore", message).arg(libraryErrorText(code));
}

// Walks a store from slot 0 in reads of at most 255 slots. `read(first, count, buffer)`
// is the library call; `make(slot, record)` turns an occupied listed record into a heap
// record, or returns null to leave it out. Any error discards everything read.
template <typename Record, typename Read, typename Make>
QList<Record*> readStore(unsigned slotCount, uint32_t listedLength, Read read, Make make, const char* message,
                         QString* errorText)
{
    // Cleared first so that an empty list can be read correctly: with no text the store has
    // nothing to list, with text the read failed.
    if (errorText)
        errorText->clear();
    QList<Record*> records;
    // Sized for the largest batch and reused by each one. A store of 600 slots would be read as
    // 255, 255 and 90.
    std::vector<uint8_t> buffer(std::min(slotCount, MaxSlotsPerRead) * listedLength);
    for (unsigned first = 0; first < slotCount;) {
        const unsigned count = std::min(slotCount - first, MaxSlotsPerRead);
        const int error = read(first, count, buffer.data());
        if (error != ERR_SUCCESS) {
            // The records made from earlier batches are freed here because the caller receives an
            // empty list and could not release them.
            qDeleteAll(records);
            setError(errorText, message, error);
            return {};
        }
        for (unsigned i = 0; i < count; ++i) {
            // Records lie back to back, so the stride must equal the length the library writes per
            // slot; a wrong listedLength would shift each record after the first.
            const uint8_t* record = buffer.data() + i * listedLength;
            if (slotMarker(record) == EMPTY_SLOT_MARKER)
                continue;
            // The slot passed on is first + i, not the position in the list: if slots 0 and 2 are
            // occupied, the list has two entries numbered 0 and 2. A null result means the
            // converter left the record out.
            if (Record* made = make(first + i, record))
                records.append(made);
        }
        first += count;
    }
    return records;
}

}  // namespace

QList<DeviceSynchroKey*> getSynchroKeyList(int descriptor, const unsigned char* code, QString* errorText)
{
    return readStore<DeviceSynchroKey>(
        SYNC_KEY_SLOTS, SYNC_KEY_LISTED_LENGTH,
        [&](unsigned first, unsigned count, uint8_t* buffer) {
            return get_sync_keys(descriptor, code, first, count, buffer);
        },
        [](unsigned slot, const uint8_t* record) {
            auto* key = new DeviceSynchroKey;
            key->number = slot;
            // The text starts after the two marker bytes.
            copyText(key->label, record + 2);
            return key;
        },
        QT_TRANSLATE_NOOP("DeviceKeyStore", "Failed to get synchro key list: %1."), errorText);
}

QList<DeviceAuthenticationDataGroup*> getAuthenticationDataGroupList(int descriptor, const unsigned char* code,
                                                                     QString* errorText)
{
    return readStore<DeviceAuthenticationDataGroup>(
        GROUP_SLOTS, GROUP_LISTED_LENGTH,
        [&](unsigned first, unsigned count, uint8_t* buffer) {
            return get_group(descriptor, code, first, count, buffer);
        },
        [](unsigned slot, const uint8_t* record) {
            auto* group = new DeviceAuthenticationDataGroup;
            group->number = slot;
            copyText(group->label, record + 2);
            // The map is copied whole as raw bytes, with no terminator, unlike the label before
            // it.
            std::memcpy(group->map, record + 258, GROUP_MAP_LENGTH);
            return group;
        },
        QT_TRANSLATE_NOOP("DeviceKeyStore", "Failed to get group list: %1."), errorText);
}

QList<DeviceCorporateKeyGroup*> getCorporateKeyGroupList(int descriptor, const unsigned char* code, QString* errorText,
                                                         pincode_type pincode)
{
    return readStore<DeviceCorporateKeyGroup>(
        CORPGROUP_SLOTS, CORPGROUP_LISTED_LENGTH,
        [&](unsigned first, unsigned count, uint8_t* buffer) {
            // `pincode` tells the library which kind of PIN `code` is, so the two must belong
            // together.
            return get_corpgroup(descriptor, code, pincode, first, count, buffer);
        },
        [](unsigned slot, const uint8_t* record) {
            auto* group = new DeviceCorporateKeyGroup;
            group->number = slot;
            copyText(group->name, record + 2);
            // The identifier directly follows the full-width name field, so its offset stays the
            // same however short the name is.
            std::memcpy(group->groupIdentifier, record + 2 + CORPGROUP_NAME_LENGTH, GroupIdentifierLength);
            return group;
        },
        QT_TRANSLATE_NOOP("DeviceKeyStore", "Failed to get corporate key group list: %1."), errorText);
}

QList<DeviceCorporateKey*> getCorporateKeyList(int descriptor, const unsigned char* code, QString* errorText,
                                               pincode_type pincode, unsigned int groupNumber)
{
    return readStore<DeviceCorporateKey>(
        CORP_KEY_SLOTS, CORP_KEY_LISTED_LENGTH,
        [&](unsigned first, unsigned count, uint8_t* buffer) {
            return get_corp_keys(descriptor, code, pincode, first, count, buffer);
        },
        [groupNumber](unsigned slot, const uint8_t* record) -> DeviceCorporateKey* {
            // The owning group's number is little-endian at bytes 30 and 31: 0x02, 0x01 give 258.
            const quint32 listedGroup = static_cast<quint32>(record[30]) | (static_cast<quint32>(record[31]) << 8);
            // The filter runs on this side: the whole store is read even for one group, and keys
            // of other groups are dropped before anything is allocated. AllCorporateKeyGroups lets
            // each listed key through.
            if (groupNumber != AllCorporateKeyGroups && groupNumber != listedGroup)
                return nullptr;
            auto* key = new DeviceCorporateKey;
            key->number = slot;
            key->groupNumber = listedGroup;
            std::memcpy(key->keyIdentifier, record + 2, KeyIdentifierLength);
            return key;
        },
        QT_TRANSLATE_NOOP("DeviceKeyStore", "Failed to get corporate key list: %1."), errorText);
}

DeviceCorporateKeyGroup* findCorporateKeyGroup(int descriptor, const unsigned char* code,
                                               const unsigned char* groupIdentifier, QString* errorText,
                                               pincode_type pincode)
{
    QList<DeviceCorporateKeyGroup*> groups = getCorporateKeyGroupList(descriptor, code, errorText, pincode);
    DeviceCorporateKeyGroup* found = nullptr;
    for (DeviceCorporateKeyGroup* group : groups) {
        // The first match is kept and the rest are deleted, including later groups with the same
        // identifier. A null identifier matches nothing, so all of them are freed.
        if (!found && groupIdentifier
            && std::memcmp(group->groupIdentifier, groupIdentifier, GroupIdentifierLength) == 0)
            found = group;
        else
            delete group;
    }
    // Ownership passes to the caller. Null with an empty error text means no such group, while
    // null with a text means the list could not be read.
    return found;
}

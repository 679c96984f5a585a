/*
 * Prepares groups for a device and sends them there. A planned group starts as a copy of a file
 * group's name, identifier and keys; adding it sends the group record first, because the number
 * the device returns for it goes into the record of every key that follows. The first error ends
 * the work without undoing the commands already accepted.
 */
#include "keystores/database/CorporateKeyGroupAdding.h"

#include <cstring>

#include "device/ByteHelpers.h"
#include "device/SecureBuffer.h"
#include "keystores/database/ExternalCorporateKeyGroup.h"
#include "keystores/database/InternalCorporateKeyGroup.h"
#include "protocol/quorlin_protocol.h"

namespace NS_CorporateKeyManager {

namespace {

// Keeps the low 16 bits: 258 becomes 02 01.
void putLE16(unsigned char* out, quint32 value)
{
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
}

}  // namespace

InternalCorporateKeyGroup* plannedGroupFromFile(const ExternalCorporateKeyGroup& fileGroup)
{
    auto* group = new InternalCorporateKeyGroup(NewGroup, fileGroup.name);
    group->storedName = fileGroup.name;
    // A file group that was never saved has no records, so only its name is taken over.
    if (fileGroup.hasRecords()) {
        group->setGroupIdentifier(fileGroup.groupIdentifier());
        for (int i = 0; i < fileGroup.keyCount(); ++i)
            group->keys.emplace_back(fileGroup.keyIdentifier(i), fileGroup.keyValue(i));
    }
    return group;
}

int addCorporateKeyGroup(int descriptor, const unsigned char* code, InternalCorporateKeyGroup* group, int* addedKeys,
                         const std::function<void()>& afterCommand)
{
    *addedKeys = 0;
    if (!group->hasIdentifier()) {
        unsigned char identifier[InternalCorporateKeyGroup::IdentifierLength];
        if (!generateByteArray(identifier, sizeof identifier))
            return ERR_ILLEGAL_PARAMETERS;
        // Set before the device is asked, so a second attempt after a refusal uses the same
        // identifier.
        group->setGroupIdentifier(identifier);
    }
    unsigned char record[CORPGROUP_RECORD_LENGTH] = {};
    labelBytesInUtf8(group->name, record, CORPGROUP_NAME_LENGTH);
    // The device record has the name first and the identifier behind it, the reverse of the group
    // record in the file.
    std::memcpy(record + CORPGROUP_NAME_LENGTH, group->groupIdentifier(), InternalCorporateKeyGroup::IdentifierLength);
    uint32_t number = 0;
    int r = add_corpgroup(descriptor, code, record, &number);
    if (r != 0)
        return r;
    group->number = number;
    if (afterCommand)
        afterCommand();

    for (InternalCorporateKey& key : group->keys) {
        SecureBuffer keyRecord(CORP_KEY_RECORD_LENGTH);
        unsigned char* value = keyRecord.data() + InternalCorporateKey::IdentifierLength + 2;
        // A copied value keeps the identifier it came with. A newly drawn one exists in keyRecord
        // only, and its digest becomes the key's identifier.
        if (key.hasValue()) {
            std::memcpy(value, key.valueBytes(), InternalCorporateKey::ValueLength);
        } else if (!generateByteArray(value, InternalCorporateKey::ValueLength)
                   || !hash224(value, key.identifier.data(), InternalCorporateKey::ValueLength)) {
            return ERR_ILLEGAL_PARAMETERS;
        }
        std::memcpy(keyRecord.data(), key.identifier.data(), InternalCorporateKey::IdentifierLength);
        putLE16(keyRecord.data() + InternalCorporateKey::IdentifierLength, number);
        uint32_t keyNumber = 0;
        r = add_corp_key(descriptor, code, keyRecord.data(), &keyNumber);
        if (r != 0)
            return r;
        key.number = keyNumber;
        // Comes after the device has accepted the key, so a refused key still has its copied
        // value.
        key.dropValue();
        ++*addedKeys;
        if (afterCommand)
            afterCommand();
    }
    return 0;
}

}  // namespace NS_CorporateKeyManager

/*
 * Keeps a file group's records in memory and produces the bytes that a save writes. A group read
 * from a file has its records from the start, while a planned one has only a name and a key count
 * until drawRecords fills them in; `recorded` tells the two apart, and the accessors return null
 * or an empty name until it is set. A rename changes `name` alone: fileRecord puts the new name
 * into a copy, and setStoredName brings the group's own record up to date.
 */
#include "keystores/database/ExternalCorporateKeyGroup.h"

#include <openssl/evp.h>

#include <cstring>

#include "device/ByteHelpers.h"

namespace NS_CorporateKeyManager {

namespace {

void putLE32(unsigned char* out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

ExternalCorporateKeyGroup::ExternalCorporateKeyGroup(const QString& name, int keyCount)
    : CorporateKeyGroup(NewGroup, name), count(keyCount > 0 ? keyCount : 0)
{
}

// `count` is initialised from `keys`, which works because `keys` is declared before it. The name
// is set in the body, since it is decoded from the record copied there.
ExternalCorporateKeyGroup::ExternalCorporateKeyGroup(const unsigned char* groupRecord,
                                                     std::unique_ptr<SecureBuffer> keyRecords, int keyCount)
    : CorporateKeyGroup(ActualGroup, QString()), recorded(true), keys(std::move(keyRecords)), count(keys ? keyCount : 0)
{
    std::memcpy(record.data(), groupRecord, RecordLength);
    name = storedName();
}

ExternalCorporateKeyGroup::~ExternalCorporateKeyGroup() = default;

const unsigned char* ExternalCorporateKeyGroup::groupIdentifier() const
{
    return recorded ? record.data() : nullptr;
}

const unsigned char* ExternalCorporateKeyGroup::keyValue(int index) const
{
    if (!keys || index < 0 || index >= count)
        return nullptr;
    return keys->data() + index * KeyRecordLength;
}

const unsigned char* ExternalCorporateKeyGroup::keyIdentifier(int index) const
{
    const unsigned char* value = keyValue(index);
    return value ? value + KeyIdentifierOffset : nullptr;
}

QString ExternalCorporateKeyGroup::storedName() const
{
    return recorded ? labelStringFromUtf8(record.data() + NameOffset, NameLength) : QString();
}

bool ExternalCorporateKeyGroup::drawRecords()
{
    if (recorded)
        return true;
    // Everything is drawn into locals and moved over at the end, so a failure halfway leaves the
    // group without records rather than with some of them.
    std::array<unsigned char, RecordLength> drawn{};
    std::unique_ptr<SecureBuffer> drawnKeys;
    if (!generateByteArray(drawn.data(), IdentifierLength)
        || !labelBytesInUtf8(name, drawn.data() + NameOffset, NameLength))
        return false;
    if (count > 0) {
        drawnKeys = std::make_unique<SecureBuffer>(count * KeyRecordLength);
        // Value and identifier fill 32 + 28 = 60 of the 64 bytes; the clearing gives the last four
        // a defined value in the file.
        mset(drawnKeys->data(), 0, drawnKeys->size());
        for (int i = 0; i < count; ++i) {
            unsigned char* keyRecord = drawnKeys->data() + i * KeyRecordLength;
            if (!generateByteArray(keyRecord, KeyValueLength)
                || !hash224(keyRecord, keyRecord + KeyIdentifierOffset, KeyValueLength))
                return false;
        }
    }
    record = drawn;
    keys = std::move(drawnKeys);
    recorded = true;
    return true;
}

bool ExternalCorporateKeyGroup::fileRecord(const QString& newName, quint32 keyOffset, unsigned char* out) const
{
    if (!recorded)
        return false;
    std::memcpy(out, record.data(), RecordLength);
    // An unchanged name keeps its bytes, even a full field without a terminator.
    if (newName != storedName()) {
        // Cleared first so that no tail of a longer old name stays behind a shorter new one.
        mset(out + NameOffset, 0, NameLength);
        if (!labelBytesInUtf8(newName, out + NameOffset, NameLength))
            return false;
    }
    putLE32(out + KeyOffsetField, keyOffset);
    putLE32(out + KeySizeField, static_cast<quint32>(keyRecordsLength()));
    return true;
}

const unsigned char* ExternalCorporateKeyGroup::keyRecords() const
{
    return keys ? keys->data() : nullptr;
}

void ExternalCorporateKeyGroup::setStoredName(const QString& newName)
{
    if (!recorded || newName == storedName())
        return;
    // Encoded aside, so a name that does not fit leaves the stored one unchanged.
    std::array<unsigned char, NameLength> field{};
    if (labelBytesInUtf8(newName, field.data(), NameLength))
        std::memcpy(record.data() + NameOffset, field.data(), NameLength);
}

bool hash224(const unsigned char* data, unsigned char* out, int length)
{
    if (!data || !out || length < 0)
        return false;
    // EVP_Digest writes a whole digest, so it gets a buffer large enough for any; `out` receives
    // 28 bytes, and only on success.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // EVP_Digest frees its context with the context's memory cleared.
    const bool ok = EVP_Digest(data, static_cast<size_t>(length), digest, &size, EVP_sha224(), nullptr) == 1
                    && size >= static_cast<unsigned>(ExternalCorporateKeyGroup::IdentifierLength);
    if (ok)
        std::memcpy(out, digest, ExternalCorporateKeyGroup::IdentifierLength);
    return ok;
}

}  // namespace NS_CorporateKeyManager

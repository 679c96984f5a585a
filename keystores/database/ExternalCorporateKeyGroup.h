#pragma once

#include <QString>

#include <array>
#include <memory>

#include "device/SecureBuffer.h"
#include "keystores/database/CorporateKeyGroup.h"

namespace NS_CorporateKeyManager {

// A group of the corporate key database file: a copy of its group record and of its key
// records as the file holds them. A group planned since the last save has neither until
// the save draws them. The key records carry raw key values and live in a SecureBuffer.
class ExternalCorporateKeyGroup : public CorporateKeyGroup {
public:
    static constexpr int RecordLength = 264;
    static constexpr int IdentifierLength = 28;
    static constexpr int NameOffset = 28;
    static constexpr int NameLength = 224;
    static constexpr int KeyOffsetField = 256;
    static constexpr int KeySizeField = 260;

    static constexpr int KeyRecordLength = 64;
    static constexpr int KeyValueLength = 32;
    static constexpr int KeyIdentifierOffset = 32;

    // A planned group (state NewGroup).
    ExternalCorporateKeyGroup(const QString& name, int keyCount);
    // A group read from a file (state ActualGroup): `record` is its 264-byte group record,
    // `keyRecords` its keyCount key records (null for none), taken over.
    ExternalCorporateKeyGroup(const unsigned char* record, std::unique_ptr<SecureBuffer> keyRecords, int keyCount);
    ~ExternalCorporateKeyGroup() override;

    int keyCount() const override { return count; }

    bool hasRecords() const { return recorded; }
    // Null while the group has no records.
    const unsigned char* groupIdentifier() const;
    const unsigned char* keyValue(int index) const;
    const unsigned char* keyIdentifier(int index) const;
    // The name in the group record; empty while there is none.
    QString storedName() const;

    // Draws the group identifier and the key values of a group that has no records yet;
    // a group that has them keeps them. False when no random bytes could be drawn.
    bool drawRecords();

    // The group record as the file gets it: the name given (when it differs from the
    // stored one) and the place of the key records in the key table. False when the name
    // does not fit its field.
    bool fileRecord(const QString& newName, quint32 keyOffset, unsigned char* out) const;
    const unsigned char* keyRecords() const;
    int keyRecordsLength() const { return count * KeyRecordLength; }

    // After a save: the record holds the group's current name.
    void setStoredName(const QString& newName);

private:
    std::array<unsigned char, RecordLength> record{};
    bool recorded = false;
    std::unique_ptr<SecureBuffer> keys;
    int count;
};

// The first 28 bytes of the SHA-224 digest of `length` bytes. The hash state, which holds
// the key value, is cleared afterwards.
bool hash224(const unsigned char* data, unsigned char* out, int length);

}  // namespace NS_CorporateKeyManager

#pragma once

#include <array>
#include <memory>
#include <vector>

#include "device/SecureBuffer.h"
#include "keystores/database/CorporateKeyGroup.h"

namespace NS_CorporateKeyManager {

constexpr quint32 NotOnDevice = 0xFFFFFFFFu;

// A key of a device group: as listed by the device, or planned. A key copied from the
// database file carries its value until the device has it.
class InternalCorporateKey {
public:
    static constexpr int IdentifierLength = 28;
    static constexpr int ValueLength = 32;

    InternalCorporateKey();
    InternalCorporateKey(quint32 number, const unsigned char* identifier);
    // A key of the file: its identifier and a copy of its value.
    InternalCorporateKey(const unsigned char* identifier, const unsigned char* value);

    quint32 number = NotOnDevice;
    std::array<unsigned char, IdentifierLength> identifier;

    bool hasValue() const { return value != nullptr; }
    const unsigned char* valueBytes() const { return value ? value->data() : nullptr; }
    // Overwrites and releases the value.
    void dropValue() { value.reset(); }

private:
    std::unique_ptr<SecureBuffer> value;
};

// A group of the device, as listed or as planned (number NotOnDevice, identifier drawn
// when it is applied unless copied from the file).
class InternalCorporateKeyGroup : public CorporateKeyGroup {
public:
    static constexpr int IdentifierLength = 28;

    InternalCorporateKeyGroup(int flags, const QString& name, quint32 number = NotOnDevice);
    ~InternalCorporateKeyGroup() override;

    int keyCount() const override { return static_cast<int>(keys.size()); }
    // Drops `count` keys from `index` on.
    void removeKeys(int count, int index);

    bool hasIdentifier() const { return identified; }
    const unsigned char* groupIdentifier() const { return identified ? identifier.data() : nullptr; }
    void setGroupIdentifier(const unsigned char* bytes);

    quint32 number;
    QString storedName;
    std::vector<InternalCorporateKey> keys;

private:
    std::array<unsigned char, IdentifierLength> identifier{};
    bool identified = false;
};

}  // namespace NS_CorporateKeyManager

/*
 * Builds the keys of a device group, as bare numbered entries or with a copy of their value in a
 * SecureBuffer, and edits the group's key list and identifier.
 */
#include "keystores/database/InternalCorporateKeyGroup.h"

#include <cstring>

namespace NS_CorporateKeyManager {

InternalCorporateKey::InternalCorporateKey()
{
    identifier.fill(0xFF);
}

InternalCorporateKey::InternalCorporateKey(quint32 number, const unsigned char* bytes) : number(number)
{
    // The caller must pass at least IdentifierLength (28) bytes.
    std::memcpy(identifier.data(), bytes, IdentifierLength);
}

InternalCorporateKey::InternalCorporateKey(const unsigned char* bytes, const unsigned char* keyValue)
    : value(std::make_unique<SecureBuffer>(ValueLength))
{
    std::memcpy(identifier.data(), bytes, IdentifierLength);
    std::memcpy(value->data(), keyValue, ValueLength);
}

InternalCorporateKeyGroup::InternalCorporateKeyGroup(int flags, const QString& name, quint32 number)
    : CorporateKeyGroup(flags, name), number(number)
{
}

InternalCorporateKeyGroup::~InternalCorporateKeyGroup() = default;

void InternalCorporateKeyGroup::removeKeys(int count, int index)
{
    const int size = keyCount();
    if (index < 0 || index >= size || count <= 0)
        return;
    // Comparing count with size - index avoids the overflow that index + count could give: with 5
    // keys, index 3 and count 10, last is 5 and keys 3 and 4 go.
    const int last = count > size - index ? size : index + count;
    keys.erase(keys.begin() + index, keys.begin() + last);
}

void InternalCorporateKeyGroup::setGroupIdentifier(const unsigned char* bytes)
{
    std::memcpy(identifier.data(), bytes, IdentifierLength);
    identified = true;
}

}  // namespace NS_CorporateKeyManager

// Feeds the corporate key database reader with arbitrary bytes. It has to answer with
// groups or with an error text; AddressSanitizer stops any read past the data.
#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <cstdlib>

#include "keystores/database/CorporateKeyDatabaseFile.h"
#include "keystores/database/ExternalCorporateKeyGroup.h"

using namespace NS_CorporateKeyManager;

// Keeps the reads of the key records from being optimised away.
volatile unsigned touched;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1u << 24)
        return 0;
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QList<ExternalCorporateKeyGroup*> groups;
    QString error;
    const bool read = CorporateKeyDatabaseFile::read(&buffer, QStringLiteral("input"), &groups, &error);
    if (read != error.isEmpty() || (!read && !groups.isEmpty()))
        std::abort();
    // Every key record a group claims is there to be read.
    unsigned sum = 0;
    for (const ExternalCorporateKeyGroup* group : groups) {
        if (!group->hasRecords() || group->keyCount() < 0)
            std::abort();
        for (int i = 0; i < group->keyRecordsLength(); ++i)
            sum += group->keyRecords()[i];
    }
    touched = sum;
    qDeleteAll(groups);
    return 0;
}

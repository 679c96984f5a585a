/*
 * Decrypts files with the corporate key of one group: the base class is given the user PIN and
 * output directory, while the overrides here supply the key type, the group number and the path
 * for the result.
 */
#include "transactions/CorporKeyFileDecryptTransaction.h"

CorporKeyFileDecryptTransaction::CorporKeyFileDecryptTransaction(const uchar* userPin, const QString& outputDirectory,
                                                                 bool removeLastExtension, unsigned groupNumber)
    : CryptographicTransformationTransaction(userPin, outputDirectory), removeLastExtension(removeLastExtension),
      groupNumber(groupNumber)
{
}

QString CorporKeyFileDecryptTransaction::id() const
{
    return tr("Decrypting file(s) by corporate key");
}

QString CorporKeyFileDecryptTransaction::message() const
{
    return tr("Start decrypting file(s) by corporate key");
}

bool CorporKeyFileDecryptTransaction::transform(const Device* device, const FileForCryptographicTransformation& file)
{
    return decryptFile(device, file, CorporateKeyType, groupNumber);
}

QString CorporKeyFileDecryptTransaction::outputPath(const FileForCryptographicTransformation& file) const
{
    // Dropping the extension is the caller's choice, made at construction; otherwise the
    // destination is used as it stands.
    return removeLastExtension ? withoutLastExtension(file.destination) : file.destination;
}

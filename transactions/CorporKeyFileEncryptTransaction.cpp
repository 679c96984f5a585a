/*
 * Encrypts files with the corporate key of one group: the base class is given the user PIN and
 * output directory, while the overrides here supply the key type, the group number and the path
 * for the result.
 */
#include "transactions/CorporKeyFileEncryptTransaction.h"

CorporKeyFileEncryptTransaction::CorporKeyFileEncryptTransaction(const uchar* userPin, const QString& outputDirectory,
                                                                 const QString& extension, unsigned groupNumber)
    : CryptographicTransformationTransaction(userPin, outputDirectory), extension(extension), groupNumber(groupNumber)
{
}

QString CorporKeyFileEncryptTransaction::id() const
{
    return tr("Encrypting file(s) by corporate key");
}

QString CorporKeyFileEncryptTransaction::message() const
{
    return tr("Start encrypting file(s) by corporate key");
}

bool CorporKeyFileEncryptTransaction::transform(const Device* device, const FileForCryptographicTransformation& file)
{
    return encryptFile(device, file, CorporateKeyType, groupNumber);
}

QString CorporKeyFileEncryptTransaction::outputPath(const FileForCryptographicTransformation& file) const
{
    // The extension fixed at construction is applied to every file of the transaction.
    return withExtension(file.destination, extension);
}

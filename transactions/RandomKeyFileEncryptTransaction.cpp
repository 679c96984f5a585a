/*
 * Plugs encryption by random key into the base transformation, which receives the PIN and output
 * directory. The extension is kept here and joined to the destination in outputPath().
 */
#include "transactions/RandomKeyFileEncryptTransaction.h"

RandomKeyFileEncryptTransaction::RandomKeyFileEncryptTransaction(const uchar* userPin, const QString& outputDirectory,
                                                                 const QString& extension)
    : CryptographicTransformationTransaction(userPin, outputDirectory), extension(extension)
{
}

QString RandomKeyFileEncryptTransaction::id() const
{
    return tr("Encrypting file(s) by random key");
}

QString RandomKeyFileEncryptTransaction::message() const
{
    return tr("Start encrypting file(s) by random key");
}

bool RandomKeyFileEncryptTransaction::transform(const Device* device, const FileForCryptographicTransformation& file)
{
    // No key number is taken by the constructor, so 0 fills that argument.
    return encryptFile(device, file, RandomKeyType, 0);
}

QString RandomKeyFileEncryptTransaction::outputPath(const FileForCryptographicTransformation& file) const
{
    return withExtension(file.destination, extension);
}

/*
 * Plugs encryption by a numbered synchro key into the base transformation. Key number and
 * extension are fixed at construction and hold for each file the object is given.
 */
#include "transactions/SynchrKeyFileEncryptTransaction.h"

SynchrKeyFileEncryptTransaction::SynchrKeyFileEncryptTransaction(const uchar* userPin, const QString& outputDirectory,
                                                                 const QString& extension, unsigned keyNumber)
    : CryptographicTransformationTransaction(userPin, outputDirectory), extension(extension), keyNumber(keyNumber)
{
}

QString SynchrKeyFileEncryptTransaction::id() const
{
    return tr("Encrypting file(s) by synchro key");
}

QString SynchrKeyFileEncryptTransaction::message() const
{
    return tr("Start encrypting file(s) by synchro key");
}

bool SynchrKeyFileEncryptTransaction::transform(const Device* device, const FileForCryptographicTransformation& file)
{
    // The same key number has to be given to the decrypting transaction to read the output again.
    return encryptFile(device, file, SynchroKeyType, keyNumber);
}

QString SynchrKeyFileEncryptTransaction::outputPath(const FileForCryptographicTransformation& file) const
{
    return withExtension(file.destination, extension);
}

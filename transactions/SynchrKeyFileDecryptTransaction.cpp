/*
 * Plugs decryption by a numbered synchro key into the base transformation. The constructor fixes
 * the key number and the extension choice, so one object uses the same key for each file it is
 * given.
 */
#include "transactions/SynchrKeyFileDecryptTransaction.h"

SynchrKeyFileDecryptTransaction::SynchrKeyFileDecryptTransaction(const uchar* userPin, const QString& outputDirectory,
                                                                 bool removeLastExtension, unsigned keyNumber)
    : CryptographicTransformationTransaction(userPin, outputDirectory), removeLastExtension(removeLastExtension),
      keyNumber(keyNumber)
{
}

QString SynchrKeyFileDecryptTransaction::id() const
{
    return tr("Decrypting file(s) by synchro key");
}

QString SynchrKeyFileDecryptTransaction::message() const
{
    return tr("Start decrypting file(s) by synchro key");
}

bool SynchrKeyFileDecryptTransaction::transform(const Device* device, const FileForCryptographicTransformation& file)
{
    // keyNumber goes on unchecked here, so the caller must choose an existing key.
    return decryptFile(device, file, SynchroKeyType, keyNumber);
}

QString SynchrKeyFileDecryptTransaction::outputPath(const FileForCryptographicTransformation& file) const
{
    return removeLastExtension ? withoutLastExtension(file.destination) : file.destination;
}

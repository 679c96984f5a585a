/*
 * Supplies the base transformation with the decrypting call, the titles and the output path. The
 * PIN and output directory go straight to the base class; the choice about the extension is kept
 * here until outputPath() is asked.
 */
#include "transactions/RandomKeyFileDecryptTransaction.h"

RandomKeyFileDecryptTransaction::RandomKeyFileDecryptTransaction(const uchar* userPin, const QString& outputDirectory,
                                                                 bool removeLastExtension)
    : CryptographicTransformationTransaction(userPin, outputDirectory), removeLastExtension(removeLastExtension)
{
}

QString RandomKeyFileDecryptTransaction::id() const
{
    return tr("Decrypting file(s) by random key");
}

QString RandomKeyFileDecryptTransaction::message() const
{
    return tr("Start decrypting file(s) by random key");
}

bool RandomKeyFileDecryptTransaction::transform(const Device* device, const FileForCryptographicTransformation& file)
{
    // The 0 stands where the synchro key variant passes its key number.
    return decryptFile(device, file, RandomKeyType, 0);
}

QString RandomKeyFileDecryptTransaction::outputPath(const FileForCryptographicTransformation& file) const
{
    return removeLastExtension ? withoutLastExtension(file.destination) : file.destination;
}

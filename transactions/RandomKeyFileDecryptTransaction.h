#pragma once

#include "transactions/CryptographicTransformationTransaction.h"

// Decrypts the selected files by random key; each output file is its destination, without its last
// extension when asked.
class RandomKeyFileDecryptTransaction : public CryptographicTransformationTransaction {
    Q_OBJECT
public:
    RandomKeyFileDecryptTransaction(const uchar* userPin, const QString& outputDirectory, bool removeLastExtension);

    QString id() const override;
    QString message() const override;

protected:
    bool transform(const Device* device, const FileForCryptographicTransformation& file) override;
    QString outputPath(const FileForCryptographicTransformation& file) const override;
    bool encrypts() const override { return false; }

private:
    bool removeLastExtension;
};

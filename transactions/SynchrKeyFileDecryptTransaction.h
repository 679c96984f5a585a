#pragma once

#include "transactions/CryptographicTransformationTransaction.h"

// Decrypts the selected files by synchro key; each output file is its destination, without its last
// extension when asked.
class SynchrKeyFileDecryptTransaction : public CryptographicTransformationTransaction {
    Q_OBJECT
public:
    SynchrKeyFileDecryptTransaction(const uchar* userPin, const QString& outputDirectory, bool removeLastExtension,
                                    unsigned keyNumber);

    QString id() const override;
    QString message() const override;

protected:
    bool transform(const Device* device, const FileForCryptographicTransformation& file) override;
    QString outputPath(const FileForCryptographicTransformation& file) const override;
    bool encrypts() const override { return false; }

private:
    bool removeLastExtension;
    unsigned keyNumber;
};

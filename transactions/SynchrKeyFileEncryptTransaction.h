#pragma once

#include "transactions/CryptographicTransformationTransaction.h"

// Encrypts the selected files by synchro key; each output file is its destination with ".extension".
class SynchrKeyFileEncryptTransaction : public CryptographicTransformationTransaction {
    Q_OBJECT
public:
    SynchrKeyFileEncryptTransaction(const uchar* userPin, const QString& outputDirectory, const QString& extension,
                                    unsigned keyNumber);

    QString id() const override;
    QString message() const override;

protected:
    bool transform(const Device* device, const FileForCryptographicTransformation& file) override;
    QString outputPath(const FileForCryptographicTransformation& file) const override;
    bool encrypts() const override { return true; }

private:
    QString extension;
    unsigned keyNumber;
};

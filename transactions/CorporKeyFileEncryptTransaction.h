#pragma once

#include "transactions/CryptographicTransformationTransaction.h"

// Encrypts the selected files by corporate key; each output file is its destination with ".extension".
class CorporKeyFileEncryptTransaction : public CryptographicTransformationTransaction {
    Q_OBJECT
public:
    CorporKeyFileEncryptTransaction(const uchar* userPin, const QString& outputDirectory, const QString& extension,
                                    unsigned groupNumber);

    QString id() const override;
    QString message() const override;

protected:
    bool transform(const Device* device, const FileForCryptographicTransformation& file) override;
    QString outputPath(const FileForCryptographicTransformation& file) const override;
    bool encrypts() const override { return true; }

private:
    QString extension;
    unsigned groupNumber;
};

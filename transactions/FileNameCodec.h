#pragma once

#include <QByteArray>
#include <QList>
#include <QTextCodec>

// The locale codec both programs install at start: UTF-8, except that a byte that is not
// part of valid UTF-8 becomes the lone surrogate U+DC00 + byte, and such a surrogate
// becomes that byte again. Every name the system gives therefore survives
// QFile::decodeName and QFile::encodeName unchanged, valid UTF-8 or not, and a file with
// such a name can be listed, read and written like any other.
class FileNameCodec : public QTextCodec {
public:
    // Makes a codec of this kind the locale codec (once; later calls change nothing).
    static void install();

    QByteArray name() const override;
    QList<QByteArray> aliases() const override;
    int mibEnum() const override;

protected:
    QString convertToUnicode(const char* in, int length, ConverterState* state) const override;
    QByteArray convertFromUnicode(const QChar* in, int length, ConverterState* state) const override;
};

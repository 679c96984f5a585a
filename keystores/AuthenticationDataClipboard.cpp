#include "keystores/AuthenticationDataClipboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>

#include "device/ByteHelpers.h"

namespace NS_AuthenticationDataStorageDialog {

AuthenticationDataClipboard::AuthenticationDataClipboard(QObject* parent) : QObject(parent)
{
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AuthenticationDataClipboard::clear);
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            &AuthenticationDataClipboard::clipboardChanged);
}

AuthenticationDataClipboard::~AuthenticationDataClipboard()
{
    clear();
}

void AuthenticationDataClipboard::copy(const QString& text)
{
    clear();
    auto* data = new QMimeData;
    data->setText(text);
    place(data);
}

void AuthenticationDataClipboard::copySecret(const unsigned char* bytes, int length)
{
    clear();
    int size = 0;
    for (int i = 0; i < length; ++i)
        size += bytes[i] < 0x80 ? 1 : 2;
    // Filled here and never resized, so that no other block ever holds the bytes.
    secret = QByteArray(size, Qt::Uninitialized);
    char* out = secret.data();
    for (int i = 0; i < length; ++i) {
        const unsigned char byte = bytes[i];
        if (byte < 0x80) {
            *out++ = char(byte);
        } else {
            *out++ = char(0xC0 | (byte >> 6));
            *out++ = char(0x80 | (byte & 0x3F));
        }
    }
    // Kept as bytes, the text is handed to readers as it is: no QString, no conversion.
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/plain"), secret);
    data->setData(QStringLiteral("text/plain;charset=utf-8"), secret);
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    place(data);
}

void AuthenticationDataClipboard::place(QMimeData* data)
{
    placed = data;
    holding = true;
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

bool AuthenticationDataClipboard::holds() const
{
    return holding && placed && QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard) == placed.data();
}

void AuthenticationDataClipboard::clipboardChanged()
{
    if (!holding || holds())
        return;
    holding = false;
    placed = nullptr;
    wipeSecret();
    emit lost();
}

void AuthenticationDataClipboard::clear()
{
    const bool ours = holds();
    holding = false;
    // Deletes the mime data; from then on only `secret` refers to the bytes.
    if (ours)
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    placed = nullptr;
    wipeSecret();
}

// The bytes are shared with the mime data, which may still exist: they are overwritten in
// place, without the detaching copy that writing through the QByteArray would make.
void AuthenticationDataClipboard::wipeSecret()
{
    if (secret.isNull())
        return;
    mlitter(const_cast<char*>(secret.constData()), secret.size());
    secret = QByteArray();
}

}  // namespace NS_AuthenticationDataStorageDialog

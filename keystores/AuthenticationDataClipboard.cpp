#include "keystores/AuthenticationDataClipboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QMimeData>

#include "device/ByteHelpers.h"

namespace NS_AuthenticationDataStorageDialog {

AuthenticationDataClipboard::AuthenticationDataClipboard(QObject* parent) : QObject(parent)
{
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AuthenticationDataClipboard::clear);
}

AuthenticationDataClipboard::~AuthenticationDataClipboard()
{
    clear();
}

QByteArray AuthenticationDataClipboard::digestOf(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    const QByteArray digest = QCryptographicHash::hash(utf8, QCryptographicHash::Sha256);
    mlitter(utf8.data(), utf8.size());
    return digest;
}

void AuthenticationDataClipboard::copy(const QString& text, bool secret)
{
    auto* data = new QMimeData;
    data->setText(text);
    if (secret)
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    copiedDigest = digestOf(text);
    holding = true;
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void AuthenticationDataClipboard::clear()
{
    if (!holding)
        return;
    holding = false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    if (data && data->hasText() && digestOf(data->text()) == copiedDigest)
        clipboard->clear(QClipboard::Clipboard);
    mlitter(copiedDigest.data(), copiedDigest.size());
    copiedDigest.clear();
}

} // namespace NS_AuthenticationDataStorageDialog

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QtTest>

#include "keystores/AuthenticationDataClipboard.h"

using NS_AuthenticationDataStorageDialog::AuthenticationDataClipboard;

namespace {

QString clipboardText()
{
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

} // namespace

class tst_AuthenticationDataClipboard : public QObject {
    Q_OBJECT
private slots:
    void init() { QGuiApplication::clipboard()->clear(); }
    void secretsAreMarked_data();
    void secretsAreMarked();
    void clearsOnlyWhatItCopied();
    void clearsWhenApplicationQuits();
};

void tst_AuthenticationDataClipboard::secretsAreMarked_data()
{
    QTest::addColumn<bool>("secret");
    QTest::newRow("password") << true;
    QTest::newRow("login") << false;
}

void tst_AuthenticationDataClipboard::secretsAreMarked()
{
    QFETCH(bool, secret);
    AuthenticationDataClipboard clipboard;
    clipboard.copy(QStringLiteral("value"), secret);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    QCOMPARE(data->text(), QStringLiteral("value"));
    QCOMPARE(data->hasFormat(QStringLiteral("x-kde-passwordManagerHint")), secret);
    if (secret)
        QCOMPARE(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
}

void tst_AuthenticationDataClipboard::clearsOnlyWhatItCopied()
{
    {
        AuthenticationDataClipboard clipboard;
        clipboard.copy(QStringLiteral("pw"), true);
        clipboard.clear();
        QCOMPARE(clipboardText(), QString());

        clipboard.copy(QStringLiteral("pw"), true);
        QGuiApplication::clipboard()->setText(QStringLiteral("the user's"));
        clipboard.clear();
        QCOMPARE(clipboardText(), QStringLiteral("the user's"));
        // Once given up, a later copy of the same text by the user is not ours either.
        QGuiApplication::clipboard()->setText(QStringLiteral("pw"));
        clipboard.clear();
        QCOMPARE(clipboardText(), QStringLiteral("pw"));
        clipboard.copy(QStringLiteral("again"), true);
    }
    QCOMPARE(clipboardText(), QString());  // gone with its owner
}

void tst_AuthenticationDataClipboard::clearsWhenApplicationQuits()
{
    AuthenticationDataClipboard clipboard;
    clipboard.copy(QStringLiteral("pw"), true);
    QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    QCOMPARE(clipboardText(), QString());
}

QTEST_MAIN(tst_AuthenticationDataClipboard)
#include "tst_AuthenticationDataClipboard.moc"

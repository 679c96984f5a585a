/*
 * Drives AuthenticationDataClipboard against the application's real clipboard and checks that it
 * clears only text it put there itself. Each test builds its own object, copies plain text through
 * copy() or password bytes through copySecret(), and then looks at the clipboard content, at
 * holds() or at the lost signal. The clipboard is shared by all tests, so init() empties it before
 * each run.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

#include "keystores/AuthenticationDataClipboard.h"

using NS_AuthenticationDataStorageDialog::AuthenticationDataClipboard;

namespace {

QString clipboardText()
{
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

// The length goes along with the pointer, so no terminator is relied on and an empty array is
// passed as length 0.
void copyPassword(AuthenticationDataClipboard& clipboard, const QByteArray& bytes)
{
    clipboard.copySecret(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
}

}  // namespace

class tst_AuthenticationDataClipboard : public QObject {
    Q_OBJECT
private slots:
    void init() { QGuiApplication::clipboard()->clear(); }
    void secretsAreMarked_data();
    void secretsAreMarked();
    void clearsOnlyWhatItCopied();
    void saysWhenAnotherOwnerTakesIt();
    void clearsWhenApplicationQuits();
};

void tst_AuthenticationDataClipboard::secretsAreMarked_data()
{
    QTest::addColumn<bool>("secret");
    QTest::addColumn<QByteArray>("typed");  // the password's bytes, one character each
    QTest::addColumn<QString>("text");
    QTest::newRow("password") << true << QByteArray("pass word") << QStringLiteral("pass word");
    // Each byte stands for the character of that code: 0xE9 becomes U+00E9, which takes the two
    // bytes C3 A9 in UTF-8.
    QTest::newRow("password beyond ASCII") << true << QByteArray("caf\xe9") << QString::fromUtf8("caf\xc3\xa9");
    QTest::newRow("empty password") << true << QByteArray() << QString();
    QTest::newRow("login") << false << QByteArray() << QString::fromUtf8("me@example, \xd0\xaf");
}

void tst_AuthenticationDataClipboard::secretsAreMarked()
{
    QFETCH(bool, secret);
    QFETCH(QByteArray, typed);
    QFETCH(QString, text);
    AuthenticationDataClipboard clipboard;
    if (secret)
        copyPassword(clipboard, typed);
    else
        clipboard.copy(text);
    // True for the empty password too: an empty text that was copied still counts as held.
    QVERIFY(clipboard.holds());
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data->hasText());
    QCOMPARE(data->text(), text);
    QCOMPARE(data->data(QStringLiteral("text/plain")), text.toUtf8());
    QCOMPARE(data->hasFormat(QStringLiteral("x-kde-passwordManagerHint")), secret);
    if (secret) {
        QCOMPARE(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
        QCOMPARE(data->data(QStringLiteral("text/plain;charset=utf-8")), text.toUtf8());
    }
}

void tst_AuthenticationDataClipboard::clearsOnlyWhatItCopied()
{
    {
        // The inner scope ends the object's life while it still holds "again", so the check after
        // it sees what the destructor does.
        AuthenticationDataClipboard clipboard;
        copyPassword(clipboard, "pw");
        clipboard.clear();
        QCOMPARE(clipboardText(), QString());
        QVERIFY(!clipboard.holds());

        copyPassword(clipboard, "pw");
        QGuiApplication::clipboard()->setText(QStringLiteral("the user's"));
        clipboard.clear();
        QCOMPARE(clipboardText(), QStringLiteral("the user's"));
        // Once given up, a later copy of the same text by the user is not ours either.
        QGuiApplication::clipboard()->setText(QStringLiteral("pw"));
        clipboard.clear();
        QCOMPARE(clipboardText(), QStringLiteral("pw"));
        copyPassword(clipboard, "again");
    }
    QCOMPARE(clipboardText(), QString());  // gone with its owner
}

// Another owner taking the clipboard is told once; replacing a copy by a copy of its own
// or clearing it is not a loss.
void tst_AuthenticationDataClipboard::saysWhenAnotherOwnerTakesIt()
{
    AuthenticationDataClipboard clipboard;
    QSignalSpy lost(&clipboard, &AuthenticationDataClipboard::lost);
    clipboard.copy(QStringLiteral("me"));
    copyPassword(clipboard, "pw");
    clipboard.copy(QStringLiteral("mail.example"));
    clipboard.clear();
    QCOMPARE(lost.count(), 0);

    copyPassword(clipboard, "pw");
    QGuiApplication::clipboard()->setText(QStringLiteral("from elsewhere"));
    // No events are processed in between, so the signal has to arrive within setText() itself.
    QCOMPARE(lost.count(), 1);
    QVERIFY(!clipboard.holds());
    QGuiApplication::clipboard()->setText(QStringLiteral("and again"));
    QGuiApplication::clipboard()->clear();
    QCOMPARE(lost.count(), 1);
}

void tst_AuthenticationDataClipboard::clearsWhenApplicationQuits()
{
    AuthenticationDataClipboard clipboard;
    copyPassword(clipboard, "pw");
    // The signal is invoked by hand because a real quit would end the run. The object is still
    // alive at the check, so its destructor cannot be what clears the text.
    QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    QCOMPARE(clipboardText(), QString());
}

QTEST_MAIN(tst_AuthenticationDataClipboard)
#include "tst_AuthenticationDataClipboard.moc"

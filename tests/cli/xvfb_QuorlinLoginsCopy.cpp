// quorlin logins copy on a desktop of its own (an X server the test command starts): the
// password, or the login, is on the clipboard as another program reads it, marked as a
// secret only when it is one, and gone after the time given; a value the user copied
// meanwhile stays; without a desktop nothing is copied and the reason is said.

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include "support/EmulatorStates.h"
#include "support/QuorlinRun.h"

namespace {

QString clipboardText()
{
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

// False also when the clipboard offers no data at all; the hint has to be exactly the bytes
// "secret".
bool markedSecret()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return data && data->data(QStringLiteral("x-kde-passwordManagerHint")) == "secret";
}

}  // namespace

// initTestCase() builds one device state with a single login entry, and init() copies it afresh
// before each test row, so no row sees what an earlier one left in the state file or on the
// clipboard.
class tst_QuorlinLoginsCopy : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void copied_data();
    void copied();
    void userCopyStays();
    void notCopied_data();
    void notCopied();

private:
    // Words in before come ahead of the program, so a row can start quorlin through env with other
    // variables; arguments follow "logins copy". The state file is the copy init() made for the
    // current row.
    QuorlinRun quorlin(const QStringList& arguments, const QStringList& before = {})
    {
        return runQuorlin(before
                              + QStringList{QStringLiteral(QUORLIN), QStringLiteral("--emulate=") + state,
                                            QStringLiteral("--pin-fd"), QStringLiteral("3"), QStringLiteral("logins"),
                                            QStringLiteral("copy")}
                              + arguments,
                          {initialized::UserPin}, work.path());
    }

    QTemporaryDir masterDir;
    QString master;
    QTemporaryDir work;
    QString state;
};

void tst_QuorlinLoginsCopy::initTestCase()
{
    // A -platform argument would override the variable main() sets, so the platform actually
    // loaded is checked.
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), qPrintable(QGuiApplication::platformName()));
    QVERIFY(masterDir.isValid());
    master = masterDir.filePath(QStringLiteral("device.state"));
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    // The record starts zeroed and is filled by offset: the label in bytes 0 to 255, the login in
    // 256 to 383, the password from 384. What isn't written stays zero.
    uint8_t record[LOGINPASS_RECORD_LENGTH] = {};
    labelBytesInUtf8(QStringLiteral("Mail"), record, 256);
    labelBytesInUtf8(QStringLiteral("me@example.org"), record + 256, 128);
    std::memcpy(record + 384, "pa ss\xe9", 6);  // one character per byte, as the window copies it
    uint32_t slot = 0;
    QCOMPARE(add_loginpass(q.descriptor(), initialized::code(initialized::UserPin).data(), record, &slot), 0);
    std::string error;
    // The state has to be saved while the emulated device is still running; from then on the tests
    // use only the file.
    QVERIFY2(q.firmware()->save(master.toStdString(), &error), error.c_str());
    emulated::stop();
    // A short time keeps the waits below small. The message rounds it up: 1500 milliseconds are
    // announced as 2 seconds in copied_data().
    qputenv("QUORLIN_CLIPBOARD_MILLISECONDS", "1500");
}

void tst_QuorlinLoginsCopy::init()
{
    QVERIFY(work.isValid());
    state = work.filePath(QStringLiteral("device.state"));
    // QFile::copy() refuses to overwrite, so from the second row on the old state has to go first.
    // In the first row there is nothing to remove, and the result is ignored.
    QFile::remove(state);
    QVERIFY(QFile::copy(master, state));
    // A known value to start from: copied() sees it replaced, notCopied() sees it untouched.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
}

void tst_QuorlinLoginsCopy::copied_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("secret");
    QTest::addColumn<QByteArray>("said");
    // The stored byte E9 comes back as the character é, which is C3 A9 in UTF-8.
    QTest::newRow("password") << QStringList{QStringLiteral("Mail")} << QString::fromUtf8("pa ss\xc3\xa9") << true
                              << QByteArray("Password of \"Mail\" copied; the clipboard is cleared in 2 seconds.\n");
    QTest::newRow("password by number") << QStringList{QStringLiteral("0"), QStringLiteral("--field"),
                                                       QStringLiteral("password")}
                                        << QString::fromUtf8("pa ss\xc3\xa9") << true
                                        << QByteArray("Password of \"Mail\" copied");
    // Here the field is joined to its option by an equals sign; the row above gives it as a
    // separate argument.
    QTest::newRow("login") << QStringList{QStringLiteral("Mail"), QStringLiteral("--field=login")}
                           << QStringLiteral("me@example.org") << false
                           << QByteArray("Login of \"Mail\" copied; the clipboard is cleared in 2 seconds.\n");
}

void tst_QuorlinLoginsCopy::copied()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, text);
    QFETCH(bool, secret);
    QFETCH(QByteArray, said);
    const QuorlinRun run = quorlin(arguments);
    QCOMPARE(run.status, 0);
    QVERIFY2(run.out.startsWith(said), run.out.constData());
    // Only the ASCII part of the password is searched for, so it is found however the last
    // character is encoded.
    QVERIFY(!run.out.contains("pa ss") && !run.err.contains("pa ss"));
    // quorlin has returned; the helper holds the value for other programs.
    QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), text, 5000);
    // Read once the text has arrived and before the helper clears it, which leaves about a second
    // and a half.
    QCOMPARE(markedSecret(), secret);
    QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), QString(), 10000);
}

// Whatever the user copies after quorlin stays where it is.
void tst_QuorlinLoginsCopy::userCopyStays()
{
    QCOMPARE(quorlin({QStringLiteral("Mail")}).status, 0);
    // The password must have arrived before the user's copy is made, otherwise the helper could
    // still put it over "my own".
    QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), QString::fromUtf8("pa ss\xc3\xa9"), 5000);
    QGuiApplication::clipboard()->setText(QStringLiteral("my own"));
    // Twice the 1500 milliseconds set in initTestCase(). qWait() keeps the event loop running, so
    // this process can go on serving its own clipboard text.
    QTest::qWait(3000);  // past the time the password would have been cleared
    QCOMPARE(clipboardText(), QStringLiteral("my own"));
}

void tst_QuorlinLoginsCopy::notCopied_data()
{
    QTest::addColumn<QStringList>("before");  // the command run in front of quorlin
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("error");
    // Both variables are removed, because either one could still lead to a desktop.
    const QStringList noDesktop{QStringLiteral("env"), QStringLiteral("-u"), QStringLiteral("DISPLAY"),
                                QStringLiteral("-u"), QStringLiteral("WAYLAND_DISPLAY")};
    QTest::newRow("no desktop") << noDesktop << QStringList{QStringLiteral("Mail")} << 1
                                << QByteArray("quorlin: not copied: no desktop to copy to");
    // The variable is set, but no X server is expected at that display. The reason after the
    // prefix is left open.
    QTest::newRow("desktop gone") << QStringList{QStringLiteral("env"), QStringLiteral("DISPLAY=:9999")}
                                  << QStringList{QStringLiteral("Mail")} << 1 << QByteArray("quorlin: not copied: ");
    QTest::newRow("no such entry") << QStringList{} << QStringList{QStringLiteral("Post")} << 1
                                   << QByteArray("quorlin: no login entry \"Post\"");
    // A wrong option value ends with status 2, while the failures above end with 1.
    QTest::newRow("no such field") << QStringList{}
                                   << QStringList{QStringLiteral("Mail"), QStringLiteral("--field"),
                                                  QStringLiteral("website")}
                                   << 2 << QByteArray("quorlin: logins copy: --field is password or login");
}

void tst_QuorlinLoginsCopy::notCopied()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, error);
    const QuorlinRun run = quorlin(arguments, before);
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.startsWith(error), run.err.constData());
    QVERIFY(run.out.isEmpty());
    QVERIFY(!run.err.contains("pa ss"));
    // A failed copy must neither replace nor clear what init() put there.
    QCOMPARE(clipboardText(), QStringLiteral("before"));
}

int main(int argc, char* argv[])
{
    // The clipboard shared with other programs is the X server's, not the offscreen one.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The constructor chooses the platform plugin, so the variable must be set before it runs.
    QGuiApplication app(argc, argv);
    tst_QuorlinLoginsCopy test;
    return QTest::qExec(&test, argc, argv);
}

#include "xvfb_QuorlinLoginsCopy.moc"

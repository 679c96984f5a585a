// quorlin logins run as processes on an emulated device kept in a state file: each
// command of a table on two entries ("Mail" in the group "Work", "Shop" in none), the
// entries, passwords and groups read back afterwards; passwords never printed unless
// asked for, and then escaped.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include "support/EmulatorStates.h"
#include "support/QuorlinRun.h"

// Runs the quorlin logins commands as separate processes and compares both their output and the
// entries they leave on the emulated device. One master state is prepared and saved at the start;
// each table row and each of the two single tests works on its own copy. Secrets travel beside the
// arguments, the PIN first and an entry's password second, which lets the table test search the
// output for passwords that should not be there. The read-back lists the entries and then asks for
// each password with a further run, so a single row starts several processes on the same state
// file.
class tst_QuorlinLogins : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void commands_data();
    void commands();
    void passwordShownOnlyOnRequest();
    void listLinesEndInText();

private:
    // Unlike the arguments, the secrets never appear on the command line. Their order counts: the
    // PIN comes first, then the password if the action takes one.
    QuorlinRun quorlin(const QStringList& arguments, const QList<QByteArray>& secrets, bool withoutTerminal = false)
    {
        // setsid: a session of its own, without the controlling terminal the tests may have.
        const QStringList command =
            (withoutTerminal ? QStringList{QStringLiteral("setsid"), QStringLiteral("-w")} : QStringList{})
            + QStringList{QStringLiteral(QUORLIN), QStringLiteral("--emulate=") + state, QStringLiteral("--pin-fd"),
                          QStringLiteral("3"), QStringLiteral("logins")}
            + arguments;
        return runQuorlin(command, secrets, work.path());
    }
    // "number:description|login|password|website|groups" of every entry.
    QStringList entries()
    {
        // Always uses the right PIN, so the entries can be read back even after a row that gave a
        // wrong one.
        const QuorlinRun run = quorlin({QStringLiteral("list"), QStringLiteral("--json")}, {initialized::UserPin});
        // A value must be returned here, which rules out QVERIFY. The single string carries the
        // error text and equals no expected list, since every expected entry starts with a number.
        if (run.status != 0)
            return {QStringLiteral("not listed: ") + QString::fromUtf8(run.err)};
        QStringList shown;
        for (const QJsonValue& value : QJsonDocument::fromJson(run.out).array()) {
            const QJsonObject entry = value.toObject();
            const QString number = QString::number(entry.value(QStringLiteral("number")).toInt());
            // The listing holds no passwords, so each entry is shown once more, by number, with
            // --password.
            const QuorlinRun password =
                quorlin({QStringLiteral("show"), number, QStringLiteral("--password"), QStringLiteral("--json")},
                        {initialized::UserPin});
            QStringList groups;
            for (const QJsonValue& group : entry.value(QStringLiteral("groups")).toArray())
                groups << group.toString();
            // This form of arg() fills all six places in one pass, so a percent sign in a
            // description or password is not taken for a place to fill. With no groups the text
            // ends in a bar, as in "1:Shop|me|Shop|example.org|".
            shown
                << QStringLiteral("%1:%2|%3|%4|%5|%6")
                       .arg(number, entry.value(QStringLiteral("description")).toString(),
                            entry.value(QStringLiteral("login")).toString(),
                            QJsonDocument::fromJson(password.out).object().value(QStringLiteral("password")).toString(),
                            entry.value(QStringLiteral("website")).toString(), groups.join(QLatin1Char(',')));
        }
        return shown;
    }

    QTemporaryDir masterDir;
    QString master;
    QTemporaryDir work;
    QString state;
};

void tst_QuorlinLogins::initTestCase()
{
    QVERIFY(masterDir.isValid());
    master = masterDir.filePath(QStringLiteral("device.state"));
    // The device is filled through direct calls, so the starting state does not depend on the
    // commands under test.
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    const std::vector<uint8_t> userPin = initialized::code(initialized::UserPin);
    uint8_t groupRecord[GROUP_RECORD_LENGTH] = {};
    labelBytesInUtf8(QStringLiteral("Work"), groupRecord, GROUP_RECORD_LENGTH);
    // Holds the number of the group; within this function it hides the member directory of the
    // same name.
    uint32_t work = 0;
    QCOMPARE(add_group(q.descriptor(), userPin.data(), groupRecord, &work), 0);
    labelBytesInUtf8(QStringLiteral("Home"), groupRecord, GROUP_RECORD_LENGTH);
    uint32_t home = 0;
    QCOMPARE(add_group(q.descriptor(), userPin.data(), groupRecord, &home), 0);
    // "Mail" gets number 0 and "Shop" number 1. The map below and the numbers expected in the
    // table rest on this order.
    for (const char* description : {"Mail", "Shop"}) {
        uint8_t record[LOGINPASS_RECORD_LENGTH] = {};
        // Fields sit at fixed offsets in the record: description at 0, login at 256, password at
        // 384, website at 512. Whatever is not written stays zero.
        labelBytesInUtf8(QString::fromLatin1(description), record, 256);
        labelBytesInUtf8(QStringLiteral("me"), record + 256, 128);
        // The password equals the description. Exactly four bytes are copied, which fits "Mail"
        // and "Shop"; a description of another length needs another count here.
        std::memcpy(record + 384, description, 4);
        labelBytesInUtf8(QStringLiteral("example.org"), record + 512, 256);
        uint32_t slot = 0;
        QCOMPARE(add_loginpass(q.descriptor(), userPin.data(), record, &slot), 0);
    }
    uint8_t map[GROUP_MAP_LENGTH];
    // Set bits mean "not in the group". 0xFE is 11111110 in binary, so only bit 0 is clear and
    // "Shop" stays out.
    std::memset(map, 0xFF, sizeof map);
    map[0] = 0xFE;  // entry 0, "Mail"
    QCOMPARE(group_split(q.descriptor(), userPin.data(), work, map), 0);
    std::string error;
    // Saving needs the running firmware, so it comes before the emulator is stopped.
    QVERIFY2(q.firmware()->save(master.toStdString(), &error), error.c_str());
    emulated::stop();
}

void tst_QuorlinLogins::init()
{
    QVERIFY(work.isValid());
    state = work.filePath(QStringLiteral("device.state"));
    // The copy below fails if the target exists. Removing the old file gives every test the two
    // original entries again, whatever the test before it added or deleted.
    QFile::remove(state);
    QVERIFY(QFile::copy(master, state));
}

void tst_QuorlinLogins::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<QByteArray>>("secrets");
    QTest::addColumn<bool>("withoutTerminal");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("shown");  // on standard output, or standard error for a failure
    QTest::addColumn<QStringList>("after");
    // Entries as entries() writes them; rows that should change nothing expect exactly these two,
    // in this order.
    const QString mail = QStringLiteral("0:Mail|me|Mail|example.org|Work");
    const QString shop = QStringLiteral("1:Shop|me|Shop|example.org|");
    const QList<QByteArray> pin{initialized::UserPin};
    QTest::newRow("list") << QStringList{QStringLiteral("list")} << pin << false << 0
                          << QByteArray("0  Mail  me  example.org  [Work]") << QStringList{mail, shop};
    QTest::newRow("show, no groups") << QStringList{QStringLiteral("show"), QStringLiteral("Shop")} << pin << false << 0
                                     << QByteArray("\nGroups:\n") << QStringList{mail, shop};
    QTest::newRow("list a group") << QStringList{QStringLiteral("list"), QStringLiteral("--group"),
                                                 QStringLiteral("Work")}
                                  << pin << false << 0 << QByteArray("Mail") << QStringList{mail, shop};
    // The second secret is the new entry's password. Numbers 0 and 1 are taken, so the entry
    // becomes number 2; no website was given, which leaves that field empty between two bars.
    QTest::newRow("add into a group") << QStringList{QStringLiteral("add"),     QStringLiteral("Bank"),
                                                     QStringLiteral("--login"), QStringLiteral("acct"),
                                                     QStringLiteral("--group"), QStringLiteral("Home")}
                                      << QList<QByteArray>{initialized::UserPin, "s3cret"} << false << 0
                                      << QByteArray("Added login entry \"Bank\" as number 2.")
                                      << QStringList{mail, shop, QStringLiteral("2:Bank|acct|s3cret||Home")};
    QTest::newRow("add, empty password") << QStringList{QStringLiteral("add"), QStringLiteral("Forum"),
                                                        QStringLiteral("--login"), QStringLiteral("x")}
                                         << QList<QByteArray>{initialized::UserPin, ""} << false << 0
                                         << QByteArray("as number 2")
                                         << QStringList{mail, shop, QStringLiteral("2:Forum|x|||")};
    // One byte over the limit: the password field runs from offset 384 to 512 of the record, 128
    // bytes.
    QTest::newRow("add, password too long")
        << QStringList{QStringLiteral("add"), QStringLiteral("Forum"), QStringLiteral("--login"), QStringLiteral("x")}
        << QList<QByteArray>{initialized::UserPin, QByteArray(129, 'p')} << false << 1
        << QByteArray("password: longer than 128 bytes") << QStringList{mail, shop};
    // No password is among the secrets, so the missing group has to be reported without one.
    QTest::newRow("add, no such group") << QStringList{QStringLiteral("add"),     QStringLiteral("Forum"),
                                                       QStringLiteral("--login"), QStringLiteral("x"),
                                                       QStringLiteral("--group"), QStringLiteral("Play")}
                                        << pin << false << 1 << QByteArray("no group \"Play\"")
                                        << QStringList{mail, shop};
    // Changing the login gives the entry a new number: 0 is gone and the entry comes back as 2,
    // behind "Shop". Password and website, which were not mentioned, must be carried over.
    QTest::newRow("edit, moved to another group")
        << QStringList{QStringLiteral("edit"), QStringLiteral("Mail"),    QStringLiteral("--login"),
                       QStringLiteral("me2"),  QStringLiteral("--group"), QStringLiteral("Home")}
        << pin << false << 0 << QByteArray("Changed login entry \"Mail\", now number 2.")
        << QStringList{shop, QStringLiteral("2:Mail|me2|Mail|example.org|Home")};
    // A change of group alone leaves the number at 0. "General" stands for being in no group, so
    // the last field ends up empty.
    QTest::newRow("edit, only the group")
        << QStringList{QStringLiteral("edit"), QStringLiteral("Mail"), QStringLiteral("--group"),
                       QStringLiteral("General")}
        << pin << false << 0 << QByteArray("Changed login entry \"Mail\", still number 0.")
        << QStringList{QStringLiteral("0:Mail|me|Mail|example.org|"), shop};
    // The entry is chosen by number this time. It moves to number 2 as well, and its membership in
    // "Work" must move with it although no group was named.
    QTest::newRow("edit, new password, groups kept")
        << QStringList{QStringLiteral("edit"), QStringLiteral("0"), QStringLiteral("--new-password"),
                       QStringLiteral("--description"), QStringLiteral("Post")}
        << QList<QByteArray>{initialized::UserPin, "fresh"} << false << 0 << QByteArray("\"Post\"")
        << QStringList{shop, QStringLiteral("2:Post|me|fresh|example.org|Work")};
    QTest::newRow("delete --yes") << QStringList{QStringLiteral("delete"), QStringLiteral("Mail"),
                                                 QStringLiteral("--yes")}
                                  << pin << false << 0 << QByteArray("Deleted login entry \"Mail\" (number 0).")
                                  << QStringList{shop};
    QTest::newRow("delete without a terminal")
        << QStringList{QStringLiteral("delete"), QStringLiteral("Mail")} << pin << true << 1
        << QByteArray("no terminal to ask on; give --yes") << QStringList{mail, shop};
    // Descriptions are matched with their case, so "mail" does not find "Mail".
    QTest::newRow("delete, no such entry")
        << QStringList{QStringLiteral("delete"), QStringLiteral("mail"), QStringLiteral("--yes")} << pin << false << 1
        << QByteArray("no login entry \"mail\"") << QStringList{mail, shop};
    // The wrong PIN is the only secret, and --yes rules out a refusal for want of a confirmation.
    QTest::newRow("wrong PIN") << QStringList{QStringLiteral("delete"), QStringLiteral("Mail"), QStringLiteral("--yes")}
                               << QList<QByteArray>{"9999"} << false << 1 << QByteArray("wrong PIN")
                               << QStringList{mail, shop};
    // This row and the two after it are mistakes in the command line itself and end with status 2;
    // the failures above end with 1.
    QTest::newRow("option of another action")
        << QStringList{QStringLiteral("show"), QStringLiteral("Mail"), QStringLiteral("--yes")} << pin << false << 2
        << QByteArray("--yes is not for this action") << QStringList{mail, shop};
    QTest::newRow("edit, nothing to change")
        << QStringList{QStringLiteral("edit"), QStringLiteral("Mail")} << pin << false << 2
        << QByteArray("say what to change") << QStringList{mail, shop};
    QTest::newRow("add without a login") << QStringList{QStringLiteral("add"), QStringLiteral("Forum")} << pin << false
                                         << 2 << QByteArray("--login is needed") << QStringList{mail, shop};
}

void tst_QuorlinLogins::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<QByteArray>, secrets);
    QFETCH(bool, withoutTerminal);
    QFETCH(int, status);
    QFETCH(QByteArray, shown);
    QFETCH(QStringList, after);
    const QuorlinRun run = quorlin(arguments, secrets, withoutTerminal);
    QCOMPARE(run.status, status);
    // A failure must explain itself on standard error, so the expected text is looked for only
    // there. If it is missing, both outputs are shown in the test log.
    const QByteArray& text = status == 0 ? run.out : run.err;
    const QByteArray both = run.out + run.err;
    QVERIFY2(text.contains(shown), both.constData());
    for (const QByteArray& line : run.out.split('\n'))
        QVERIFY2(!line.endsWith(' '), line.constData());
    // A failed command prints nothing on standard output and exactly one line on standard error.
    if (status != 0) {
        QVERIFY(run.out.isEmpty());
        QCOMPARE(run.err.count('\n'), 1);
    }
    // Skips the PIN, which is always first, and looks for the password in both outputs. An empty
    // one is passed over because every byte array contains the empty one, so the check would fail
    // for no reason.
    for (const QByteArray& secret : secrets.mid(1))
        if (!secret.isEmpty())
            QVERIFY2(!both.contains(secret), both.constData());
    // Comes last because it starts further processes; the output of the command itself has been
    // checked by then.
    QCOMPARE(entries(), after);
}

// A password holding terminal controls: not in list or show, escaped with --password.
void tst_QuorlinLogins::passwordShownOnlyOnRequest()
{
    // The password holds the terminal sequence that sets a window title: escape, "]0;", the title,
    // then the bell character. Both hex escapes end where they should, because neither "]" nor "s"
    // is a hex digit.
    QCOMPARE(quorlin({QStringLiteral("add"), QStringLiteral("Evil"), QStringLiteral("--login"), QStringLiteral("x")},
                     {initialized::UserPin, "pa\x1b]0;owned\x07ss"})
                 .status,
             0);
    // None of these three commands asks for the password, neither as text nor as JSON.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("list")}, QStringList{QStringLiteral("show"), QStringLiteral("Evil")},
          QStringList{QStringLiteral("show"), QStringLiteral("Evil"), QStringLiteral("--json")}}) {
        const QuorlinRun run = quorlin(arguments, {initialized::UserPin});
        QCOMPARE(run.status, 0);
        // "owned" would give away the value in raw or escaped form; "password" is the key under
        // which the JSON output carries it when asked.
        QVERIFY2(!run.out.contains("owned") && !run.out.contains("password"), run.out.constData());
    }
    const QuorlinRun run =
        quorlin({QStringLiteral("show"), QStringLiteral("Evil"), QStringLiteral("--password")}, {initialized::UserPin});
    QCOMPARE(run.status, 0);
    // The doubled backslashes expect visible text: the escape character is printed as the four
    // characters \x1b and the bell as \x07.
    QVERIFY2(run.out.contains("Password:    pa\\x1b]0;owned\\x07ss\n"), run.out.constData());
    // Looks through the whole output, so the raw character may not turn up next to the escaped
    // form either.
    QVERIFY(!run.out.contains('\x1b'));
}

// Empty fields at the end of an entry (no website, no group) leave no spaces behind.
void tst_QuorlinLogins::listLinesEndInText()
{
    // Neither --website nor --group is given, so the login is the last field with text.
    QCOMPARE(quorlin({QStringLiteral("add"), QStringLiteral("Bare"), QStringLiteral("--login"), QStringLiteral("x")},
                     {initialized::UserPin, "pw"})
                 .status,
             0);
    const QuorlinRun run = quorlin({QStringLiteral("list")}, {initialized::UserPin});
    QCOMPARE(run.status, 0);
    // "Bare" follows "Mail" and "Shop" and is number 2. Matching from the line break before it to
    // the one right after "x" leaves no room for trailing spaces or for another line.
    QVERIFY2(run.out.endsWith("\n  2  Bare  x\n"), run.out.constData());
}

QTEST_GUILESS_MAIN(tst_QuorlinLogins)
#include "tst_QuorlinLogins.moc"

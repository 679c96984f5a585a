// quorlin keys list, log and corporate list/apply run as processes on an emulated device
// kept in a state file: text and JSON/CSV output, the event log newest first, groups of a
// database file applied once (a second apply finds them there), refusals that name the
// reason, and usage errors.

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include "device/DeviceKeyStore.h"
#include "keystores/database/CorporateKeyDatabaseFile.h"
#include "keystores/database/CorporateKeyGroupAdding.h"
#include "keystores/database/ExternalCorporateKeyGroup.h"
#include "keystores/database/InternalCorporateKeyGroup.h"
#include "support/EmulatorStates.h"
#include "support/QuorlinRun.h"

using namespace NS_CorporateKeyManager;

// initTestCase() builds one device state and one database file for all tests; init() gives each
// test its own copy of the state, so keys added or attempts used up in one test don't reach the
// next.
class tst_QuorlinKeyStores : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void keysList();
    void eventLog();
    void wrongAdministratorPin();
    void synchroKeyCommands_data();
    void synchroKeyCommands();
    void corporateApply();
    void corporateApplyRefusals_data();
    void corporateApplyRefusals();
    void usageErrors_data();
    void usageErrors();
    void hostileTextPrintedEscaped();

private:
    // Runs quorlin on this test's copy of the device, in the work folder. Secrets are passed on
    // descriptor 3 in the order the command asks for them; commands that need none leave the list
    // empty.
    QuorlinRun quorlin(const QStringList& arguments, const QList<QByteArray>& pins = {})
    {
        return runQuorlin(QStringList{QStringLiteral(QUORLIN), QStringLiteral("--emulate=") + state,
                                      QStringLiteral("--pin-fd"), QStringLiteral("3")}
                              + arguments,
                          pins, work.path());
    }
    QString path(const QString& name) const { return work.filePath(name); }
    // The synchro key labels on the device, by slot, as quorlin lists them.
    QStringList synchroKeyLabels()
    {
        // A run of its own, so the labels come from what the command before it left in the state
        // file, not from anything held in memory.
        const QuorlinRun run =
            quorlin({QStringLiteral("keys"), QStringLiteral("list"), QStringLiteral("--json")}, {initialized::UserPin});
        QStringList labels;
        for (const QJsonValue& key :
             QJsonDocument::fromJson(run.out).object().value(QStringLiteral("synchroKeys")).toArray())
            labels << key.toObject().value(QStringLiteral("label")).toString();
        // A failed listing gives a text that no row expects, since an empty list could pass for a
        // device without keys.
        return run.status == 0 ? labels : QStringList{QStringLiteral("not listed")};
    }

    // Lives as long as the test object and holds the two files that initTestCase() makes.
    QTemporaryDir masterDir;
    // The device state that init() copies; no test runs quorlin on it directly.
    QString master;
    // The path of the database with the groups Sales, Team and Office, numbered 1 to 3 in this
    // order.
    QString database;
    // Kept as raw bytes, since the tests compare it in hexadecimal with what quorlin prints.
    QByteArray officeIdentifier;  // of the device's own group "Office"
    // The current folder of the processes; relative file names in the arguments are looked up
    // here.
    QTemporaryDir work;
    // This test's own copy of the device, set by init() and passed to --emulate by quorlin().
    QString state;
};

// Fills a device through the device calls, not through quorlin, so the commands are checked
// against content they didn't write themselves. The database is made after the emulation has
// ended, as it needs no device.
void tst_QuorlinKeyStores::initTestCase()
{
    QVERIFY(masterDir.isValid());
    master = masterDir.filePath(QStringLiteral("device.state"));
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    const std::vector<uint8_t> userPin = initialized::code(initialized::UserPin);
    const std::vector<uint8_t> adminPin = initialized::code(initialized::AdminPin);
    for (const char* label : {"shared", "backup, old"}) {
        // A record holds the label in its first 256 bytes and the key sentence from byte 256 on.
        // Starting from zeros ends both texts and leaves no stray bytes behind them.
        uint8_t record[SYNC_KEY_RECORD_LENGTH] = {};
        std::memcpy(record, label, std::strlen(label));
        // 26 is the length of the sentence without its closing zero; the record already has zeros
        // after it.
        std::memcpy(record + 256, "a sentence both sides know", 26);
        uint32_t slot = 0;
        // The keys go in one after the other, so "shared" lands in slot 0 and "backup, old" in
        // slot 1. The tests below count on these numbers.
        QCOMPARE(add_sync_key(q.descriptor(), userPin.data(), 0, record, &slot), 0);
    }
    // A new group with three empty places for keys, which addCorporateKeyGroup() is expected to
    // report as three keys added.
    InternalCorporateKeyGroup office(NewGroup, QStringLiteral("Office"));
    office.keys.resize(3);
    int added = 0;
    QCOMPARE(addCorporateKeyGroup(q.descriptor(), adminPin.data(), &office, &added), 0);
    QCOMPARE(added, 3);
    // The bytes are copied, as the group they belong to ends with this function while the
    // identifier is needed by keysList().
    officeIdentifier = QByteArray(reinterpret_cast<const char*>(office.groupIdentifier()), GroupIdentifierLength);
    std::string error;
    // Must come before the emulation is stopped; from here on the file is the only form in which
    // the tests use this device.
    QVERIFY2(q.firmware()->save(master.toStdString(), &error), error.c_str());
    emulated::stop();

    // A database of three groups; "Office" there is another group of the same name.
    database = masterDir.filePath(QStringLiteral("corporate.qrlc"));
    // The key counts differ, 2 for Sales and 1 for Team, so groups mixed up on their way to the
    // device would be noticed.
    QList<ExternalCorporateKeyGroup*> groups{new ExternalCorporateKeyGroup(QStringLiteral("Sales"), 2),
                                             new ExternalCorporateKeyGroup(QStringLiteral("Team"), 1),
                                             new ExternalCorporateKeyGroup(QStringLiteral("Office"), 1)};
    QString text;
    // The result is kept and checked after the groups are deleted, because a failing QVERIFY2
    // returns at once and would skip the deletion.
    const bool saved = CorporateKeyDatabaseFile::save(database, groups, &text);
    qDeleteAll(groups);
    QVERIFY2(saved, qPrintable(text));
}

// Called before each test function and each data row.
void tst_QuorlinKeyStores::init()
{
    QVERIFY(work.isValid());
    state = path(QStringLiteral("device.state"));
    // QFile::copy() refuses to replace a file, so the previous test's state has to go first. The
    // result isn't checked, since before the first test there is nothing to remove.
    QFile::remove(state);
    QVERIFY(QFile::copy(master, state));
}

// Checks the same content in both forms of output: the text by its lines, the JSON by its fields.
void tst_QuorlinKeyStores::keysList()
{
    QuorlinRun run = quorlin({QStringLiteral("keys"), QStringLiteral("list")}, {initialized::UserPin});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    // value() gives an empty array for a line that isn't there, so output that is too short fails
    // a comparison instead of stopping the program.
    const QList<QByteArray> lines = run.out.split('\n');
    QCOMPARE(lines.value(0), QByteArray("Synchro keys:"));
    // simplified() turns the padding between the columns into single spaces, so the widths may
    // change without breaking the test.
    QCOMPARE(lines.value(1).simplified(), QByteArray("0 shared"));
    QCOMPARE(lines.value(2).simplified(), QByteArray("1 backup, old"));
    QCOMPARE(lines.value(3), QByteArray("Corporate key groups:"));
    // Number, identifier, count of keys and name. The group's number starts at 0 here, while the
    // numbers of groups in a database file start at 1.
    QCOMPARE(lines.value(4).simplified(), "0 " + officeIdentifier.toHex() + " 3 key(s) Office");

    run = quorlin({QStringLiteral("keys"), QStringLiteral("list"), QStringLiteral("--json")}, {initialized::UserPin});
    QCOMPARE(run.status, 0);
    const QJsonObject keys = QJsonDocument::fromJson(run.out).object();
    const QJsonArray synchro = keys.value(QStringLiteral("synchroKeys")).toArray();
    QCOMPARE(synchro.size(), 2);
    // The second key is checked, as a slot that is missing from the JSON would read as 0 and could
    // pass for the first one.
    QCOMPARE(synchro.at(1).toObject().value(QStringLiteral("slot")).toInt(), 1);
    QCOMPARE(synchro.at(1).toObject().value(QStringLiteral("label")).toString(), QStringLiteral("backup, old"));
    const QJsonArray groups = keys.value(QStringLiteral("corporateKeyGroups")).toArray();
    QCOMPARE(groups.size(), 1);
    const QJsonObject office = groups.at(0).toObject();
    QCOMPARE(office.value(QStringLiteral("name")).toString(), QStringLiteral("Office"));
    QCOMPARE(office.value(QStringLiteral("number")).toInt(), 0);
    QCOMPARE(office.value(QStringLiteral("keys")).toInt(), 3);
    // The identifier appears in JSON in the same hexadecimal form as in the text.
    QCOMPARE(office.value(QStringLiteral("identifier")).toString().toLatin1(), officeIdentifier.toHex());
}

// Counts events across several runs, so the order of the commands matters: any run added between
// them would shift the expected numbers by two.
void tst_QuorlinKeyStores::eventLog()
{
    // Each run plugs the emulated device in and powers it off at the end: two events more.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(quorlin({QStringLiteral("list")}).status, 0);

    // The log is opened with the administrator PIN, unlike the key list, which takes the user PIN.
    QuorlinRun run = quorlin({QStringLiteral("log"), QStringLiteral("--json")}, {initialized::AdminPin});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    const QJsonArray events = QJsonDocument::fromJson(run.out).array();
    // The two list runs leave four events and this run's own connection is the fifth. The state
    // copied by init() may bring more, so this is a lower limit.
    QVERIFY(events.size() >= 5);
    // Newest first; the newest is this run's own connection.
    QCOMPARE(events.at(0).toObject().value(QStringLiteral("event")).toString(), QStringLiteral("connected"));
    // The event before this run's connection is the power-off at the end of the second list run.
    QCOMPARE(events.at(1).toObject().value(QStringLiteral("event")).toString(), QStringLiteral("disconnected"));
    // Events of the same second are allowed to be equal, hence >= and not a strict order.
    for (int i = 1; i < events.size(); ++i)
        QVERIFY(events.at(i - 1).toObject().value(QStringLiteral("seconds")).toDouble()
                >= events.at(i).toObject().value(QStringLiteral("seconds")).toDouble());
    const QJsonObject newest = events.at(0).toObject();
    const QDateTime time = QDateTime::fromString(newest.value(QStringLiteral("time")).toString(), Qt::ISODate);
    // The two fields give one instant in two forms: the ISO text, read back with its time zone,
    // must come to the same number of seconds.
    QCOMPARE(time.toSecsSinceEpoch(), qint64(newest.value(QStringLiteral("seconds")).toDouble()));
    // Ten minutes either way leave room for a slow machine but would expose a clock that is off by
    // a time zone.
    QVERIFY(qAbs(time.secsTo(QDateTime::currentDateTimeUtc())) < 600);

    run = quorlin({QStringLiteral("log"), QStringLiteral("--csv")}, {initialized::AdminPin});
    QCOMPARE(run.status, 0);
    QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.value(0), QByteArray("time,seconds,kind,event"));
    // One line is the header, the other two are the disconnection that ended the JSON run and the
    // connection of this one. With 5 events in the JSON, 8 lines are expected.
    QCOMPARE(lines.size(), events.size() + 1 + 2);  // one run more since the JSON one
    // The seconds stand before this part and vary from run to run, so just the end of the line is
    // compared.
    QVERIFY2(lines.value(1).endsWith(",1,connected"), lines.value(1).constData());

    run = quorlin({QStringLiteral("log")}, {initialized::AdminPin});
    QCOMPARE(run.status, 0);
    lines = run.out.trimmed().split('\n');
    // The text has no header, but two runs have passed since the JSON one, each adding two events.
    // With 5 events there, 9 lines are expected.
    QCOMPARE(lines.size(), events.size() + 4);
    // The text output gives the date in local time, day first, so the expected date is made from
    // the local clock too.
    const QByteArray localTime = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy")).toLatin1();
    QVERIFY2(lines.value(0).startsWith(localTime), lines.value(0).constData());
    // The text form uses whole sentences where JSON and CSV have the short names "connected" and
    // "disconnected".
    QVERIFY(lines.value(0).endsWith("  Quorlin device is connected"));
    QVERIFY(lines.value(1).endsWith("  Quorlin device is disconnected"));
}

// The count of 9 holds because init() supplies a fresh copy of the device, with no attempts used
// up by other tests. The failure is one line on standard error, and nothing of the log is printed.
void tst_QuorlinKeyStores::wrongAdministratorPin()
{
    const QuorlinRun run = quorlin({QStringLiteral("log")}, {QByteArray("11111111")});
    QCOMPARE(run.status, 1);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.err.startsWith("quorlin: "), run.err.constData());
    QVERIFY2(run.err.contains("wrong PIN, 9 attempt(s) left"), run.err.constData());
}

// Each command on the two keys "shared" (slot 0) and "backup, old" (slot 1), the keys
// read back afterwards. PINs and the key sentence come from descriptor 3, one a line.
void tst_QuorlinKeyStores::synchroKeyCommands_data()
{
    // The arguments follow "keys synchro", which synchroKeyCommands() puts in front of them.
    // "after" lists the labels in slot order, and for a failure it is the two keys the device
    // started with.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<QByteArray>>("secrets");
    QTest::addColumn<bool>("withoutTerminal");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("shown");  // on standard output, or standard error for a failure
    QTest::addColumn<QStringList>("after");
    const QString shared = QStringLiteral("shared");
    const QString old = QStringLiteral("backup, old");
    const QByteArray sentence("a sentence both sides know");
    // Slots 0 and 1 are taken, so the new key goes into slot 2.
    QTest::newRow("add") << QStringList{QStringLiteral("add"), QStringLiteral("Desk")}
                         << QList<QByteArray>{initialized::UserPin, sentence} << false << 0
                         << QByteArray("Added synchro key \"Desk\" in slot 2.")
                         << QStringList{shared, old, QStringLiteral("Desk")};
    // A sentence of 256 bytes is the longest allowed, and the umlaut takes the label outside
    // ASCII. The label must come back unchanged through the JSON listing.
    QTest::newRow("add, third algorithm, JSON")
        << QStringList{QStringLiteral("add"), QStringLiteral("Büro"), QStringLiteral("--algorithm"),
                       QStringLiteral("third"), QStringLiteral("--json")}
        << QList<QByteArray>{initialized::UserPin, QByteArray(256, 's')} << false << 0
        << QByteArray("\"algorithm\": \"third\"") << QStringList{shared, old, QStringLiteral("Büro")};
    // The label alone decides: the command is refused although PIN and sentence are in order.
    QTest::newRow("add, label taken") << QStringList{QStringLiteral("add"), shared}
                                      << QList<QByteArray>{initialized::UserPin, sentence} << false << 1
                                      << QByteArray("Synchro key \"shared\" already exists.")
                                      << QStringList{shared, old};
    // Three bytes, one below the minimum of 4.
    QTest::newRow("add, sentence too short")
        << QStringList{QStringLiteral("add"), QStringLiteral("k")}
        << QList<QByteArray>{initialized::UserPin, QByteArray("abc")} << false << 1
        << QByteArray("The key sentence has 4 to 256 bytes.") << QStringList{shared, old};
    // One byte over the maximum of 256. The message differs from that for a short sentence because
    // it names the input that ran over.
    QTest::newRow("add, sentence too long")
        << QStringList{QStringLiteral("add"), QStringLiteral("k")}
        << QList<QByteArray>{initialized::UserPin, QByteArray(257, 's')} << false << 1
        << QByteArray("key sentence: longer than 256 bytes") << QStringList{shared, old};
    // The PIN is the one line given, so the command meets the end of the input where the sentence
    // should be.
    QTest::newRow("add, no sentence") << QStringList{QStringLiteral("add"), QStringLiteral("k")}
                                      << QList<QByteArray>{initialized::UserPin} << false << 1
                                      << QByteArray("key sentence: nothing was given") << QStringList{shared, old};
    // A good sentence follows the wrong PIN and must not lead to a key being stored.
    QTest::newRow("add, wrong PIN") << QStringList{QStringLiteral("add"), QStringLiteral("k")}
                                    << QList<QByteArray>{QByteArray("9999"), sentence} << false << 1
                                    << QByteArray("wrong PIN") << QStringList{shared, old};
    // The key is named by its label and the message adds the slot it was found in.
    QTest::newRow("delete --yes") << QStringList{QStringLiteral("delete"), shared, QStringLiteral("--yes")}
                                  << QList<QByteArray>{initialized::UserPin} << false << 0
                                  << QByteArray("Deleted synchro key \"shared\" (slot 0).") << QStringList{old};
    // The key is chosen by slot here, and the label in the output proves which one that was. The
    // short form -y stands in for --yes.
    QTest::newRow("delete by slot, JSON")
        << QStringList{QStringLiteral("delete"), QStringLiteral("--slot"), QStringLiteral("1"), QStringLiteral("-y"),
                       QStringLiteral("--json")}
        << QList<QByteArray>{initialized::UserPin} << false << 0 << QByteArray("\"label\": \"backup, old\"")
        << QStringList{shared};
    // Without --yes the deletion needs a question, and without a terminal there is nobody to
    // answer it, so both keys stay.
    QTest::newRow("delete without a terminal")
        << QStringList{QStringLiteral("delete"), shared} << QList<QByteArray>{initialized::UserPin} << true << 1
        << QByteArray("not done: no terminal to ask on; give --yes") << QStringList{shared, old};
    // Labels are compared with their case: "Shared" doesn't match the key "shared", and --yes
    // doesn't change that.
    QTest::newRow("delete, no such key") << QStringList{QStringLiteral("delete"), QStringLiteral("Shared"),
                                                        QStringLiteral("--yes")}
                                         << QList<QByteArray>{initialized::UserPin} << false << 1
                                         << QByteArray("no synchro key \"Shared\"") << QStringList{shared, old};
    // An empty slot is an error, not a deletion that quietly did nothing.
    QTest::newRow("delete, no such slot")
        << QStringList{QStringLiteral("delete"), QStringLiteral("--slot"), QStringLiteral("7"), QStringLiteral("--yes")}
        << QList<QByteArray>{initialized::UserPin} << false << 1 << QByteArray("no synchro key in slot 7")
        << QStringList{shared, old};
}

// Builds the command itself instead of calling quorlin(), as setsid has to stand in front of the
// program for the row without a terminal. Afterwards a second process lists the keys that are
// really on the device.
void tst_QuorlinKeyStores::synchroKeyCommands()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<QByteArray>, secrets);
    QFETCH(bool, withoutTerminal);
    QFETCH(int, status);
    QFETCH(QByteArray, shown);
    QFETCH(QStringList, after);
    // setsid: a session of its own, without the controlling terminal the tests may have.
    const QStringList command =
        (withoutTerminal ? QStringList{QStringLiteral("setsid"), QStringLiteral("-w")} : QStringList{})
        + QStringList{QStringLiteral(QUORLIN),    QStringLiteral("--emulate=") + state,
                      QStringLiteral("--pin-fd"), QStringLiteral("3"),
                      QStringLiteral("keys"),     QStringLiteral("synchro")}
        + arguments;
    const QuorlinRun run = runQuorlin(command, secrets, work.path());
    QCOMPARE(run.status, status);
    // The text is looked for on the stream where it belongs: a failure reported on standard output
    // wouldn't pass.
    const QByteArray& text = status == 0 ? run.out : run.err;
    const QByteArray both = run.out + run.err;
    QVERIFY2(text.contains(shown), both.constData());
    if (status != 0) {
        // A failed command leaves standard output empty, so a script reading it never takes an
        // error for a result.
        QVERIFY(run.out.isEmpty());
        QCOMPARE(run.err.count('\n'), 1);
    }
    // Neither the PIN nor the key sentence is printed.
    QVERIFY(!both.contains("a sentence both sides know"));
    // Checked for failures too, where the list must be the one from before the command.
    QCOMPARE(synchroKeyLabels(), after);
}

// Lists the database, applies two of its groups and reads the device back, then applies one of
// them again. The list of the file made at the start serves as the reference for what the device
// must hold.
void tst_QuorlinKeyStores::corporateApply()
{
    // Listing a database file needs no PIN, so none is given.
    QuorlinRun run = quorlin({QStringLiteral("corporate"), QStringLiteral("list"), database, QStringLiteral("--json")});
    QCOMPARE(run.status, 0);
    const QJsonArray fileGroups = QJsonDocument::fromJson(run.out).array();
    QCOMPARE(fileGroups.size(), 3);
    // The numbers start at 1: the group at index 1 is number 2, the one that is chosen by number
    // below.
    QCOMPARE(fileGroups.at(1).toObject().value(QStringLiteral("number")).toInt(), 2);
    QCOMPARE(fileGroups.at(1).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Team"));
    QCOMPARE(fileGroups.at(0).toObject().value(QStringLiteral("keys")).toInt(), 2);

    // By name and by number.
    run = quorlin(
        {QStringLiteral("corporate"), QStringLiteral("apply"), database, QStringLiteral("Sales"), QStringLiteral("2")},
        {initialized::AdminPin});
    QVERIFY2(run.status == 0, run.err.constData());
    // One device was plugged in, so one line is printed.
    QCOMPARE(run.out.count('\n'), 1);
    // Team was given as "2" and is still reported by its name.
    QVERIFY2(run.out.trimmed().endsWith(": added Sales, Team"), run.out.constData());

    run = quorlin({QStringLiteral("keys"), QStringLiteral("list"), QStringLiteral("--json")}, {initialized::UserPin});
    const QJsonArray groups =
        QJsonDocument::fromJson(run.out).object().value(QStringLiteral("corporateKeyGroups")).toArray();
    // The device's own Office and the two groups just added.
    QCOMPARE(groups.size(), 3);
    // Office is the device's first group, so group i of the file is found at i + 1: Sales at 1 and
    // Team at 2.
    for (int i = 0; i < 2; ++i) {
        const QJsonObject onDevice = groups.at(i + 1).toObject();
        QCOMPARE(onDevice.value(QStringLiteral("name")), fileGroups.at(i).toObject().value(QStringLiteral("name")));
        // Equal identifiers show that the groups are the ones from the file, not new ones that
        // happen to share the name.
        QCOMPARE(onDevice.value(QStringLiteral("identifier")),
                 fileGroups.at(i).toObject().value(QStringLiteral("identifier")));
        QCOMPARE(onDevice.value(QStringLiteral("keys")), fileGroups.at(i).toObject().value(QStringLiteral("keys")));
    }

    // Again: the device has them, nothing is added twice.
    run = quorlin({QStringLiteral("corporate"), QStringLiteral("apply"), database, QStringLiteral("Team"),
                   QStringLiteral("--json")},
                  {initialized::AdminPin});
    // A group that is already there isn't an error, so the command can be repeated without harm to
    // the result.
    QCOMPARE(run.status, 0);
    // The JSON is an array with an object for each device; with one device plugged in, the first
    // is the one wanted.
    const QJsonObject result = QJsonDocument::fromJson(run.out).array().at(0).toObject();
    // "added" and "present" keep the two outcomes apart: Team is in the second list and the first
    // is empty.
    QCOMPARE(result.value(QStringLiteral("added")).toArray().size(), 0);
    QCOMPARE(result.value(QStringLiteral("present")).toArray().at(0).toString(), QStringLiteral("Team"));
    QCOMPARE(result.value(QStringLiteral("error")).toString(), QString());
    run = quorlin({QStringLiteral("keys"), QStringLiteral("list"), QStringLiteral("--json")}, {initialized::UserPin});
    // Still three groups, read from the device and not from what the command said about itself.
    QCOMPARE(QJsonDocument::fromJson(run.out).object().value(QStringLiteral("corporateKeyGroups")).toArray().size(), 3);
}

// A row has two messages: the device's own line on standard output and the summary on standard
// error. An empty "out" means that standard output must stay empty.
void tst_QuorlinKeyStores::corporateApplyRefusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("pin");
    QTest::addColumn<QByteArray>("out");  // the device's line, after its name
    QTest::addColumn<QByteArray>("err");

    // The device's "Office" is another group: Sales goes on, Office is refused.
    QTest::newRow("same name, other group")
        << QStringList{QStringLiteral("Sales"), QStringLiteral("Office")} << initialized::AdminPin
        << QByteArray("added Sales; failed: Another group \"Office\" already exists.")
        << QByteArray("the groups were not all applied");
    // The choice of groups is valid, so the command gets as far as the device and its failure is
    // reported on that device's line.
    QTest::newRow("wrong PIN") << QStringList{QStringLiteral("Sales")} << QByteArray("00000000")
                               << QByteArray("failed: ") << QByteArray("not all applied");
    // The database ends at number 3. An unknown group is refused as a whole: Sales, though valid,
    // isn't applied first, and no device line appears.
    QTest::newRow("no such group") << QStringList{QStringLiteral("Sales"), QStringLiteral("4")} << initialized::AdminPin
                                   << QByteArray() << QByteArray("no corporate key group 4 in the database");
}

// The status is 1 even where a part succeeded, as with Sales in the first row, so a script can't
// take a partial result for a full one.
void tst_QuorlinKeyStores::corporateApplyRefusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, pin);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    const QuorlinRun run =
        quorlin(QStringList{QStringLiteral("corporate"), QStringLiteral("apply"), database} + arguments, {pin});
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.err.contains(err), run.err.constData());
    if (out.isEmpty())
        QVERIFY(run.out.isEmpty());
    else
        QVERIFY2(run.out.contains(": " + out), run.out.constData());
}

// Status 2 is for a command line that is wrong in itself, 1 for one that is well formed but names
// a file that can't be used.
void tst_QuorlinKeyStores::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("keys, no action") << QStringList{QStringLiteral("keys")} << 2 << QByteArray("keys list");
    // "add" belongs to "keys synchro"; directly after "keys" it is unknown.
    QTest::newRow("keys, other action") << QStringList{QStringLiteral("keys"), QStringLiteral("add")} << 2
                                        << QByteArray("unknown action add");
    QTest::newRow("synchro, no action") << QStringList{QStringLiteral("keys"), QStringLiteral("synchro")} << 2
                                        << QByteArray("add or delete");
    QTest::newRow("synchro add, no label")
        << QStringList{QStringLiteral("keys"), QStringLiteral("synchro"), QStringLiteral("add")} << 2
        << QByteArray("no label given");
    // Algorithms are given by word: "third" is accepted in synchroKeyCommands_data(), the digit 3
    // is not.
    QTest::newRow("synchro add, unknown algorithm")
        << QStringList{QStringLiteral("keys"), QStringLiteral("synchro"),     QStringLiteral("add"),
                       QStringLiteral("k"),    QStringLiteral("--algorithm"), QStringLiteral("3")}
        << 2 << QByteArray("unknown algorithm 3");
    // --slot already says which key is meant, so the label is left over as an argument that
    // nothing takes.
    QTest::newRow("synchro delete, label and slot")
        << QStringList{QStringLiteral("keys"), QStringLiteral("synchro"), QStringLiteral("delete"),
                       QStringLiteral("k"),    QStringLiteral("--slot"),  QStringLiteral("1")}
        << 2 << QByteArray("unexpected argument k");
    QTest::newRow("log, both formats") << QStringList{QStringLiteral("log"), QStringLiteral("--csv"),
                                                      QStringLiteral("--json")}
                                       << 2 << QByteArray("exclude");
    // No file "db" exists, yet the complaint is about the group: the arguments are checked before
    // the file is opened.
    QTest::newRow("apply, no group") << QStringList{QStringLiteral("corporate"), QStringLiteral("apply"),
                                                    QStringLiteral("db")}
                                     << 2 << QByteArray("no group given");
    // A single device and all devices can't be asked for together. This too is found before the
    // missing "db" matters.
    QTest::newRow("apply, device and all") << QStringList{QStringLiteral("corporate"),    QStringLiteral("apply"),
                                                          QStringLiteral("db"),           QStringLiteral("G"),
                                                          QStringLiteral("-d"),           QStringLiteral("X"),
                                                          QStringLiteral("--all-devices")}
                                           << 2 << QByteArray("exclude");
    QTest::newRow("database missing") << QStringList{QStringLiteral("corporate"), QStringLiteral("list"),
                                                     QStringLiteral("missing.qrlc")}
                                      << 1 << QByteArray("couldn't open file");
    // The device state that init() put into the work folder serves as a file that exists but isn't
    // a database.
    QTest::newRow("database not one") << QStringList{QStringLiteral("corporate"), QStringLiteral("apply"),
                                                     QStringLiteral("device.state"), QStringLiteral("1")}
                                      << 1 << QByteArray("invalid file");
}

// No PINs are supplied, so these refusals have to come before any PIN is asked for. The message is
// one line that starts with the program's name.
void tst_QuorlinKeyStores::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, err);
    const QuorlinRun run = quorlin(arguments);
    QCOMPARE(run.status, status);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.err.startsWith("quorlin: ") && run.err.contains(err), run.err.constData());
}

// Labels and names that a device or a database file from someone else carries, and a file
// name in an error, reach the terminal as escapes: no byte of them can set the title,
// clear the screen or recolour the text.
void tst_QuorlinKeyStores::hostileTextPrintedEscaped()
{
    // The sequence ESC ] 0 ; sets the title of a terminal window, and the byte 07 ends it.
    const QString title = QStringLiteral("\x1b]0;owned\x07");
    // Clears the screen and then moves the cursor to the top left corner.
    const QString clear = QStringLiteral("\x1b[2J\x1b[H");
    // The first part turns the text red. The character 9b is the one-character form of ESC [,
    // which a filter for 1b alone would let through.
    const QString red = QStringLiteral("\x1b[31m") + QChar(0x9b) + QStringLiteral("1m");
    {
        // In a block of its own, so that this device is gone before quorlin runs on the saved
        // state.
        const initialized::Quorlin q = initialized::plugInitialized();
        QVERIFY(q.device);
        const std::vector<uint8_t> userPin = initialized::code(initialized::UserPin);
        const std::vector<uint8_t> adminPin = initialized::code(initialized::AdminPin);
        uint8_t name[DEVICE_NAME_LENGTH] = {};
        // The buffer starts as zeros, and the result is checked because the label has to fit into
        // DEVICE_NAME_LENGTH bytes of UTF-8.
        QVERIFY(labelBytesInUtf8(QStringLiteral("desk") + title, name, DEVICE_NAME_LENGTH));
        QCOMPARE(set_device_name(q.descriptor(), name, adminPin.data()), 0);
        uint8_t record[SYNC_KEY_RECORD_LENGTH] = {};
        // The label may take the first 256 bytes of the record; the sentence follows at byte 256,
        // as in initTestCase().
        QVERIFY(labelBytesInUtf8(QStringLiteral("key") + red, record, 256));
        std::memcpy(record + 256, "a sentence both sides know", 26);
        uint32_t slot = 0;
        QCOMPARE(add_sync_key(q.descriptor(), userPin.data(), 0, record, &slot), 0);
        std::string error;
        // Replaces the copy that init() made, so that quorlin(), which uses the path in "state",
        // finds this device instead.
        QFile::remove(state);
        QVERIFY2(q.firmware()->save(state.toStdString(), &error), error.c_str());
        emulated::stop();
    }
    // A separate file in the work folder, leaving the shared database as it is for the other
    // tests.
    const QString hostileDatabase = path(QStringLiteral("received.qrlc"));
    {
        QList<ExternalCorporateKeyGroup*> groups{new ExternalCorporateKeyGroup(QStringLiteral("group") + clear, 1)};
        QString text;
        // Checked after the deletion, since a failing check returns from the function.
        const bool saved = CorporateKeyDatabaseFile::save(hostileDatabase, groups, &text);
        qDeleteAll(groups);
        QVERIFY2(saved, qPrintable(text));
    }

    // A table within the function rather than data rows: the device and the database are prepared
    // once for all the commands.
    struct Case {
        QStringList arguments;
        QList<QByteArray> pins;
        QByteArray shown;  // on standard output, or on standard error for a failure
    };
    // The doubled backslashes stand for single ones in the output: the escape byte has to appear
    // as the four characters \x1b. The last case opens a file that doesn't exist, to bring its
    // name into an error message.
    const QList<Case> cases{
        {{QStringLiteral("list")}, {}, "desk\\x1b]0;owned\\x07"},
        {{QStringLiteral("info")}, {}, "desk\\x1b]0;owned\\x07"},
        {{QStringLiteral("keys"), QStringLiteral("list")}, {initialized::UserPin}, "key\\x1b[31m\\x9b1m"},
        {{QStringLiteral("corporate"), QStringLiteral("list"), hostileDatabase}, {}, "group\\x1b[2J\\x1b[H"},
        {{QStringLiteral("corporate"), QStringLiteral("list"), path(QStringLiteral("gone")) + clear},
         {},
         "gone\\x1b[2J\\x1b[H"},
    };
    for (const Case& c : cases) {
        const QuorlinRun run = quorlin(c.arguments, c.pins);
        // Both streams are taken together, as a raw byte on either of them would reach the
        // terminal.
        const QByteArray printed = run.out + run.err;
        QVERIFY2(printed.contains(c.shown), printed.constData());
        // The escaped text being there isn't enough: the raw bytes must be absent as well, in case
        // a label is printed twice and escaped once.
        for (char raw : {'\x1b', '\x07'})
            QVERIFY2(!printed.contains(raw), qPrintable(c.arguments.join(QLatin1Char(' '))));
        // In UTF-8 the character 9b is written as the two bytes c2 9b, so this pair is looked for
        // instead of a single byte.
        QVERIFY2(!printed.contains("\xc2\x9b"), qPrintable(c.arguments.join(QLatin1Char(' '))));
    }
}

// A QCoreApplication is enough, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_QuorlinKeyStores)
#include "tst_QuorlinKeyStores.moc"

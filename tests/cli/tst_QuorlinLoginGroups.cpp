// quorlin logins group ... and logins delete --all run as processes on an emulated device
// kept in a state file: "Mail" and "Shop" filed in "Work", "Shop" also in "Home", "Forum"
// in none; each command of a table, then the groups and entries read back.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include "support/EmulatorStates.h"
#include "support/QuorlinRun.h"

// Checks the group commands and the deletion of many login entries by running the quorlin program
// and then looking at what the emulated device holds. A master state is built once through direct
// device calls and saved; every table row starts from a fresh copy, so rows neither see each
// other's changes nor depend on their order. The command is judged by its exit status and message,
// then two more runs read groups and entries back from the same state file, which is what carries
// a change from one process to the next.
class tst_QuorlinLoginGroups : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void commands_data();
    void commands();

private:
    // The PIN is handed to runQuorlin apart from the command line, where only descriptor 3 is
    // named as the place to read it.
    QuorlinRun quorlin(const QStringList& arguments, bool withoutTerminal = false)
    {
        // setsid starts the program in a session without a controlling terminal, so it has nowhere
        // to ask even when the tests are run from a terminal. With -w it waits for the program and
        // returns its exit status, which commands() compares.
        const QStringList command =
            (withoutTerminal ? QStringList{QStringLiteral("setsid"), QStringLiteral("-w")} : QStringList{})
            + QStringList{QStringLiteral(QUORLIN), QStringLiteral("--emulate=") + state, QStringLiteral("--pin-fd"),
                          QStringLiteral("3"), QStringLiteral("logins")}
            + arguments;
        return runQuorlin(command, {initialized::UserPin}, work.path());
    }
    // "label:entry,entry" of every group, then "=entry,entry" for all entries.
    QStringList store()
    {
        const QuorlinRun groups = quorlin({QStringLiteral("group"), QStringLiteral("list"), QStringLiteral("--json")});
        const QuorlinRun entries = quorlin({QStringLiteral("list"), QStringLiteral("--json")});
        // QVERIFY leaves with a plain return and so cannot be used in a function that returns a
        // value. A failed listing becomes a list of one string instead, which matches no row, as
        // each expects at least two.
        if (groups.status != 0 || entries.status != 0)
            return {QStringLiteral("not listed: ") + QString::fromUtf8(groups.err + entries.err)};
        QStringList shown;
        QStringList all;
        // Membership is collected from the entries' side, label to descriptions, so it can be held
        // against the counts that the group listing gives.
        QMap<QString, QStringList> members;
        for (const QJsonValue& value : QJsonDocument::fromJson(entries.out).array()) {
            const QJsonObject entry = value.toObject();
            all << entry.value(QStringLiteral("description")).toString();
            for (const QJsonValue& group : entry.value(QStringLiteral("groups")).toArray())
                members[group.toString()] << entry.value(QStringLiteral("description")).toString();
        }
        for (const QJsonValue& value : QJsonDocument::fromJson(groups.out).array()) {
            const QJsonObject group = value.toObject();
            const QString label = group.value(QStringLiteral("label")).toString();
            // Both listings must agree: at the start "Work" counts 2 and "Home" 1, with "Shop" in
            // both. For a group without entries value() gives an empty list, which matches a count
            // of 0.
            if (group.value(QStringLiteral("entries")).toInt() != members.value(label).size())
                return {QStringLiteral("group list miscounts ") + label};
            shown << label + QLatin1Char(':') + members.value(label).join(QLatin1Char(','));
        }
        // Sorting makes the result independent of group numbers: "Home" comes before "Work"
        // although it is number 1. The "=" line is added afterwards so that it stays last. Entries
        // within a line keep the order of the listing, and that order is compared too.
        shown.sort();
        shown << QLatin1Char('=') + all.join(QLatin1Char(','));
        return shown;
    }

    QTemporaryDir masterDir;
    // Written once by initTestCase() and from then on only copied, so no command can spoil the
    // start of the next row.
    QString master;
    QTemporaryDir work;
    // Set by init(), which Qt Test calls before each row; quorlin() needs it.
    QString state;
};

void tst_QuorlinLoginGroups::initTestCase()
{
    QVERIFY(masterDir.isValid());
    master = masterDir.filePath(QStringLiteral("device.state"));
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    const std::vector<uint8_t> userPin = initialized::code(initialized::UserPin);
    uint32_t numbers[2] = {};
    const char* labels[2] = {"Work", "Home"};
    // "Work" becomes number 0 and "Home" number 1; the rows that name or report a group by number
    // rely on this order.
    for (int i = 0; i < 2; ++i) {
        uint8_t record[GROUP_RECORD_LENGTH] = {};
        labelBytesInUtf8(QString::fromLatin1(labels[i]), record, GROUP_RECORD_LENGTH);
        QCOMPARE(add_group(q.descriptor(), userPin.data(), record, &numbers[i]), 0);
    }
    // The order matters here as well: the bits of the maps below stand for entry numbers counted
    // from 0.
    for (const char* description : {"Mail", "Shop", "Forum"}) {
        uint8_t record[LOGINPASS_RECORD_LENGTH] = {};
        labelBytesInUtf8(QString::fromLatin1(description), record, 256);
        labelBytesInUtf8(QStringLiteral("me"), record + 256, 128);
        uint32_t slot = 0;
        QCOMPARE(add_loginpass(q.descriptor(), userPin.data(), record, &slot), 0);
    }
    uint8_t map[GROUP_MAP_LENGTH];
    // A clear bit puts an entry into the group and a set bit keeps it out, so the map starts with
    // no members. 0xFC is 11111100 in binary, with bits 0 and 1 clear; 0xFD is 11111101, with only
    // bit 1 clear.
    std::memset(map, 0xFF, sizeof map);
    map[0] = 0xFC;  // entries 0 and 1
    QCOMPARE(group_split(q.descriptor(), userPin.data(), numbers[0], map), 0);
    map[0] = 0xFD;  // entry 1
    QCOMPARE(group_split(q.descriptor(), userPin.data(), numbers[1], map), 0);
    std::string error;
    QVERIFY2(q.firmware()->save(master.toStdString(), &error), error.c_str());
    emulated::stop();
}

void tst_QuorlinLoginGroups::init()
{
    QVERIFY(work.isValid());
    state = work.filePath(QStringLiteral("device.state"));
    // QFile::copy refuses to overwrite, so the copy used by the previous row has to go first.
    // Before the first row there is none, hence the result is not checked.
    QFile::remove(state);
    QVERIFY(QFile::copy(master, state));
}

void tst_QuorlinLoginGroups::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withoutTerminal");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("shown");  // on standard output, or standard error for a failure
    QTest::addColumn<QStringList>("after");
    const QStringList before{"Home:Shop", "Work:Mail,Shop", "=Mail,Shop,Forum"};
    // Splits at each space, so no argument in this table can contain one.
    const auto args = [](const char* line) { return QString::fromLatin1(line).split(QLatin1Char(' ')); };
    QTest::newRow("group list") << args("group list") << false << 0 << QByteArray(" 0  Work  (2 entries)\n") << before;
    QTest::newRow("group add") << args("group add Banks") << false << 0
                               << QByteArray("Added group \"Banks\" as number 2.")
                               << QStringList{"Banks:", "Home:Shop", "Work:Mail,Shop", "=Mail,Shop,Forum"};
    QTest::newRow("group add, label taken")
        << args("group add Work") << false << 1 << QByteArray("quorlin: Group \"Work\" already exists.") << before;
    QTest::newRow("group relabel") << args("group relabel Work Office") << false << 0
                                   << QByteArray("Group \"Work\" is now \"Office\"")
                                   << QStringList{"Home:Shop", "Office:Mail,Shop", "=Mail,Shop,Forum"};
    // Number 1 is "Home". The expected text places the relabelled group at number 2, which store()
    // would not show, while the read-back makes sure "Shop" is still a member.
    QTest::newRow("group relabel by number") << args("group relabel 1 Family") << false << 0 << QByteArray("(number 2)")
                                             << QStringList{"Family:Shop", "Work:Mail,Shop", "=Mail,Shop,Forum"};
    QTest::newRow("group relabel, no such group")
        << args("group relabel Play Games") << false << 1 << QByteArray("quorlin: no group \"Play\"") << before;
    QTest::newRow("group relabel General") << args("group relabel General Other") << false << 1
                                           << QByteArray("quorlin: \"General\" is no group") << before;
    // Only the group goes: "Mail" and "Shop" must still be among all entries.
    QTest::newRow("group delete --yes") << args("group delete Work --yes") << false << 0
                                        << QByteArray("Deleted group \"Work\" (number 0).")
                                        << QStringList{"Home:Shop", "=Mail,Shop,Forum"};
    QTest::newRow("group delete without a terminal")
        << args("group delete Work") << true << 1 << QByteArray("no terminal to ask on; give --yes") << before;
    // Status 2 marks a command line that is wrong in itself, status 1 a well-formed command that
    // could not be carried out.
    QTest::newRow("group, --yes for add")
        << args("group add Banks --yes") << false << 2 << QByteArray("--yes is for delete") << before;
    // "Shop" is deleted as a member of "Work" and so disappears from "Home" too. Both groups stay,
    // now empty.
    QTest::newRow("delete --all of a group")
        << args("delete --all --group Work --yes") << false << 0
        << QByteArray("Deleted 2 login entries of group \"Work\".") << QStringList{"Home:", "Work:", "=Forum"};
    QTest::newRow("delete --all") << args("delete --all --yes") << false << 0 << QByteArray("Deleted 3 login entries.")
                                  << QStringList{"Home:", "Work:", "="};
    QTest::newRow("delete --all without a terminal")
        << args("delete --all") << true << 1 << QByteArray("no terminal to ask on; give --yes") << before;
    QTest::newRow("delete --all and an entry")
        << args("delete Mail --all --yes") << false << 2 << QByteArray("unexpected argument Mail") << before;
    QTest::newRow("delete --group without --all")
        << args("delete Mail --group Work --yes") << false << 2 << QByteArray("--group goes with --all") << before;
}

void tst_QuorlinLoginGroups::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, withoutTerminal);
    QFETCH(int, status);
    QFETCH(QByteArray, shown);
    QFETCH(QStringList, after);
    const QuorlinRun run = quorlin(arguments, withoutTerminal);
    QCOMPARE(run.status, status);
    const QByteArray& text = status == 0 ? run.out : run.err;
    const QByteArray both = run.out + run.err;
    QVERIFY2(text.contains(shown), both.constData());
    if (status != 0)
        QVERIFY(run.out.isEmpty());
    // For a failed command this is the proof that nothing on the device changed.
    QCOMPARE(store(), after);
}

QTEST_GUILESS_MAIN(tst_QuorlinLoginGroups)
#include "tst_QuorlinLoginGroups.moc"

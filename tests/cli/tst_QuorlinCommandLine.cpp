// quorlin run as a process on an emulated device kept in a state file: list and info,
// device choice, encryption round trips by each key kind through files, pipes and trees,
// PINs from a descriptor, containers that the window's engine opens, and no output left
// behind on failure.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "crypto/CryptographicTransformationData.h"
#include "device/DeviceKeyStore.h"
#include "support/CoreLimit.h"
#include "support/EmulatorStates.h"
#include "support/PermissionChecks.h"
#include "support/QuorlinRun.h"
#include "transactions/FileNameCodec.h"

namespace {

// Written where an output would go. Reading it back unchanged proves that a refused or failed run
// did not touch the file.
const QByteArray Kept("a file that was here before");

// Pseudo-random bytes that depend on nothing but size and seed, so a test can make the expected
// contents again instead of keeping them. Each byte comes from bit 16 upwards, because the low
// bits of such a generator repeat after a short period. Size 0 gives an empty array.
QByteArray plaintext(int size, uint32_t seed = 7)
{
    QByteArray bytes(size, '\0');
    for (char& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = char(seed >> 16);
    }
    return bytes;
}

// A file that cannot be opened gives a marker and not an empty array, so a missing output cannot
// pass for the decrypted empty file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Creates missing folders and replaces an existing file. A failed check returns from this helper
// only: the test is marked as failed, but its caller goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// A corporate group as the corporate key manager writes it, with one key.
bool addCorporateGroup(int descriptor, const QString& name)
{
    const std::vector<uint8_t> adminPin = initialized::code(initialized::AdminPin);
    // The record is the name, padded with zeros to its fixed length, followed by the identifier
    // bytes 0x30, 0x31 and so on.
    uint8_t group[CORPGROUP_RECORD_LENGTH] = {};
    labelBytesInUtf8(name, group, CORPGROUP_NAME_LENGTH);
    for (int i = 0; i < GroupIdentifierLength; ++i)
        group[CORPGROUP_NAME_LENGTH + i] = uint8_t(0x30 + i);
    uint32_t slot = 0;
    // The group goes in first, because the device answers with the slot that the key record below
    // has to name.
    if (add_corpgroup(descriptor, adminPin.data(), group, &slot) != 0)
        return false;
    QByteArray value(32, '\0');
    for (int i = 0; i < value.size(); ++i)
        value[i] = char(0x51 + i);
    // The key's identifier is the SHA-224 digest of its value, 28 bytes long.
    const QByteArray keyId = QCryptographicHash::hash(value, QCryptographicHash::Sha224);
    uint8_t key[CORP_KEY_RECORD_LENGTH] = {};
    std::memcpy(key, keyId.constData(), KeyIdentifierLength);
    // The group's slot follows the identifier at bytes 28 and 29, low byte first: slot 0x0102
    // would be stored as 02 01. The 32 bytes of the value start at 30.
    key[28] = uint8_t(slot);
    key[29] = uint8_t(slot >> 8);
    std::memcpy(key + 30, value.constData(), 32);
    uint32_t keySlot = 0;
    return add_corp_key(descriptor, adminPin.data(), key, &keySlot) == 0;
}

// The label stands at the start of the record and the passphrase at byte 256, so the label must be
// shorter than that. The rest of the record stays zero.
bool addSynchroKey(int descriptor, const char* label)
{
    const std::vector<uint8_t> userPin = initialized::code(initialized::UserPin);
    uint8_t record[SYNC_KEY_RECORD_LENGTH] = {};
    std::memcpy(record, label, std::strlen(label));
    std::memcpy(record + 256, "a sentence both sides know", 26);
    uint32_t slot = 0;
    return add_sync_key(descriptor, userPin.data(), 0, record, &slot) == 0;
}

struct Run {
    // Stays -1 when the program did not start, ran out of time or was ended by a signal, so no
    // expected exit code matches it.
    int status = -1;
    QByteArray out;
    QByteArray err;
};

}  // namespace

// Each test runs the real program on its own copy of one device. initTestCase provisions the
// device and saves it once, init copies that state into an emptied work folder, and quorlin()
// starts the program on the copy. What a run changes in the device, such as the attempts left, is
// seen by later runs of the same test row but not by the next row.
class tst_QuorlinCommandLine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void listAndInfo();
    void helpAndUsageErrors();
    void deviceChoiceErrors_data();
    void deviceChoiceErrors();
    void roundTrip_data();
    void roundTrip();
    void standardInputAndOutput();
    void directoryTrees();
    void wrongPinFromDescriptor();
    void pinOnTheTerminal();
    void devicesThatTakeNoUserPin_data();
    void devicesThatTakeNoUserPin();
    void containerOpensInTheEngine_data();
    void containerOpensInTheEngine();
    void noOutputLeftOnFailure();
    void coreDumpsOff();
    void severalFilesAreOneSelection_data();
    void severalFilesAreOneSelection();
    void existingOutputs_data();
    void existingOutputs();
    void unreadableSubfolder();
    void folderDecryptionByEachContainersKey();
    void namesThatAreNotUtf8();
    void terminalRestoredOnSignals_data();
    void terminalRestoredOnSignals();
    void corporateListOfNonRegularFiles_data();
    void corporateListOfNonRegularFiles();
    void fileSizeLimit();

private:
    // quorlin --emulate=STATE --pin-fd 3 ARGS, the PIN on descriptor 3, `input` on stdin,
    // after `prefix` (a program that runs it) when one is given.
    Run quorlin(const QStringList& arguments, const QByteArray& pin = initialized::UserPin,
                const QByteArray& input = QByteArray(), const QStringList& prefix = QStringList(),
                int timeoutMs = 120000);
    // The files below the work folder but the device state, relative and sorted.
    QStringList filesInWork() const;
    QString path(const QString& name) const { return work.filePath(name); }

    // Kept apart from the work folder, which init empties before each test.
    QTemporaryDir masterDir;
    QString master;  // the provisioned device, copied for each test
    QTemporaryDir work{QDir::tempPath() + QStringLiteral("/quorlin-cli-XXXXXX")};
    // The device's memory between two runs of the program. A test may also replace it to get
    // another kind of device.
    QString state;
    QString uniqueId;
};

void tst_QuorlinCommandLine::initTestCase()
{
    // Names that are not UTF-8 reach quorlin as their bytes.
    FileNameCodec::install();
    QVERIFY(masterDir.isValid());
    master = masterDir.filePath(QStringLiteral("device.state"));
    // Provisions the device in this process. The two additions land in slot 0 of their tables,
    // which is why later rows can say "synchro:0" and "corporate:0" for "shared" and "Office".
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    QVERIFY(addSynchroKey(q.descriptor(), "shared"));
    QVERIFY(addCorporateGroup(q.descriptor(), QStringLiteral("Office")));
    // Taken while the device is still there; the tests compare the program's output with it.
    uniqueId = q.device->uniqueId();
    std::string error;
    // From here on the device exists only as this file, and the emulation in this process is
    // stopped.
    QVERIFY2(q.firmware()->save(master.toStdString(), &error), error.c_str());
    emulated::stop();
}

// Runs before each test function and each data row.
void tst_QuorlinCommandLine::init()
{
    QVERIFY(work.isValid());
    // Removes the folder itself along with its contents, so it is made again on the next line.
    QDir(work.path()).removeRecursively();
    QVERIFY(QDir().mkpath(work.path()));
    state = path(QStringLiteral("device.state"));
    QVERIFY(QFile::copy(master, state));
}

// Starts the program through a shell, because the PIN is expected on descriptor 3 and the shell
// can open a file there. Input is handed over in one go, and output is read after the program has
// ended.
Run tst_QuorlinCommandLine::quorlin(const QStringList& arguments, const QByteArray& pin, const QByteArray& input,
                                    const QStringList& prefix, int timeoutMs)
{
    // Lies in the work folder for the time of the run; the program reads the PIN as one line
    // ending in a newline.
    const QString pinFile = path(QStringLiteral("pin"));
    {
        QFile file(pinFile);
        file.open(QIODevice::WriteOnly);
        file.write(pin + '\n');
    }
    // A prefix is itself a command that runs the rest, as in "prlimit --fsize=200000 quorlin ...".
    QStringList command = prefix;
    command += QStringList{QStringLiteral(QUORLIN), QStringLiteral("--emulate=") + state, QStringLiteral("--pin-fd"),
                           QStringLiteral("3")};
    command += arguments;
    QStringList quoted;
    // Quoted for the shell, so spaces pass through. An argument must not contain a single quote
    // itself.
    for (const QString& argument : command)
        quoted << QLatin1Char('\'') + argument + QLatin1Char('\'');
    QProcess process;
    process.setWorkingDirectory(work.path());
    // With exec the program takes the place of the shell, so the exit status, a signal and a kill
    // concern the program and not a shell around it.
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("exec ") + quoted.join(QLatin1Char(' '))
                                             + QStringLiteral(" 3<'") + pinFile + QLatin1Char('\'')});
    Run run;
    if (!process.waitForStarted())
        return run;
    process.write(input);
    // Closing the channel gives the program end of file on standard input; without it "encrypt -"
    // would wait for more.
    process.closeWriteChannel();
    // A program that hangs is killed and reaped here. The result keeps status -1 and carries no
    // output.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // Removed so that tests that list the work folder do not find it.
    QFile::remove(pinFile);
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

void tst_QuorlinCommandLine::listAndInfo()
{
    Run run = quorlin({QStringLiteral("list")});
    QCOMPARE(run.status, 0);
    QVERIFY(run.err.isEmpty());
    // One device, one line.
    QCOMPARE(run.out.count('\n'), 1);
    QVERIFY2(run.out.startsWith(uniqueId.toLatin1()), run.out.constData());
    QVERIFY(run.out.contains("firmware"));
    QVERIFY(run.out.contains("PIN: set"));

    run = quorlin({QStringLiteral("list"), QStringLiteral("--json")});
    QCOMPARE(run.status, 0);
    // list gives an array, info below a single object with the same fields.
    const QJsonArray list = QJsonDocument::fromJson(run.out).array();
    QCOMPARE(list.size(), 1);
    const QJsonObject listed = list.at(0).toObject();
    QCOMPARE(listed.value(QStringLiteral("id")).toString(), uniqueId);
    QCOMPARE(listed.value(QStringLiteral("mode")).toString(), QStringLiteral("firmware"));
    QCOMPARE(listed.value(QStringLiteral("pin")).toString(), QStringLiteral("set"));
    QCOMPARE(listed.value(QStringLiteral("storages")).toArray().size(), 2);
    QVERIFY(listed.value(QStringLiteral("firmwareVersion")).toInt() > 0);

    // By label, and as one record.
    const QString label = listed.value(QStringLiteral("label")).toString();
    run = quorlin({QStringLiteral("info"), QStringLiteral("-d"), label, QStringLiteral("--json")});
    QCOMPARE(run.status, 0);
    // The whole record is compared, so a field that only one of the two commands prints would fail
    // here.
    QCOMPARE(QJsonDocument::fromJson(run.out).object(), listed);
    // The id is given in small letters and printed back in its usual form.
    run = quorlin({QStringLiteral("info"), QStringLiteral("-d"), uniqueId.toLower()});
    QCOMPARE(run.status, 0);
    QVERIFY(run.out.contains("Unique id:"));
    QVERIFY(run.out.contains(uniqueId.toLatin1()));
}

void tst_QuorlinCommandLine::helpAndUsageErrors()
{
    Run run = quorlin({QStringLiteral("encrypt"), QStringLiteral("--help")});
    QCOMPARE(run.status, 0);
    QVERIFY(run.out.contains("--key"));
    QVERIFY(run.out.contains("--force"));
    QVERIFY(run.err.isEmpty());
    // "--" ends the global options; the command still follows.
    run = quorlin({QStringLiteral("--"), QStringLiteral("list")});
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY(run.out.startsWith(uniqueId.toLatin1()));
    // An unknown command, an unknown option, and a synchro key without its label or number. Each
    // must fail with nothing on standard output and one line that starts with the program's name.
    for (const QStringList& wrong :
         {QStringList{QStringLiteral("frobnicate")}, QStringList{QStringLiteral("list"), QStringLiteral("--nope")},
          QStringList{QStringLiteral("encrypt"), QStringLiteral("--key"), QStringLiteral("synchro"),
                      QStringLiteral("x")}}) {
        run = quorlin(wrong);
        QVERIFY2(run.status != 0, qPrintable(wrong.join(QLatin1Char(' '))));
        QVERIFY(run.out.isEmpty());
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY(run.err.startsWith("quorlin: "));
    }
}

void tst_QuorlinCommandLine::deviceChoiceErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Only the beginning of the message. The list of devices after it is checked on its own, since
    // the id is not known to the data function as text.
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("unknown id") << QStringList{QStringLiteral("info"), QStringLiteral("-d"), QStringLiteral("00FF")}
                                << QByteArray("no device 00FF; connected: ");
    QTest::newRow("unknown label before encrypting")
        << QStringList{QStringLiteral("encrypt"), QStringLiteral("-d"), QStringLiteral("elsewhere"),
                       QStringLiteral("plain.txt")}
        << QByteArray("no device elsewhere; connected: ");
}

void tst_QuorlinCommandLine::deviceChoiceErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);
    // Exists so that the encrypting row can fail for the device alone and not for a missing file.
    writeFile(path(QStringLiteral("plain.txt")), "text");
    const Run run = quorlin(arguments);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.err.startsWith("quorlin: " + expected), run.err.constData());
    // The choices name the device present.
    QVERIFY(run.err.contains(uniqueId.toLatin1()));
    QVERIFY(!QFile::exists(path(QStringLiteral("plain.txt.crypt"))));
}

void tst_QuorlinCommandLine::roundTrip_data()
{
    QTest::addColumn<QString>("encryptKey");
    QTest::addColumn<QString>("decryptKey");  // empty: the container says
    QTest::addColumn<int>("size");
    // The row varies three things: how the key is named, whether decryption has to be told it, and
    // the size, down to an empty file.
    QTest::newRow("random key") << QStringLiteral("random") << QString() << 100000;
    QTest::newRow("default key, empty file") << QString() << QString() << 0;
    // Encrypts by label and decrypts by number, which must be the same key. Decryption has to name
    // it, because a synchro-key stream does not say which key it was made with.
    QTest::newRow("synchro key by label") << QStringLiteral("synchro:shared") << QStringLiteral("synchro:0") << 70001;
    QTest::newRow("corporate group by name") << QStringLiteral("corporate:Office") << QString() << 40000;
    QTest::newRow("corporate group by number, told on decryption")
        << QStringLiteral("corporate:0") << QStringLiteral("corporate:Office") << 3;
}

// Encrypts a file, deletes it, and decrypts the container twice: to the default name beside it and
// to a name given with -o.
void tst_QuorlinCommandLine::roundTrip()
{
    QFETCH(QString, encryptKey);
    QFETCH(QString, decryptKey);
    QFETCH(int, size);
    const QByteArray data = plaintext(size);
    writeFile(path(QStringLiteral("report.txt")), data);

    QStringList arguments{QStringLiteral("encrypt"), QStringLiteral("report.txt")};
    if (!encryptKey.isEmpty())
        arguments << QStringLiteral("--key") << encryptKey;
    Run run = quorlin(arguments);
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(run.out, QByteArray("1 file(s) encrypted\n"));
    QVERIFY(run.err.isEmpty());  // no progress line off a terminal
    const QByteArray container = readFile(path(QStringLiteral("report.txt.crypt")));
    QVERIFY(size == 0 || container != data);

    // Back beside it, in place of a removed original, and into a named output.
    QVERIFY(QFile::remove(path(QStringLiteral("report.txt"))));
    // Works without --force only because the original was removed just before; an existing output
    // is refused.
    arguments = QStringList{QStringLiteral("decrypt"), QStringLiteral("report.txt.crypt")};
    if (!decryptKey.isEmpty())
        arguments << QStringLiteral("--key") << decryptKey;
    run = quorlin(arguments);
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(readFile(path(QStringLiteral("report.txt"))), data);

    // report.txt is back by now, so the same command needs another output.
    run = quorlin(arguments + QStringList{QStringLiteral("-o"), QStringLiteral("copy.bin")});
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(readFile(path(QStringLiteral("copy.bin"))), data);
}

void tst_QuorlinCommandLine::standardInputAndOutput()
{
    const QByteArray data = plaintext(50000, 3);
    Run run = quorlin(
        {QStringLiteral("encrypt"), QStringLiteral("--key"), QStringLiteral("corporate:Office"), QStringLiteral("-")},
        initialized::UserPin, data);
    QVERIFY2(run.status == 0, run.err.constData());
    // A corporate container is 61 bytes longer than its contents: 50000 bytes come out as 50061.
    // The exact size also shows that no message got into the data stream.
    QCOMPARE(run.out.size(), data.size() + 61);
    run = quorlin({QStringLiteral("decrypt"), QStringLiteral("-")}, initialized::UserPin, run.out);
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(run.out, data);

    // A file to standard output and standard input to a file.
    writeFile(path(QStringLiteral("a.txt")), data);
    run = quorlin({QStringLiteral("encrypt"), QStringLiteral("-o"), QStringLiteral("-"), QStringLiteral("a.txt")});
    QVERIFY2(run.status == 0, run.err.constData());
    // The first bytes of a random-key container.
    QVERIFY(run.out.startsWith("qrls"));
    run = quorlin({QStringLiteral("decrypt"), QStringLiteral("-o"), QStringLiteral("b.txt"), QStringLiteral("-")},
                  initialized::UserPin, run.out);
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(readFile(path(QStringLiteral("b.txt"))), data);
}

void tst_QuorlinCommandLine::directoryTrees()
{
    const QStringList names{QStringLiteral("tree/one.txt"), QStringLiteral("tree/sub/two.doc"),
                            QStringLiteral("tree/sub/deeper/three")};
    // File i holds 1000 * (i + 1) bytes made with seed i, so "three" has 3000 bytes with seed 2.
    // The sizes and seeds differ so that files swapped on the way are noticed.
    for (int i = 0; i < names.size(); ++i)
        writeFile(path(names.at(i)), plaintext(1000 * (i + 1), uint32_t(i)));

    Run run = quorlin({QStringLiteral("encrypt"), QStringLiteral("tree")});
    QCOMPARE(run.status, 1);
    QVERIFY(run.err.contains("is a directory (use -r)"));

    // With -o the named folder keeps its own name below the output: tree/sub/two.doc becomes
    // sealed/tree/sub/two.doc.crypt.
    run = quorlin({QStringLiteral("encrypt"), QStringLiteral("-r"), QStringLiteral("-o"), QStringLiteral("sealed"),
                   QStringLiteral("tree")});
    QVERIFY2(run.status == 0, run.err.constData());
    for (const QString& name : names)
        QVERIFY2(QFile::exists(path(QStringLiteral("sealed/") + name + QStringLiteral(".crypt"))), qPrintable(name));

    // Only the last part of "sealed/tree" is kept, so the files come back as opened/tree/...,
    // which is where the loop below looks for them.
    run = quorlin({QStringLiteral("decrypt"), QStringLiteral("-r"), QStringLiteral("-o"), QStringLiteral("opened"),
                   QStringLiteral("sealed/tree")});
    QVERIFY2(run.status == 0, run.err.constData());
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(readFile(path(QStringLiteral("opened/") + names.at(i))), plaintext(1000 * (i + 1), uint32_t(i)));
}

// Follows the attempt counter through several runs on the same state file: a wrong PIN, an empty
// one, then the right one.
void tst_QuorlinCommandLine::wrongPinFromDescriptor()
{
    writeFile(path(QStringLiteral("plain.txt")), "secret text");
    Run run = quorlin({QStringLiteral("encrypt"), QStringLiteral("plain.txt")}, "9999");
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err.count('\n'), 1);
    // The counter starts at 10, and the refused PIN takes one.
    QVERIFY2(run.err.startsWith("quorlin: wrong PIN, 9 attempt(s) left"), run.err.constData());
    QVERIFY(!QFile::exists(path(QStringLiteral("plain.txt.crypt"))));

    // An empty line is refused before it reaches the device.
    run = quorlin({QStringLiteral("encrypt"), QStringLiteral("plain.txt")}, QByteArray());
    // Here the PIN file holds a newline and nothing else.
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.startsWith("quorlin: the PIN has at least"), run.err.constData());

    // The emulated device kept the one refusal; the right PIN still works.
    run = quorlin({QStringLiteral("info"), QStringLiteral("--json")});
    // Still 9: the empty line cost no attempt, because it never reached the device.
    QCOMPARE(QJsonDocument::fromJson(run.out).object().value(QStringLiteral("userPinAttempts")).toInt(), 9);
    run = quorlin({QStringLiteral("encrypt"), QStringLiteral("plain.txt")});
    QVERIFY2(run.status == 0, run.err.constData());
}

// On a terminal (a pseudo-terminal of script(1)): asked without echo, asked again after a
// wrong PIN with the attempts left.
void tst_QuorlinCommandLine::pinOnTheTerminal()
{
    writeFile(path(QStringLiteral("plain.txt")), "secret text");
    // The program gets no --pin-fd here, so it has to ask on the terminal.
    QuorlinTerminal terminal(
        QStringLiteral("exec '%1' --emulate='%2' encrypt plain.txt").arg(QStringLiteral(QUORLIN), state), work.path());
    QProcess& process = terminal.process;
    QByteArray& screen = terminal.screen;
    QVERIFY(process.waitForStarted());
    QVERIFY2(terminal.waitFor("User PIN of ", 1), screen.constData());
    // Typed only after the prompt has appeared, when echo is already off.
    process.write("9999\n");
    // The second prompt shows that the refusal led to another question and not to an exit.
    QVERIFY2(terminal.waitFor("User PIN of ", 2), screen.constData());
    QVERIFY(screen.contains("wrong PIN, 9 attempt(s) left"));
    process.write("1234\n");
    QVERIFY(process.waitForFinished(60000));
    // Collects what came after the last wait, so that the check for echoed digits covers the whole
    // session.
    screen += process.readAll();
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(!screen.contains("9999") && !screen.contains("1234"), screen.constData());
    QVERIFY(QFile::exists(path(QStringLiteral("plain.txt.crypt"))));
}

void tst_QuorlinCommandLine::devicesThatTakeNoUserPin_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("fresh") << QStringLiteral("fresh") << QByteArray("is not initialized");
    QTest::newRow("loader") << QStringLiteral("loader") << QByteArray("is in loader mode");
    QTest::newRow("blocked") << QStringLiteral("blocked") << QByteArray("is blocked");
}

// The kind decides what replaces the state file: nothing at all, a device in loader mode, or the
// provisioned device with its attempts changed. Encryption must be refused with one line and
// without an output.
void tst_QuorlinCommandLine::devicesThatTakeNoUserPin()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, expected);
    QVERIFY(QFile::remove(state));  // none: a fresh device
    std::string error;
    if (kind == QLatin1String("loader")) {
        quorlin_emu::Config config;
        config.mode = DEVICE_MODE_LOADER;
        QVERIFY(quorlin_emu::Firmware(config).save(state.toStdString(), &error));
    } else if (kind == QLatin1String("blocked")) {
        // Starts from the provisioned device, so its PINs and keys are in place and the refusal
        // can come from the attempt counts alone.
        std::unique_ptr<quorlin_emu::Firmware> firmware = quorlin_emu::Firmware::load(master.toStdString(), &error);
        QVERIFY2(firmware, error.c_str());
        firmware->set_remaining_attempts(0, 10);
        QVERIFY(firmware->save(state.toStdString(), &error));
    }
    writeFile(path(QStringLiteral("plain.txt")), "text");
    const Run run = quorlin({QStringLiteral("encrypt"), QStringLiteral("plain.txt")});
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.err.contains(expected), run.err.constData());
    QVERIFY(!QFile::exists(path(QStringLiteral("plain.txt.crypt"))));
}

void tst_QuorlinCommandLine::containerOpensInTheEngine_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("keyType");
    QTest::addColumn<QString>("magic");
    QTest::newRow("random") << QStringLiteral("random") << int(RandomKeyType) << QStringLiteral("qrls");
    QTest::newRow("synchro") << QStringLiteral("synchro:0") << int(SynchroKeyType) << QString();
    QTest::newRow("corporate") << QStringLiteral("corporate:0") << int(CorporateKeyType) << QStringLiteral("qrls");
}

// Encrypts with the program, then decrypts the container with the engine class in this process, so
// both must agree on the format. Data and keys meet only through the files in the work folder.
void tst_QuorlinCommandLine::containerOpensInTheEngine()
{
    QFETCH(QString, key);
    QFETCH(int, keyType);
    QFETCH(QString, magic);
    const QByteArray data = plaintext(90000, 11);
    writeFile(path(QStringLiteral("data.bin")), data);
    const Run run = quorlin({QStringLiteral("encrypt"), QStringLiteral("--key"), key, QStringLiteral("data.bin")});
    QVERIFY2(run.status == 0, run.err.constData());
    const QByteArray container = readFile(path(QStringLiteral("data.bin.crypt")));
    QVERIFY(container.startsWith(magic.toLatin1()));

    // The same device, in this process, through the engine the window uses.
    std::string error;
    // Loaded after the program has ended, so this is the device in the state in which the program
    // left it.
    std::shared_ptr<quorlin_emu::Firmware> firmware = quorlin_emu::Firmware::load(state.toStdString(), &error);
    QVERIFY2(firmware, error.c_str());
    firmware->power_on();
    QVERIFY(emulated::start());
    // Watches before the device is plugged in, so the signal cannot be missed.
    QSignalSpy added(emulated::list(), &DeviceList::deviceAdded);
    emulated::bus().plug(firmware);
    QVERIFY(emulated::pumpUntil([&] { return added.count() == 1; }));
    const SPDevice device = added.at(0).at(0).value<SPDevice>();
    CryptographicTransformationData engine;
    QByteArray opened;
    // The result is kept until the emulation has been stopped. A check made right here would
    // return on failure and leave it running for the following rows.
    const bool ok = engine.decryprt(device.data(), initialized::code(initialized::UserPin).data(), container, &opened,
                                    CryptographicKeyType(keyType), 0);
    emulated::stop();
    QVERIFY2(ok, qPrintable(engine.lastError()));
    QCOMPARE(opened, data);
}

// Goes through several ways to fail in one work folder and counts the files at the end, so a
// partial or temporary file from any of the runs would show.
void tst_QuorlinCommandLine::noOutputLeftOnFailure()
{
    // Not a container: nothing written, and a file already at the output stays.
    writeFile(path(QStringLiteral("notes.txt.crypt")), "plain words, no header");
    writeFile(path(QStringLiteral("notes.txt")), Kept);
    // With --force the existing output is no reason to refuse, so the run has to fail over the
    // contents and still leave that file alone.
    Run run = quorlin({QStringLiteral("decrypt"), QStringLiteral("--force"), QStringLiteral("notes.txt.crypt")});
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.err.contains("is not a random-key or corporate-key container"), run.err.constData());
    QCOMPARE(readFile(path(QStringLiteral("notes.txt"))), Kept);

    // A random-key container whose check value no longer matches its contents.
    writeFile(path(QStringLiteral("data.bin")), plaintext(20000));
    run = quorlin({QStringLiteral("encrypt"), QStringLiteral("data.bin")});
    QCOMPARE(run.status, 0);
    QByteArray container = readFile(path(QStringLiteral("data.bin.crypt")));
    // Flips one bit well inside the contents; the header stays as it was, so the fault can only be
    // found by checking the data.
    container[5000] = char(container[5000] ^ 0x40);
    writeFile(path(QStringLiteral("data.bin.crypt")), container);
    // Takes the place of the original, so an output written before the check had failed would be
    // noticed.
    writeFile(path(QStringLiteral("data.bin")), Kept);
    // First the default output beside the container, then standard output.
    for (const QString& output : {QStringLiteral("data.bin"), QStringLiteral("-")}) {
        QStringList arguments{QStringLiteral("decrypt"), QStringLiteral("--force"), QStringLiteral("data.bin.crypt")};
        if (output == QLatin1String("-"))
            arguments << QStringLiteral("-o") << output;
        run = quorlin(arguments);
        QCOMPARE(run.status, 1);
        // Nothing may be printed either: bytes already sent to a pipe could not be taken back once
        // the check fails.
        QVERIFY(output != QLatin1String("-") || run.out.isEmpty());
        QCOMPARE(run.err.count('\n'), 1);
        QCOMPARE(readFile(path(QStringLiteral("data.bin"))), Kept);
    }

    // A source that would be its own output.
    writeFile(path(QStringLiteral("plain")), Kept);
    run = quorlin(
        {QStringLiteral("decrypt"), QStringLiteral("--key"), QStringLiteral("synchro:0"), QStringLiteral("plain")});
    QCOMPARE(run.status, 1);
    QCOMPARE(readFile(path(QStringLiteral("plain"))), Kept);
    // The output is given as a full path and the source as a relative one, so the two must be
    // recognised as one file despite their spelling.
    run = quorlin(
        {QStringLiteral("encrypt"), QStringLiteral("-o"), path(QStringLiteral("plain")), QStringLiteral("plain")});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("would be written over its source"), run.err.constData());
    QCOMPARE(readFile(path(QStringLiteral("plain"))), Kept);
    // Hidden files count as well, in case a temporary one was left behind. The PIN file is gone,
    // since quorlin() removes it after each run.
    const QStringList left = QDir(work.path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left.size(), 6);  // the state, notes.txt(.crypt), data.bin(.crypt), plain
}

// Core dumps go off before anything else: seen in the limits of the running program while
// it waits for a PIN on a pipe that stays silent, started with dumps allowed.
void tst_QuorlinCommandLine::coreDumpsOff()
{
    // Not run through quorlin(), which waits for the program to end: here the limits have to be
    // read while it is still running.
    const QString fifo = path(QStringLiteral("pin.fifo"));
    QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    // Held open for writing, so that the program's open does not wait; nothing is written.
    const int silent = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC);
    // A FIFO opened for both reading and writing does not wait for the other side on Linux.
    QVERIFY(silent >= 0);
    QProcess process;
    // The shell raises the soft limit to the hard one first, so zeros seen later are the program's
    // own doing wherever the system allows dumps. exec keeps the process id, so the id of the
    // started shell is that of the program.
    process.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("ulimit -S -c \"$(ulimit -H -c)\"; exec '%1' --emulate='%2' --pin-fd 3 keys list 3<'%3'")
             .arg(QStringLiteral(QUORLIN), state, fifo)});
    QVERIFY(process.waitForStarted());
    // Polled, because the program lowers its limits some time after the shell has started.
    QTRY_COMPARE_WITH_TIMEOUT(coreFileLimit(process.processId()), QStringLiteral("0 0"), 20000);
    // The program is still waiting for its PIN and would not end by itself.
    process.kill();
    process.waitForFinished();
    ::close(silent);
}

// Two of these lists can be compared before and after a run to show that no file came or went.
QStringList tst_QuorlinCommandLine::filesInWork() const
{
    QStringList found;
    // Hidden and system entries are included, so dot files and FIFOs are listed too.
    QDirIterator it(work.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = QDir(work.path()).relativeFilePath(it.next());
        // The device state is left out, as it belongs to the test setup and not to the files a run
        // makes.
        if (file != QLatin1String("device.state"))
            found << file;
    }
    found.sort();
    return found;
}

// One command line is one selection: its FILEs are checked together before anything is
// written, --force or not.
void tst_QuorlinCommandLine::severalFilesAreOneSelection_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");
    const QString encrypt = QStringLiteral("encrypt");
    // x is encrypted to x.crypt, which is a source of the same command. --force must not help,
    // since replacing it would destroy an input.
    QTest::newRow("an output that is another FILE")
        << QStringList{encrypt, QStringLiteral("x"), QStringLiteral("x.crypt")} << QByteArray("is the source file");
    QTest::newRow("the same, with --force")
        << QStringList{encrypt, QStringLiteral("--force"), QStringLiteral("x"), QStringLiteral("x.crypt")}
        << QByteArray("is the source file");
    // The output folder holds files by name, so a/f and b/f would both become out/f.crypt.
    QTest::newRow("two FILEs to one output") << QStringList{encrypt, QStringLiteral("-o"), QStringLiteral("out"),
                                                            QStringLiteral("a/f"), QStringLiteral("b/f")}
                                             << QByteArray("would both be written to");
    // The second path leads to the same file through another folder, so comparing the arguments as
    // text would not find it.
    QTest::newRow("a FILE twice") << QStringList{encrypt, QStringLiteral("a/f"), QStringLiteral("b/../a/f")}
                                  << QByteArray("would both be written to");
}

void tst_QuorlinCommandLine::severalFilesAreOneSelection()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);
    writeFile(path(QStringLiteral("x")), "plain");
    writeFile(path(QStringLiteral("x.crypt")), Kept);
    writeFile(path(QStringLiteral("a/f")), "one");
    // Also creates the folder b, through which one of the rows reaches a/f.
    writeFile(path(QStringLiteral("b/f")), "two");
    // Taken after the sources are written, so a difference can only come from the run.
    const QStringList before = filesInWork();
    const Run run = quorlin(arguments);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.err.contains(expected), run.err.constData());
    // Not even the outputs that were free of conflict may appear.
    QCOMPARE(filesInWork(), before);
    QCOMPARE(readFile(path(QStringLiteral("x.crypt"))), Kept);
}

// An output that exists is refused, naming it, unless --force; nothing is written then.
void tst_QuorlinCommandLine::existingOutputs_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("force");
    const QString encrypt = QStringLiteral("encrypt");
    const QString decrypt = QStringLiteral("decrypt");
    // Each way to name an output is tried twice, and the suffix keeps the row names apart.
    for (bool force : {false, true}) {
        const char* const with = force ? ", --force" : "";
        QTest::addRow("encrypted beside%s", with)
            << QStringList{encrypt, QStringLiteral("notes.txt")} << QStringLiteral("notes.txt.crypt") << force;
        QTest::addRow("decrypted beside%s", with) << QStringList{decrypt, QStringLiteral("sealed/notes.txt.crypt")}
                                                  << QStringLiteral("sealed/notes.txt") << force;
        // With a single source and no folder of that name, -o is the output file itself.
        QTest::addRow("named output file%s", with)
            << QStringList{encrypt, QStringLiteral("-o"), QStringLiteral("named"), QStringLiteral("notes.txt")}
            << QStringLiteral("named") << force;
        // Standard input is empty in this row; the container made from it still begins with the
        // usual bytes.
        QTest::addRow("standard input to a named file%s", with)
            << QStringList{encrypt, QStringLiteral("-o"), QStringLiteral("named"), QStringLiteral("-")}
            << QStringLiteral("named") << force;
        // Only docs/b.txt meets an existing output. notes.txt would be free to go to
        // tree/notes.txt.crypt, but without --force it must not be written either.
        QTest::addRow("in an output tree%s", with) << QStringList{encrypt,
                                                                  QStringLiteral("-r"),
                                                                  QStringLiteral("-o"),
                                                                  QStringLiteral("tree"),
                                                                  QStringLiteral("notes.txt"),
                                                                  QStringLiteral("docs")}
                                                   << QStringLiteral("tree/docs/b.txt.crypt") << force;
    }
}

// Prepares the same files for each row, puts a file at the expected output, and runs the command
// once. Without --force it has to refuse and change nothing, with it the file must be replaced.
void tst_QuorlinCommandLine::existingOutputs()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    QFETCH(bool, force);
    const QByteArray data = plaintext(5000, 5);
    writeFile(path(QStringLiteral("notes.txt")), data);
    writeFile(path(QStringLiteral("docs/b.txt")), data);
    // Makes sealed/notes.txt.crypt, the source of the decrypting rows. With two sources -o names a
    // folder.
    Run run = quorlin({QStringLiteral("encrypt"), QStringLiteral("-o"), QStringLiteral("sealed"),
                       QStringLiteral("notes.txt"), QStringLiteral("docs/b.txt")});
    QVERIFY2(run.status == 0, run.err.constData());
    // Comes after the preparing run, which would otherwise find outputs in its way.
    writeFile(path(output), Kept);
    // Position 1 is right after the command, as the option belongs to the command.
    if (force)
        arguments.insert(1, QStringLiteral("--force"));
    const QStringList before = filesInWork();

    run = quorlin(arguments);
    if (!force) {
        QCOMPARE(run.status, 1);
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY2(run.err.contains(QFileInfo(output).fileName().toUtf8() + " exists already (--force replaces it)"),
                 run.err.constData());
        QCOMPARE(readFile(path(output)), Kept);
        QCOMPARE(filesInWork(), before);
        return;
    }
    // Replaced by real output: the decrypted text, or a container told by its first bytes.
    QVERIFY2(run.status == 0, run.err.constData());
    if (arguments.first() == QLatin1String("decrypt"))
        QCOMPARE(readFile(path(output)), data);
    else
        QVERIFY(readFile(path(output)).startsWith("qrls"));
}

// A subfolder that cannot be read fails the run, naming it, before any file is written.
void tst_QuorlinCommandLine::unreadableSubfolder()
{
    writeFile(path(QStringLiteral("tree/a.txt")), "one");
    writeFile(path(QStringLiteral("tree/locked/b.txt")), "two");
    // The path as the file system's bytes, used both for chmod and in the expected message.
    const QByteArray locked = QFile::encodeName(path(QStringLiteral("tree/locked")));
    QCOMPARE(::chmod(locked.constData(), 0), 0);
    // Mode 0 does not stop root, so the program runs under the prefix that makes the permission
    // checks apply to it.
    const Run run = quorlin({QStringLiteral("encrypt"), QStringLiteral("-r"), QStringLiteral("-o"),
                             QStringLiteral("sealed"), QStringLiteral("tree")},
                            initialized::UserPin, QByteArray(), withPermissionChecks());
    ::chmod(locked.constData(), 0700);
    // The mode has been given back by now, before a check can return, so that init can empty the
    // work folder for the next test.
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.err.contains("Failed to list directory \"" + locked + "\": Permission denied"), run.err.constData());
    // a.txt could have been read, but the failed listing must come before the first output.
    QVERIFY(!QFile::exists(path(QStringLiteral("sealed/tree/a.txt.crypt"))));
}

// decrypt -r without --key: each container says its own key; a hidden file is left out,
// and a file whose key cannot be told fails alone while the others are decrypted.
void tst_QuorlinCommandLine::folderDecryptionByEachContainersKey()
{
    const QByteArray one = plaintext(30000, 1);
    const QByteArray two = plaintext(20000, 2);
    // The folders exist before they are named with -o, so even a single file is written into them
    // under its own name instead of taking theirs.
    QVERIFY(QDir().mkpath(path(QStringLiteral("tree/sub"))));
    writeFile(path(QStringLiteral("one.txt")), one);
    writeFile(path(QStringLiteral("two.txt")), two);
    Run run =
        quorlin({QStringLiteral("encrypt"), QStringLiteral("-o"), QStringLiteral("tree"), QStringLiteral("one.txt")});
    QVERIFY2(run.status == 0, run.err.constData());
    run = quorlin({QStringLiteral("encrypt"), QStringLiteral("--key"), QStringLiteral("corporate:Office"),
                   QStringLiteral("-o"), QStringLiteral("tree/sub"), QStringLiteral("two.txt")});
    QVERIFY2(run.status == 0, run.err.constData());
    // A dot file among the containers, like those a file manager leaves. It is counted in the
    // summary but is neither opened nor an error.
    writeFile(path(QStringLiteral("tree/.directory")), "[Desktop Entry]\nIcon=folder\n");

    run = quorlin({QStringLiteral("decrypt"), QStringLiteral("-r"), QStringLiteral("-o"), QStringLiteral("opened"),
                   QStringLiteral("tree")});
    QVERIFY2(run.status == 0, run.err.constData());
    // Leaving out a hidden file does not make the run fail: the status above is 0.
    QCOMPARE(run.out, QByteArray("2 file(s) decrypted, 1 hidden file(s) left out\n"));
    QCOMPARE(readFile(path(QStringLiteral("opened/tree/one.txt"))), one);
    QCOMPARE(readFile(path(QStringLiteral("opened/tree/sub/two.txt"))), two);

    // A synchro-key stream and a junk file among them.
    run = quorlin({QStringLiteral("encrypt"), QStringLiteral("--key"), QStringLiteral("synchro:0"),
                   QStringLiteral("-o"), QStringLiteral("tree/sub"), QStringLiteral("one.txt")});
    QVERIFY2(run.status == 0, run.err.constData());
    writeFile(path(QStringLiteral("tree/junk.crypt")), "no container at all");
    // The earlier outputs would otherwise be refused as existing ones.
    QDir(path(QStringLiteral("opened"))).removeRecursively();
    run = quorlin({QStringLiteral("decrypt"), QStringLiteral("-r"), QStringLiteral("-o"), QStringLiteral("opened"),
                   QStringLiteral("tree")});
    QCOMPARE(run.status, 1);
    // Four visible files: the two containers from before are decrypted, the synchro-key stream and
    // the junk file fail. One failure is enough for exit status 1.
    QCOMPARE(run.out, QByteArray("2 file(s) decrypted, 2 file(s) failed, 1 hidden file(s) left out\n"));
    // One line for each file that failed, none for the hidden one.
    QCOMPARE(run.err.count('\n'), 2);
    QVERIFY2(run.err.contains("junk.crypt is not a random-key or corporate-key container"), run.err.constData());
    QVERIFY2(run.err.contains("sub/one.txt.crypt is not a random-key"), run.err.constData());
    QCOMPARE(readFile(path(QStringLiteral("opened/tree/one.txt"))), one);
    QCOMPARE(readFile(path(QStringLiteral("opened/tree/sub/two.txt"))), two);
    QVERIFY(!QFile::exists(path(QStringLiteral("opened/tree/junk"))));
}

// A name that is not UTF-8 is read and written under its own bytes, named alone and in a
// tree beside others.
void tst_QuorlinCommandLine::namesThatAreNotUtf8()
{
    const QByteArray data = plaintext(4000, 9);
    // The byte 0xff does not occur in UTF-8. decodeName and encodeName go through the codec
    // installed in initTestCase, which has to carry the byte there and back.
    const QString name = QFile::decodeName("bad\xff.txt");
    writeFile(path(name), data);
    writeFile(path(QStringLiteral("tree/") + name), data);
    writeFile(path(QStringLiteral("tree/good.txt")), data);

    Run run = quorlin({QStringLiteral("encrypt"), name});
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY(QFile::exists(path(name + QStringLiteral(".crypt"))));
    run = quorlin({QStringLiteral("decrypt"), QStringLiteral("-o"), QStringLiteral("copy"), name + ".crypt"});
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(readFile(path(QStringLiteral("copy"))), data);

    run = quorlin({QStringLiteral("encrypt"), QStringLiteral("-r"), QStringLiteral("-o"), QStringLiteral("sealed"),
                   QStringLiteral("tree")});
    QVERIFY2(run.status == 0, run.err.constData());
    // Both files of the folder are counted, so the odd name was not skipped in the listing.
    QCOMPARE(run.out, QByteArray("2 file(s) encrypted\n"));
    run = quorlin({QStringLiteral("decrypt"), QStringLiteral("-r"), QStringLiteral("-o"), QStringLiteral("opened"),
                   QStringLiteral("sealed/tree")});
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(readFile(path(QStringLiteral("opened/tree/") + name)), data);
    // Builds the path from raw bytes, so the name on disk is checked apart from the string used
    // above.
    QVERIFY(QFile::exists(QFile::decodeName(QFile::encodeName(path(QStringLiteral("opened/tree"))) + "/bad\xff.txt")));
}

// At the PIN prompt on a terminal (a pseudo-terminal here), a signal that ends the program
// leaves the terminal as it was, and a suspension gives echo back until the program goes
// on, without echo again.
void tst_QuorlinCommandLine::terminalRestoredOnSignals_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QByteArray>("typed");  // typed on the terminal to send it; empty: sent with kill
    // A control character written to the terminal, which turns it into the signal and sends it to
    // the foreground job, as a key press would.
    QTest::newRow("Ctrl-\\") << int(SIGQUIT) << QByteArray("\x1c");
    QTest::newRow("Ctrl-C") << int(SIGINT) << QByteArray("\x03");
    QTest::newRow("SIGTERM") << int(SIGTERM) << QByteArray();
    QTest::newRow("SIGHUP") << int(SIGHUP) << QByteArray();
    QTest::newRow("Ctrl-Z, then on") << int(SIGTSTP) << QByteArray("\x1a");
}

// Three processes take part: this test on the master side, a child that leads the terminal
// session, and the program as its job. The test watches the echo flag from outside: off at the
// prompt, on after the signal. After Ctrl-Z it lets the program go on and finish its work.
void tst_QuorlinCommandLine::terminalRestoredOnSignals()
{
    QFETCH(int, signalNumber);
    QFETCH(QByteArray, typed);
    writeFile(path(QStringLiteral("plain.txt")), "secret text");
    // These byte arrays are made before the fork, because building them afterwards would allocate
    // memory in the child.
    const QByteArray program = QUORLIN;
    const QByteArray emulate = "--emulate=" + QFile::encodeName(state);
    const QByteArray directory = QFile::encodeName(work.path());
    // Hides the member of the same name; here it is the test's side of the terminal.
    int master = -1;
    // The child leads the terminal's session as a shell would and runs quorlin as its
    // foreground job, in a process group of its own (a stop reaches only such a job).
    // Only async-signal-safe calls after the fork.
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    QVERIFY(child >= 0);
    if (child == 0) {
        // SIGQUIT would otherwise write a core file. The limit is inherited by the job through
        // fork and exec.
        const struct rlimit noCore {
            0, 0
        };
        ::setrlimit(RLIMIT_CORE, &noCore);
        // Holds the job back until it is the terminal's foreground group. Started sooner, it could
        // be stopped for using the terminal from the background.
        int gate[2];
        if (::pipe(gate) != 0)
            ::_exit(126);
        const pid_t job = ::fork();
        // The job's group is set here and by its parent, so it exists whichever of the two runs
        // first.
        if (job == 0) {
            ::setpgid(0, 0);
            ::close(gate[1]);
            char byte = 0;
            // Nothing is ever written to the pipe. The read returns 0 once the last writing end is
            // closed, and is repeated only when a signal interrupts it.
            while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {}
            // The source file is named relative to the work folder, so the job has to change there
            // first.
            if (::chdir(directory.constData()) == 0)
                ::execl(program.constData(), program.constData(), emulate.constData(), "encrypt", "plain.txt",
                        static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setpgid(job, job);
        ::tcsetpgrp(STDIN_FILENO, job);
        ::close(gate[0]);
        ::close(gate[1]);  // opens the gate
        int status = 0;
        // Without WUNTRACED this does not return when the job is merely stopped, so Ctrl-Z leaves
        // the child waiting. Afterwards it passes on the exit code, or 128 plus the signal number
        // as shells do.
        while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {}
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    // Learnt later from the terminal, since the job is a grandchild; until then the guard leaves
    // it alone.
    pid_t job = -1;
    // A failed check returns from the function, and the guard then ends both processes, reaps the
    // child and closes the terminal.
    auto stopChildren = qScopeGuard([&] {
        if (job > 0)
            ::kill(job, SIGKILL);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(master);
    });
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    QByteArray screen;
    // Collects output until the text appears or a minute has passed. The terminal is read without
    // blocking, so a silent program cannot hold up the time limit.
    const auto readUntil = [&](const QByteArray& text) {
        QElapsedTimer clock;
        clock.start();
        while (!screen.contains(text) && clock.elapsed() < 60000) {
            char buffer[256];
            const ssize_t got = ::read(master, buffer, sizeof(buffer));
            if (got > 0)
                screen.append(buffer, int(got));
            else
                QTest::qWait(10);
        }
        return screen.contains(text);
    };
    // The master side shows the settings that the program changes on its own side.
    const auto echoOn = [&] {
        struct termios settings {};
        return ::tcgetattr(master, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    };
    // The program changes the flag in its own time, so the state is polled for up to 20 seconds
    // and then reported as it is.
    const auto waitForEcho = [&](bool on) {
        QElapsedTimer clock;
        clock.start();
        while (echoOn() != on && clock.elapsed() < 20000)
            QTest::qWait(10);
        return echoOn() == on;
    };
    QVERIFY2(readUntil("User PIN of "), screen.constData());
    // The foreground group's id is also the job's process id, because the job leads its own group.
    job = ::tcgetpgrp(master);
    // Another id than the child's shows that the terminal was really handed to the job.
    QVERIFY(job > 0 && job != child);
    // The signal must arrive while echo is off, or finding it on later would prove nothing.
    QVERIFY(waitForEcho(false));

    // kill reaches the program directly; a typed character goes the way of the keyboard.
    if (typed.isEmpty())
        QCOMPARE(::kill(job, signalNumber), 0);
    else
        QCOMPARE(::write(master, typed.constData(), size_t(typed.size())), ssize_t(typed.size()));
    QVERIFY2(waitForEcho(true), "echo stays off");
    int status = 0;
    if (signalNumber == SIGTSTP) {
        // Stopped with echo back; on again, without echo, it takes the PIN.
        QCOMPARE(::kill(job, SIGCONT), 0);
        // Checked before the PIN is typed, which would otherwise appear on the screen.
        QVERIFY2(waitForEcho(false), "echo on after the program went on");
        QCOMPARE(::write(master, "1234\n", 5), ssize_t(5));
    }
    // The child ends only after its job, so this waits for both.
    QCOMPARE(::waitpid(child, &status, 0), child);
    // Both processes are gone and the child is reaped. The guard is dismissed, because their ids
    // may soon belong to other processes.
    job = -1;
    stopChildren.dismiss();
    ::close(master);
    QVERIFY(WIFEXITED(status));
    // Ctrl-C, signal 2, gives 130 and SIGTERM, signal 15, gives 143. After the suspension the run
    // ends normally with 0.
    QCOMPARE(WEXITSTATUS(status), signalNumber == SIGTSTP ? 0 : 128 + signalNumber);
    // Only the run that went on and got its PIN leaves a container.
    QCOMPARE(QFile::exists(path(QStringLiteral("plain.txt.crypt"))), signalNumber == SIGTSTP);
}

// A database that is a FIFO (nobody writing), a directory or a device: refused at once.
void tst_QuorlinCommandLine::corporateListOfNonRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("directory") << QStringLiteral("directory");
    // Used as the path itself, while the other two kinds are made in the work folder.
    QTest::newRow("character device") << QStringLiteral("/dev/zero");
}

void tst_QuorlinCommandLine::corporateListOfNonRegularFiles()
{
    QFETCH(QString, kind);
    QString database = kind;
    if (kind == QLatin1String("fifo")) {
        database = path(QStringLiteral("groups.fifo"));
        // Nobody opens it for writing, so a program that simply opened it for reading would wait
        // without end.
        QCOMPARE(::mkfifo(QFile::encodeName(database).constData(), 0600), 0);
    } else if (kind == QLatin1String("directory")) {
        database = path(QStringLiteral("groups.d"));
        QVERIFY(QDir().mkpath(database));
    }
    // A shorter limit than usual: a program that hangs on the FIFO or reads the endless device is
    // killed after 30 seconds and fails the status check.
    const Run run = quorlin({QStringLiteral("corporate"), QStringLiteral("list"), database}, initialized::UserPin,
                            QByteArray(), QStringList(), 30000);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.err.contains(QStringLiteral("\"%1\" is not a regular file").arg(database).toUtf8()),
             run.err.constData());
}

// Past a file size limit the write fails and is reported; the program is not killed.
void tst_QuorlinCommandLine::fileSizeLimit()
{
    // Of the two files only this one exceeds the limit of 200000 bytes; the other stays far below
    // it.
    writeFile(path(QStringLiteral("big.bin")), plaintext(300000, 4));
    writeFile(path(QStringLiteral("small.bin")), plaintext(1000, 5));
    const QStringList before = filesInWork();
    // prlimit sets the limit and then runs the program under it. Passing it also raises SIGXFSZ,
    // which ends a process by default, so exit status 1 shows that the program outlived the
    // signal.
    const Run run =
        quorlin({QStringLiteral("encrypt"), QStringLiteral("big.bin"), QStringLiteral("small.bin")},
                initialized::UserPin, QByteArray(), {QStringLiteral("prlimit"), QStringLiteral("--fsize=200000")});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("big.bin"), run.err.constData());
    QVERIFY(!QFile::exists(path(QStringLiteral("big.bin.crypt"))));
    // The failure of the first file does not keep the second from being encrypted.
    QVERIFY(QFile::exists(path(QStringLiteral("small.bin.crypt"))));
    // The new name sorts after the two sources, so appending it keeps the list in order. The
    // comparison also shows that no part of the large container was left.
    QCOMPARE(filesInWork(), (before + QStringList{QStringLiteral("small.bin.crypt")}));
}

// Creates a QCoreApplication for the timers and processes; the tests need no display.
QTEST_GUILESS_MAIN(tst_QuorlinCommandLine)
#include "tst_QuorlinCommandLine.moc"

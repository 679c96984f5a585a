// quorlin init run as a process on an emulated device kept in a state file: the device
// read back afterwards (initialized, label, which PINs it takes), the key backup it
// writes, and the refusals that leave the device and every file as they were.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "support/EmulatorStates.h"
#include "support/QuorlinRun.h"

using namespace initialized;

namespace {

// The three new PINs differ from one another, so a PIN stored in another one's place shows when
// the device is read back.
const QByteArray NewAdmin("24682468");
const QByteArray NewUser("5678");
const QByteArray Alarm("1111");

// What a state file says about the device. The PIN checks run on a copy: nothing of them
// goes back to the file.
struct DeviceState {
    // All fields start as false or empty, which is also what readBack() returns for a state file
    // it can't load or a device that doesn't appear in time.
    bool initialized = false;
    QString label;
    bool oldPins = false;  // AdminPin and UserPin open it
    bool newPins = false;  // NewAdmin and NewUser do
    bool alarm = false;    // Alarm passes as the user PIN
};

// Loads the state file into a firmware of its own inside the test process, plugs that into the
// emulated bus and asks the device through the same calls an application would use. The state is
// never saved here, so wrong PINs tried below cost the file no attempts.
DeviceState readBack(const QString& state)
{
    DeviceState device;
    std::string error;
    std::unique_ptr<quorlin_emu::Firmware> firmware = quorlin_emu::Firmware::load(state.toStdString(), &error);
    // The emulation is started after the file has loaded; a file that can't be loaded leaves it
    // untouched.
    if (!firmware || !emulated::start())
        return device;
    // The spy has to listen before the device is plugged in, or an early deviceAdded would be
    // missed and the wait below would run out.
    QSignalSpy added(emulated::list(), &DeviceList::deviceAdded);
    // The bus takes over the firmware: the unique_ptr is empty after this line and must not be
    // used again.
    emulated::bus().plug(std::shared_ptr<quorlin_emu::Firmware>(std::move(firmware)));
    if (emulated::pumpUntil([&] { return added.count() == 1; })) {
        // The first argument of the first signal is the device's model; its descriptor is what the
        // C calls below take.
        const SPDevice model = added.at(0).at(0).value<SPDevice>();
        const int d = model->descriptor();
        device.label = model->label();
        device.initialized = model->securityInfo()->initialized;
        // The administrator PIN is tried first, and the user PIN just when that one passes, so
        // oldPins is true for the pair together. The vector from code() lives until the whole
        // expression is evaluated, long enough for data() to be valid during the call.
        device.oldPins = check_puk(d, code(AdminPin).data()) == 0 && check_pin(d, code(UserPin).data()) == 0;
        // On a device that still has its old PINs this costs one wrong administrator attempt, on
        // the loaded copy.
        device.newPins = check_puk(d, code(NewAdmin).data()) == 0 && check_pin(d, code(NewUser).data()) == 0;
        // Last: the alarm PIN's first use replaces the keys.
        device.alarm = check_pin(d, code(Alarm).data()) == 0;
    }
    // Reached whether or not the device appeared, so that the next readBack() can start the
    // emulation again.
    emulated::stop();
    return device;
}

// A missing file reads as empty, the same as a file of no bytes. initializes() relies on this when
// it compares keys.bin with an empty "existing"; whether the file is there at all is told by its
// listing of the folder.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held. A write that stores fewer bytes than given counts as a failure.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Qt reports the owner's rights a second time as those of the current user when that user owns the
// file, so mode 0600 reads as these four flags. Comparing for equality also demands that group and
// others have no rights.
const QFileDevice::Permissions OwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;

}  // namespace

// The device states are built once in initTestCase() and copied for the tests that need them; the
// work folder is emptied before each test function and each data row, so no run sees files of
// another.
class tst_QuorlinInit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void initializes_data();
    void initializes();
    void json();
    void backupLoadsIntoAnotherDevice();
    void administratorPinUnblockPointsToInit();
    void reinitializationAskedOnTheTerminal();

private:
    // Runs quorlin in the work folder, so relative names such as "keys.bin" in the arguments mean
    // files there. The PINs arrive on descriptor 3 in the order of the list. With -w, setsid waits
    // for quorlin and passes on its exit status, which the tests compare.
    QuorlinRun quorlin(const QString& stateFile, const QStringList& arguments, const QList<QByteArray>& pins = {})
    {
        // setsid: a session of its own, without the controlling terminal the tests may have.
        return runQuorlin(QStringList{QStringLiteral("setsid"), QStringLiteral("-w"), QStringLiteral(QUORLIN),
                                      QStringLiteral("--emulate=") + stateFile, QStringLiteral("--pin-fd"),
                                      QStringLiteral("3")}
                              + arguments,
                          pins, work.path());
    }
    QString path(const QString& name) const { return work.filePath(name); }

    // Holds ready.state and blocked.state. The tests copy from here and never run quorlin on these
    // files themselves.
    QTemporaryDir masters;
    // The current folder of the processes, with the device state, the backup and any output files.
    QTemporaryDir work;
};

// The states are made in this process through the device calls rather than with quorlin init, so
// the tests don't depend on the command they check.
void tst_QuorlinInit::initTestCase()
{
    QVERIFY(masters.isValid());
    // An initialized device, and one whose administrator PIN is blocked.
    for (const bool blocked : {false, true}) {
        const Quorlin q = plugInitialized();
        QVERIFY(q.device);
        // One wrong try leaves 9 attempts, as the wrong PIN row below expects, so ten wrong tries
        // use them all up.
        if (blocked)
            for (int i = 0; i < 10; ++i)
                check_puk(q.descriptor(), code("00000000").data());
        std::string error;
        const QString file =
            masters.filePath(blocked ? QStringLiteral("blocked.state") : QStringLiteral("ready.state"));
        // Saved while the device is still plugged in; the emulation is stopped after that.
        QVERIFY2(q.firmware()->save(file.toStdString(), &error), error.c_str());
        // Ends this device's emulation before the next pass plugs in another one.
        emulated::stop();
    }
}

// Qt Test calls this before each test function and, for initializes(), before each row.
void tst_QuorlinInit::init()
{
    QVERIFY(work.isValid());
    // Hidden files are included, so a leftover whose name starts with a dot can't show up in the
    // next row's listing.
    for (const QString& name : QDir(work.path()).entryList(QDir::Files | QDir::Hidden))
        QVERIFY(QFile::remove(path(name)));
}

// Each row gives the device, the command and its PINs, then what must be printed and what must be
// found on the device and in keys.bin. An empty label is the sign of a refusal: initializes() then
// demands that the device is unchanged.
void tst_QuorlinInit::initializes_data()
{
    QTest::addColumn<QString>("device");  // new, ready (initialized) or blocked (administrator PIN)
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<QByteArray>>("pins");
    QTest::addColumn<QByteArray>("existing");  // in keys.bin beforehand; empty: no such file
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("said");  // the last line, on standard output when 0, else on standard error
    QTest::addColumn<QString>("label");    // the device's afterwards; empty: not initialized
    QTest::addColumn<bool>("alarm");
    QTest::addColumn<bool>("backup");  // keys.bin holds a new backup

    // A new device has no administrator PIN to ask for, so its list starts with the new ones.
    const QList<QByteArray> pins{NewAdmin, NewUser};
    // An initialized device takes its present administrator PIN first, then the two new ones.
    const QList<QByteArray> again{AdminPin, NewAdmin, NewUser};
    const QString ready = QStringLiteral("ready");
    // This row has both optional steps, so 7 + 1 + 1 = 9 steps are expected and, with the closing
    // line, 10 lines of output. The Cyrillic label checks that text outside ASCII survives the
    // command line, the device and the output: its 7 characters take 12 bytes in UTF-8.
    QTest::newRow("new device, backup, alarm PIN")
        << "new" << QStringList{"init", "--backup", "keys.bin", "--label", "Отдел 7", "--alarm-pin"}
        << QList<QByteArray>{NewAdmin, NewUser, Alarm} << QByteArray() << 0
        << QByteArray(": initialized, labelled \"Отдел 7\"") << "Отдел 7" << true << true;
    // Without --label the device is called "Quorlin". Seven steps are expected here, the smallest
    // number there is.
    QTest::newRow("new device, no backup")
        << "new" << QStringList{"init", "--no-backup"} << pins << QByteArray() << 0
        << QByteArray(": initialized, labelled \"Quorlin\"") << "Quorlin" << false << false;
    QTest::newRow("backup replaces a file with --force")
        << "new" << QStringList{"init", "--backup", "keys.bin", "--force"} << pins << QByteArray("older") << 0
        << QByteArray(": initialized") << "Quorlin" << false << true;
    // Refused before the question and the PINs.
    QTest::newRow("backup would replace a file")
        << ready << QStringList{"init", "--backup", "keys.bin"} << again << QByteArray("older") << 1
        << QByteArray("quorlin: File \"keys.bin\" already exists: the key backup does not replace it (--force "
                      "replaces it).")
        << QString() << false << false;
    // The folder must not be created either: the listing at the end of initializes() includes
    // folders and has to be empty.
    QTest::newRow("backup into a missing folder")
        << "new" << QStringList{"init", "--backup", "missing/keys.bin"} << pins << QByteArray() << 1
        << QByteArray("quorlin: Couldn't open file \"missing/keys.bin\" for writing.") << QString() << false << false;
    // The content is arbitrary, as the refusal is about the length alone. The file given as key
    // source must still hold the same 32767 bytes afterwards.
    QTest::newRow("backup of the wrong size")
        << "new" << QStringList{"init", "--keys-from", "keys.bin"} << pins << QByteArray(32767, 'k') << 1
        << QByteArray("quorlin: File \"keys.bin\" is not a valid backup file with cryptographic keys: wrong size.")
        << QString() << false << false;
    // Status 2 stands for a command line that can't be carried out as written; refusals that come
    // from a file, a PIN or the device give 1.
    QTest::newRow("no key source") << "new" << QStringList{"init"} << pins << QByteArray() << 2
                                   << QByteArray("quorlin: init: say where the keys come from") << QString() << false
                                   << false;
    // No keys.bin exists in this row, so the message shows that the contradiction is found before
    // the file is looked for.
    QTest::newRow("two key sources") << "new" << QStringList{"init", "--no-backup", "--keys-from", "keys.bin"} << pins
                                     << QByteArray() << 2 << QByteArray("quorlin: init: give one of") << QString()
                                     << false << false;
    // 256 letters of one byte each are one byte over the limit of 255.
    QTest::newRow("label too long") << "new" << QStringList{"init", "--no-backup", "--label", QString(256, 'x')} << pins
                                    << QByteArray() << 1 << QByteArray("quorlin: the label takes more than 255 bytes")
                                    << QString() << false << false;
    // The list ends after "12": the refusal has to come at the first PIN, without waiting for a
    // user PIN.
    QTest::newRow("new PIN too short") << "new" << QStringList{"init", "--no-backup"} << QList<QByteArray>{"12"}
                                       << QByteArray() << 1
                                       << QByteArray(
                                              "quorlin: new administrator PIN: the PIN has at least 4 characters")
                                       << QString() << false << false;
    // Two PINs are supplied where --alarm-pin needs three, so reading the third finds the end of
    // the input. The device must still be as it was, although two good PINs had been read.
    QTest::newRow("no alarm PIN given") << "new" << QStringList{"init", "--no-backup", "--alarm-pin"} << pins
                                        << QByteArray() << 1 << QByteArray("quorlin: new alarm PIN: no PIN was given")
                                        << QString() << false << false;
    // An initialized device: the question, then its administrator PIN before the new ones.
    QTest::newRow("initialized, --yes") << ready << QStringList{"init", "--no-backup", "--yes", "--label", "Again"}
                                        << again << QByteArray() << 0 << QByteArray(": initialized, labelled \"Again\"")
                                        << "Again" << false << false;
    // quorlin() starts the process without a controlling terminal, so without --yes there is
    // nobody to ask and the answer counts as no.
    QTest::newRow("initialized, no terminal to ask on")
        << ready << QStringList{"init", "--no-backup"} << again << QByteArray() << 1
        << QByteArray("quorlin: not done: no terminal to ask on; give --yes to do it without a question") << QString()
        << false << false;
    // The failed try uses one attempt, yet the old PINs still have to open the device when it is
    // read back.
    QTest::newRow("initialized, wrong administrator PIN")
        << ready << QStringList{"init", "--no-backup", "--yes"} << QList<QByteArray>{"00000000", NewAdmin, NewUser}
        << QByteArray() << 1 << QByteArray("quorlin: wrong PIN, 9 attempt(s) left") << QString() << false << false;
    // Initializing again is the way out of a blocked administrator PIN: none is asked.
    QTest::newRow("administrator PIN blocked")
        << "blocked" << QStringList{"init", "--no-backup", "--yes"} << pins << QByteArray() << 0
        << QByteArray(": initialized") << "Quorlin" << false << false;
}

// Reads the device before and after the run and compares the two for a refusal, or the new state
// with the row for a success. The process works on the state file alone; readBack() never writes
// to it.
void tst_QuorlinInit::initializes()
{
    QFETCH(QString, device);
    QFETCH(QStringList, arguments);
    QFETCH(QList<QByteArray>, pins);
    QFETCH(QByteArray, existing);
    QFETCH(int, status);
    QFETCH(QByteArray, said);
    QFETCH(QString, label);
    QFETCH(bool, alarm);
    QFETCH(bool, backup);

    // For "new" no state file is copied, so quorlin starts from a path where nothing exists yet.
    const QString state = path(QStringLiteral("device.state"));
    if (device != QLatin1String("new"))
        QVERIFY(QFile::copy(masters.filePath(device + QStringLiteral(".state")), state));
    // Taken before the run, as quorlin changes the file in place. A new device is described by the
    // defaults: not initialized, opened by none of the PINs.
    const DeviceState before = device == QLatin1String("new") ? DeviceState() : readBack(state);
    const QString keys = path(QStringLiteral("keys.bin"));
    if (!existing.isEmpty())
        QVERIFY(writeFile(keys, existing));

    const QuorlinRun run = quorlin(state, arguments, pins);
    QVERIFY2(run.status == status, QByteArray(run.out + run.err).constData());
    if (status == 0) {
        QVERIFY2(run.err.isEmpty(), run.err.constData());
        // The final newline is trimmed first; otherwise the last element would be empty instead of
        // the closing line.
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        QVERIFY2(lines.last().contains(said), run.out.constData());
        // One line per step done, numbered: keys, backup, erase, keys loaded, two or
        // three PINs, label, read back.
        const int steps = 7 + (backup ? 1 : 0) + (alarm ? 1 : 0);
        // One line more than the steps: the closing line with the label.
        QCOMPARE(lines.size(), steps + 1);
        // arg() fills in both places marked %1, so with 9 steps the line before the closing one
        // ends in "9/9 device read back".
        QVERIFY2(lines.at(steps - 1).endsWith(QStringLiteral("%1/%1 device read back").arg(steps).toUtf8()),
                 run.out.constData());
    } else {
        // Several rows give just the beginning of the message, so the rest of its wording may
        // change without breaking them.
        QVERIFY2(run.err.startsWith(said), run.err.constData());
        QCOMPARE(run.err.count('\n'), 1);
    }

    const DeviceState after = readBack(state);
    if (label.isEmpty()) {
        // Nothing changed: a new device stays new, an initialized one keeps its PINs.
        QCOMPARE(after.initialized, before.initialized);
        // The label of a new device can differ from one load to the next, so it is compared for
        // the others only.
        if (device != QLatin1String("new"))  // a new one is labelled by its random id
            QCOMPARE(after.label, before.label);
        QCOMPARE(after.oldPins, before.oldPins);
        QVERIFY(!after.newPins);
    } else {
        QVERIFY(after.initialized);
        QCOMPARE(after.label, label);
        QVERIFY(after.newPins);
        QVERIFY(!after.oldPins);
        // Compared in both directions: where no alarm PIN was asked for, 1111 must be refused as
        // well.
        QCOMPARE(after.alarm, alarm);
    }
    if (backup) {
        // The backup is the bare key array with nothing around it, so its size is exact.
        QCOMPARE(readFile(keys).size(), KEYS_ARRAY_LENGTH);
        QCOMPARE(QFile::permissions(keys), OwnerOnly);
    } else {
        // Covers --no-backup as well as refusals: an older file keeps its bytes, and where there
        // was none the empty result matches the empty "existing".
        QCOMPARE(readFile(keys), existing);
    }
    // No temporary file of the backup is left behind.
    QStringList left = QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    left.removeAll(QStringLiteral("device.state"));
    // The condition is read as (backup or an existing file): keys.bin is expected when the run
    // wrote it or the row had put it there. Anything else in the folder fails the comparison.
    QCOMPARE(left, backup || !existing.isEmpty() ? QStringList{QStringLiteral("keys.bin")} : QStringList());
}

// The whole standard output must be one JSON object: any line of progress among it would make the
// parsing fail and leave the record empty.
void tst_QuorlinInit::json()
{
    const QString state = path(QStringLiteral("device.state"));
    const QuorlinRun run =
        quorlin(state, {"init", "--backup", "keys.bin", "--label", "Desk", "--json"}, {NewAdmin, NewUser});
    QVERIFY2(run.status == 0, run.err.constData());
    const QJsonObject record = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(record.value(QStringLiteral("initialized")).toBool(), true);
    QCOMPARE(record.value(QStringLiteral("label")).toString(), QStringLiteral("Desk"));
    QCOMPARE(record.value(QStringLiteral("keys")).toString(), QStringLiteral("generated"));
    QCOMPARE(record.value(QStringLiteral("keyBackup")).toString(), QStringLiteral("keys.bin"));
    QCOMPARE(record.value(QStringLiteral("alarmPin")).toBool(), false);
    // The order is checked along with the names. The backup is written before the erase, so keys
    // that can't be saved don't cost the device its old ones. These are 8 steps: the basic seven
    // and the backup.
    QCOMPARE(record.value(QStringLiteral("stepsDone")).toArray(),
             QJsonArray({"generateKeys", "writeBackup", "erase", "loadKeys", "setAdministratorPin", "setUserPin",
                         "setLabel", "readBack"}));
    QVERIFY(!record.value(QStringLiteral("device")).toString().isEmpty());
}

// The backup is what it is for: a second device initialized from it decrypts what the
// first encrypted; a device with keys of its own does not.
void tst_QuorlinInit::backupLoadsIntoAnotherDevice()
{
    // The state file carries the device from one process to the next, so encrypt finds the keys
    // and PINs that init stored.
    const QString first = path(QStringLiteral("first.state"));
    QuorlinRun run = quorlin(first, {"init", "--backup", "keys.bin", "--label", "Shared"}, {NewAdmin, NewUser});
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY(writeFile(path(QStringLiteral("report.txt")), QByteArray("the quarterly figures\n").repeated(100)));
    run = quorlin(first, {"encrypt", "report.txt"}, {NewUser});
    QVERIFY2(run.status == 0, run.err.constData());

    const QString second = path(QStringLiteral("second.state"));
    // The second device gets the same label and PINs as the first; the loaded keys are what lets
    // it decrypt.
    run = quorlin(second, {"init", "--keys-from", "keys.bin", "--label", "Shared"}, {NewAdmin, NewUser});
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY2(run.out.contains("cryptographic keys read from \"keys.bin\""), run.out.constData());
    run = quorlin(second, {"decrypt", "report.txt.crypt", "-o", "copy.txt"}, {NewUser});
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(readFile(path(QStringLiteral("copy.txt"))), readFile(path(QStringLiteral("report.txt"))));

    const QString third = path(QStringLiteral("third.state"));
    // Label and PINs are again the same, so the failure below can come from the generated keys
    // alone.
    run = quorlin(third, {"init", "--no-backup", "--label", "Shared"}, {NewAdmin, NewUser});
    QVERIFY2(run.status == 0, run.err.constData());
    run = quorlin(third, {"decrypt", "report.txt.crypt", "-o", "other.txt"}, {NewUser});
    // Besides the status, no output file may remain, not even a partly decrypted one.
    QCOMPARE(run.status, 1);
    QVERIFY(!QFile::exists(path(QStringLiteral("other.txt"))));
}

// With the administrator PIN blocked there is no PIN that could lift the block, so the command has
// to fail without asking for one and name the way out.
void tst_QuorlinInit::administratorPinUnblockPointsToInit()
{
    const QString state = path(QStringLiteral("device.state"));
    QVERIFY(QFile::copy(masters.filePath(QStringLiteral("blocked.state")), state));
    const QuorlinRun run = quorlin(state, {"pin", "unblock", "admin"});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("quorlin init"), run.err.constData());
    QVERIFY(run.out.isEmpty());
}

// On a terminal the question comes before any PIN; Return alone is No.
void tst_QuorlinInit::reinitializationAskedOnTheTerminal()
{
    const QString state = path(QStringLiteral("device.state"));
    QVERIFY(QFile::copy(masters.filePath(QStringLiteral("ready.state")), state));
    const QString pinFile = path(QStringLiteral("pin"));
    // The order matters, as both passes use the same state file: the refusal comes first and must
    // leave an initialized device with its old PINs for the pass that says yes.
    for (const QByteArray& reply : {QByteArray("\n"), QByteArray("y\n")}) {
        // One PIN a line, the present administrator PIN first. The answer to the question is typed
        // on the terminal and is not part of this file.
        QVERIFY(writeFile(pinFile, AdminPin + '\n' + NewAdmin + '\n' + NewUser + '\n'));
        // The shell opens the PIN file as descriptor 3 and then gives way to quorlin through exec.
        // The quotes keep paths with spaces in one piece.
        QuorlinTerminal terminal(QStringLiteral("exec '%1' --emulate='%2' --pin-fd 3 init --no-backup 3<'%3'")
                                     .arg(QStringLiteral(QUORLIN), state, pinFile),
                                 work.path());
        QProcess& process = terminal.process;
        QByteArray& screen = terminal.screen;
        QVERIFY(process.waitForStarted());
        // The reply is sent after the prompt has appeared, so it answers this question and isn't
        // typed ahead.
        terminal.waitFor("[y/N]");
        QVERIFY2(screen.contains("is already initialized. Initializing it again erases its cryptographic keys"),
                 screen.constData());
        process.write(reply);
        // A process still running after 60 seconds is killed, so that a hang can't hold up the
        // whole run.
        if (!process.waitForFinished(60000))
            process.kill();
        // Takes in what was printed after the last read; the closing message is usually among it.
        screen += process.readAll();
        const DeviceState after = readBack(state);
        if (reply == "\n") {
            QCOMPARE(process.exitCode(), 1);
            QVERIFY2(screen.contains("quorlin: not done: the answer was no"), screen.constData());
            // The PINs were waiting on descriptor 3 all along; after a no they must not have been
            // put to use.
            QVERIFY(after.oldPins);
        } else {
            QCOMPARE(process.exitCode(), 0);
            QVERIFY2(screen.contains(": initialized, labelled \"Quorlin\""), screen.constData());
            QVERIFY(after.newPins);
        }
    }
}

// No window system is needed: the macro creates a QCoreApplication, whose event loop is enough for
// the signals and processes used here.
QTEST_GUILESS_MAIN(tst_QuorlinInit)
#include "tst_QuorlinInit.moc"

// The initialization sequence without the wizard: what the device holds afterwards, the
// steps it reports, where a refusal leaves the device, and the key backup file, which is
// never left half-written and never replaces a file unless asked.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <set>

#include "device/LibraryErrorText.h"
#include "support/EmulatorStates.h"
#include "support/ScriptedPinPrompt.h"
#include "workflows/InitializationWorkflow.h"

using namespace initialized;

namespace {

// These differ from the PINs the emulated device starts with, so a check afterwards can tell
// whether the new code or the old one is in force.
const QByteArray NewAdminPin("24682468");
const QByteArray NewUserPin("5678");
const QByteArray NewAlarmPin("1111");

void fill(SecureBuffer& buffer, const QByteArray& pin)
{
    formCode(&pin, buffer.data(), buffer.size());
}

// Settings for generated keys, both PINs and the alarm PIN.
void settingsFor(InitializationWorkflow::Settings& s, const QString& backup = QString(), bool alarm = true)
{
    fill(s.administratorPin, NewAdminPin);
    fill(s.userPin, NewUserPin);
    fill(s.alarmPin, NewAlarmPin);
    // The alarm PIN is filled in either way; this flag alone decides whether the workflow sets it.
    s.alarmPinSet = alarm;
    s.keyBackupPath = backup;
    // Cyrillic letters, so that reading the label back also covers text outside ASCII.
    s.label = QStringLiteral("Отдел 7");
}

// Returns the key array sent to the device, or nothing unless exactly one 0xE0 command went out.
// Loading the keys twice therefore fails a comparison just as not loading them does.
QByteArray sentKeys()
{
    const auto sent = commands(0xE0);
    if (sent.size() != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(sent[0].data_out.data()), int(sent[0].data_out.size()));
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces any content already there, and a partial write counts as failure.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

// Each test starts with an initialized device, an empty folder and an empty command trace. Most
// then run the workflow with settings from settingsFor() and compare three things: what it
// reported, which commands the device received and which PINs the device accepts afterwards.
class tst_InitializationWorkflow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void generatedKeysWithBackup();
    void givenKeysWithoutAlarmPin();
    void refusedMidway_data();
    void refusedMidway();
    void deviceGone();
    void backupNotWritten_data();
    void backupNotWritten();
    void existingBackupReplacedOnlyWhenAsked();
    void readKeyBackupRefuses_data();
    void readKeyBackupRefuses();
    void authorise_data();
    void authorise();

private:
    Quorlin q;
    std::unique_ptr<QTemporaryDir> folder;  // a fresh one for each test
    // Usable only after init() has created the folder, since it dereferences the pointer
    // unchecked.
    QTemporaryDir& directory() { return *folder; }
    PinPrompt* before = nullptr;
};

void tst_InitializationWorkflow::init()
{
    before = PinPrompt::installed();
    q = plugInitialized();
    QVERIFY(q.device);
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    // Comes after the plugging, so that the trace holds only what the test and its workflow send.
    emulated::bus().clear_trace();
}

void tst_InitializationWorkflow::cleanup()
{
    PinPrompt::install(before);
    // The device is null if init() could not plug one in. The cached user PIN and this reference
    // to the device both go before the emulator is stopped.
    if (q.device)
        q.device->clearUP();
    q = Quorlin();
    emulated::stop();
}

void tst_InitializationWorkflow::generatedKeysWithBackup()
{
    const QString backup = directory().filePath(QStringLiteral("keys.bin"));
    InitializationWorkflow::Settings settings;
    settingsFor(settings, backup);
    QList<InitializationWorkflow::Progress> reports;
    // Counts the reports for single keys. They are kept apart from the others, so that "reports"
    // holds only the start and the end of each step.
    int keyReports = 0;
    InitializationWorkflow workflow(q.device);
    QVERIFY2(workflow.run(settings,
                          [&](const InitializationWorkflow::Progress& p) {
                              if (p.step == InitializationWorkflow::GenerateKeys && p.keysGenerated > 0 && !p.done) {
                                  // The numbers must rise by exactly one, starting at 1; a skipped
                                  // or repeated report fails here. The failure leaves only the
                                  // lambda, and the test goes on.
                                  QCOMPARE(p.keysGenerated, ++keyReports);
                                  return;
                              }
                              reports << p;
                          }),
             qPrintable(workflow.lastError()));
    QCOMPARE(keyReports, InitializationWorkflow::KeyCount);

    // Each step starts, then ends well, in the order of the sequence, numbered 1 to 9.
    const QList<QPair<InitializationWorkflow::Step, QString>> steps{
        {InitializationWorkflow::GenerateKeys, QStringLiteral("Cryptographic keys generation ...")},
        {InitializationWorkflow::WriteBackup,
         QStringLiteral("Cryptographic keys backup into file \"%1\" ...").arg(backup)},
        {InitializationWorkflow::Erase, QStringLiteral("Current user data erasing ...")},
        {InitializationWorkflow::LoadKeys, QStringLiteral("Cryptographic keys loading into Quorlin ...")},
        {InitializationWorkflow::SetAdministratorPin, QStringLiteral("Administrator PIN setting ...")},
        {InitializationWorkflow::SetUserPin, QStringLiteral("User PIN setting ...")},
        {InitializationWorkflow::SetAlarmPin, QStringLiteral("Alarm PIN setting ...")},
        {InitializationWorkflow::SetLabel, QStringLiteral("Quorlin label setting ...")},
        {InitializationWorkflow::ReadBack, QStringLiteral("Quorlin state reading ...")},
    };
    QCOMPARE(reports.size(), 2 * steps.size());
    for (int i = 0; i < reports.size(); ++i) {
        const InitializationWorkflow::Progress& p = reports.at(i);
        // Two reports belong to each step, so i / 2 is its index and an odd i its end. Report 5,
        // for example, is the end of step index 2, the erase, which is numbered 3.
        QCOMPARE(int(p.step), int(steps.at(i / 2).first));
        QCOMPARE(p.text, steps.at(i / 2).second);
        QCOMPARE(p.number, i / 2 + 1);
        QCOMPARE(p.count, steps.size());
        QCOMPARE(p.done, i % 2 == 1);
    }

    // The backup is the array sent, private to the user; every key has 32 different
    // bytes and no two keys are the same.
    const QByteArray keys = readFile(backup);
    QCOMPARE(keys.size(), KEYS_ARRAY_LENGTH);
    QCOMPARE(sentKeys(), keys);
    // Mode 0600. For a file of the running user, Qt on Unix reports the owner's rights a second
    // time as the user's, so both pairs are expected.
    QCOMPARE(QFile::permissions(backup),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    std::set<QByteArray> distinct;
    for (int k = 0; k < KEYS_ARRAY_LENGTH; k += InitializationWorkflow::KeyLength) {
        const QByteArray key = keys.mid(k, InitializationWorkflow::KeyLength);
        // A set drops duplicates, so it reaches the length of the key only if no byte occurs twice
        // in it.
        QCOMPARE(int(std::set<char>(key.cbegin(), key.cend()).size()), InitializationWorkflow::KeyLength);
        distinct.insert(key);
    }
    QCOMPARE(int(distinct.size()), InitializationWorkflow::KeyCount);

    // The new codes hold, the old ones no longer; the model read the device back.
    const int d = q.descriptor();
    QCOMPARE(check_puk(d, code(NewAdminPin).data()), 0);
    QCOMPARE(check_pin(d, code(NewUserPin).data()), 0);
    QCOMPARE(check_pin(d, code(UserPin).data()), int(ERR_WRONG_PIN));
    // The alarm PIN is checked only by its command, not by entering it.
    QCOMPARE(commands(0xDF).size(), size_t(1));
    QCOMPARE(q.device->label(), QStringLiteral("Отдел 7"));
    QVERIFY(q.device->securityInfo()->initialized);
    QVERIFY(q.device->valid());
}

void tst_InitializationWorkflow::givenKeysWithoutAlarmPin()
{
    // A backup of valid form, read as the wizard and quorlin read one.
    QByteArray file(KEYS_ARRAY_LENGTH, '\0');
    // Key k holds the values 0 to 31 rotated by k: key 0 starts with 0, and key 1, from byte 32,
    // starts with (32 + 1) % 32 = 1. No value repeats within a key, but key 32 equals key 0, so
    // readKeyBackup() must accept equal keys in a file.
    for (int i = 0; i < file.size(); ++i)
        file[i] = char((i + i / 32) % 32);
    const QString path = directory().filePath(QStringLiteral("backup.bin"));
    QVERIFY(writeFile(path, file));
    // The settings below hold only a pointer into this buffer, so it has to outlive the run.
    SecureBuffer keys(KEYS_ARRAY_LENGTH);
    QString error;
    QVERIFY2(InitializationWorkflow::readKeyBackup(path, keys.data(), &error), qPrintable(error));

    // A cached user PIN goes with the erase.
    ScriptedPinPrompt prompt({UserPin});
    QVERIFY(q.device->getUP());
    // Hiding does not discard the cached PIN, as the next check shows. That makes the later check
    // meaningful: only the run can have cleared it.
    q.device->hideUP();
    QVERIFY(q.device->upSet());

    InitializationWorkflow::Settings settings;
    settingsFor(settings, QString(), false);
    settings.keys = keys.data();
    settings.keySourcePath = path;
    QStringList texts;
    int count = 0;
    InitializationWorkflow workflow(q.device);
    QVERIFY2(workflow.run(settings,
                          [&](const InitializationWorkflow::Progress& p) {
                              if (!p.done)
                                  texts << p.text;
                              count = p.count;
                          }),
             qPrintable(workflow.lastError()));
    // Nine steps less the backup and the alarm PIN. Loading the keys from the file takes the place
    // of generating them, so the first step stays and only its text changes.
    QCOMPARE(count, 7);
    QCOMPARE(texts.first(), QStringLiteral("Cryptographic keys loading from file \"%1\" ...").arg(path));
    QVERIFY(!texts.contains(QStringLiteral("Alarm PIN setting ...")));
    QCOMPARE(sentKeys(), file);
    QCOMPARE(commands(0xDF).size(), size_t(0));
    QVERIFY(!q.device->upSet());
    QCOMPARE(check_pin(q.descriptor(), code(NewUserPin).data()), 0);
}

// One row for each command the sequence sends to change the device, in the order of the steps. The
// last two columns say whether the new PINs are accepted afterwards: a refused user PIN comes
// after the administrator PIN was set, so that row has true and false.
void tst_InitializationWorkflow::refusedMidway_data()
{
    QTest::addColumn<int>("opcode");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("administratorPinSet");
    QTest::addColumn<bool>("userPinSet");
    const struct {
        const char* name;
        int opcode;
        InitializationWorkflow::Step step;
        const char* message;
        bool administrator;
        bool user;
    } rows[] = {
        {"erase", 0xDC, InitializationWorkflow::Erase, "failed to reset security information", false, false},
        {"keys", 0xE0, InitializationWorkflow::LoadKeys, "failed to load cryptographic keys", false, false},
        {"administrator PIN", 0xDE, InitializationWorkflow::SetAdministratorPin, "failed to set administartor PIN",
         false, false},
        {"user PIN", 0xDD, InitializationWorkflow::SetUserPin, "failed to set user PIN", true, false},
        {"alarm PIN", 0xDF, InitializationWorkflow::SetAlarmPin, "failed to set alarm PIN", true, true},
        {"label", 0xCA, InitializationWorkflow::SetLabel, "failed to set Quorlin label", true, true},
    };
    for (const auto& row : rows)
        QTest::newRow(row.name) << row.opcode << int(row.step)
                                << QStringLiteral("Quorlin firmware or internal error: %1: %2.")
                                       .arg(QLatin1String(row.message), libraryErrorText(ERR_ERROR))
                                << row.administrator << row.user;
}

void tst_InitializationWorkflow::refusedMidway()
{
    QFETCH(int, opcode);
    QFETCH(int, step);
    QFETCH(QString, message);
    QFETCH(bool, administratorPinSet);
    QFETCH(bool, userPinSet);
    q.firmware()->faults().refuse_opcode = opcode;
    q.firmware()->faults().refuse_status = 200;  // no status the device knows: a plain failure

    InitializationWorkflow::Settings settings;
    // No backup path, so there is no backup step. Key generation needs no command and still
    // completes, which is why even the refused erase has a finished step before it.
    settingsFor(settings);
    QList<int> done;
    InitializationWorkflow workflow(q.device);
    QVERIFY(!workflow.run(settings, [&](const InitializationWorkflow::Progress& p) {
        if (p.done)
            done << int(p.step);
    }));
    QCOMPARE(workflow.lastError(), message);
    QCOMPARE(workflow.libraryResult(), int(ERR_ERROR));
    QVERIFY(!workflow.cancelled());
    QCOMPARE(int(workflow.failedStep()), step);
    // The failure stays on the device until it is read again.
    QCOMPARE(q.device->lastError(), message);
    QVERIFY(!q.device->valid());
    // Every step before the refused one ended well, and nothing went after it.
    QVERIFY(!done.isEmpty());
    // Compares enumerator values, so it relies on the steps being declared in the order they run.
    QVERIFY(done.last() < step);
    QVERIFY(!done.contains(step));
    const auto trace = emulated::bus().trace();
    QVERIFY(!trace.empty());
    // The refused command is the last in the trace, so the workflow neither went on nor read the
    // device back. This has to be looked at before the PIN checks below, which send commands of
    // their own.
    QCOMPARE(int(trace.back().cdb[0]), opcode);
    // What the completed steps wrote stays.
    const int d = q.descriptor();
    QCOMPARE(check_puk(d, code(NewAdminPin).data()) == 0, administratorPinSet);
    QCOMPARE(check_pin(d, code(NewUserPin).data()) == 0, userPinSet);
}

void tst_InitializationWorkflow::deviceGone()
{
    emulated::bus().unplug(q.handle);
    // Waits until the model has noticed the unplugging and dropped its nodes. The workflow then
    // fails on the missing device before it generates keys or creates the backup file.
    QVERIFY(emulated::pumpUntil([this] { return q.device->count() == 0; }));
    InitializationWorkflow::Settings settings;
    settingsFor(settings, directory().filePath(QStringLiteral("keys.bin")));
    InitializationWorkflow workflow(q.device);
    QVERIFY(!workflow.run(settings));
    QVERIFY(!workflow.lastError().isEmpty());
    QCOMPARE(workflow.libraryResult(), int(ERR_INVALID_DEVICE));
    // Nothing made, nothing sent.
    QVERIFY(!QFile::exists(settings.keyBackupPath));
    QVERIFY(emulated::bus().trace().empty());
}

void tst_InitializationWorkflow::backupNotWritten_data()
{
    QTest::addColumn<QString>("path");  // in the temporary folder
    QTest::addColumn<QString>("message");
    QTest::newRow("no such folder") << QStringLiteral("missing/keys.bin")
                                    << QStringLiteral("Couldn't open file \"%1\" for writing.");
    // A folder of that name counts as an existing file, so the refusal is the same as for an older
    // backup.
    QTest::newRow("a folder there") << QStringLiteral("folder")
                                    << QStringLiteral("File \"%1\" already exists: the "
                                                      "key backup does not replace it.");
}

void tst_InitializationWorkflow::backupNotWritten()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    // Made for both rows, although only one uses it as the path, so that the listing at the end is
    // the same for both.
    QVERIFY(QDir(directory().path()).mkdir(QStringLiteral("folder")));
    InitializationWorkflow::Settings settings;
    settingsFor(settings, directory().filePath(path));
    InitializationWorkflow workflow(q.device);
    QVERIFY(!workflow.run(settings));
    QCOMPARE(workflow.lastError(), message.arg(settings.keyBackupPath));
    // The device is not touched, its model is still valid, and nothing of the backup is
    // left in the folder.
    QVERIFY(emulated::bus().trace().empty());
    QVERIFY(q.device->valid());
    // Hidden entries are listed too, so a leftover temporary file whose name starts with a dot
    // would be found.
    QCOMPARE(QDir(directory().path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList{QStringLiteral("folder")});
    // Sends a command itself, so it has to follow the check for an empty trace.
    QCOMPARE(check_puk(q.descriptor(), code(AdminPin).data()), 0);
}

void tst_InitializationWorkflow::existingBackupReplacedOnlyWhenAsked()
{
    const QString backup = directory().filePath(QStringLiteral("keys.bin"));
    QVERIFY(writeFile(backup, "an older backup"));
    InitializationWorkflow::Settings settings;
    settingsFor(settings, backup);
    InitializationWorkflow workflow(q.device);
    QVERIFY(!workflow.run(settings));
    QCOMPARE(workflow.lastError(),
             QStringLiteral("File \"%1\" already exists: the key backup does not replace it.").arg(backup));
    QCOMPARE(readFile(backup), QByteArray("an older backup"));
    QVERIFY(emulated::bus().trace().empty());

    // The same workflow object runs again, so a refused run must not stop a later one.
    settings.replaceBackup = true;
    QVERIFY2(workflow.run(settings), qPrintable(workflow.lastError()));
    // sentKeys() wants a single 0xE0 command, so this also shows that the first run loaded no
    // keys.
    QCOMPARE(readFile(backup), sentKeys());
    QCOMPARE(QFile::permissions(backup),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
}

// The sizes lie one byte either side of the 32768 that a backup must have. A folder is expected to
// fail by its size, not as a file that cannot be opened.
void tst_InitializationWorkflow::readKeyBackupRefuses_data()
{
    QTest::addColumn<int>("size");  // -1: no such file, -2: a folder
    QTest::addColumn<QString>("message");
    const QString wrongSize =
        QStringLiteral("File \"%1\" is not a valid backup file with cryptographic keys: wrong size.");
    QTest::newRow("32767 bytes") << 32767 << wrongSize;
    QTest::newRow("32769 bytes") << 32769 << wrongSize;
    QTest::newRow("empty") << 0 << wrongSize;
    QTest::newRow("a folder") << -2 << wrongSize;
    QTest::newRow("missing") << -1
                             << QStringLiteral("File \"%1\" dosen't exist. Select another backup file with "
                                               "cryptographic keys.");
}

void tst_InitializationWorkflow::readKeyBackupRefuses()
{
    QFETCH(int, size);
    QFETCH(QString, message);
    const QString path = directory().filePath(QStringLiteral("backup"));
    if (size >= 0)
        QVERIFY(writeFile(path, QByteArray(size, '\x5a')));
    else if (size == -2)
        QVERIFY(QDir(directory().path()).mkdir(QStringLiteral("backup")));
    SecureBuffer keys(KEYS_ARRAY_LENGTH);
    QString error;
    QVERIFY(!InitializationWorkflow::readKeyBackup(path, keys.data(), &error));
    QCOMPARE(error, message.arg(path));
}

void tst_InitializationWorkflow::authorise_data()
{
    QTest::addColumn<int>("wrongAttempts");  // spent on the administrator PIN first
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<bool>("authorised");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<int>("questions");
    QTest::newRow("right PIN") << 0 << QList<QByteArray>{AdminPin} << true << false << 1;
    // A wrong PIN does not end the authorisation: the prompt is asked again, so two answers are
    // used.
    QTest::newRow("wrong, then right") << 0 << QList<QByteArray>{"00000000", AdminPin} << true << false << 2;
    QTest::newRow("cancelled") << 0 << QList<QByteArray>{QByteArray()} << false << true << 1;
    // Initializing again is the way out of a blocked administrator PIN: nothing to ask.
    QTest::newRow("blocked") << 10 << QList<QByteArray>{} << true << false << 0;
}

void tst_InitializationWorkflow::authorise()
{
    QFETCH(int, wrongAttempts);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(bool, authorised);
    QFETCH(bool, cancelled);
    QFETCH(int, questions);
    // Sent straight to the device, past the workflow and the prompt. Ten wrong attempts block the
    // administrator PIN; the other rows skip the loop.
    for (int i = 0; i < wrongAttempts; ++i)
        check_puk(q.descriptor(), code("00000000").data());
    // The model does not see the attempts made above until it is read again, and authorise() would
    // otherwise work from the state before the block.
    QVERIFY(q.device->updateSecurityInfo());
    ScriptedPinPrompt prompt(answers);
    InitializationWorkflow workflow(q.device);
    QCOMPARE(workflow.authorise(), authorised);
    QCOMPARE(workflow.cancelled(), cancelled);
    QCOMPARE(prompt.calls.filter(QStringLiteral("ask")).size(), questions);
    // Holds for the cancelled row too: cancelling leaves no error text.
    QVERIFY(workflow.lastError().isEmpty());
}

QTEST_GUILESS_MAIN(tst_InitializationWorkflow)
#include "tst_InitializationWorkflow.moc"

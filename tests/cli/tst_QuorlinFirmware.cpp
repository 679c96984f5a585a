// quorlin firmware update and info run as processes on an emulated device kept in a state
// file: the version and mode the device is left in read back from that file, and whether
// an administrator PIN was tried (a wrong one waits on the PIN descriptor in the runs
// that must not ask).

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "support/EmulatorStates.h"
#include "support/QuorlinRun.h"

using namespace initialized;

namespace {

// Supplied where the program must not ask for a PIN. Trying it would bring the administrator
// attempts from 10 down to 9, so an unchanged count shows that it was left alone.
const QByteArray WrongPin("00000000");

// Builds a firmware image in memory: a repeating byte pattern with the version written over four
// of its bytes. The same arguments give the same bytes, which lets initTestCase() call it once for
// the file and again for the checksum.
QByteArray image(quint32 version, int size = 786432)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 11 + 3) & 0xFF);
    // Writes the version at offsets 388 to 391, lowest byte first: 148 becomes 94 00 00 00 in
    // hexadecimal. The second condition keeps the writes inside an image shorter than that.
    for (int i = 0; i < 4 && 388 + i < size; ++i)
        bytes[388 + i] = char((version >> (8 * i)) & 0xFF);
    return bytes;
}

// What a state file says about the device.
struct Effect {
    // Mode and version come from the loaded firmware object itself; the two administrator fields
    // below need a running device and are filled only in firmware mode.
    uint32_t mode = 0;
    uint32_t version = 0;
    int adminAttempts = -1;  // -1: no administrator PIN to count
    bool adminPin = false;   // AdminPin still opens it
};

// Loads the state file, takes mode and version directly from it, and plugs the device in only if
// it is in firmware mode. Nothing is written back, so the PIN check at the end affects this copy
// alone.
Effect readBack(const QString& state)
{
    Effect effect;
    std::string error;
    std::unique_ptr<quorlin_emu::Firmware> firmware = quorlin_emu::Firmware::load(state.toStdString(), &error);
    if (!firmware)
        return effect;
    // Both values have to be read before the firmware is moved to the bus further down; after that
    // the pointer is null.
    effect.mode = firmware->mode();
    effect.version = firmware->firmware_version();
    // The mode is tested first, so for a device in loader mode the emulation is not started and no
    // stop() is due.
    if (effect.mode != DEVICE_MODE_FIRMWARE || !emulated::start())
        return effect;
    QSignalSpy added(emulated::list(), &DeviceList::deviceAdded);
    emulated::bus().plug(std::shared_ptr<quorlin_emu::Firmware>(std::move(firmware)));
    if (emulated::pumpUntil([&] { return added.count() == 1; })) {
        const int d = added.at(0).at(0).value<SPDevice>()->descriptor();
        security_info security{};
        // A device without PINs, such as one just installed from the loader, keeps adminAttempts
        // at -1 and skips the PIN check.
        if (get_security_info(d, &security) == 0 && security.initialized) {
            // Read before check_puk() on the next line, because a right PIN resets the count: the
            // 9 left by a wrong PIN would otherwise read as 10.
            effect.adminAttempts = security.admin_attempts;
            effect.adminPin = check_puk(d, code(AdminPin).data()) == 0;
        }
    }
    emulated::stop();
    return effect;
}

}  // namespace

// Runs the program on a copy of one of two master states and then reads version, mode and PIN
// count back from that copy. initTestCase() writes the masters and the image files; there is no
// init(), so each test has to fetch its own copy with freshState() before it starts the program.
class tst_QuorlinFirmware : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void commands_data();
    void commands();
    void jsonFromTheLoader();
    void askedOnTheTerminal_data();
    void askedOnTheTerminal();

private:
    // A copy of the master state of this kind: "initialized" (firmware 147, PINs set) or
    // "loader" (no firmware installed).
    QString freshState(const QString& kind);
    // The last argument makes work the program's directory, which is why the commands can name the
    // images without a path.
    QuorlinRun quorlin(const QString& state, const QStringList& arguments, const QList<QByteArray>& pins)
    {
        return runQuorlin(QStringList{QStringLiteral(QUORLIN), QStringLiteral("--emulate=") + state,
                                      QStringLiteral("--pin-fd"), QStringLiteral("3")}
                              + arguments,
                          pins, work.path());
    }

    QTemporaryDir masters;
    QTemporaryDir work;
    QString checksum;  // of image 148
};

// Prepares what the tests only read: the two master states, three image files and the checksum of
// the good image.
void tst_QuorlinFirmware::initTestCase()
{
    QVERIFY(masters.isValid());
    QVERIFY(work.isValid());
    const Quorlin q = plugInitialized();
    QVERIFY(q.device);
    std::string error;
    QVERIFY2(q.firmware()->save(masters.filePath(QStringLiteral("initialized")).toStdString(), &error), error.c_str());
    emulated::stop();
    quorlin_emu::Config loader = emulated::config(DEVICE_MODE_LOADER, 0x70);
    // Version 0 stands for no firmware installed; the program reports it as "none (loader mode)"
    // and as previousVersion 0. This state is saved straight from a temporary object, without
    // being plugged in.
    loader.firmware_version = 0;
    QVERIFY2(quorlin_emu::Firmware(loader).save(masters.filePath(QStringLiteral("loader")).toStdString(), &error),
             error.c_str());

    // One good image and two that must be refused: truncated.bin is a single byte shorter than the
    // 786432 of the others, and version-0.bin has the right size but a zero version field.
    const QList<QPair<QString, QByteArray>> images{
        {"quorlin-148.bin", image(148)}, {"truncated.bin", image(148, 786431)}, {"version-0.bin", image(0)}};
    for (const auto& file : images) {
        QFile out(work.filePath(file.first));
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(file.second), qint64(file.second.size()));
    }
    // Computed here independently of the program, as 64 lowercase hexadecimal digits, and compared
    // with what the program prints.
    checksum = QString::fromLatin1(QCryptographicHash::hash(image(148), QCryptographicHash::Sha256).toHex());
}

// Replaces the working copy, since QFile::copy() does not overwrite. The path is the same for each
// call, so a new copy ends the use of the previous one. An empty string means the copy failed, and
// the callers check for it.
QString tst_QuorlinFirmware::freshState(const QString& kind)
{
    const QString state = work.filePath(QStringLiteral("device.state"));
    QFile::remove(state);
    if (!QFile::copy(masters.filePath(kind), state))
        return QString();
    return state;
}

// The version and adminAttempts columns give the state expected after the run, also for refusals.
// A %1 left in an expected text is replaced by the checksum in commands().
void tst_QuorlinFirmware::commands_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<QByteArray>>("pins");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("said");  // on standard output when 0, else on standard error
    QTest::addColumn<uint>("version");
    QTest::addColumn<int>("adminAttempts");

    const QStringList update{"firmware", "update", "quorlin-148.bin", "--yes"};
    const QList<QByteArray> wrong{WrongPin};
    // Its %1 is filled with the reason in the rows themselves, so no marker is left by the time
    // commands() looks for one.
    const QString badImage = "quorlin: Quorlin firmware error: %1. Please select another firmware file.";
    QTest::newRow("update with the administrator PIN")
        << "initialized" << update << QList<QByteArray>{AdminPin} << 0
        << QStringList{"SHA-256:         %1", "current version: 147", "new version:     148",
                       ": Quorlin firmware was successfully updated; firmware version 148"}
        << 148u << 10;
    // The wrong PIN is waiting, yet the run has to succeed: a device in loader mode has no PIN to
    // check. That is also why the expected count is -1 instead of 10.
    QTest::newRow("install from the loader, no PIN to ask")
        << "loader" << update << wrong << 0
        << QStringList{"current version: none (loader mode)", "firmware version 148"} << 148u << -1;
    // The only row in which the PIN is tried and rejected: the count drops from 10 to 9 and
    // version 147 stays installed.
    QTest::newRow("wrong administrator PIN")
        << "initialized" << update << wrong << 1 << QStringList{"quorlin: wrong PIN, 9 attempt(s) left"} << 147u << 9;
    QTest::newRow("no terminal and no --yes")
        << "initialized" << QStringList{"firmware", "update", "quorlin-148.bin"} << wrong << 1
        << QStringList{"quorlin: not done: no terminal to ask on; give --yes to do it without a question"} << 147u
        << 10;
    // The image is refused before any PIN is tried, so the count stays at 10 although a wrong PIN
    // is waiting. The same holds for the two rows after it.
    QTest::newRow("truncated image") << "initialized" << QStringList{"firmware", "update", "truncated.bin", "--yes"}
                                     << wrong << 1 << QStringList{badImage.arg("invalid firmware size")} << 147u << 10;
    QTest::newRow("image of version 0") << "initialized" << QStringList{"firmware", "update", "version-0.bin", "--yes"}
                                        << wrong << 1
                                        << QStringList{badImage.arg("the image carries no firmware version")} << 147u
                                        << 10;
    QTest::newRow("no such image")
        << "initialized" << QStringList{"firmware", "update", "missing.bin", "--yes"} << wrong << 1
        << QStringList{"quorlin: File \"missing.bin\" dosen't exist. Please select another firmware file."} << 147u
        << 10;
    // Reads the image file only. The device keeps version 147, and the waiting wrong PIN costs
    // nothing.
    QTest::newRow("the image's facts") << "initialized" << QStringList{"firmware", "info", "quorlin-148.bin"} << wrong
                                       << 0 << QStringList{"version: 148", "SHA-256: %1", "bytes:   786432"} << 147u
                                       << 10;
}

void tst_QuorlinFirmware::commands()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, arguments);
    QFETCH(QList<QByteArray>, pins);
    QFETCH(int, status);
    QFETCH(QStringList, said);
    QFETCH(uint, version);
    QFETCH(int, adminAttempts);

    const QString state = freshState(kind);
    QVERIFY(!state.isEmpty());
    const QuorlinRun run = quorlin(state, arguments, pins);
    QVERIFY2(run.status == status, run.err.constData());
    const QString shown = QString::fromUtf8(status == 0 ? run.out : run.err);
    // The texts are looked for one by one, in no particular order. arg() is called only where a %1
    // is present, as Qt warns when there is no marker to replace.
    for (const QString& text : said)
        QVERIFY2(shown.contains(text.contains(QLatin1String("%1")) ? text.arg(checksum) : text), qPrintable(shown));

    const Effect effect = readBack(state);
    // Holds for the loader rows too: after an install the device has to be left in firmware mode.
    QCOMPARE(effect.mode, uint32_t(DEVICE_MODE_FIRMWARE));
    QCOMPARE(uint(effect.version), version);
    QCOMPARE(effect.adminAttempts, adminAttempts);
    // A refused or finished update must leave the administrator PIN itself unchanged. Where there
    // is no PIN, the count is -1 and the check is skipped.
    if (adminAttempts >= 0)
        QVERIFY(effect.adminPin);
}

void tst_QuorlinFirmware::jsonFromTheLoader()
{
    const QString state = freshState(QStringLiteral("loader"));
    QVERIFY(!state.isEmpty());
    // The PIN list is empty: an install from loader mode has to get by without one.
    const QuorlinRun run = quorlin(state, {"firmware", "update", "quorlin-148.bin", "--yes", "--json"}, {});
    QVERIFY2(run.status == 0, run.err.constData());
    QJsonParseError error{};
    const QJsonObject record = QJsonDocument::fromJson(run.out, &error).object();
    // The output as a whole has to parse as one JSON document, so a progress line printed in
    // between would fail here.
    QVERIFY2(error.error == QJsonParseError::NoError, run.out.constData());
    QCOMPARE(record.value("sha256").toString(), checksum);
    QCOMPARE(record.value("image").toString(), QStringLiteral("quorlin-148.bin"));
    QCOMPARE(record.value("imageVersion").toInt(), 148);
    QCOMPARE(record.value("previousVersion").toInt(), 0);
    QCOMPARE(record.value("fromLoader").toBool(), true);
    QCOMPARE(record.value("version").toInt(), 148);
    QVERIFY(!record.value("id").toString().isEmpty());
    QCOMPARE(readBack(state).version, 148u);
}

// Rows for the answers to the question. The status column has a second use: askedOnTheTerminal()
// takes it to decide which PIN to put in the file.
void tst_QuorlinFirmware::askedOnTheTerminal_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<uint>("version");
    QTest::addColumn<int>("adminAttempts");

    // No is the default: Return alone; the wrong PIN waiting on the descriptor is not tried.
    QTest::newRow("Return") << QByteArray("\n") << 1 << QByteArray("quorlin: not done: the answer was no") << 147u
                            << 10;
    QTest::newRow("n") << QByteArray("n\n") << 1 << QByteArray("quorlin: not done: the answer was no") << 147u << 10;
    // The progress is drawn on the terminal, step by step.
    QTest::newRow("y") << QByteArray("y\n") << 0 << QByteArray("Quorlin firmware loading.") << 148u << 10;
}

// Runs an update without --yes on a pseudo-terminal, waits for the question, sends the reply and
// compares the device afterwards. A refused update has to leave version 147 and all 10 attempts.
void tst_QuorlinFirmware::askedOnTheTerminal()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    QFETCH(QByteArray, said);
    QFETCH(uint, version);
    QFETCH(int, adminAttempts);

    const QString state = freshState(QStringLiteral("initialized"));
    QVERIFY(!state.isEmpty());
    const QString pinFile = work.filePath(QStringLiteral("pin"));
    {
        // The block closes the file, and so flushes it, before the program is started. AdminPin is
        // written only for the row that goes through; the refusals get the wrong one, which would
        // show in the count if it were tried.
        QFile file(pinFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write((status == 0 ? AdminPin : WrongPin) + '\n');
    }
    QuorlinTerminal terminal(
        QStringLiteral("exec '%1' --emulate='%2' --pin-fd 3 firmware update quorlin-148.bin 3<'%3'")
            .arg(QStringLiteral(QUORLIN), state, pinFile),
        work.path());
    QProcess& process = terminal.process;
    QByteArray& screen = terminal.screen;
    QVERIFY(process.waitForStarted());
    // Waiting for the prompt means that what the screen holds at this point came before the reply;
    // the checks that follow rely on it.
    terminal.waitFor("[y/N]");
    // The checksum and both versions come before the question.
    QVERIFY2(screen.contains(checksum.toLatin1()), screen.constData());
    QVERIFY2(screen.contains("current version: 147"), screen.constData());
    QVERIFY2(screen.contains("will be replaced by version 148; the device restarts twice. Continue? [y/N]"),
             screen.constData());
    process.write(reply);
    // After 60 seconds without an end the process is killed, so a program still waiting for input
    // cannot hold up the test run.
    if (!process.waitForFinished(60000))
        process.kill();
    // Adds the output that followed the reply, where the progress or the refusal is found.
    screen += process.readAll();
    QCOMPARE(process.exitCode(), status);
    QVERIFY2(screen.contains(said), screen.constData());

    const Effect effect = readBack(state);
    QCOMPARE(uint(effect.version), version);
    QCOMPARE(effect.adminAttempts, adminAttempts);
}

// The program under test is a separate process, but readBack() waits for device signals in this
// one, so the tests run with a QCoreApplication.
QTEST_GUILESS_MAIN(tst_QuorlinFirmware)
#include "tst_QuorlinFirmware.moc"

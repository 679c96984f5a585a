// A device that misbehaves on purpose, under quorlin-emulator's mocked nodes with two
// devices: each fault of the table is armed on device 1 through the control FIFO, then
// the window's engine (in this process) and the quorlin program (a child process) each
// encrypt a file on it. Both must end with a clear error, leave the destination that was
// there byte-identical with no temporary file beside it, and go on working for device 2.
//
//   umockdev_misbehaving_device --make-state FILE N   writes an initialized device with
//                                                     the unique id 0N0N...0N
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <cstring>

#include "crypto/CryptographicTransformationData.h"
#include "device/ByteHelpers.h"
#include "device/DeviceList.h"
#include "keystores/database/CorporateKeyDatabaseFile.h"
#include "keystores/database/ExternalCorporateKeyGroup.h"
#include "support/EmulatedQuorlin.h"
#include "support/QuorlinRun.h"

namespace {

const QByteArray Kept("a destination that was here before");
const QByteArray UserPin(test_pins::User);
// That is 2097152 bytes, so a finished random-key container of it has 2097164: the tests expect 12
// bytes more than the source.
constexpr int FileSize = 64 * 32768;  // 64 parts: a vanishing device leaves mid-stream

// Two uppercase hex digits written twelve times: 1 gives 24 characters, 0101...01. This must match
// the id that makeState() fills in, which holds for numbers up to 255; for 256 the cast there
// keeps 0 while %02X prints 100.
QString uniqueIdOf(int number)
{
    QString id;
    for (int i = 0; i < 12; ++i)
        id += QString::asprintf("%02X", number);
    return id;
}

// Plugs an initialized device into an emulated bus of its own and saves its firmware state to the
// file. The result serves as the exit status of the process.
int makeState(const char* file, int number)
{
    emulated::Setup setup;
    setup.initialized = true;
    setup.config.unique_id.fill(static_cast<uint8_t>(number));
    emulated::Bus bus;
    const auto firmware = bus.plug(setup);
    std::string error;
    if (!firmware || !firmware->save(file, &error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", file, error.c_str());
        return 1;
    }
    return 0;
}

bool control(const QByteArray& line)
{
    // Opening a FIFO for writing waits until a reader has it open, so this blocks while the
    // emulator is not listening.
    const int fifo = ::open(QUORLIN_EMULATOR_CONTROL, O_WRONLY | O_CLOEXEC);
    if (fifo < 0)
        return false;
    const QByteArray data = line + '\n';
    // The command and its newline go out in one write, and a short write counts as failure. True
    // means that the line was handed over, not that the emulator accepted the command.
    const bool written = ::write(fifo, data.constData(), size_t(data.size())) == data.size();
    ::close(fifo);
    // The emulator reads the FIFO on a thread of its own; give it a moment.
    QTest::qWait(100);
    return written;
}

// initialize() gets the address of this table, and the library stays started from one row to the
// next, so the table must outlive a single test function.
const lib_events callbacks = {deviceConnected, deviceDisconnected};

}  // namespace

// Qt Test runs the slots in the order they are declared, and the order matters: the windowEngine
// rows leave the library started in this process, the first quorlinProgram row shuts it down, and
// corporateApplyToEveryDevice requires it to be down already.
class tst_MisbehavingDevice : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void windowEngine_data() { faults(); }
    void windowEngine();
    void quorlinProgram_data() { faults(); }
    void quorlinProgram();
    void corporateApplyToEveryDevice();

private:
    void faults();
    // Both devices present in this process's device list (true when they are).
    bool bothListed();
    SPDevice listed(int number) const;
    void checkNothingLost(const QString& why);

    QTemporaryDir work;
    QString source;
    QString destination;
    // Set between initialize() in windowEngine() and deinitialize() in quorlinProgram(). It stays
    // false when only the program's tests are selected, so they then skip the shutdown.
    bool libraryStarted = false;
};

// Each fault is the text sent after "fault 1 ", and each error must occur both in the engine's
// lastError() and in what quorlin prints. A fault that begins with "vanish" also makes the tests
// plug the device in again.
void tst_MisbehavingDevice::faults()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QByteArray>("error");  // a part of the text that says what went wrong
    QTest::newRow("wrong type byte") << QByteArray("wrong-type 0xD5") << QByteArray("Failed to start encrypting file");
    QTest::newRow("refusal") << QByteArray("refuse 0xD9 2") << QByteArray("by random key: error.");
    QTest::newRow("short answer") << QByteArray("short 0xDA 100") << QByteArray("scsi driver error");
    QTest::newRow("stays processing") << QByteArray("processing-forever on") << QByteArray("timeout");
    QTest::newRow("vanishes mid-stream") << QByteArray("vanish-after 90")
                                         << QByteArray("by random key: the device was removed.");
}

void tst_MisbehavingDevice::initTestCase()
{
    QVERIFY(work.isValid());
    source = work.filePath(QStringLiteral("data"));
    destination = work.filePath(QStringLiteral("data.crypt"));
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray bytes(FileSize, '\0');
    // i * 31 repeats every 256 bytes, so i >> 9 adds one per 512 bytes to make neighbouring blocks
    // differ: byte 0 is 0, byte 512 is 1. The pattern starts over after 131072 bytes, which is
    // four parts.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 31 + (i >> 9));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// Runs after each row, failed ones included, so an armed fault does not reach the next row. The
// second container has to go because checkNothingLost() accepts exactly two files in the
// directory.
void tst_MisbehavingDevice::cleanup()
{
    QVERIFY(control("clear-faults 1"));
    QDir(work.path()).remove(QStringLiteral("data2.crypt"));
}

// Gives a null pointer when no valid device has that id; bothListed() relies on this to keep
// polling.
SPDevice tst_MisbehavingDevice::listed(int number) const
{
    for (const SPDevice& device : SingleDeviceListPointer::get()->devices())
        if (device->valid() && device->uniqueId() == uniqueIdOf(number))
            return device;
    return SPDevice();
}

bool tst_MisbehavingDevice::bothListed()
{
    QElapsedTimer clock;
    clock.start();
    // Polls for up to 15 seconds, since a device that was just plugged in again takes time to
    // appear. Each turn updates the list and lets pending events run before looking.
    while (clock.elapsed() < 15000) {
        SingleDeviceListPointer::get()->update(nullptr);
        QCoreApplication::processEvents();
        if (listed(1) && listed(2))
            return true;
        QTest::qWait(50);
    }
    return false;
}

// A failed check returns from this helper alone: the row is marked as failed, but the calling test
// runs on.
void tst_MisbehavingDevice::checkNothingLost(const QString& why)
{
    QFile kept(destination);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QVERIFY2(kept.readAll() == Kept, qPrintable(why));
    // Hidden files are included so that a temporary file whose name starts with a dot is found
    // too. QDir sorts by name by default, which is what makes the comparison with a fixed list
    // work.
    const QStringList left = QDir(work.path()).entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(left == (QStringList{QStringLiteral("data"), QStringLiteral("data.crypt")}),
             qPrintable(left.join(QLatin1Char(' '))));
}

void tst_MisbehavingDevice::windowEngine()
{
    QFETCH(QByteArray, fault);
    QFETCH(QByteArray, error);
    if (!libraryStarted) {
        QCOMPARE(initialize(&callbacks), 0);
        libraryStarted = true;
    }
    QVERIFY(bothListed());
    {
        // The inner block closes the file, so its bytes are on disk before the engine looks at the
        // destination.
        QFile file(destination);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Kept);
    }
    const std::vector<uint8_t> pin = [] {
        std::vector<uint8_t> c(CODE_LENGTH);
        formCode(&UserPin, c.data(), CODE_LENGTH);
        return c;
    }();

    // Armed only once both devices are listed, so the fault meets the encryption and not the
    // search for devices.
    QVERIFY(control("fault 1 " + fault));
    CryptographicTransformationData engine;
    const SPDevice faulty = listed(1);
    QVERIFY(!engine.encryprt(faulty.data(), pin.data(), source, destination, RandomKeyType, 0));
    QVERIFY(engine.isError());
    QVERIFY2(engine.lastError().contains(QLatin1String(error)), qPrintable(engine.lastError()));
    qInfo("window: %s", qPrintable(engine.lastError()));
    // Has to come before the second encryption, whose data2.crypt would count as a leftover.
    checkNothingLost(engine.lastError());

    // The other device is not disturbed.
    CryptographicTransformationData other;
    const QString second = work.filePath(QStringLiteral("data2.crypt"));
    QVERIFY2(other.encryprt(listed(2).data(), pin.data(), source, second, RandomKeyType, 0),
             qPrintable(other.lastError()));
    QCOMPARE(QFileInfo(second).size(), qint64(FileSize + 12));

    // The device has left the bus in this row. The fault is cleared before plugging so that it
    // comes back without it, and the next row's bothListed() needs it there.
    if (fault.startsWith("vanish")) {
        QVERIFY(control("clear-faults 1"));
        QVERIFY(control("plug 1"));
    }
}

void tst_MisbehavingDevice::quorlinProgram()
{
    QFETCH(QByteArray, fault);
    QFETCH(QByteArray, error);
    // True only in the first row after windowEngine(). Waiting for both devices first lets the one
    // plugged in again after the vanishing row settle before the library is shut down.
    if (libraryStarted) {
        // The child opens the devices itself; this process lets them go.
        QVERIFY(bothListed());
        deinitialize();
        libraryStarted = false;
    }
    {
        QFile file(destination);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Kept);
    }
    const QString quorlin = QStringLiteral(QUORLIN);
    QVERIFY(control("fault 1 " + fault));
    // --force: the destination may be replaced, but only by a complete result.
    QuorlinRun run = runQuorlin({quorlin, QStringLiteral("--pin-fd"), QStringLiteral("3"), QStringLiteral("encrypt"),
                                 QStringLiteral("--force"), QStringLiteral("-d"), uniqueIdOf(1), QStringLiteral("-o"),
                                 destination, source},
                                {UserPin}, work.path());
    QCOMPARE(run.status, 1);
    // A failure is reported in exactly one line on standard error.
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.err.startsWith("quorlin: ") && run.err.contains(error), run.err.constData());
    qInfo("%s", run.err.trimmed().constData());
    checkNothingLost(QString::fromLocal8Bit(run.err));

    const QString second = work.filePath(QStringLiteral("data2.crypt"));
    run = runQuorlin({quorlin, QStringLiteral("--pin-fd"), QStringLiteral("3"), QStringLiteral("encrypt"),
                      QStringLiteral("--force"), QStringLiteral("-d"), uniqueIdOf(2), QStringLiteral("-o"), second,
                      source},
                     {UserPin}, work.path());
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(QFileInfo(second).size(), qint64(FileSize + 12));

    if (fault.startsWith("vanish")) {
        QVERIFY(control("clear-faults 1"));
        QVERIFY(control("plug 1"));
        // Back on the bus for whatever comes next.
        QElapsedTimer clock;
        clock.start();
        QJsonArray devices;
        // This process no longer has the library open, so quorlin itself is asked what is on the
        // bus. Output that is not JSON gives an empty array and simply leads to another try, for
        // up to 10 seconds.
        do {
            QTest::qWait(200);
            run = runQuorlin({quorlin, QStringLiteral("list"), QStringLiteral("--json")}, {}, work.path());
            devices = QJsonDocument::fromJson(run.out).array();
        } while (devices.size() < 2 && clock.elapsed() < 10000);
        QCOMPARE(devices.size(), 2);
    }
}

// One line per device; a device that refuses fails alone, the other gets the group.
void tst_MisbehavingDevice::corporateApplyToEveryDevice()
{
    QVERIFY(!libraryStarted);
    const QString database = work.filePath(QStringLiteral("keys.qrlc"));
    QList<NS_CorporateKeyManager::ExternalCorporateKeyGroup*> groups{
        new NS_CorporateKeyManager::ExternalCorporateKeyGroup(QStringLiteral("Sales"), 2)};
    QString text;
    const bool saved = NS_CorporateKeyManager::CorporateKeyDatabaseFile::save(database, groups, &text);
    // The groups belong to this function and are freed before the check, because a failing
    // QVERIFY2 returns at once.
    qDeleteAll(groups);
    QVERIFY2(saved, qPrintable(text));

    const QByteArray adminPin(test_pins::Admin);
    // No clear-faults is sent between the two runs below, so the second one succeeds only if the
    // first has used up this refusal.
    QVERIFY(control("fault 1 refuse 0xD1 2"));
    const QString quorlin = QStringLiteral(QUORLIN);
    QuorlinRun run =
        runQuorlin({quorlin, QStringLiteral("--pin-fd"), QStringLiteral("3"), QStringLiteral("corporate"),
                    QStringLiteral("apply"), database, QStringLiteral("Sales"), QStringLiteral("--all-devices")},
                   {adminPin, adminPin}, work.path());
    // One device that fails is enough for status 1, even though the other one got the group.
    QCOMPARE(run.status, 1);
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).startsWith(uniqueIdOf(1).toLatin1())
                 && lines.at(0).endsWith(": failed: Failed to add corporate key group: error"),
             run.out.constData());
    QVERIFY2(lines.at(1).startsWith(uniqueIdOf(2).toLatin1()) && lines.at(1).endsWith(": added Sales"),
             run.out.constData());
    QVERIFY2(run.err.trimmed() == "quorlin: the groups were not applied to every device", run.err.constData());

    // Once the device behaves, the same command adds it there and finds it on the other.
    run = runQuorlin({quorlin, QStringLiteral("--pin-fd"), QStringLiteral("3"), QStringLiteral("corporate"),
                      QStringLiteral("apply"), database, QStringLiteral("1"), QStringLiteral("--all-devices")},
                     {adminPin, adminPin}, work.path());
    QVERIFY2(run.status == 0, run.err.constData());
    // This run names the group as 1 instead of Sales. Device 1 gets it now, while device 2 still
    // has it from the first run; the middle check also fixes the order, with the line of device 2
    // directly after that of device 1.
    QVERIFY2(run.out.contains(uniqueIdOf(1).toLatin1())
                 && run.out.contains(": added Sales\n" + uniqueIdOf(2).toLatin1())
                 && run.out.endsWith(": already there Sales\n"),
             run.out.constData());
}

int main(int argc, char** argv)
{
    // Handled before any test is set up, so making a state file needs no running emulator. Other
    // arguments go on to Qt Test, which can pick single test functions by name.
    if (argc == 4 && std::strcmp(argv[1], "--make-state") == 0)
        return makeState(argv[2], std::atoi(argv[3]));
    QCoreApplication application(argc, argv);
    tst_MisbehavingDevice test;
    return QTest::qExec(&test, argc, argv);
}

#include "support/TestPins.h"
#include "umockdev_misbehaving_device.moc"

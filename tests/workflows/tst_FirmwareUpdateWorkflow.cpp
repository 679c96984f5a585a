// Firmware update without widgets: the image file's checks, the whole sequence on a
// device that nobody else polls (the workflow brings the restarted device back itself),
// and the ways it ends early: what the device was sent, the text, the mode it is left in.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include "support/EmulatorStates.h"
#include "support/ScriptedPinPrompt.h"
#include "workflows/FirmwareUpdateWorkflow.h"

using namespace initialized;

namespace {

// The tests expect an image of this size to go out as twelve parts of 65536 bytes, which is where
// the counts of 12 further down come from.
constexpr int ImageSize = FirmwareUpdateWorkflow::ImageSize;

// Builds a test image whose content shows its position. 65536 is a multiple of 256, so i * 7 alone
// would repeat the same bytes in every part; adding i / 65536 shifts each part by its number. Byte
// 0 of part 0 is 0 and byte 0 of part 1 is 1, so swapped or repeated parts do not compare equal to
// the image.
QByteArray image(quint32 version, int size = ImageSize)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 65536) & 0xFF);
    // The version lies little-endian in bytes 388 to 391: 148 is stored as 0x94 followed by three
    // zeros. The second condition keeps an image shorter than 392 bytes within its bounds.
    for (int i = 0; i < 4 && 388 + i < size; ++i)
        bytes[388 + i] = char((version >> (8 * i)) & 0xFF);
    return bytes;
}

// Joins the data of the 0xC5 commands in the order they are listed, so one comparison with the
// image checks both content and order. A part the device refused is included, because the command
// was still sent.
QByteArray sentImage()
{
    QByteArray sent;
    for (const auto& part : commands(0xC5))
        sent.append(reinterpret_cast<const char*>(part.data_out.data()), int(part.data_out.size()));
    return sent;
}

// Where the sequence goes wrong.
enum class Trouble {
    DeviceRemoved,
    UnusableImage,
    EraseRefused,
    PartRefusedMidway,
    // The device vanishes between two parts, so the next load command meets a driver error instead
    // of a refusal.
    GoneWhileLoading,
    ValidationRefused,
    NeverBack,
    // The restart succeeds but brings up a version other than the one in the image.
    OtherVersionAfterReload,
};

}  // namespace

// Lets QVariant carry the enum, which addColumn and QFETCH need. The macro specializes a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Trouble)

class tst_FirmwareUpdateWorkflow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void readsAndChecksTheImage_data();
    void readsAndChecksTheImage();
    void updatesWithoutAnyonePolling_data();
    void updatesWithoutAnyonePolling();
    void endsEarly_data();
    void endsEarly();
    void authorizes_data();
    void authorizes();

private:
    // Returns a null pointer if the device does not become ready, so callers verify the result
    // before they use it.
    SPDevice plug(uint32_t mode, uint32_t version);

    // One folder serves the whole run, not one test. The rows that create something in it use
    // different names, so they do not meet each other's files.
    QTemporaryDir directory;
    // Set by plug(); endsEarly() uses it to reach the emulated firmware behind the device.
    int handle = 0;
    // The prompt found at the start of a test. cleanup() puts it back, so a scripted one does not
    // stay installed for the next test.
    PinPrompt* before = nullptr;
};

void tst_FirmwareUpdateWorkflow::init()
{
    before = PinPrompt::installed();
    QVERIFY(directory.isValid());
    QVERIFY(emulated::start());
    // A device that does not come back must not hold a test for two minutes.
    emulated::list()->setReloadTimeout(10000);
}

void tst_FirmwareUpdateWorkflow::cleanup()
{
    PinPrompt::install(before);
    emulated::stop();
}

// Plugs in a device with id 0x60 and waits until the device list shows it complete: one node in
// loader mode, four in firmware mode. The expected number follows from the mode, so a new mode
// needs its own count here.
SPDevice tst_FirmwareUpdateWorkflow::plug(uint32_t mode, uint32_t version)
{
    quorlin_emu::Config config = emulated::config(mode, 0x60);
    config.firmware_version = version;
    config.processing_polls = 2;
    handle = emulated::plug(config);
    const int nodes = mode == DEVICE_MODE_LOADER ? 1 : 4;
    if (!emulated::pumpUntil([nodes] {
            const SPDevice found = emulated::deviceWithId(0x60);
            return found && found->valid() && found->count() == nodes;
        }))
        return SPDevice();
    // Cleared only once the device is ready, so the command counts and the empty-trace check in
    // the tests cover what the workflow sends and not the attaching.
    emulated::bus().clear_trace();
    return emulated::deviceWithId(0x60);
}

// A kind that starts with a slash is an existing path used as it is; any other is a name in the
// temporary folder, for which the test creates the matching entry. In the error, %1 stands for the
// path. The version is what the result holds after the call, 0 on failure.
void tst_FirmwareUpdateWorkflow::readsAndChecksTheImage_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::addColumn<uint>("version");

    QTest::newRow("version 148") << "good" << QString() << 148u;
    QTest::newRow("missing") << "missing"
                             << "File \"%1\" dosen't exist. Please select another firmware file." << 0u;
    QTest::newRow("directory") << "directory"
                               << "Couldn't open file \"%1\" for reading." << 0u;
    // Opening a FIFO would wait for a writer that never comes.
    QTest::newRow("fifo") << "fifo"
                          << "Couldn't open file \"%1\" for reading." << 0u;
    QTest::newRow("a device") << "/dev/zero"
                              << "Couldn't open file \"%1\" for reading." << 0u;
    // A file that says it is empty and yet has bytes to read.
    QTest::newRow("size unlike content") << "/proc/self/status"
                                         << "Couldn't read data from file \"%1\"." << 0u;
    QTest::newRow("truncated") << "short"
                               << "Quorlin firmware error: invalid firmware size. Please select another firmware file."
                               << 0u;
    QTest::newRow("one byte long")
        << "long"
        << "Quorlin firmware error: invalid firmware size. Please select another firmware file." << 0u;
    // Only one byte past an image's size is read of it.
    QTest::newRow("4 GiB") << "huge"
                           << "Quorlin firmware error: invalid firmware size. Please select another firmware file."
                           << 0u;
    // The size is right here, so only the zero in bytes 388 to 391 can cause the refusal.
    QTest::newRow("version 0")
        << "zero"
        << "Quorlin firmware error: the image carries no firmware version. Please select another firmware file." << 0u;
}

void tst_FirmwareUpdateWorkflow::readsAndChecksTheImage()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QFETCH(uint, version);

    QString path = kind.startsWith(QLatin1Char('/')) ? kind : directory.filePath(kind);
    // Stays empty for the kinds that are not ordinary image files. "missing" and the absolute
    // paths match none of the branches below, so nothing is created for them.
    QByteArray bytes;
    if (kind == QLatin1String("good"))
        bytes = image(148);
    else if (kind == QLatin1String("short"))
        bytes = image(148, ImageSize - 1);
    else if (kind == QLatin1String("long"))
        bytes = image(148, ImageSize + 1);
    else if (kind == QLatin1String("zero"))
        bytes = image(0);
    if (!bytes.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("huge")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The shift is done in 64 bits because 4 << 30 does not fit an int. The resulting size,
        // 4294967296, would become 0 if it were cut to 32 bits.
        QVERIFY(file.resize(qint64(4) << 30));
    }

    // Reading needs no device.
    FirmwareUpdateWorkflow reader{SPDevice()};
    FirmwareImage read;
    // A value no row expects, so the failing rows prove that readImage() resets the version to 0
    // and does not just leave it alone.
    read.version = 7;
    QCOMPARE(reader.readImage(path, &read), error.isEmpty());
    // Some messages name no file, and QString::arg() warns when there is no placeholder to fill.
    QCOMPARE(reader.lastError(), error.contains(QLatin1String("%1")) ? error.arg(path) : error);
    QCOMPARE(uint(read.version), version);
    if (error.isEmpty()) {
        QCOMPARE(read.path, path);
        QVERIFY(read.bytes == bytes);
    } else {
        QVERIFY(read.bytes.isEmpty());
    }
}

// Both starting points must end in the same state: firmware mode with version 148.
void tst_FirmwareUpdateWorkflow::updatesWithoutAnyonePolling_data()
{
    QTest::addColumn<uint>("mode");
    QTest::addColumn<uint>("deviceVersion");

    QTest::newRow("firmware 147") << uint(DEVICE_MODE_FIRMWARE) << 147u;
    QTest::newRow("loader without firmware") << uint(DEVICE_MODE_LOADER) << 0u;
}

void tst_FirmwareUpdateWorkflow::updatesWithoutAnyonePolling()
{
    QFETCH(uint, mode);
    QFETCH(uint, deviceVersion);
    const SPDevice device = plug(mode, deviceVersion);
    QVERIFY(device);

    // Progress and status in the order they come; nobody polls the device list here.
    QStringList steps;
    const QByteArray bytes = image(148);
    FirmwareUpdateWorkflow workflow(device);
    const bool done = workflow.run(
        bytes, [&steps](int value) { steps << QString::number(value); },
        [&steps](const QString& text) { steps << text; });
    QVERIFY2(done, qPrintable(workflow.lastError()));
    QCOMPARE(workflow.lastError(), QString());

    QStringList expected{"0",  "Quorlin reloading in loader mode.", "10", "Current Quorlin firmware erasing.",
                         "20", "Quorlin firmware loading."};
    // Integer division gives the steps: part 1 reports 20 + 70 / 12 = 25, part 2 reports 20 + 140
    // / 12 = 31 and part 12 reports 20 + 840 / 12 = 90.
    for (int part = 1; part <= 12; ++part)
        expected << QString::number(20 + part * 70 / 12);
    // This 90 is the second in a row: the last part has already reported it, and the validation
    // step begins with the same value.
    expected << "90"
             << "Quorlin firmware validation."
             << "95"
             << "Quorlin reloading in firmware mode."
             << "100";
    QCOMPARE(steps, expected);

    // 0xC8 is the switch to the loader. A device already in its loader is not sent it, although
    // the progress and the status text are the same in both rows.
    QCOMPARE(commands(0xC8).size(), size_t(mode == DEVICE_MODE_LOADER ? 0 : 1));
    QCOMPARE(commands(0xC4).size(), size_t(1));
    QCOMPARE(commands(0xC5).size(), size_t(12));
    QVERIFY(sentImage() == bytes);
    QCOMPARE(commands(0xC6).size(), size_t(1));
    QCOMPARE(commands(0xC7).size(), size_t(1));
    // The same device object must still be listed after the restarts, with its four nodes back, so
    // callers can go on using the pointer they hold.
    QVERIFY(emulated::list()->contains(device));
    QCOMPARE(device->count(), 4);
    QCOMPARE(uint(device->deviceInfo()->mode), uint(DEVICE_MODE_FIRMWARE));
    QCOMPARE(uint(device->deviceInfo()->firmware_version), 148u);
    QCOMPARE(FirmwareUpdateWorkflow::successText(), QStringLiteral("Quorlin firmware was successfully updated"));
}

// partsSent counts the load commands that went out, including the one that failed: a refusal of
// the sixth part gives 6, not 5.
void tst_FirmwareUpdateWorkflow::endsEarly_data()
{
    QTest::addColumn<Trouble>("trouble");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("partsSent");
    QTest::addColumn<uint>("modeAfter");  // 0: the device is gone

    QTest::newRow("device removed") << Trouble::DeviceRemoved << "Quorlin was removed." << 0 << 0u;
    QTest::newRow("unusable image") << Trouble::UnusableImage
                                    << "Quorlin firmware error: invalid firmware size. Please select another "
                                       "firmware file."
                                    << 0 << uint(DEVICE_MODE_FIRMWARE);
    QTest::newRow("erase refused") << Trouble::EraseRefused
                                   << "Failed to erase current Quorlin firmware: illegal parameters." << 0
                                   << uint(DEVICE_MODE_LOADER);
    QTest::newRow("sixth part refused") << Trouble::PartRefusedMidway
                                        << "Failed to load Quorlin firmware: illegal parameters." << 6
                                        << uint(DEVICE_MODE_LOADER);
    QTest::newRow("gone while loading") << Trouble::GoneWhileLoading
                                        << "Failed to load Quorlin firmware: scsi driver error." << 3 << 0u;
    QTest::newRow("validation refused") << Trouble::ValidationRefused
                                        << "Failed to validate Quorlin firmware: illegal parameters." << 12
                                        << uint(DEVICE_MODE_LOADER);
    QTest::newRow("never back from the loader")
        << Trouble::NeverBack << "faild to reload device: firmware or internal error occured or device was removed" << 0
        << 0u;
    QTest::newRow("another version after the restart")
        << Trouble::OtherVersionAfterReload << "Failed to update Quorlin firmware: unknown error" << 12
        << uint(DEVICE_MODE_FIRMWARE);
}

// Each trouble is set up in one of three ways: a change to the input or the device list before the
// run, a fault active from the first command, or a fault switched on when the progress reaches
// armAt.
void tst_FirmwareUpdateWorkflow::endsEarly()
{
    QFETCH(Trouble, trouble);
    QFETCH(QString, message);
    QFETCH(int, partsSent);
    QFETCH(uint, modeAfter);
    const SPDevice device = plug(DEVICE_MODE_FIRMWARE, 147);
    QVERIFY(device);
    const auto firmware = emulated::bus().device(handle);

    QByteArray bytes = image(148);
    quorlin_emu::Faults faults;
    faults.refuse_status = 8;
    // Faults that start midway are set from the progress, between two commands.
    int armAt = -1;
    quorlin_emu::Faults later;
    later.refuse_status = 8;
    switch (trouble) {
    case Trouble::DeviceRemoved:
        // Only the list drops the device; it is still plugged into the emulated bus. The empty
        // trace below therefore shows that the workflow sent nothing, not that nothing could
        // answer.
        emulated::list()->removeDevice(device);
        break;
    case Trouble::UnusableImage:
        bytes.chop(1);
        break;
    case Trouble::EraseRefused:
        faults.refuse_opcode = 0xC4;
        break;
    case Trouble::PartRefusedMidway:
        // 20 + 350 / 12 = 49 is the progress after the fifth part, so the sixth is the first to be
        // refused. The formula must match the workflow's own, or the fault is never switched on.
        armAt = 20 + 5 * 70 / 12;
        later.refuse_opcode = 0xC5;
        break;
    case Trouble::GoneWhileLoading:
        // 20 + 140 / 12 = 31 is reported after the second part. With no further command allowed,
        // the third finds the device gone, which makes partsSent 3.
        armAt = 20 + 2 * 70 / 12;
        later.vanish_after_commands = 0;
        break;
    case Trouble::ValidationRefused:
        faults.refuse_opcode = 0xC6;
        break;
    case Trouble::NeverBack:
        emulated::list()->setReloadTimeout(500);
        // One command gets through, the switch to the loader, and then the device is gone. The
        // shorter timeout keeps the wait for it brief.
        faults.vanish_after_commands = 1;
        break;
    case Trouble::OtherVersionAfterReload:
        // 95 is reported after the validation and before the restart, the only gap in which
        // another image can be put in unnoticed.
        armAt = 95;
        break;
    }
    firmware->set_faults(faults);

    FirmwareUpdateWorkflow workflow(device);
    // Runs inside workflow.run(), between two commands. A QCOMPARE that fails in here leaves only
    // this lambda; the test itself goes on.
    const auto progress = [&](int value) {
        if (value != armAt)
            return;
        if (trouble != Trouble::OtherVersionAfterReload)
            return firmware->set_faults(later);
        // Something else loads version 149 between the validation and the restart.
        const QByteArray other = image(149);
        const int descriptor = device->descriptor();
        QCOMPARE(erase_firmware(descriptor), 0);
        for (int at = 0; at < other.size(); at += 65536)
            QCOMPARE(load_firmware_part(descriptor, reinterpret_cast<const uint8_t*>(other.constData()) + at, 65536),
                     0);
        QCOMPARE(validate_firmware(descriptor), 0);
    };
    QVERIFY(!workflow.run(bytes, progress));
    QCOMPARE(workflow.lastError(), message);
    QVERIFY(!workflow.cancelled());

    const bool nothingSent = trouble == Trouble::DeviceRemoved || trouble == Trouble::UnusableImage;
    if (nothingSent)
        QVERIFY(emulated::bus().trace().empty());
    // The row with the other version is left out because the test's own loading adds twelve more
    // 0xC5 commands to the trace.
    if (trouble != Trouble::OtherVersionAfterReload) {
        QCOMPARE(int(commands(0xC5).size()), partsSent);
        QVERIFY(sentImage() == bytes.left(partsSent * 65536) || trouble == Trouble::GoneWhileLoading);
        // Nothing after the step that failed; the device stays in its loader.
        QCOMPARE(commands(0xC7).size(), size_t(0));
        if (partsSent < 12)
            QCOMPARE(commands(0xC6).size(), size_t(0));
    }
    if (modeAfter != 0) {
        QVERIFY(emulated::list()->contains(device));
        QCOMPARE(uint(device->deviceInfo()->mode), modeAfter);
    } else if (trouble != Trouble::DeviceRemoved) {
        // The list notices a vanished device only after some event processing, hence the wait.
        // DeviceRemoved is excluded because the test itself took that device off the list.
        QVERIFY(emulated::pumpUntil([&] { return !emulated::list()->contains(device); }));
    }
}

void tst_FirmwareUpdateWorkflow::authorizes_data()
{
    // An empty answer stands for a prompt the user cancelled. "asked" is the number of questions
    // that reach the prompt.
    QTest::addColumn<QString>("device");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<int>("asked");
    QTest::addColumn<bool>("cancelled");

    // Neither the loader nor a device without an administrator PIN has one to ask for.
    QTest::newRow("loader") << "loader" << QByteArray() << true << 0 << false;
    QTest::newRow("not initialized") << "new" << QByteArray() << true << 0 << false;
    QTest::newRow("administrator PIN") << "initialized" << AdminPin << true << 1 << false;
    QTest::newRow("cancelled") << "initialized" << QByteArray() << false << 1 << true;
}

void tst_FirmwareUpdateWorkflow::authorizes()
{
    QFETCH(QString, device);
    QFETCH(QByteArray, answer);
    QFETCH(bool, authorized);
    QFETCH(int, asked);
    QFETCH(bool, cancelled);

    SPDevice chosen;
    if (device == QLatin1String("initialized")) {
        // init() has already started an emulator; it is stopped before plugInitialized() sets up
        // its own device.
        emulated::stop();
        const Quorlin q = plugInitialized();
        chosen = q.device;
    } else {
        chosen = plug(device == QLatin1String("loader") ? DEVICE_MODE_LOADER : DEVICE_MODE_FIRMWARE,
                      device == QLatin1String("loader") ? 0 : 147);
    }
    QVERIFY(chosen);
    // The extra empty answer would cancel an unexpected second question, and the count of
    // questions below would then show it.
    ScriptedPinPrompt prompt({answer, QByteArray()});

    FirmwareUpdateWorkflow workflow(chosen);
    QCOMPARE(workflow.authorize(), authorized);
    QCOMPARE(prompt.calls.filter(QStringLiteral("ask")).size(), asked);
    QCOMPARE(workflow.cancelled(), cancelled);
    // Cancelling is not an error: it leaves the message empty and is reported by cancelled()
    // alone.
    QCOMPARE(workflow.lastError().isEmpty(), authorized || cancelled);
}

QTEST_GUILESS_MAIN(tst_FirmwareUpdateWorkflow)
#include "tst_FirmwareUpdateWorkflow.moc"

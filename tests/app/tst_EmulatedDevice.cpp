// The emulated device behind --emulate: its state file is read at start, written back
// after commands that change the device and at the end, and never overwritten when it
// cannot be read.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "emulated/EmulatedDevice.h"
#include "emulator/driver/emulator_driver.h"
#include "protocol/quorlin_protocol.h"

namespace {

// Plugs an EmulatedDevice into the process-wide emulator bus and checks when its state file
// appears, what it restores and when it is left alone. Two tests also go through the protocol
// library: they register the callbacks, run events_loop() once and then send commands to the
// descriptor that connected() stored here. The callbacks are plain functions, so the list has to
// be global, and those tests clear it before they initialize.
std::vector<int> descriptors;
void connected(int descriptor)
{
    descriptors.push_back(descriptor);
}
void disconnected(int) {}
const lib_events callbacks = {connected, disconnected};

// Reads an id when exactly one device is on the bus; with none or several it falls back to a
// value-initialized array instead of picking one.
std::array<uint8_t, 12> pluggedId()
{
    const std::vector<int> handles = quorlin_emu::EmulatorBus::instance().handles();
    return handles.size() == 1 ? quorlin_emu::EmulatorBus::instance().device(handles[0])->unique_id()
                               : std::array<uint8_t, 12>{};
}

}  // namespace

class tst_EmulatedDevice : public QObject {
    Q_OBJECT
private slots:
    // The bus is a singleton that outlives each test. Resetting on both sides keeps a device from
    // leaking into the next test, even when a failed check returned early.
    void init() { quorlin_emu::EmulatorBus::instance().reset(); }
    void cleanup() { quorlin_emu::EmulatorBus::instance().reset(); }
    void stateSurvivesARestart();
    void savedAfterAChangingCommand();
    void keepsNoTraceWithoutAnEventLoop();
    void unreadableStateFileIsKept();
};

void tst_EmulatedDevice::stateSurvivesARestart()
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("device"));
    std::array<uint8_t, 12> first{};
    {
        // Lives only in this block, so the first device object is gone before another one opens
        // the same path.
        EmulatedDevice device(path);
        QVERIFY(device.plug());
        first = pluggedId();
        QVERIFY(device.save(true));
    }
    // The mask keeps the two read bits for group and others; comparing with the empty set demands
    // that neither is set.
    QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    quorlin_emu::EmulatorBus::instance().reset();
    EmulatedDevice again(path);
    QVERIFY(again.plug());
    QVERIFY(pluggedId() == first);
}

void tst_EmulatedDevice::savedAfterAChangingCommand()
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("device"));
    EmulatedDevice device(path);
    QVERIFY(device.plug());
    descriptors.clear();
    QCOMPARE(initialize_with_driver(&callbacks, quorlin_emu::emulator_driver_init), 0);
    QCOMPARE(events_loop(nullptr), 0);
    QVERIFY(!descriptors.empty());

    device_info info{};
    QCOMPARE(get_device_info(descriptors.front(), &info), 0);
    // Long enough for a periodic check to run, since qWait() keeps the event loop going; without
    // the wait, a missing file would prove nothing.
    QTest::qWait(2500);
    QVERIFY(!QFile::exists(path));  // reading changes nothing

    QCOMPARE(reset_storage_flags(descriptors.front(), 0x30), 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 5000);
    deinitialize();
}

// quorlin streams a whole file with no event loop running: nothing may pile up per command.
void tst_EmulatedDevice::keepsNoTraceWithoutAnEventLoop()
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("device"));
    EmulatedDevice device(path);
    QVERIFY(device.plug());
    descriptors.clear();
    QCOMPARE(initialize_with_driver(&callbacks, quorlin_emu::emulator_driver_init), 0);
    QCOMPARE(events_loop(nullptr), 0);
    QVERIFY(!descriptors.empty());
    device_info info{};
    // No events are processed between these commands, so whatever a command left behind would
    // still be in the trace when it is checked below.
    for (int command = 0; command < 1000; ++command)
        QCOMPARE(get_device_info(descriptors.front(), &info), 0);
    QCOMPARE(reset_storage_flags(descriptors.front(), 0x30), 0);
    QVERIFY(quorlin_emu::EmulatorBus::instance().trace().empty());
    // The change is still seen, at the next check.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 5000);
    deinitialize();
}

void tst_EmulatedDevice::unreadableStateFileIsKept()
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("device"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a device");
    file.close();

    EmulatedDevice device(path);
    QVERIFY(!device.plug());
    QVERIFY(!device.lastError().isEmpty());
    QVERIFY(device.save(true));  // nothing was loaded, so nothing is written
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("not a device"));
    // A refused plug() must not leave a half-made device on the bus.
    QVERIFY(quorlin_emu::EmulatorBus::instance().handles().empty());
}

QTEST_MAIN(tst_EmulatedDevice)
#include "tst_EmulatedDevice.moc"

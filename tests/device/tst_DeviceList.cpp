/*
 * Runs the device list against emulated devices on an emulated bus and checks what it announces,
 * removes, reloads and reports. A test plugs one or more configurations, then moves the library
 * forward, either one event at a time with events_loop or many at once through the list's update,
 * and compares signal spies with the list's contents. Emulator and list are started before each
 * test and stopped after it, so a test may assume an empty list. The reload tests also need a
 * running timer that calls update, because reloadDevice blocks until the device's nodes have
 * changed.
 */
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <vector>

#include "device/DeviceList.h"
#include "support/EmulatedDevices.h"

using namespace emulated;

class tst_DeviceList : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void firmwareDeviceIsAnnouncedWithItsFourthNode();
    void loaderDeviceIsAnnouncedWithItsFirstNode();
    void deviceIsRemovedWithItsLastNode();
    void plugAndUnplugTakeOneUpdate_data();
    void plugAndUnplugTakeOneUpdate();
    void updateStopsAtItsBound();
    void driverThatCannotTellGetsOneStepPerUpdate();
    void closedLibraryIsReported();
    void clockIsSetOncePerDevice();
    void unreadableNodeCreatesNoDevice();
    void labelFromUniqueId_data();
    void labelFromUniqueId();
    void reloadToCurrentModeSendsNothing();
    void reloadRefusals();
    void reloadThroughLoaderAndBack();
    void deviceThatNeverComesBackIsDropped();
};

void tst_DeviceList::init()
{
    // Qt Test calls init before every test function and every data row, and skips the test body
    // when a check fails here.
    QVERIFY(start());
    QCOMPARE(list()->count(), 0);
}

void tst_DeviceList::cleanup()
{
    // Also runs after a failed test, since a failing check merely returns from the test function,
    // so devices that are still plugged need no unplugging in the tests.
    stop();
}

// The library hands over one node per events_loop call; the list announces the device
// with its fourth.
void tst_DeviceList::firmwareDeviceIsAnnouncedWithItsFourthNode()
{
    QSignalSpy added(list(), &DeviceList::deviceAdded);
    plug(config(DEVICE_MODE_FIRMWARE, 0x10));
    // events_loop is called directly because update would read all four events in one go and hide
    // the counts in between. The device can be looked up by its id from the first node on, yet no
    // signal may come before the fourth.
    for (int node = 1; node <= 3; ++node) {
        QCOMPARE(events_loop(nullptr), 0);
        QVERIFY(deviceWithId(0x10));
        QCOMPARE(deviceWithId(0x10)->count(), node);
        QCOMPARE(added.count(), 0);
    }
    QCOMPARE(events_loop(nullptr), 0);
    QCOMPARE(added.count(), 1);
    // A spy keeps each emission as a list of QVariants: the first index picks the emission, the
    // second the argument.
    const SPDevice device = added.at(0).at(0).value<SPDevice>();
    QCOMPARE(device->count(), 4);
    QVERIFY(device->valid());
    QCOMPARE(list()->count(), 1);

    // More nodes with the same unique id join the device without a second announcement.
    plug(config(DEVICE_MODE_FIRMWARE, 0x10));
    // Four nodes from the first plug and four from the second make eight on the same object, which
    // the earlier pointer still refers to.
    QVERIFY(pumpUntil([&] { return device->count() == 8; }));
    QCOMPARE(added.count(), 1);
    QCOMPARE(list()->count(), 1);
}

void tst_DeviceList::loaderDeviceIsAnnouncedWithItsFirstNode()
{
    QSignalSpy added(list(), &DeviceList::deviceAdded);
    // Windows on other threads get devices through queued connections.
    QObject receiver;
    SPDevice queued;
    // The receiver object gives the queued call a thread to run in. Queued arguments are copied
    // through Qt's meta-type system, so this also depends on SPDevice being known there.
    connect(
        list(), &DeviceList::deviceAdded, &receiver, [&](SPDevice d) { queued = d; }, Qt::QueuedConnection);
    plug(config(DEVICE_MODE_LOADER, 0x20));
    QVERIFY(pumpUntil([&] { return added.count() == 1; }));
    const SPDevice device = added.at(0).at(0).value<SPDevice>();
    QCOMPARE(device->count(), 1);
    QCOMPARE(device->deviceInfo()->mode, uint32_t(DEVICE_MODE_LOADER));
    // The queued slot runs only when this thread's event loop does. QTRY_COMPARE keeps processing
    // events until the values match, where a plain comparison could still see the null pointer.
    QTRY_COMPARE(queued, device);
}

void tst_DeviceList::deviceIsRemovedWithItsLastNode()
{
    QSignalSpy added(list(), &DeviceList::deviceAdded);
    QSignalSpy removed(list(), &DeviceList::deviceRemoved);
    const int handle = plug(config(DEVICE_MODE_FIRMWARE, 0x30));
    QVERIFY(pumpUntil([&] { return added.count() == 1; }));
    const SPDevice device = added.at(0).at(0).value<SPDevice>();

    bus().unplug(handle);
    // Unplugging queues one event per node. The first three calls leave 3, 2 and 1 nodes, and the
    // device has to stay listed and unannounced as removed through all of them.
    for (int left = 3; left >= 1; --left) {
        QCOMPARE(events_loop(nullptr), 0);
        QCOMPARE(device->count(), left);
        QCOMPARE(removed.count(), 0);
        QVERIFY(list()->contains(device));
        // Whichever node went, the current one is still one of the device's.
        QVERIFY(device->contains(device->descriptor()));
    }
    QCOMPARE(events_loop(nullptr), 0);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).value<SPDevice>(), device);
    QVERIFY(!list()->contains(device));
    // The pointer held by the test keeps the object alive after the list has let go of it, so its
    // final state can still be read: no descriptor, not valid, and an error naming the device.
    QCOMPARE(device->descriptor(), -1);
    QVERIFY(!device->valid());
    QCOMPARE(device->lastError(), QStringLiteral("Quorlin \"%1\" was removed").arg(device->label()));
    // Drains whatever is left on the bus, so that a second removal signal arriving late would be
    // counted below.
    QVERIFY(pumpUntil([] { return bus().pending_events() == 0; }));
    QCOMPARE(removed.count(), 1);
}

// One update reads every waiting event: the devices are listed, and gone, at the next
// poll, and an unplug is a removal, never an error.
void tst_DeviceList::plugAndUnplugTakeOneUpdate_data()
{
    QTest::addColumn<int>("devices");
    QTest::addColumn<uint32_t>("mode");
    QTest::newRow("one firmware-mode device") << 1 << uint32_t(DEVICE_MODE_FIRMWARE);
    QTest::newRow("one loader-mode device") << 1 << uint32_t(DEVICE_MODE_LOADER);
    QTest::newRow("sixteen firmware-mode devices") << 16 << uint32_t(DEVICE_MODE_FIRMWARE);
}

void tst_DeviceList::plugAndUnplugTakeOneUpdate()
{
    QFETCH(int, devices);
    QFETCH(uint32_t, mode);
    QSignalSpy added(list(), &DeviceList::deviceAdded);
    QSignalSpy removed(list(), &DeviceList::deviceRemoved);
    QSignalSpy errors(list(), &DeviceList::error);
    std::vector<int> handles;
    // The cast wraps: i = 7 gives 0xF0, i = 8 gives 0x00 and i = 15 gives 0x70. All sixteen first
    // bytes therefore differ, and no two devices merge into one by sharing a unique id.
    for (int i = 0; i < devices; ++i)
        handles.push_back(plug(config(mode, static_cast<uint8_t>(0x80 + 0x10 * i))));

    list()->update(nullptr);
    QCOMPARE(added.count(), devices);
    QCOMPARE(list()->count(), devices);
    QCOMPARE(bus().pending_events(), 0);
    QVERIFY(!list()->eventsPending());
    for (const SPDevice& device : list()->devices())
        QCOMPARE(device->count(), mode == DEVICE_MODE_LOADER ? 1 : 4);

    for (int handle : handles)
        bus().unplug(handle);
    // Unplugging only queues the events. The list still holds the devices until the update below
    // reads them.
    QVERIFY(list()->eventsPending());
    list()->update(nullptr);
    QCOMPARE(removed.count(), devices);
    QCOMPARE(list()->count(), 0);
    // value() is used instead of at() because the message may be built even when the spy is empty,
    // and at(0) on an empty list is an error.
    QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).value(0).toString()));
}

// The bound keeps one update short; what is left waits for the next.
void tst_DeviceList::updateStopsAtItsBound()
{
    // The division rounds down, so adding one device always gives more events than the bound. With
    // a bound of 100, for instance, this makes 26 devices and 104 events, of which at least 4 must
    // wait.
    const int devices = DeviceList::MaxEventsPerUpdate / 4 + 1;
    QSignalSpy added(list(), &DeviceList::deviceAdded);
    // Steps of 12 wrap around in the byte but repeat only after 64 devices, as 64 * 12 is the
    // first multiple of 12 that 256 divides. Up to that number each device keeps its own id.
    for (int i = 0; i < devices; ++i)
        plug(config(DEVICE_MODE_FIRMWARE, static_cast<uint8_t>(i * 12)));
    list()->update(nullptr);
    // (Fewer when the time bound came first.)
    QVERIFY(bus().pending_events() >= devices * 4 - DeviceList::MaxEventsPerUpdate);
    QVERIFY(list()->eventsPending());
    list()->update(nullptr);
    // When the event bound ended the first update, between 1 and 4 events are left, which a second
    // one takes easily. A device whose nodes were split between the two updates is still announced
    // once.
    QCOMPARE(added.count(), devices);
    QVERIFY(!list()->eventsPending());
}

namespace {

// Sets up the normal emulator driver, then takes away its events_pending entry. The entry is
// cleared last so that the emulator's own setup cannot put it back. Everything else works as
// before, but the library can no longer ask whether events are waiting.
int blindEmulatorInit(drv_interface* table, const lib_events* callbacks)
{
    const int r = quorlin_emu::emulator_driver_init(table, callbacks);
    table->events_pending = nullptr;
    return r;
}

// Counts the traced commands whose first byte is 0xCB. The trace grows until clear_trace, so
// callers clear it first to count only the commands of the step they look at.
int setTimeCount()
{
    int count = 0;
    for (const quorlin_emu::TraceEntry& entry : bus().trace())
        count += entry.cdb[0] == 0xCB ? 1 : 0;
    return count;
}

}  // namespace

// Without a way to look ahead the list steps as the library's loop always did.
void tst_DeviceList::driverThatCannotTellGetsOneStepPerUpdate()
{
    // The library was already initialized with the full driver in init, so it is closed before it
    // is opened again with the reduced one.
    deinitialize();
    // Static, so that the table outlives this function should the library hold on to the pointer.
    static const lib_events callbacks{deviceConnected, deviceDisconnected};
    QCOMPARE(initialize_with_driver(&callbacks, blindEmulatorInit), 0);
    // Uses up the step that looks at the empty bus. Without it the loop below would be one node
    // behind.
    list()->update(nullptr);  // the enumeration
    plug(config(DEVICE_MODE_FIRMWARE, 0x90));
    for (int node = 1; node <= 4; ++node) {
        list()->update(nullptr);
        QCOMPARE(deviceWithId(0x90)->count(), node);
    }
    // With no way to ask the driver, the list answers that nothing is pending instead of guessing.
    QVERIFY(!list()->eventsPending());
}

// A closed library is still called, so its error reaches the window.
void tst_DeviceList::closedLibraryIsReported()
{
    deinitialize();
    QSignalSpy errors(list(), &DeviceList::error);
    list()->update(nullptr);
    QCOMPARE(errors.count(), 1);
    QVERIFY(errors.at(0).at(0).toString().startsWith(QStringLiteral("failed to call events_loop, error: ")));
}

// The clock is a device's, not a node's: set once when it is plugged in and once when
// it comes back in firmware mode.
void tst_DeviceList::clockIsSetOncePerDevice()
{
    QSignalSpy added(list(), &DeviceList::deviceAdded);
    QSignalSpy reloaded(list(), &DeviceList::deviceReloaded);
    bus().clear_trace();
    plug(config(DEVICE_MODE_FIRMWARE, 0xA0));
    plug(config(DEVICE_MODE_FIRMWARE, 0xB0));
    QVERIFY(pumpUntil([&] { return added.count() == 2; }));
    // Two devices with four nodes each bring eight nodes but only two clock commands.
    QCOMPARE(setTimeCount(), 2);

    const SPDevice device = added.at(0).at(0).value<SPDevice>();
    QTimer poll;
    // Nothing else calls update while reloadDevice blocks, so without this timer the nodes of the
    // restarted device would never be read.
    connect(&poll, &QTimer::timeout, [] { list()->update(nullptr); });
    poll.start(5);
    QString errorText;
    QVERIFY2(list()->reloadDevice(device, DEVICE_MODE_LOADER, &errorText), qPrintable(errorText));
    // Cleared between the two reloads, so the count at the end covers only the return to firmware
    // mode, in which four nodes arrive.
    bus().clear_trace();
    QVERIFY2(list()->reloadDevice(device, DEVICE_MODE_FIRMWARE, &errorText), qPrintable(errorText));
    QCOMPARE(device->count(), 4);
    QCOMPARE(setTimeCount(), 1);
}

void tst_DeviceList::unreadableNodeCreatesNoDevice()
{
    QSignalSpy added(list(), &DeviceList::deviceAdded);
    QSignalSpy errors(list(), &DeviceList::error);
    auto firmware = std::make_shared<quorlin_emu::Firmware>(config(DEVICE_MODE_LOADER, 0x40));
    // The fault has to be in place before the device is plugged, because the list queries a node
    // as soon as it connects. That is why the firmware object is built here and given to the bus
    // directly.
    firmware->faults().refuse_opcode = 0xC0;
    bus().plug(firmware);
    QVERIFY(pumpUntil([&] { return errors.count() == 1; }));
    QVERIFY2(errors.at(0).at(0).toString().startsWith(
                 QStringLiteral("Quorlin firmware or interanl error: failed to get device info, error: ")),
             qPrintable(errors.at(0).at(0).toString()));
    QVERIFY(pumpUntil([] { return bus().pending_events() == 0; }));
    QCOMPARE(list()->count(), 0);
    QCOMPARE(added.count(), 0);
}

void tst_DeviceList::labelFromUniqueId_data()
{
    QTest::addColumn<uint32_t>("mode");
    QTest::newRow("loader mode") << uint32_t(DEVICE_MODE_LOADER);
    QTest::newRow("firmware mode, no name stored") << uint32_t(DEVICE_MODE_FIRMWARE);
}

void tst_DeviceList::labelFromUniqueId()
{
    QFETCH(uint32_t, mode);
    QSignalSpy added(list(), &DeviceList::deviceAdded);
    plug(config(mode, 0x01));
    QVERIFY(pumpUntil([&] { return added.count() == 1; }));
    const SPDevice device = added.at(0).at(0).value<SPDevice>();
    // The id starts at the configured byte and counts up over twelve bytes, so 0x01 gives 01 to
    // 0C. The label separates them with dots, the unique id does not, and both modes fall back to
    // the same label.
    QCOMPARE(device->label(), QStringLiteral("01.02.03.04.05.06.07.08.09.0A.0B.0C"));
    QCOMPARE(device->uniqueId(), QStringLiteral("0102030405060708090A0B0C"));
    QVERIFY(!device->isError());
}

void tst_DeviceList::reloadToCurrentModeSendsNothing()
{
    QSignalSpy added(list(), &DeviceList::deviceAdded);
    plug(config(DEVICE_MODE_FIRMWARE, 0x50));
    QVERIFY(pumpUntil([&] { return added.count() == 1; }));
    const SPDevice device = added.at(0).at(0).value<SPDevice>();
    bus().clear_trace();
    QString errorText;
    QVERIFY(list()->reloadDevice(device, DEVICE_MODE_FIRMWARE, &errorText));
    QVERIFY(errorText.isEmpty());
    // An empty trace shows that the request was answered from the mode already known, without a
    // single command to the device.
    QCOMPARE(int(bus().trace().size()), 0);
}

void tst_DeviceList::reloadRefusals()
{
    QSignalSpy added(list(), &DeviceList::deviceAdded);
    plug(config(DEVICE_MODE_FIRMWARE, 0x58));
    QVERIFY(pumpUntil([&] { return added.count() == 1; }));
    const SPDevice device = added.at(0).at(0).value<SPDevice>();
    QString errorText;
    // A null device is refused with a message of its own, before the mode matters.
    QVERIFY(!list()->reloadDevice(SPDevice(), DEVICE_MODE_LOADER, &errorText));
    QCOMPARE(errorText, QStringLiteral("faild to reload device: no such device"));
    QVERIFY(!list()->reloadDevice(device, static_cast<device_mode>(3), &errorText));
    QCOMPARE(errorText, QStringLiteral("faild to reload device: invalid mode"));
    // The error text is optional: a refusal with a null pointer must return false and write
    // nothing.
    QVERIFY(!list()->reloadDevice(device, static_cast<device_mode>(3), nullptr));
}

void tst_DeviceList::reloadThroughLoaderAndBack()
{
    QSignalSpy added(list(), &DeviceList::deviceAdded);
    QSignalSpy removed(list(), &DeviceList::deviceRemoved);
    QSignalSpy reloaded(list(), &DeviceList::deviceReloaded);
    plug(config(DEVICE_MODE_FIRMWARE, 0x60));
    QVERIFY(pumpUntil([&] { return added.count() == 1; }));
    const SPDevice device = added.at(0).at(0).value<SPDevice>();

    // The main window's poll keeps the nodes coming while reloadDevice waits.
    QTimer poll;
    connect(&poll, &QTimer::timeout, [] { list()->update(nullptr); });
    poll.start(5);

    QString errorText;
    QVERIFY2(list()->reloadDevice(device, DEVICE_MODE_LOADER, &errorText), qPrintable(errorText));
    QCOMPARE(device->deviceInfo()->mode, uint32_t(DEVICE_MODE_LOADER));
    QCOMPARE(device->count(), 1);
    // Each completed reload is reported once through deviceReloaded, so the count goes from 1 here
    // to 2 after the way back.
    QCOMPARE(reloaded.count(), 1);

    QVERIFY2(list()->reloadDevice(device, DEVICE_MODE_FIRMWARE, &errorText), qPrintable(errorText));
    QCOMPARE(device->deviceInfo()->mode, uint32_t(DEVICE_MODE_FIRMWARE));
    QCOMPARE(device->count(), 4);
    QVERIFY(device->valid());
    QCOMPARE(reloaded.count(), 2);
    // The same object survives both restarts. Although all its nodes went away in between, the
    // list neither removed the device nor announced it again, so pointers held elsewhere stay
    // usable.
    QCOMPARE(reloaded.at(1).at(0).value<SPDevice>(), device);
    QCOMPARE(added.count(), 1);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(list()->count(), 1);
}

void tst_DeviceList::deviceThatNeverComesBackIsDropped()
{
    QSignalSpy added(list(), &DeviceList::deviceAdded);
    QSignalSpy removed(list(), &DeviceList::deviceRemoved);
    const int handle = plug(config(DEVICE_MODE_FIRMWARE, 0x70));
    QVERIFY(pumpUntil([&] { return added.count() == 1; }));
    const SPDevice device = added.at(0).at(0).value<SPDevice>();

    QTimer poll;
    connect(&poll, &QTimer::timeout, [] { list()->update(nullptr); });
    poll.start(5);
    // Pulled out while it restarts.
    QTimer::singleShot(0, [handle] { bus().unplug(handle); });
    // Must be set before the reload, whose wait it limits to half a second.
    list()->setReloadTimeout(500);

    QString errorText;
    QVERIFY(!list()->reloadDevice(device, DEVICE_MODE_LOADER, &errorText));
    QCOMPARE(errorText,
             QStringLiteral("faild to reload device: firmware or internal error occured or device was removed"));
    // The failed reload itself ends in the removal: one signal, carrying the same object, and the
    // device is no longer listed.
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).value<SPDevice>(), device);
    QVERIFY(!list()->contains(device));
}

QTEST_MAIN(tst_DeviceList)
#include "tst_DeviceList.moc"

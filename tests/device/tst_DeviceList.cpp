#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "EmulatedDevices.h"
#include "device/DeviceList.h"

using namespace emulated;

class tst_DeviceList : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void firmwareDeviceIsAnnouncedWithItsFourthNode();
    void loaderDeviceIsAnnouncedWithItsFirstNode();
    void deviceIsRemovedWithItsLastNode();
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
    QVERIFY(start());
    QCOMPARE(list()->count(), 0);
}

void tst_DeviceList::cleanup()
{
    stop();
}

void tst_DeviceList::firmwareDeviceIsAnnouncedWithItsFourthNode()
{
    QSignalSpy added(list(), &DeviceList::deviceAdded);
    plug(config(DEVICE_MODE_FIRMWARE, 0x10));
    for (int node = 1; node <= 3; ++node) {
        QVERIFY(pumpUntil([&] { return deviceWithId(0x10) && deviceWithId(0x10)->count() == node; }));
        QCOMPARE(added.count(), 0);
    }
    QVERIFY(pumpUntil([&] { return added.count() == 1; }));
    const SPDevice device = added.at(0).at(0).value<SPDevice>();
    QCOMPARE(device->count(), 4);
    QVERIFY(device->valid());
    QCOMPARE(list()->count(), 1);

    // More nodes with the same unique id join the device without a second announcement.
    plug(config(DEVICE_MODE_FIRMWARE, 0x10));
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
    connect(list(), &DeviceList::deviceAdded, &receiver, [&](SPDevice d) { queued = d; }, Qt::QueuedConnection);
    plug(config(DEVICE_MODE_LOADER, 0x20));
    QVERIFY(pumpUntil([&] { return added.count() == 1; }));
    const SPDevice device = added.at(0).at(0).value<SPDevice>();
    QCOMPARE(device->count(), 1);
    QCOMPARE(device->deviceInfo()->mode, uint32_t(DEVICE_MODE_LOADER));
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
    for (int left = 3; left >= 1; --left) {
        QVERIFY(pumpUntil([&] { return device->count() == left; }));
        QCOMPARE(removed.count(), 0);
        QVERIFY(list()->contains(device));
        // Whichever node went, the current one is still one of the device's.
        QVERIFY(device->contains(device->descriptor()));
    }
    QVERIFY(pumpUntil([&] { return removed.count() == 1; }));
    QCOMPARE(removed.at(0).at(0).value<SPDevice>(), device);
    QVERIFY(!list()->contains(device));
    QCOMPARE(device->descriptor(), -1);
    QVERIFY(!device->valid());
    QCOMPARE(device->lastError(), QStringLiteral("Quorlin \"%1\" was removed").arg(device->label()));
    QVERIFY(pumpUntil([] { return bus().pending_events() == 0; }));
    QCOMPARE(removed.count(), 1);
}

void tst_DeviceList::unreadableNodeCreatesNoDevice()
{
    QSignalSpy added(list(), &DeviceList::deviceAdded);
    QSignalSpy errors(list(), &DeviceList::error);
    auto firmware = std::make_shared<quorlin_emu::Firmware>(config(DEVICE_MODE_LOADER, 0x40));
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
    QCOMPARE(int(bus().trace().size()), 0);
}

void tst_DeviceList::reloadRefusals()
{
    QSignalSpy added(list(), &DeviceList::deviceAdded);
    plug(config(DEVICE_MODE_FIRMWARE, 0x58));
    QVERIFY(pumpUntil([&] { return added.count() == 1; }));
    const SPDevice device = added.at(0).at(0).value<SPDevice>();
    QString errorText;
    QVERIFY(!list()->reloadDevice(SPDevice(), DEVICE_MODE_LOADER, &errorText));
    QCOMPARE(errorText, QStringLiteral("faild to reload device: no such device"));
    QVERIFY(!list()->reloadDevice(device, static_cast<device_mode>(3), &errorText));
    QCOMPARE(errorText, QStringLiteral("faild to reload device: invalid mode"));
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
    QCOMPARE(reloaded.count(), 1);

    QVERIFY2(list()->reloadDevice(device, DEVICE_MODE_FIRMWARE, &errorText), qPrintable(errorText));
    QCOMPARE(device->deviceInfo()->mode, uint32_t(DEVICE_MODE_FIRMWARE));
    QCOMPARE(device->count(), 4);
    QVERIFY(device->valid());
    QCOMPARE(reloaded.count(), 2);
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
    list()->setReloadTimeout(500);

    QString errorText;
    QVERIFY(!list()->reloadDevice(device, DEVICE_MODE_LOADER, &errorText));
    QCOMPARE(errorText, QStringLiteral("faild to reload device: firmware or internal error occured or device was removed"));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).value<SPDevice>(), device);
    QVERIFY(!list()->contains(device));
}

QTEST_MAIN(tst_DeviceList)
#include "tst_DeviceList.moc"

// The device list on the real Linux transport (libudev, netlink monitor, sg3_utils)
// against mocked SCSI generic nodes under umockdev, with emulated firmware behind them.
// Runs under umockdev-wrapper.
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

#include "device/DeviceList.h"
#include "emulator/runner/mocked_bus.h"
#include "protocol/quorlin_protocol.h"

class e2e_device_list : public QObject {
    Q_OBJECT
private slots:
    void deviceComesAndGoesThroughTheRealTransport();

private:
    // Polls the list as the main window does; the number of polls it took, or -1.
    static int pollsUntil(const std::function<bool()>& done, int maxPolls)
    {
        for (int poll = 1; poll <= maxPolls; ++poll) {
            SingleDeviceListPointer::get()->update(nullptr);
            if (done())
                return poll;
        }
        return -1;
    }
};

void e2e_device_list::deviceComesAndGoesThroughTheRealTransport()
{
    quorlin_emu::MockedBus mocked;
    QVERIFY2(mocked.valid(), mocked.error().c_str());
    DeviceList* list = SingleDeviceListPointer::get();
    QSignalSpy added(list, &DeviceList::deviceAdded);
    QSignalSpy removed(list, &DeviceList::deviceRemoved);
    QSignalSpy errors(list, &DeviceList::error);

    static const lib_events callbacks{deviceConnected, deviceDisconnected};
    QCOMPARE(initialize(&callbacks), 0);
    list->update(nullptr);  // the enumeration: nothing yet
    QCOMPARE(list->count(), 0);

    quorlin_emu::Config config;
    for (int i = 0; i < 12; ++i)
        config.unique_id[i] = static_cast<uint8_t>(0xA0 + i);
    const int handle = mocked.plug(std::make_shared<quorlin_emu::Firmware>(config));
    QVERIFY(handle);
    // All four nodes' events wait on the monitor by now: one poll reads them.
    QCOMPARE(pollsUntil([&] { return added.count() == 1; }, 5), 1);
    const SPDevice device = added.at(0).at(0).value<SPDevice>();
    QCOMPARE(device->count(), 4);
    QVERIFY(device->valid());
    QCOMPARE(device->uniqueId(), QStringLiteral("A0A1A2A3A4A5A6A7A8A9AAAB"));
    QCOMPARE(list->count(), 1);

    int clockSettings = 0;
    for (const quorlin_emu::WireExchange& exchange : mocked.trace())
        clockSettings += !exchange.cdb.empty() && exchange.cdb[0] == 0xCB ? 1 : 0;
    QCOMPARE(clockSettings, 1);  // once for the device, not once per node

    QVERIFY(mocked.unplug(handle));
    QCOMPARE(pollsUntil([&] { return removed.count() == 1; }, 5), 1);
    QCOMPARE(removed.at(0).at(0).value<SPDevice>(), device);
    QCOMPARE(list->count(), 0);
    QCOMPARE(added.count(), 1);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).value(0).toString()));
    QCOMPARE(deinitialize(), 0);
}

QTEST_GUILESS_MAIN(e2e_device_list)
#include "e2e_device_list.moc"

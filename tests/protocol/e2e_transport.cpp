// The real Linux transport (libudev, netlink monitor, sg3_utils) against mocked SCSI
// generic nodes under umockdev, with emulated firmware behind them. Runs under
// umockdev-wrapper.
//
// umockdev delivers uevents over a Unix datagram socket whose queue holds only
// net.unix.max_dgram_qlen (often 10) messages and aborts when it is full, so the cases
// drain the events (one per events_loop) before they plug more than two devices' worth.
#include <QtTest>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "emulator/runner/mocked_bus.h"
#include "protocol/quorlin_protocol.h"
#include "protocol/transport/linux_driver.h"
#include "support/TestPins.h"

using quorlin_emu::Firmware;
using quorlin_emu::MockedBus;
using quorlin_emu::UsbIdentity;
using quorlin_emu::WireExchange;

namespace {

// What the library reported: +descriptor for connected, -descriptor for disconnected.
std::vector<int> reported;

void on_connected(int descriptor)
{
    reported.push_back(descriptor);
}
void on_disconnected(int descriptor)
{
    reported.push_back(-descriptor);
}

const lib_events kCallbacks = {on_connected, on_disconnected};

// The pointer is shared so that a test can keep it after plugging the device, to set faults or to
// compare its unique id.
std::shared_ptr<Firmware> make_device()
{
    return std::make_shared<Firmware>();
}

// Picks out the connect reports only. Later disconnects do not cancel them, so four connects
// followed by four disconnects still give four.
std::vector<int> connected_in(const std::vector<int>& values)
{
    std::vector<int> result;
    for (int value : values)
        if (value > 0)
            result.push_back(value);
    return result;
}

// Without CAP_DAC_OVERRIDE even root gets EACCES from a node without permissions.
class WithoutDacOverride {
public:
    WithoutDacOverride()
    {
        // The kernel wants the version filled in first. Version 3 describes the capabilities in
        // two 32-bit halves, hence the arrays of two. The pid left at 0 means the calling thread.
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, saved_, sizeof(reduced));
        const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        // Both capabilities have numbers below 32 and so sit in the first half. Only the effective
        // set is reduced; the permitted set stays, which is what lets the destructor raise them
        // again.
        reduced[0].effective &= ~mask;
        active_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutDacOverride()
    {
        if (active_)
            syscall(SYS_capset, &header_, saved_);
    }
    // Also true for an ordinary user, who is normally bound by file permissions without giving
    // anything up.
    bool active() const { return active_ || geteuid() != 0; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

}  // namespace

// Every case gets a fresh mocked bus from init and decides itself when the library comes up.
// Devices plugged before start() are found by the enumeration, later ones through add events, and
// several cases go through both ways. Events are handled only inside events_loop, so a case pumps
// after each change on the bus and then compares the signed log in reported.
class e2e_transport : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MockedBus> mocked;
    // Set only by start(), so cleanup does not shut down a library that a case never brought up,
    // such as the one that uses the driver table directly.
    bool library_up = false;

    void start()
    {
        QCOMPARE(initialize(&kCallbacks), 0);
        library_up = true;
        QCOMPARE(events_loop(nullptr), 0);  // the enumeration
    }

    // Runs hot-plug steps until `count` reports arrived (or too many steps went by).
    void pump_until(size_t count)
    {
        // The count is not checked here: a case that gets too few reports fails at its own
        // comparison afterwards.
        for (int step = 0; step < 200 && reported.size() < count; ++step)
            QCOMPARE(events_loop(nullptr), 0);
    }

    // Hot-plug steps enough to drain what is queued now.
    void pump(int steps = 20)
    {
        for (int step = 0; step < steps; ++step)
            QCOMPARE(events_loop(nullptr), 0);
    }

    // Returns the matching exchanges in trace order, so back() is the latest one. An exchange with
    // an empty CDB is skipped before its first byte is looked at.
    std::vector<WireExchange> exchanges_with(uint8_t opcode) const
    {
        std::vector<WireExchange> result;
        for (const WireExchange& exchange : mocked->trace())
            if (!exchange.cdb.empty() && exchange.cdb[0] == opcode)
                result.push_back(exchange);
        return result;
    }

private slots:
    void init()
    {
        // The log is a file-level variable and would otherwise carry the previous case's reports
        // into this one.
        reported.clear();
        mocked = std::make_unique<MockedBus>();
        QVERIFY2(mocked->valid(), mocked->error().c_str());
    }

    void cleanup()
    {
        // The library goes down before the bus, because its open nodes belong to the mocked
        // devices.
        if (library_up)
            deinitialize();
        library_up = false;
        mocked.reset();
    }

    void onlyQuorlinNodesAreReported_data()
    {
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("product");
        QTest::addColumn<bool>("quorlin");
        QTest::newRow("quorlin") << "2a51"
                                 << "0e01" << true;
        QTest::newRow("other vendor") << "1d6b"
                                      << "0e01" << false;
        QTest::newRow("other product") << "2a51"
                                       << "0e02" << false;
        // The rows with one digit more or less catch a comparison by prefix: 2a510 begins with the
        // right vendor, and 2a5 is the beginning of it.
        QTest::newRow("vendor one longer") << "2a510"
                                           << "0e01" << false;
        QTest::newRow("vendor one shorter") << "2a5"
                                            << "0e01" << false;
        QTest::newRow("product one longer") << "2a51"
                                            << "0e011" << false;
    }

    void onlyQuorlinNodesAreReported()
    {
        QFETCH(QString, vendor);
        QFETCH(QString, product);
        QFETCH(bool, quorlin);
        UsbIdentity identity;
        identity.vendor = vendor.toStdString();
        identity.product = product.toStdString();
        // A matching identity adds four reports to the four of the genuine device, eight in all;
        // any other adds none and leaves four.
        const size_t per_device = quorlin ? 4 : 0;

        // At enumeration, beside a genuine device.
        QVERIFY(mocked->plug(make_device(), identity));
        const int genuine = mocked->plug(make_device());
        QVERIFY(genuine);
        start();
        QCOMPARE(reported.size(), 4 + per_device);

        // On "add", followed by a genuine device: once its nodes are in, the others were seen.
        reported.clear();
        QVERIFY(mocked->plug(make_device(), identity));
        pump(6);
        QVERIFY(mocked->plug(make_device()));
        pump_until(4 + per_device);
        // pump_until stops as soon as the count is reached, so these extra steps let surplus
        // reports show up before the comparison.
        pump(5);
        QCOMPARE(reported.size(), 4 + per_device);
        for (int descriptor : reported)
            QVERIFY(descriptor > 0);
    }

    void addAndRemoveEventsReportNodes()
    {
        start();
        QVERIFY(reported.empty());
        std::shared_ptr<Firmware> device = make_device();
        const int handle = mocked->plug(device);
        pump_until(4);
        const std::vector<int> first = reported;
        QCOMPARE(connected_in(first).size(), size_t(4));

        // A node other than the first is asked, since each of the four should reach the same
        // firmware.
        device_info info{};
        QCOMPARE(get_device_info(first[2], &info), 0);
        QVERIFY(std::memcmp(info.unique_id, device->unique_id().data(), UNIQUE_ID_LENGTH) == 0);

        // Unplugged: disconnected with the old descriptors.
        QVERIFY(mocked->unplug(handle));
        pump_until(8);
        QCOMPARE(reported.size(), size_t(8));
        std::vector<int> gone;
        for (size_t index = 4; index < 8; ++index)
            gone.push_back(-reported[index]);
        // Nodes may go in another order than they came, so both lists are sorted before they are
        // compared.
        std::vector<int> opened = first;
        std::sort(opened.begin(), opened.end());
        std::sort(gone.begin(), gone.end());
        QCOMPARE(gone, opened);
        // After the disconnect the old descriptor must be turned away as unknown, not used for an
        // exchange.
        QCOMPARE(get_device_info(first[2], &info), int(ERR_INVALID_DEVICE));

        // Plugged again: connected with descriptors of the new nodes, which answer.
        QVERIFY(mocked->replug(handle));
        pump_until(12);
        // Four connects, four disconnects and four connects make twelve reports; the last four
        // start at index 8.
        const std::vector<int> again(reported.begin() + 8, reported.end());
        QCOMPARE(connected_in(again).size(), size_t(4));
        for (int descriptor : again)
            QCOMPARE(get_device_info(descriptor, &info), 0);
    }

    void removeOfANodeNeverOpenedCallsNothing()
    {
        start();
        // Two kinds of node that stay unopened for the library: one with a foreign vendor id, one
        // that matches but refuses the version query.
        UsbIdentity stranger;
        stranger.vendor = "1d6b";
        const int other = mocked->plug(make_device(), stranger);
        std::shared_ptr<Firmware> silent_device = make_device();
        silent_device->faults().refuse_sg_version = true;
        pump(6);
        const int silent = mocked->plug(silent_device);
        pump(6);
        QVERIFY(reported.empty());

        QVERIFY(mocked->unplug(other));
        QVERIFY(mocked->unplug(silent));
        pump(9);
        QVERIFY(mocked->plug(make_device()));  // its nodes come after the removals
        pump_until(4);
        pump(5);
        QCOMPARE(reported.size(), size_t(4));
        // Four reports, all of them connects, show that neither removal produced a disconnect.
        QCOMPARE(connected_in(reported).size(), size_t(4));
    }

    void nodeRefusingTheVersionQueryIsNeverReported()
    {
        std::shared_ptr<Firmware> silent = make_device();
        silent->faults().refuse_sg_version = true;
        mocked->plug(silent);
        start();
        QVERIFY(reported.empty());

        // The same refusal again, this time through an add event instead of the enumeration.
        std::shared_ptr<Firmware> late = make_device();
        late->faults().refuse_sg_version = true;
        mocked->plug(late);
        pump(20);
        QVERIFY(reported.empty());
        QCOMPARE(refused_node_count(), 0);  // not a question of permissions
    }

    void commandsCrossTheWireAndAnswersComeBack()
    {
        std::shared_ptr<Firmware> device = make_device();
        const int handle = mocked->plug(device);
        start();
        QCOMPARE(reported.size(), size_t(4));
        const int descriptor = reported.front();
        // Drops whatever start() exchanged, so that the indexes below count from the first command
        // of this case.
        mocked->clear_trace();

        device_info info{};
        QCOMPARE(get_device_info(descriptor, &info), 0);
        QCOMPARE(info.mode, uint32_t(DEVICE_MODE_FIRMWARE));
        QVERIFY(std::memcmp(info.unique_id, device->unique_id().data(), UNIQUE_ID_LENGTH) == 0);

        uint8_t name[DEVICE_NAME_LENGTH] = {};
        std::memcpy(name, "bench", 5);
        uint8_t admin_pin[CODE_LENGTH] = {};
        std::memcpy(admin_pin, test_pins::Admin, 8);
        // The result is not looked at, since the case is about what crosses the wire. The call
        // makes two exchanges: a challenge read, then the authenticated write.
        set_device_name(descriptor, name, admin_pin);

        const std::vector<WireExchange> trace = mocked->trace();
        QCOMPARE(trace.size(), size_t(3));
        // The first reported descriptor belongs to the first node of the device.
        QCOMPARE(trace[0].node, mocked->nodes(handle).front());
        QCOMPARE(trace[0].cdb, std::vector<uint8_t>({0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        QVERIFY(trace[0].data_in);
        QCOMPARE(trace[0].answer.size(), size_t(32));
        QCOMPARE(trace[0].answer[0], uint8_t(1));

        QCOMPARE(trace[1].cdb[0], uint8_t(0xCD));
        QVERIFY(trace[1].data_in);
        QCOMPARE(trace[2].cdb.size(), size_t(16));
        QCOMPARE(trace[2].cdb[0], uint8_t(0xCA));
        QVERIFY(!trace[2].data_in);
        // The data sent is the whole name field with its zero padding after "bench", and nothing
        // else; the PIN does not appear in it.
        QCOMPARE(trace[2].data_out, std::vector<uint8_t>(name, name + DEVICE_NAME_LENGTH));
    }

    void deviceThatVanishesRemovesItsNodes()
    {
        std::shared_ptr<Firmware> device = make_device();
        mocked->plug(device);
        start();
        QCOMPARE(reported.size(), size_t(4));
        // The device answers one more command. The first query uses that up, so its result is not
        // checked, and the second finds the device gone.
        device->faults().vanish_after_commands = 1;
        device_info info{};
        get_device_info(reported.front(), &info);
        QCOMPARE(get_device_info(reported.front(), &info), int(ERR_SCSI_DRIVER));
        // The bus has to act on the device's disappearance before there are remove events to pump.
        mocked->process_requests();
        pump_until(8);
        QCOMPARE(connected_in(reported).size(), size_t(4));
        QCOMPARE(reported.size(), size_t(8));
        QCOMPARE(mocked->next_request_ms(), -1);
    }

    void deviceRefusalsGiveTheirCodes_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("expected");
        QTest::newRow("vendor sense, wrong pin") << 0 << int(ERR_WRONG_PIN);
        QTest::newRow("other sense key") << 1 << int(ERR_SCSI_DEVICE);
        QTest::newRow("timeout") << 2 << int(ERR_SCSI_DRIVER);
    }

    void deviceRefusalsGiveTheirCodes()
    {
        QFETCH(int, fault);
        QFETCH(int, expected);
        std::shared_ptr<Firmware> device = make_device();
        mocked->plug(device);
        start();
        QCOMPARE(reported.size(), size_t(4));
        // The numbers are those of the data rows: 0 refuses with a vendor status, 1 answers with a
        // sense key that is not the vendor's, and the remaining row lets the command time out.
        switch (fault) {
        case 0:
            device->faults().refuse_opcode = 0xC0;
            device->faults().refuse_status = 4;
            break;
        case 1:
            device->faults().non_vendor_sense_opcode = 0xC0;
            break;
        default:
            device->faults().timeout_opcode = 0xC0;
            break;
        }
        device_info info{};
        // A fill value that makes any write into the struct visible, so the check below can tell
        // that a failed query left its start untouched.
        std::memset(&info, 0xA5, sizeof(info));
        QCOMPARE(get_device_info(reported.front(), &info), expected);
        QCOMPARE(reinterpret_cast<const uint8_t*>(&info)[0], uint8_t(0xA5));  // left alone
        // The fault was for one command only.
        QCOMPARE(get_device_info(reported.front(), &info), 0);
    }

    // sg3_utils' residual count reaches the library: an answer the device sent short fails,
    // and a query's room larger than its answer does not.
    void residualCountReachesTheLibrary()
    {
        std::shared_ptr<Firmware> device = make_device();
        mocked->plug(device);
        start();
        QCOMPARE(reported.size(), size_t(4));
        const int descriptor = reported.front();

        // The driver is called directly here, so the test itself holds the device lock from
        // filling the CDB until the read is done. It lets go before get_device_info, which does
        // its own locking.
        QCOMPARE(linux_driver_lock_device(descriptor), 0);
        std::memset(linux_driver_get_cdb(), 0, CDB_LENGTH);
        linux_driver_get_cdb()[0] = 0xCD;
        uint32_t sent = 0;
        QCOMPARE(linux_driver_read(descriptor, DATA_AREA_LENGTH, &sent), 0);
        // The room offered is the full data area, yet the count must be only what the device sent:
        // one byte and the challenge.
        QCOMPARE(sent, uint32_t(1 + CHALLENGE_LENGTH));
        device->faults().short_answer_opcode = 0xC0;
        device->faults().short_answer_bytes = 4;
        linux_driver_get_cdb()[0] = 0xC0;
        QCOMPARE(linux_driver_read(descriptor, 32, &sent), 0);
        // 32 bytes asked for less 4 held back gives 28. The driver reports the shortfall and still
        // succeeds; judging it is left to the library.
        QCOMPARE(sent, 28u);
        QCOMPARE(linux_driver_unlock_device(descriptor), 0);

        device->faults().short_answer_opcode = 0xC0;
        device->faults().short_answer_bytes = 1;
        device_info info;
        std::memset(&info, 0xA5, sizeof(info));
        QCOMPARE(get_device_info(descriptor, &info), int(ERR_SCSI_DRIVER));
        // The end of the struct keeps the fill value, so the short answer was not passed on as a
        // complete one.
        QCOMPARE(reinterpret_cast<const uint8_t*>(&info)[sizeof(info) - 1], uint8_t(0xA5));
        // The wire carried 32 - 1 = 31 bytes, which shows that the error came from the missing
        // byte and not from a command that was never sent.
        QCOMPARE(exchanges_with(0xC0).back().answer.size(), size_t(31));
        QCOMPARE(get_device_info(descriptor, &info), 0);
        QCOMPARE(info.mode, uint32_t(DEVICE_MODE_FIRMWARE));
    }

    void driverChecksComeBeforeTheWire()
    {
        const int handle = mocked->plug(make_device());
        // This case fills a driver table and calls through it without initialize(), so it also has
        // to close the driver itself at the end.
        drv_interface table{};
        QCOMPARE(linux_driver_init(&table, &kCallbacks), 0);
        QCOMPARE(table.scan_devices(), 0);
        QCOMPARE(reported.size(), size_t(4));
        const int descriptor = reported.front();
        mocked->clear_trace();

        uint32_t sent = 0;
        QCOMPARE(table.read(descriptor, 0, &sent), int(ERR_WRONG_ARGUMENTS));
        // Adding 1000 gives a number that no opened node has.
        QCOMPARE(table.read(descriptor + 1000, 32, &sent), int(ERR_INVALID_DEVICE));
        QVERIFY(mocked->trace().empty());

        QCOMPARE(table.lock_device(descriptor + 1000), int(ERR_INVALID_DEVICE));
        int locked = -1;
        // A lock attempt from another thread shows that the failed one above left nothing held.
        // The thread is joined before its result is read, so the plain int needs no guard.
        std::thread other([&] {
            locked = table.lock_device(descriptor);
            table.unlock_device(descriptor);
        });
        other.join();
        QCOMPARE(locked, 0);

        // A write of length 0 sends the CDB alone.
        QCOMPARE(table.lock_device(descriptor), 0);
        std::memset(table.get_cdb(), 0, CDB_LENGTH);
        table.get_cdb()[0] = 0xCB;
        // Two different values at neighbouring offsets would reveal bytes that were moved or
        // swapped on the way to the device.
        table.get_cdb()[4] = 0x78;
        table.get_cdb()[5] = 0x56;
        QCOMPARE(table.write(descriptor, 0), 0);
        QCOMPARE(table.unlock_device(descriptor), 0);
        const std::vector<WireExchange> trace = mocked->trace();
        QCOMPARE(trace.size(), size_t(1));
        QCOMPARE(trace[0].node, mocked->nodes(handle).front());
        QCOMPARE(trace[0].cdb, std::vector<uint8_t>({0xCB, 0, 0, 0, 0x78, 0x56, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        QVERIFY(trace[0].data_out.empty());
        QVERIFY(!trace[0].data_in);
        QCOMPARE(table.close(), 0);
    }

    // Programs the manager starts (the URL opener, a browser) must not get raw SCSI access
    // to the device through inherited node descriptors.
    void openNodesAreNotInherited()
    {
        mocked->plug(make_device());
        start();
        QCOMPARE(reported.size(), size_t(4));
        // The first device was opened by the enumeration and this one by an add event, so both
        // ways of opening a node are covered.
        mocked->plug(make_device());
        pump_until(8);
        QCOMPARE(reported.size(), size_t(8));
        for (int descriptor : reported) {
            // The descriptor the library reports is the real file descriptor, so the kernel can be
            // asked about it directly.
            const int flags = fcntl(descriptor, F_GETFD);
            QVERIFY(flags >= 0);
            QVERIFY(flags & FD_CLOEXEC);
        }
    }

    void refusedOpenIsCounted()
    {
        const int handle = mocked->plug(make_device());
        const std::string denied = mocked->nodes(handle)[1];
        QCOMPARE(chmod(mocked->node_file(denied).c_str(), 0), 0);
        // Must come before start(), where the nodes are opened, and lasts until the end of the
        // case, when the destructor restores the capabilities.
        WithoutDacOverride unprivileged;
        if (!unprivileged.active())
            QSKIP("cannot give up CAP_DAC_OVERRIDE, so every open succeeds");

        start();
        // Of the device's four nodes the one without permissions is missing, and it is counted as
        // refused instead.
        QCOMPARE(reported.size(), size_t(3));
        QCOMPARE(refused_node_count(), 1);

        // Gone is no longer refused.
        QVERIFY(mocked->unplug(handle));
        // Three connects and three disconnects make six: the node that was never opened gives no
        // disconnect either.
        pump_until(6);
        QCOMPARE(reported.size(), size_t(6));
        QCOMPARE(refused_node_count(), 0);
    }
};

QTEST_MAIN(e2e_transport)
#include "e2e_transport.moc"

/*
 * Drives an in-process bus of emulated devices through the library's public calls and checks what
 * comes back. A test plugs Firmware objects into the bus and calls events_loop(), which reports
 * nodes through the two callbacks; these append to one shared list that the tests compare by
 * position. Commands are then sent to the reported descriptors, and their results and the bus's
 * trace are checked. Since bus and library state outlive a single test, init() and cleanup() reset
 * them around each one. One test goes below the library and calls the driver's function table
 * directly.
 */
#include <algorithm>
// The in-process bus through the library: enumeration, hot-plug pace, the replug after a
// mode switch, unplugging, and the trace of what crossed the wire.
#include <QtTest>

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "emulator/driver/emulator_driver.h"
#include "protocol/channel.h"
#include "protocol/quorlin_protocol.h"
#include "support/TestPins.h"

using quorlin_emu::Config;
using quorlin_emu::EmulatorBus;
using quorlin_emu::Firmware;

namespace {

// What the library reported: +descriptor for connected, -descriptor for disconnected.
std::vector<int> reported;

void on_connected(int descriptor)
{
    reported.push_back(descriptor);
}
// The sign can carry the direction because descriptors are positive; enumeration is checked to
// number them from 100 up.
void on_disconnected(int descriptor)
{
    reported.push_back(-descriptor);
}

const lib_events kCallbacks = {on_connected, on_disconnected};

// The delay is how long a device stays away after a mode switch; the mode switch test shortens it
// to 100 ms to keep its sleep short.
std::shared_ptr<Firmware> make_device(unsigned replug_delay_ms = 300)
{
    Config config;
    config.replug_delay_ms = replug_delay_ms;
    return std::make_shared<Firmware>(config);
}

// Keeps the connected events in the order they came, so the result can be compared with
// bus.descriptors() directly.
std::vector<int> positives(const std::vector<int>& values)
{
    std::vector<int> result;
    for (int value : values)
        if (value > 0)
            result.push_back(value);
    return result;
}

}  // namespace

// Qt Test runs each private slot as a test of its own, with init() before it and cleanup() after
// it, also when it fails.
class tst_bus : public QObject {
    Q_OBJECT

private:
    EmulatorBus& bus = EmulatorBus::instance();

    // Devices plugged before this call are all reported by its single events_loop(); those plugged
    // later arrive one node for each call.
    void start()
    {
        QCOMPARE(initialize_with_driver(&kCallbacks, quorlin_emu::emulator_driver_init), 0);
        QCOMPARE(events_loop(nullptr), 0);  // the enumeration
    }

private slots:
    void init() { reported.clear(); }

    void cleanup()
    {
        deinitialize();
        bus.reset();
        // Undoes the test that shortens the trace; the bus is one shared instance, so the setting
        // would otherwise reach the tests that follow.
        bus.set_full_trace(true);
    }

    void enumerationReportsEveryNodeOfEveryDevice()
    {
        const int first = bus.plug(make_device());
        const int second = bus.plug(make_device());
        start();

        QCOMPARE(reported.size(), size_t(8));
        std::vector<int> descriptors = bus.descriptors(first);
        const std::vector<int> others = bus.descriptors(second);
        QCOMPARE(descriptors.size(), size_t(4));
        QCOMPARE(others.size(), size_t(4));
        descriptors.insert(descriptors.end(), others.begin(), others.end());
        // The order counts as well: the first device's four nodes, then the second's.
        QCOMPARE(reported, descriptors);
        // Sorting brings equal numbers together, so adjacent_find proves there are no duplicates.
        // A copy is sorted because the index 5 below relies on the original order.
        std::vector<int> sorted = descriptors;
        std::sort(sorted.begin(), sorted.end());
        QVERIFY(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
        QVERIFY(sorted.front() >= 100);

        // Every node answers as its device.
        device_info info{};
        // Indexes 0 to 3 belong to the first device and 4 to 7 to the second, so 5 is the second
        // device's second node.
        QCOMPARE(get_device_info(descriptors[5], &info), 0);
        QVERIFY(std::memcmp(info.unique_id, bus.device(second)->unique_id().data(), UNIQUE_ID_LENGTH) == 0);
        QCOMPARE(bus.pending_events(), 0);
        // Another round with nothing pending succeeds and reports nothing again: the count stays
        // at 8.
        QCOMPARE(events_loop(nullptr), 0);
        QCOMPARE(reported.size(), size_t(8));
    }

    void hotPlugArrivesOneNodePerStep()
    {
        // The library starts on an empty bus, so the nodes of the device plugged next come as
        // hot-plug events and not from the enumeration.
        start();
        QVERIFY(reported.empty());
        const int handle = bus.plug(make_device());
        // The bus holds one event for each node; events_pending(), in contrast, says 1 as long as
        // something is due.
        QCOMPARE(bus.pending_events(), 4);
        for (size_t step = 1; step <= 4; ++step) {
            QCOMPARE(events_pending(), 1);
            QCOMPARE(events_loop(nullptr), 0);
            QCOMPARE(reported.size(), step);
            QVERIFY(reported.back() > 0);
        }
        QCOMPARE(events_pending(), 0);
        QCOMPARE(events_loop(nullptr), 0);
        QCOMPARE(reported.size(), size_t(4));
        QCOMPARE(reported, bus.descriptors(handle));
    }

    void modeSwitchReplugsWithTheNewModesNodes()
    {
        // The 100 ms is the restart delay that the sleep further down has to outlast.
        const int handle = bus.plug(make_device(100));
        start();
        const std::vector<int> old_nodes = bus.descriptors(handle);
        QCOMPARE(old_nodes.size(), size_t(4));
        reported.clear();

        QCOMPARE(goto_loader(old_nodes[0]), 0);
        // The nodes vanish at once; the loader's node comes after the restart delay.
        for (int step = 0; step < 4; ++step)
            QCOMPARE(events_loop(nullptr), 0);
        std::vector<int> expected_gone;
        for (int descriptor : old_nodes)
            expected_gone.push_back(-descriptor);
        QCOMPARE(reported, expected_gone);
        // The bus already counts the loader's node although it is not due, so pending_events() is
        // 1 while events_pending() is 0.
        QCOMPARE(bus.pending_events(), 1);
        QCOMPARE(events_pending(), 0);  // the loader's node is not due yet
        // A call made too early succeeds and reports nothing.
        QCOMPARE(events_loop(nullptr), 0);
        QCOMPARE(reported.size(), size_t(4));

        // Sleeps 10 ms longer than the restart delay, so the loader's node is due.
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        QCOMPARE(events_pending(), 1);
        QCOMPARE(events_loop(nullptr), 0);
        // Four nodes gone and one new one make five reports.
        QCOMPARE(reported.size(), size_t(5));
        const int loader_node = reported.back();
        QVERIFY(loader_node > 0);
        // The loader gets a new descriptor, so a caller still holding an old one cannot reach it
        // by mistake.
        QVERIFY(std::find(old_nodes.begin(), old_nodes.end(), loader_node) == old_nodes.end());
        // The handle outlasts the mode switch: it still stands for the same device, now with one
        // node instead of four.
        QCOMPARE(bus.descriptors(handle), std::vector<int>{loader_node});

        device_info info{};
        QCOMPARE(get_device_info(loader_node, &info), 0);
        QCOMPARE(info.mode, uint32_t(DEVICE_MODE_LOADER));
        QCOMPARE(get_device_info(old_nodes[0], &info), int(ERR_INVALID_DEVICE));
    }

    void unplugReportsTheOldDescriptorsAndReplugNewOnes()
    {
        // The test keeps its own pointer, so the same device can be plugged in again after the bus
        // has let go of it.
        std::shared_ptr<Firmware> device = make_device();
        const int handle = bus.plug(device);
        start();
        const std::vector<int> old_nodes = bus.descriptors(handle);

        bus.unplug(handle);
        QVERIFY(!bus.device(handle));
        // Until the library hears of it, the nodes are known but the device is gone.
        device_info info{};
        // The library still knows the descriptor, so the failure comes from the driver. Once the
        // disconnects are handled, the same call gives ERR_INVALID_DEVICE.
        QCOMPARE(get_device_info(old_nodes[1], &info), int(ERR_SCSI_DRIVER));
        for (int step = 0; step < 4; ++step)
            QCOMPARE(events_loop(nullptr), 0);
        QCOMPARE(reported.size(), size_t(8));
        // Indexes 0 to 3 of the list are the connects from start(); 4 to 7 are the disconnects, in
        // the same node order.
        for (size_t index = 0; index < 4; ++index)
            QCOMPARE(reported[4 + index], -old_nodes[index]);
        QCOMPARE(get_device_info(old_nodes[1], &info), int(ERR_INVALID_DEVICE));

        const int again = bus.plug(device);
        for (int step = 0; step < 4; ++step)
            QCOMPARE(events_loop(nullptr), 0);
        // Eight reports came before the replug, so the new ones begin at index 8.
        const std::vector<int> new_nodes = positives(std::vector<int>(reported.begin() + 8, reported.end()));
        QCOMPARE(new_nodes.size(), size_t(4));
        // Numbers go on upwards after a replug, so an old descriptor never names a new node.
        for (int descriptor : new_nodes)
            QVERIFY(descriptor > old_nodes.back());
        QCOMPARE(bus.descriptors(again), new_nodes);
    }

    void deviceThatVanishesLeavesTheBus()
    {
        const int handle = bus.plug(make_device());
        start();
        const std::vector<int> nodes = bus.descriptors(handle);
        // The device goes away by itself after one command, without a call to unplug().
        bus.device(handle)->faults().vanish_after_commands = 1;
        device_info info{};
        // The result is left unchecked: this command only sets off the fault, and the one after
        // it, on another node, must find the device gone.
        get_device_info(nodes[0], &info);
        QCOMPARE(get_device_info(nodes[1], &info), int(ERR_SCSI_DRIVER));
        // Four steps bring the four disconnects; the two extra ones show that nothing else
        // follows.
        for (int step = 0; step < 6; ++step)
            QCOMPARE(events_loop(nullptr), 0);
        QCOMPARE(reported.size(), size_t(8));
        for (size_t index = 0; index < 4; ++index)
            QCOMPARE(reported[4 + index], -nodes[index]);
        QCOMPARE(bus.pending_events(), 0);
    }

    void unplugBeforeTheNodesArriveCancelsThem()
    {
        start();
        const int handle = bus.plug(make_device());
        // A single step leaves the plug partway: one node reported, three still waiting.
        QCOMPARE(events_loop(nullptr), 0);
        bus.unplug(handle);
        // One node was reported: it goes; the three never reported never come.
        for (int step = 0; step < 5; ++step)
            QCOMPARE(events_loop(nullptr), 0);
        QCOMPARE(reported.size(), size_t(2));
        QCOMPARE(reported[1], -reported[0]);
        QCOMPARE(bus.pending_events(), 0);
    }

    void traceShowsTheWireBytes()
    {
        const int handle = bus.plug(make_device());
        start();
        const int descriptor = bus.descriptors(handle).front();
        // Drops whatever was traced so far, so that entries 0 and 1 belong to set_device_name().
        bus.clear_trace();

        uint8_t name[DEVICE_NAME_LENGTH] = {};
        std::memcpy(name, "desk", 4);
        uint8_t admin_pin[CODE_LENGTH] = {};
        std::memcpy(admin_pin, test_pins::Admin, 8);
        // Whatever the device answers, the exchanges are the challenge and the write.
        set_device_name(descriptor, name, admin_pin);

        const std::vector<quorlin_emu::TraceEntry> trace = bus.trace();
        QCOMPARE(trace.size(), size_t(2));
        const quorlin_emu::TraceEntry& challenge = trace[0];
        QCOMPARE(challenge.descriptor, descriptor);
        QCOMPARE(challenge.cdb[0], uint8_t(0xCD));
        QVERIFY(challenge.data_in);
        QCOMPARE(challenge.result, 0);
        // One leading byte and the challenge make 17 bytes; the hash below therefore starts
        // reading at offset 1.
        QVERIFY(challenge.answer.size() >= 17);
        QCOMPARE(challenge.answer[0], uint8_t(7));

        const quorlin_emu::TraceEntry& write = trace[1];
        QCOMPARE(write.cdb[0], uint8_t(0xCA));
        QVERIFY(!write.data_in);
        // The whole name field is sent, "desk" and its zero padding.
        QCOMPARE(write.data_out, std::vector<uint8_t>(name, name + DEVICE_NAME_LENGTH));
        // Works out the hash again from the code and the challenge in the trace, so it matches
        // only if the write used that very challenge.
        const uint32_t hash =
            generate_puk_secure_hash(admin_pin, CODE_LENGTH, challenge.answer.data() + 1, CHALLENGE_LENGTH);
        // The bytes not named are zero: the opcode at 0, the hash at 4 to 7. The full comparison
        // thus also fails on a stray byte elsewhere in the CDB.
        uint8_t expected_cdb[CDB_LENGTH] = {0xCA};
        std::memcpy(expected_cdb + 4, &hash, 4);  // little-endian host
        QVERIFY(std::memcmp(write.cdb.data(), expected_cdb, CDB_LENGTH) == 0);
        // Success or a refusal by the device is fine here; a driver error would mean that the
        // write never got its answer.
        QVERIFY(write.result == 0 || write.result == int(ERR_SCSI_DEVICE));
    }

    void shortTraceKeepsNoCodeOrData()
    {
        const int handle = bus.plug(make_device());
        start();
        const int descriptor = bus.descriptors(handle).front();
        // Set after start() and before the trace is cleared, so both entries looked at are
        // recorded in short form.
        bus.set_full_trace(false);
        bus.clear_trace();

        uint8_t name[DEVICE_NAME_LENGTH] = {};
        std::memcpy(name, "desk", 4);
        uint8_t admin_pin[CODE_LENGTH] = {};
        std::memcpy(admin_pin, test_pins::Admin, 8);
        const int result = set_device_name(descriptor, name, admin_pin);

        const std::vector<quorlin_emu::TraceEntry> trace = bus.trace();
        QCOMPARE(trace.size(), size_t(2));
        QCOMPARE(trace[0].cdb[0], uint8_t(0xCD));
        QCOMPARE(trace[1].cdb[0], uint8_t(0xCA));
        for (const quorlin_emu::TraceEntry& entry : trace) {
            QVERIFY(entry.data_out.empty());
            QVERIFY(entry.answer.empty());
            // Only the opcode at index 0 may remain; the other CDB bytes include the hash made
            // from the code.
            QVERIFY(std::all_of(entry.cdb.begin() + 1, entry.cdb.end(), [](uint8_t b) { return b == 0; }));
        }
        // The driver's result is unchanged by the short trace.
        QCOMPARE(trace[1].result == 0, result == 0);
    }

    void traceShowsRefusalsWithTheirSense()
    {
        const int handle = bus.plug(make_device());
        start();
        const int descriptor = bus.descriptors(handle).front();
        bus.device(handle)->faults().refuse_opcode = 0xC0;
        bus.device(handle)->faults().refuse_status = 4;
        bus.clear_trace();

        device_info info{};
        // The library turns the device's status 4 into ERR_WRONG_PIN, while the trace keeps the
        // driver's own ERR_SCSI_DEVICE with the sense data behind it.
        QCOMPARE(get_device_info(descriptor, &info), int(ERR_WRONG_PIN));
        const std::vector<quorlin_emu::TraceEntry> trace = bus.trace();
        QCOMPARE(trace.size(), size_t(1));
        QCOMPARE(trace[0].result, int(ERR_SCSI_DEVICE));
        // The sense key is the low four bits of byte 2, hence the mask.
        QCOMPARE(trace[0].sense[2] & 0x0F, SENSE_KEY_VENDOR_SPECIFIC);
        QCOMPARE(trace[0].sense[SENSE_STATUS_OFFSET], uint8_t(4));
        QVERIFY(trace[0].answer.empty());
    }

    void driverOperationsKeepTheLinuxCodes()
    {
        const int handle = bus.plug(make_device());
        // The table is filled and used without initialize_with_driver(), so the codes checked here
        // are the driver's own, before the library translates them.
        drv_interface table{};
        QCOMPARE(quorlin_emu::emulator_driver_init(&table, &kCallbacks), 0);
        QCOMPARE(table.scan_devices(), 0);
        const int descriptor = bus.descriptors(handle).front();
        bus.clear_trace();

        // Buffer layout: sense at 0, CDB at 0x60, one data area at 0x70 for both ways.
        QCOMPARE(int(table.get_cdb() - table.get_sense()), 0x60);
        QCOMPARE(int(table.get_data_in() - table.get_sense()), 0x70);
        QCOMPARE(table.get_data_out(), table.get_data_in());

        // Starts at a value that no read here gives, so the 0 below shows that a refused read
        // resets it.
        uint32_t sent = 99;
        QCOMPARE(table.read(descriptor, 0, &sent), int(ERR_WRONG_ARGUMENTS));
        QCOMPARE(sent, 0u);
        // One byte more than the data area holds is refused, as is a length of 0 above.
        QCOMPARE(table.read(descriptor, DATA_AREA_LENGTH + 1, &sent), int(ERR_WRONG_ARGUMENTS));
        // Descriptor 7 belongs to no node, since the bus numbers them from 100.
        QCOMPARE(table.read(7, 32, &sent), int(ERR_INVALID_DEVICE));
        QCOMPARE(table.write(7, 0), int(ERR_INVALID_DEVICE));
        // The refused calls never got as far as a device, so they leave no entry and do not count
        // among the four below.
        QVERIFY(bus.trace().empty());

        QCOMPARE(table.lock_device(-1), int(ERR_INVALID_DEVICE));
        QCOMPARE(table.lock_device(7), int(ERR_INVALID_DEVICE));
        // The lock is still free: another thread takes it at once.
        int locked = -1;
        std::thread other([&] {
            locked = table.lock_device(descriptor);
            table.unlock_device(descriptor);
        });
        // The join has to come before the result is read, since it is a plain int written by the
        // other thread.
        other.join();
        QCOMPARE(locked, 0);

        // The lock is held from filling the shared buffer to reading the answer, over several
        // commands.
        QCOMPARE(table.lock_device(descriptor), 0);
        // The buffer keeps the previous command's bytes, so the CDB is cleared before each new
        // opcode goes in.
        std::memset(table.get_cdb(), 0, CDB_LENGTH);
        table.get_cdb()[0] = 0xC0;
        QCOMPARE(table.read(descriptor, 32, &sent), 0);
        QCOMPARE(table.get_data_in()[0], uint8_t(1));
        QCOMPARE(sent, 32u);
        // The room asked for is not what was sent: the challenge answer is 17 bytes.
        std::memset(table.get_cdb(), 0, CDB_LENGTH);
        table.get_cdb()[0] = 0xCD;
        QCOMPARE(table.read(descriptor, DATA_AREA_LENGTH, &sent), 0);
        QCOMPARE(sent, uint32_t(1 + CHALLENGE_LENGTH));
        // The fault cuts 5 bytes off the 32-byte answer, so 27 arrive. The data area is filled
        // with 0xEE first, to tell bytes that were sent from bytes left alone.
        bus.device(handle)->faults().short_answer_opcode = 0xC0;
        bus.device(handle)->faults().short_answer_bytes = 5;
        std::memset(table.get_data_in(), 0xEE, 32);
        std::memset(table.get_cdb(), 0, CDB_LENGTH);
        table.get_cdb()[0] = 0xC0;
        QCOMPARE(table.read(descriptor, 32, &sent), 0);
        QCOMPARE(sent, 27u);
        // Index 26 is the last byte sent. The unique id starts at offset 20 of the answer, so this
        // is its byte 6.
        QCOMPARE(table.get_data_in()[26], uint8_t(bus.device(handle)->unique_id()[6]));
        QCOMPARE(table.get_data_in()[27], uint8_t(0xEE));  // not sent: left as it was
        // A command without data sends the CDB alone.
        std::memset(table.get_cdb(), 0, CDB_LENGTH);
        table.get_cdb()[0] = 0xCB;
        // The device may refuse this command; what matters is that the write reaches it and is
        // traced without data.
        QVERIFY(table.write(descriptor, 0) != int(ERR_INVALID_DEVICE));
        QCOMPARE(table.unlock_device(descriptor), 0);
        const std::vector<quorlin_emu::TraceEntry> trace = bus.trace();
        // The four are the full 0xC0 read, the 0xCD read, the short 0xC0 read and the 0xCB write,
        // so entry 2 is the short one.
        QCOMPARE(trace.size(), size_t(4));
        QCOMPARE(trace[2].answer.size(), size_t(27));
        QVERIFY(trace[3].data_out.empty());
        QCOMPARE(trace[3].cdb[0], uint8_t(0xCB));

        bus.device(handle)->faults().timeout_opcode = 0xC0;
        QCOMPARE(table.lock_device(descriptor), 0);
        std::memset(table.get_cdb(), 0, CDB_LENGTH);
        table.get_cdb()[0] = 0xC0;
        QCOMPARE(table.read(descriptor, 32, &sent), int(ERR_SCSI_DRIVER));
        // A timeout does not release the lock, so it is unlocked after the failed read as well.
        QCOMPARE(table.unlock_device(descriptor), 0);
        QCOMPARE(table.close(), 0);
        QVERIFY(bus.descriptors(handle).empty());
    }

    void devicesPluggedBeforeTheScanAreReportedOnce()
    {
        QCOMPARE(initialize_with_driver(&kCallbacks, quorlin_emu::emulator_driver_init), 0);
        // The plug falls between initialization and the first events_loop(), where both the
        // enumeration and a hot-plug event could report the same nodes.
        bus.plug(make_device());
        QCOMPARE(events_loop(nullptr), 0);
        QCOMPARE(reported.size(), size_t(4));
        // Leaves four steps for a second report of the four nodes to show up; the count must stay
        // at 4.
        for (int step = 0; step < 4; ++step)
            QCOMPARE(events_loop(nullptr), 0);
        QCOMPARE(reported.size(), size_t(4));
    }
};

QTEST_MAIN(tst_bus)
#include "tst_bus.moc"

// The real Linux transport in a child of quorlin-emulator: the mode-switch replug, physical
// events sent through the control FIFO, and a second device plugged in while running.
// Started as: quorlin-emulator --replug-delay 100 --control FIFO -- e2e_emulator, with
// QUORLIN_TEST_CONTROL naming the FIFO.
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/quorlin_protocol.h"

namespace {

// Drives the library through its public calls while text lines written to a FIFO make the emulator
// plug, unplug or disturb devices. Both callbacks append to one signed log, plus for connected and
// minus for disconnected, and the tests work out the open descriptors from it. One library session
// spans all the tests and the log is never cleared, so the tests run in declaration order on the
// state left by the previous one and measure from the log's current size. FIFO lines take effect
// at some later moment, so a test pumps events or polls the device after sending one.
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

std::string control_path;

// Sends one command as a newline-terminated line in a single write. Opening a FIFO for writing
// blocks until some process has it open for reading. A short write counts as failure.
bool send_control(const std::string& line)
{
    const int fd = open(control_path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::string text = line + "\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

}  // namespace

class e2e_emulator : public QObject {
    Q_OBJECT

private:
    // Hot-plug steps until `count` reports arrived, within about four seconds.
    void pump_until(size_t count)
    {
        for (int step = 0; step < 400 && reported.size() < count; ++step)
            QCOMPARE(events_loop(nullptr), 0);
        // Exact equality: a step that reports more than was asked for fails here as well as a
        // timeout.
        QCOMPARE(reported.size(), count);
    }

    // Descriptors connected since report `from` and still connected.
    std::vector<int> connected_since(size_t from) const
    {
        std::vector<int> result;
        // Replaying in order copes with reused descriptor numbers: 5, 6, -5 leaves 6, while 5, -5,
        // 5 leaves 5. A disconnect whose connect came before the starting index removes nothing.
        for (size_t index = from; index < reported.size(); ++index) {
            const int value = reported[index];
            if (value > 0)
                result.push_back(value);
            else
                result.erase(std::remove(result.begin(), result.end(), -value), result.end());
        }
        return result;
    }

    // A failed query is folded into 0, so callers simply compare the result with the mode they
    // expect.
    uint32_t mode_of(int descriptor)
    {
        device_info info{};
        const int result = get_device_info(descriptor, &info);
        return result == 0 ? info.mode : 0;
    }

private slots:
    void initTestCase()
    {
        // Must be set before the first send_control, which opens this path each time.
        control_path = qgetenv("QUORLIN_TEST_CONTROL").toStdString();
        QVERIFY2(!control_path.empty(), "QUORLIN_TEST_CONTROL names the control FIFO of quorlin-emulator");
        QCOMPARE(initialize(&kCallbacks), 0);
        QCOMPARE(events_loop(nullptr), 0);
        // One emulated device in firmware mode shows up as four nodes, each reported on its own.
        QCOMPARE(reported.size(), size_t(4));
    }

    void cleanupTestCase() { QCOMPARE(deinitialize(), 0); }

    void modeSwitchesReplugTheDevice()
    {
        const size_t start = reported.size();
        const std::vector<int> firmware_nodes = connected_since(0);
        QCOMPARE(mode_of(firmware_nodes[0]), uint32_t(DEVICE_MODE_FIRMWARE));

        QCOMPARE(goto_loader(firmware_nodes[0]), 0);
        // Five reports: the four firmware nodes go, then the single loader node appears. The next
        // switch mirrors this with one disconnect and four connects, which makes ten in all.
        pump_until(start + 5);
        for (size_t index = start; index < start + 4; ++index)
            QVERIFY(reported[index] < 0);
        const std::vector<int> loader_nodes = connected_since(0);
        QCOMPARE(loader_nodes.size(), size_t(1));
        QCOMPARE(mode_of(loader_nodes[0]), uint32_t(DEVICE_MODE_LOADER));

        QCOMPARE(goto_firmware(loader_nodes[0]), 0);
        pump_until(start + 10);
        QCOMPARE(reported[start + 5], -loader_nodes[0]);
        const std::vector<int> back = connected_since(0);
        QCOMPARE(back.size(), size_t(4));
        QCOMPARE(mode_of(back[0]), uint32_t(DEVICE_MODE_FIRMWARE));
    }

    void storagesComeAndGoWithoutNodeEvents()
    {
        const int descriptor = connected_since(0).front();
        const size_t before = reported.size();
        QVERIFY(send_control("remove-sd 1"));
        storage_info storage{};
        bool removed = false;
        // The emulator reads the FIFO in its own time, so the state is polled, for a second or
        // more, until the flag changes.
        for (int attempt = 0; attempt < 100 && !removed; ++attempt) {
            usleep(10000);
            QCOMPARE(get_storage_info(descriptor, &storage), 0);
            removed = !(storage.flags & STORAGE_FLAG_SD_PRESENT);
        }
        QVERIFY(removed);

        QVERIFY(send_control("insert-sd 1"));
        bool inserted = false;
        for (int attempt = 0; attempt < 100 && !inserted; ++attempt) {
            usleep(10000);
            QCOMPARE(get_storage_info(descriptor, &storage), 0);
            inserted = storage.flags & STORAGE_FLAG_SD_PRESENT;
        }
        QVERIFY(inserted);
        QVERIFY(storage.flags & STORAGE_FLAG_SD_NEW);
        // A few hot-plug steps give a wrongly sent node event the chance to appear before the log
        // size is compared.
        for (int step = 0; step < 5; ++step)
            QCOMPARE(events_loop(nullptr), 0);
        QCOMPARE(reported.size(), before);
    }

    void shortAnswerFaultFromTheControlFifo()
    {
        const int descriptor = connected_since(0).front();
        QVERIFY(send_control("fault 1 short 0xE4 2"));
        uint8_t may_change = 0x5A;
        uint8_t read_only = 0x5A;
        int result = ERR_SUCCESS;
        // Calls succeed until the fault has been taken in, and the first failure ends the loop.
        // That failure uses the fault up, so the call after the loop must succeed.
        for (int attempt = 0; attempt < 100 && result == ERR_SUCCESS; ++attempt) {
            usleep(10000);
            result = get_read_only_state(descriptor, &may_change, &read_only);
        }
        QCOMPARE(result, int(ERR_SCSI_DRIVER));
        // Once only.
        QCOMPARE(get_read_only_state(descriptor, &may_change, &read_only), 0);
    }

    void unplugPlugAndASecondDevice()
    {
        const std::vector<int> nodes = connected_since(0);
        device_info first{};
        QCOMPARE(get_device_info(nodes[0], &first), 0);
        size_t start = reported.size();

        QVERIFY(send_control("unplug 1"));
        pump_until(start + 4);
        QVERIFY(connected_since(0).empty());

        QVERIFY(send_control("plug 1"));
        pump_until(start + 8);
        const std::vector<int> again = connected_since(0);
        QCOMPARE(again.size(), size_t(4));
        device_info info{};
        // Asks the last node this time, while the reference came from the first: the same unique
        // id shows that the same device is back.
        QCOMPARE(get_device_info(again[3], &info), 0);
        QVERIFY(std::memcmp(info.unique_id, first.unique_id, UNIQUE_ID_LENGTH) == 0);

        start = reported.size();
        QVERIFY(send_control("plug 2"));
        pump_until(start + 4);
        // Counting from the new start leaves out the first device, whose four nodes are still
        // connected.
        const std::vector<int> second = connected_since(start);
        QCOMPARE(second.size(), size_t(4));
        QCOMPARE(get_device_info(second[0], &info), 0);
        QVERIFY(std::memcmp(info.unique_id, first.unique_id, UNIQUE_ID_LENGTH) != 0);
    }
};

QTEST_GUILESS_MAIN(e2e_emulator)
#include "e2e_emulator.moc"

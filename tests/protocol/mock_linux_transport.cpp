// The real Linux transport (libudev, sg3_utils, SG_IO) on nodes mocked by umockdev,
// answered by a tiny stand-in ioctl handler. Runs under umockdev-wrapper.
#include <umockdev.h>  // before Qt: glib uses the word "signals"

#include <QtTest>

#include <linux/capability.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "protocol/channel.h"
#include "protocol/quorlin_protocol.h"
#include "protocol/transport/dev_list.h"
#include "protocol/transport/linux_driver.h"

namespace {

// The first three values complete with GOOD status and differ only in the residual count. The two
// sense values return CHECK CONDITION, Timeout fails in the header of a successful ioctl, and
// IoctlFailure fails the ioctl itself.
enum class Answer { Status, OneByteStatus, NegativeResidual, VendorSense, IllegalRequest, Timeout, IoctlFailure };

// What the handler saw of the last SG_IO and how it answers the next (handler thread).
struct Wire {
    // Guards every field below, since the test thread sets the answer and reads the record while
    // the handler thread writes it.
    std::mutex lock;
    Answer answer = Answer::Status;
    int exchanges = 0;
    sg_io_hdr_t header{};
    uint8_t cdb[16] = {};
};

Wire wire;
std::vector<int> connected;
std::vector<int> disconnected;

void on_connected(int descriptor)
{
    connected.push_back(descriptor);
}
void on_disconnected(int descriptor)
{
    disconnected.push_back(descriptor);
}
const lib_events callbacks{on_connected, on_disconnected};

// Holds one reference to a block of the caller's memory, found by following the pointer stored at
// `offset` in `parent`, and drops it at the end of the scope. bytes() is null when the pointer
// could not be resolved, so test it before each use.
struct Resolved {
    UMockdevIoctlData* data = nullptr;
    Resolved(UMockdevIoctlData* parent, size_t offset, size_t length)
    {
        data = umockdev_ioctl_data_resolve(parent, offset, length, nullptr);
    }
    ~Resolved()
    {
        if (data != nullptr)
            g_object_unref(data);
    }
    uint8_t* bytes() const { return data != nullptr ? data->data : nullptr; }
};

// Records the request first, then fills in the header and buffers as wire.answer says, and
// completes the client exactly once on each path. The lock is held throughout, so the test cannot
// change the answer halfway.
void answer_sg_io(UMockdevIoctlClient* client)
{
    Resolved head(umockdev_ioctl_client_get_arg(client), 0, sizeof(sg_io_hdr_t));
    if (head.bytes() == nullptr)
        return umockdev_ioctl_client_complete(client, -1, EFAULT);
    auto* header = reinterpret_cast<sg_io_hdr_t*>(head.bytes());
    std::lock_guard<std::mutex> guard(wire.lock);
    ++wire.exchanges;
    // Copied before the result fields are overwritten, so the tests see the header as the driver
    // sent it.
    wire.header = *header;
    Resolved cdb(head.data, offsetof(sg_io_hdr_t, cmdp), header->cmd_len);
    if (cdb.bytes() != nullptr)
        memcpy(wire.cdb, cdb.bytes(), std::min<size_t>(header->cmd_len, sizeof(wire.cdb)));
    // Leaves before any result field is written, but after the exchange was counted and recorded,
    // so exchange() can check the command in this case too.
    if (wire.answer == Answer::IoctlFailure)
        return umockdev_ioctl_client_complete(client, -1, EIO);

    header->status = header->masked_status = header->host_status = header->driver_status = 0;
    header->sb_len_wr = 0;
    header->resid = 0;
    header->info = 0;
    switch (wire.answer) {
    case Answer::Status:
    case Answer::OneByteStatus:
    case Answer::NegativeResidual: {
        Resolved data(head.data, offsetof(sg_io_hdr_t, dxferp), 6);
        const uint8_t answer[6] = {4, 1, 0, 0, 0, 0};
        if (data.bytes() != nullptr)
            memcpy(data.bytes(), answer, sizeof(answer));
        // The residual is the part of the request that did not arrive. For a request of 64 bytes,
        // 58 means that all 6 answer bytes came and 63 that only the first did; -1 would mean more
        // than was asked for.
        header->resid = wire.answer == Answer::Status          ? int(header->dxfer_len) - 6
                        : wire.answer == Answer::OneByteStatus ? int(header->dxfer_len) - 1
                                                               : -1;
        break;
    }
    case Answer::VendorSense:
    case Answer::IllegalRequest: {
        Resolved sense(head.data, offsetof(sg_io_hdr_t, sbp), 18);
        // Fixed format sense data with key 9 (vendor specific) or 5 (illegal request). Byte 7
        // counts the bytes after it: 8 + 10 = 18, the whole array.
        uint8_t bytes[18] = {0x70, 0, wire.answer == Answer::VendorSense ? uint8_t(9) : uint8_t(5)};
        bytes[7] = 10;
        // Both keys carry the same status byte 4, so the different results expected in
        // exchange_data() can come only from the sense key.
        bytes[SENSE_STATUS_OFFSET] = 4;
        if (sense.bytes() != nullptr)
            memcpy(sense.bytes(), bytes, sizeof(bytes));
        header->status = 0x02;  // CHECK CONDITION
        // The masked status is the status byte shifted right by one: 0x02 becomes 0x01.
        header->masked_status = 0x01;
        header->driver_status = 0x08;  // DRIVER_SENSE
        header->sb_len_wr = sizeof(bytes);
        header->info = SG_INFO_CHECK;
        break;
    }
    // The ioctl still returns 0 here, so a driver that looks only at its return value would take
    // the timeout for a success.
    case Answer::Timeout:
        header->host_status = 0x03;    // DID_TIME_OUT
        header->driver_status = 0x06;  // DRIVER_TIMEOUT
        header->info = SG_INFO_CHECK;
        break;
    case Answer::IoctlFailure:
        break;
    }
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Each branch completes the client, and TRUE tells umockdev that the request was handled. Requests
// other than these two get ENOTTY, as from a device that does not know them.
gboolean handle_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    if (request == SG_GET_VERSION_NUM) {
        Resolved version(umockdev_ioctl_client_get_arg(client), 0, sizeof(int));
        // The sg version is encoded as major * 10000 + minor * 100 + patch, so this reads as
        // 3.5.36.
        const int number = 30536;
        if (version.bytes() != nullptr)
            memcpy(version.bytes(), &number, sizeof(number));
        umockdev_ioctl_client_complete(client, 0, 0);
    } else if (request == SG_IO) {
        answer_sg_io(client);
    } else {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
    return TRUE;
}

// Root is never refused by file modes; without the DAC capabilities this thread is.
void set_dac_override(bool enabled)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    // The current sets are read first so that only the two DAC bits change. Version 3 of the
    // interface uses two data elements; both bits are below 32 and so lie in the first.
    syscall(SYS_capget, &header, data);
    const uint32_t mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    // Only the effective set is ever lowered. The permitted set keeps the bits, which is what
    // allows them to be raised again; a thread that never had them gains nothing.
    if (enabled)
        data[0].effective |= mask & data[0].permitted;
    else
        data[0].effective &= ~mask;
    syscall(SYS_capset, &header, data);
}

struct MockNode {
    const char* name;
    const char* vendor;
    const char* product;
};

// sg0, sg1: one Quorlin device; sg2..sg5: near misses; sg6: no USB parent; sg7: refused.
const MockNode kNodes[] = {
    {"sg0", "2a51", "0e01"}, {"sg1", "2a51", "0e01"}, {"sg2", "2a52", "0e01"},   {"sg3", "2a511", "0e01"},
    {"sg4", "2a5", "0e01"},  {"sg5", "2a51", "0e02"}, {"sg6", nullptr, nullptr}, {"sg7", "2a51", "0e01"},
};

// Takes the number from the single digit after "sg", so sg3 becomes
// /devices/usb1/1-3/host3/target0:0:0/0:0:0:0/scsi_generic/sg3. A node without a vendor hangs
// below a platform device instead and has no USB ancestor.
std::string syspath_of(const MockNode& node)
{
    const int number = node.name[2] - '0';
    const std::string usb =
        node.vendor != nullptr ? "/devices/usb1/1-" + std::to_string(number) : "/devices/platform/ata0";
    return usb + "/host" + std::to_string(number) + "/target0:0:0/0:0:0:0/scsi_generic/" + node.name;
}

// Writes umockdev's text format, one record per device, each ended by an empty line. The vendor
// and product are attributes of the USB parent only, so the library has to climb from the
// scsi_generic node to find them.
std::string description_of(const MockNode& node)
{
    std::string text;
    const std::string path = syspath_of(node);
    if (node.vendor != nullptr) {
        const std::string usb = path.substr(0, path.find("/host"));
        text += "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + node.vendor
                + "\nA: idProduct=" + node.product + "\n\n";
    }
    text += "P: " + path + "\nN: " + node.name + "\nE: SUBSYSTEM=scsi_generic\nE: DEVNAME=/dev/" + node.name
            + "\nA: dev=21:" + std::string(node.name + 2) + "\n\n";
    return text;
}

// A set hides the list order and would also hide a node opened twice, so the tests compare the
// number of connected callbacks as well.
std::set<std::string> open_paths()
{
    std::set<std::string> paths;
    for (dev_list_node* node = linux_dev_list_get_root(); node != nullptr; node = node->next)
        paths.insert(node->path);
    return paths;
}

int descriptor_of(const char* path)
{
    dev_list_node* node = linux_dev_list_search_by_path(path);
    return node != nullptr ? node->descriptor : -1;
}

// Hot-plug events take a moment to arrive: step until the callbacks moved.
bool step_until(const std::vector<int>& watched, size_t size)
{
    // Gives up after 300 steps, so a lost event fails the test instead of hanging it. Nothing is
    // stepped if the vector is already long enough.
    for (int step = 0; step < 300 && watched.size() < size; ++step)
        events_loop(nullptr);
    return watched.size() >= size;
}

// Takes wire.lock itself, so it must not be called while the caller holds that lock: the mutex is
// not recursive.
int wire_exchanges()
{
    std::lock_guard<std::mutex> guard(wire.lock);
    return wire.exchanges;
}

}  // namespace

// Lets QTest carry Answer in a data column. The macro has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Answer)

class MockLinuxTransport : public QObject {
    Q_OBJECT

    UMockdevTestbed* testbed = nullptr;
    UMockdevIoctlBase* handler = nullptr;
    // Descriptor of /dev/sg0, set by enumeration() and used by exchange() and lengths(). Qt Test
    // runs the slots in the order of their declaration, so enumeration() must stay ahead of them.
    int device = -1;

    // Only sends the event; the device stays in the testbed, which is why sg1 can be "removed" and
    // later "added" again.
    void uevent(int index, const char* action)
    {
        umockdev_testbed_uevent(testbed, ("/sys" + syspath_of(kNodes[index])).c_str(), action);
    }

private slots:
    void initTestCase()
    {
        const char* preload = getenv("LD_PRELOAD");
        if (preload == nullptr || strstr(preload, "umockdev") == nullptr) {
            if (qgetenv("CI") == "true")
                QFAIL("not running under umockdev-wrapper");
            QSKIP("needs umockdev-wrapper");
        }
        testbed = umockdev_testbed_new();
        handler = umockdev_ioctl_base_new();
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(handle_ioctl), nullptr);
        for (const MockNode& node : kNodes) {
            QVERIFY(umockdev_testbed_add_from_string(testbed, description_of(node).c_str(), nullptr));
            // Every node answers, so only the identity check can keep one out.
            const std::string devnode = std::string("/dev/") + node.name;
            QVERIFY(umockdev_testbed_attach_ioctl(testbed, devnode.c_str(), handler, nullptr));
        }
        gchar* root = umockdev_testbed_get_root_dir(testbed);
        const std::string refused = std::string(root) + "/dev/sg7";
        g_free(root);
        // sg7 has the right vendor and product, so its file mode alone keeps it closed, and only
        // while the DAC capabilities are dropped.
        QCOMPARE(chmod(refused.c_str(), 0), 0);
    }

    void cleanupTestCase()
    {
        if (testbed == nullptr)
            return;
        // The library closes its nodes while the testbed and the handler still exist; they are
        // released afterwards.
        QCOMPARE(deinitialize(), 0);
        QVERIFY(linux_dev_list_get_root() == nullptr);
        g_object_unref(handler);
        g_object_unref(testbed);
    }

    void enumeration()
    {
        QCOMPARE(initialize(&callbacks), 0);
        set_dac_override(false);
        events_loop(nullptr);
        // Restored before the first comparison, because a failing QCOMPARE returns at once and
        // would leave the thread without the capabilities.
        set_dac_override(true);
        QCOMPARE(open_paths(), (std::set<std::string>{"/dev/sg0", "/dev/sg1"}));
        QCOMPARE(connected.size(), size_t(2));
        QCOMPARE(refused_node_count(), 1);
        device = descriptor_of("/dev/sg0");
        QVERIFY(device >= 0);
        // Finding and opening the nodes must not send them any SG_IO.
        QCOMPARE(wire_exchanges(), 0);
    }

    void exchange_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<int>("expected");
        QTest::newRow("good status") << Answer::Status << 0;
        // The residual count tells how much of the answer arrived.
        QTest::newRow("status short of its fields") << Answer::OneByteStatus << int(ERR_SCSI_DRIVER);
        QTest::newRow("impossible residual") << Answer::NegativeResidual << int(ERR_SCSI_DRIVER);
        QTest::newRow("vendor sense") << Answer::VendorSense << int(ERR_WRONG_PIN);
        QTest::newRow("illegal request") << Answer::IllegalRequest << int(ERR_SCSI_DEVICE);
        QTest::newRow("timeout") << Answer::Timeout << int(ERR_SCSI_DRIVER);
        QTest::newRow("ioctl failure") << Answer::IoctlFailure << int(ERR_SCSI_DRIVER);
    }

    void exchange()
    {
        QFETCH(Answer, answer);
        QFETCH(int, expected);
        {
            // The inner scope releases the lock before the exchange. The handler thread needs the
            // same lock to answer, so holding it here would leave both waiting forever.
            std::lock_guard<std::mutex> guard(wire.lock);
            wire.answer = answer;
        }
        QCOMPARE(channel_lock_device(device), 0);
        const int result = channel_check_status(device);
        // Unlocked before the result is compared, so a failed row does not leave the device locked
        // for the next one.
        QCOMPARE(channel_unlock_device(device), 0);
        QCOMPARE(result, expected);

        std::lock_guard<std::mutex> guard(wire.lock);
        QCOMPARE(wire.cdb[0], uint8_t(0xC3));
        QCOMPARE(int(wire.header.cmd_len), CDB_LENGTH);
        QCOMPARE(wire.header.dxfer_direction, SG_DXFER_FROM_DEV);
        QCOMPARE(wire.header.dxfer_len, unsigned(DATA_AREA_LENGTH));
        QCOMPARE(int(wire.header.mx_sb_len), SENSE_AREA_LENGTH);
        QCOMPARE(wire.header.timeout, 10000u);
    }

    void lengths()
    {
        {
            std::lock_guard<std::mutex> guard(wire.lock);
            wire.answer = Answer::Status;
        }
        const int before = wire_exchanges();
        uint32_t sent = 0;
        QCOMPARE(linux_driver_read(device, 0, &sent), int(ERR_WRONG_ARGUMENTS));
        // No open node has this descriptor. The unchanged exchange count below shows that all
        // three calls were turned down before reaching the wire.
        QCOMPARE(linux_driver_read(device + 100, 16, &sent), int(ERR_INVALID_DEVICE));
        QCOMPARE(linux_driver_write(device + 100, 0), int(ERR_INVALID_DEVICE));
        QCOMPARE(wire_exchanges(), before);

        get_cdb()[0] = 0xCB;
        // Without a data phase the handler's residual is 0 - 6 = -6, and the write must still
        // succeed: the residual counts only where data was requested.
        QCOMPARE(linux_driver_write(device, 0), 0);
        std::lock_guard<std::mutex> guard(wire.lock);
        QCOMPARE(wire.exchanges, before + 1);
        QCOMPARE(wire.header.dxfer_direction, SG_DXFER_NONE);
        QCOMPARE(wire.header.dxfer_len, 0u);
    }

    void hotPlug()
    {
        const int old = descriptor_of("/dev/sg1");
        QVERIFY(old >= 0);
        // enumeration() left two entries in connected, which would satisfy the wait for one new
        // connection at once.
        connected.clear();
        disconnected.clear();

        uevent(2, "remove");  // never opened: ignored
        // Sent after the event for sg2, so by the time this one is reported, a wrong report for
        // sg2 would show in the list too.
        uevent(1, "remove");
        QVERIFY(step_until(disconnected, 1));
        QCOMPARE(disconnected, std::vector<int>{old});
        QCOMPARE(open_paths(), std::set<std::string>{"/dev/sg0"});

        set_dac_override(false);
        uevent(7, "add");  // refused again: still one refused node
        uevent(0, "add");  // already open: not opened twice
        uevent(3, "add");  // another vendor: not reported
        // Sent last for the same reason: the wait ends on sg1, after the three events that must
        // open nothing.
        uevent(1, "add");
        const bool plugged = step_until(connected, 1);
        set_dac_override(true);
        QVERIFY(plugged);
        QCOMPARE(connected.size(), size_t(1));
        QCOMPARE(descriptor_of("/dev/sg1"), connected[0]);
        QCOMPARE(open_paths(), (std::set<std::string>{"/dev/sg0", "/dev/sg1"}));
        QCOMPARE(refused_node_count(), 1);

        uevent(7, "remove");  // the refused node leaves
        uevent(1, "remove");
        // The list still holds the first removal, so the second brings it to two, and entry 1 must
        // be the descriptor that the new connection received.
        QVERIFY(step_until(disconnected, 2));
        QCOMPARE(refused_node_count(), 0);
        QCOMPARE(disconnected[1], connected[0]);
    }
};

QTEST_GUILESS_MAIN(MockLinuxTransport)
#include "mock_linux_transport.moc"

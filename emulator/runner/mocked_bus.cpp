/*
 * Simulates USB devices with SCSI generic nodes inside a umockdev testbed and answers the ioctls
 * sent to those nodes from a Firmware object. Plugging adds a USB parent and then its nodes, each
 * with an ioctl handler that turns SG_IO headers into Firmware calls and records the exchange.
 * Commands may make the firmware want to replug or vanish; that wish is stored under the bus mutex
 * and carried out later by process_requests, with next_request_ms telling how long to wait.
 * Plugged state and node lists lie outside the mutex, so plug, replug, unplug and process_requests
 * must not run concurrently.
 */
#include "emulator/runner/mocked_bus.h"

#include <scsi/sg.h>
#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace quorlin_emu {

namespace {

using Clock = std::chrono::steady_clock;

// The SCSI generic driver version the nodes claim: 3.5.36, so sg3_utils speaks SG_IO v3.
constexpr int kSgVersion = 30536;
// Character device major number of the Linux sg driver, written into each node's dev attribute.
constexpr int kSgMajor = 21;

// SCSI and Linux status values of an SG_IO answer.
constexpr unsigned char kCheckCondition = 0x02;
constexpr unsigned short kDidNoConnect = 0x01;
constexpr unsigned short kDidTimeOut = 0x03;
constexpr unsigned short kDriverSense = 0x08;
constexpr unsigned short kDriverTimeout = 0x06;

// Picks how many nodes appear when a device comes back. A firmware reporting zero nodes would
// otherwise return with nothing to open, so zero falls back to 1 node in mode 1 and to 4 in other
// modes.
int nodes_after_restart(const Firmware& device)
{
    const int count = device.node_count();
    if (count > 0)
        return count;
    return device.mode() == 1 ? 1 : 4;
}

// A resolved piece of an ioctl argument, released when it goes out of scope.
class Resolved {
public:
    // Resolving makes a local copy of the client memory that the pointer at this offset refers to.
    // Changes to the copy reach the client when the ioctl is completed, so results must be written
    // before that call. A failed resolve leaves size() at 0, which callers compare with the length
    // they asked for.
    Resolved(UMockdevIoctlData* parent, size_t offset, size_t length)
    {
        GError* error = nullptr;
        data_ = umockdev_ioctl_data_resolve(parent, offset, length, &error);
        if (error)
            g_error_free(error);
    }
    ~Resolved()
    {
        if (data_)
            g_object_unref(data_);
    }
    // Copying is forbidden because two owners would each drop the same reference.
    Resolved(const Resolved&) = delete;
    Resolved& operator=(const Resolved&) = delete;
    UMockdevIoctlData* get() const { return data_; }
    uint8_t* bytes() const { return data_ ? data_->data : nullptr; }
    size_t size() const { return data_ ? static_cast<size_t>(data_->data_len) : 0; }

private:
    UMockdevIoctlData* data_ = nullptr;
};

}  // namespace

struct MockedBus::Device {
    int handle = 0;
    std::shared_ptr<Firmware> firmware;
    // Vendor and product strings that plug writes into the USB attributes.
    UsbIdentity identity;
    std::string usb_path;  // below /sys
    // Can be true with an empty node list, since add_nodes sets it even for a count of zero.
    bool plugged = false;
    // Non-owning pointers; the bus keeps the Node objects in nodes_ even after they are removed
    // here.
    std::vector<Node*> nodes;  // present nodes, in node order
    // What the device asked for on the ioctl thread (guarded by the bus mutex).
    enum class Request { None, Replug, Vanish, Return } request = Request::None;
    // Earliest moment for adding the nodes again; meaningful while request is Return.
    Clock::time_point due;
};

// One generation of a device node. Its address is handed to the signal handler as a raw pointer,
// so the object must outlive its handler's use and stays in nodes_ until the bus is destroyed.
struct MockedBus::Node {
    MockedBus* bus = nullptr;
    Device* device = nullptr;
    int number = 0;  // N of /dev/sgN
    std::string devnode;
    std::string syspath;  // below /sys
    UMockdevIoctlBase* handler = nullptr;
    // Atomic because the ioctl thread reads it while plugging and unplugging change it.
    std::atomic<bool> present{false};
};

namespace {

void answer_version(MockedBus::Node* node, UMockdevIoctlClient* client)
{
    if (node->device->firmware->current_faults().refuse_sg_version) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    Resolved version(umockdev_ioctl_client_get_arg(client), 0, sizeof(int));
    if (version.size() < sizeof(int)) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    std::memcpy(version.bytes(), &kSgVersion, sizeof(int));
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Serves one SG_IO call: resolve the header and its three buffers, run the command, fill in the
// header, complete the ioctl, then record the exchange. SCSI failures are reported inside the
// header while the ioctl itself returns 0; errno values are kept for malformed arguments.
void answer_sg_io(MockedBus::Node* node, UMockdevIoctlClient* client)
{
    Resolved header_data(umockdev_ioctl_client_get_arg(client), 0, sizeof(sg_io_hdr_t));
    if (header_data.size() < sizeof(sg_io_hdr_t)) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto* header = reinterpret_cast<sg_io_hdr_t*>(header_data.bytes());
    // Accepts the version 3 interface, marked by 'S', with one flat data buffer; scatter lists are
    // refused because the code below resolves dxferp as a single block.
    if (header->interface_id != 'S' || header->iovec_count != 0 || header->cmd_len == 0) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    const bool data_in = header->dxfer_direction == SG_DXFER_FROM_DEV;
    // A null pointer counts as length 0, so commands without data or sense space pass the size
    // check below even if nothing is resolved.
    const uint32_t length = header->dxferp ? header->dxfer_len : 0;
    const unsigned sense_room = header->sbp ? header->mx_sb_len : 0;

    Resolved command(header_data.get(), offsetof(sg_io_hdr_t, cmdp), header->cmd_len);
    Resolved data(header_data.get(), offsetof(sg_io_hdr_t, dxferp), length);
    Resolved sense(header_data.get(), offsetof(sg_io_hdr_t, sbp), sense_room);
    if (command.size() < header->cmd_len || data.size() < length || sense.size() < sense_room) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }

    WireExchange exchange;
    exchange.node = node->devnode;
    exchange.cdb.assign(command.bytes(), command.bytes() + command.size());
    exchange.data_in = data_in;
    // Outgoing data is copied before the firmware runs, because execute receives the same writable
    // buffer.
    if (!data_in)
        exchange.data_out.assign(data.bytes(), data.bytes() + length);

    // The firmware gets a fixed 16-byte block: a 6-byte command is followed by ten zeros, and a
    // longer one is cut at 16. The recorded exchange keeps the full command.
    uint8_t cdb[16] = {};
    std::memcpy(cdb, command.bytes(), std::min<size_t>(command.size(), sizeof(cdb)));
    // A client may still hold a node open after it was removed; its commands then end as a
    // transport error without reaching the firmware.
    if (node->present)
        exchange.outcome = node->device->firmware->execute(cdb, data_in, data.bytes(), length);
    else
        exchange.outcome.kind = ScsiOutcome::TransportError;

    // Result fields are reset first because the header arrives with whatever the client left in
    // it; the cases below set just what differs from success.
    header->status = 0;
    header->masked_status = 0;
    header->msg_status = 0;
    header->sb_len_wr = 0;
    header->host_status = 0;
    header->driver_status = 0;
    header->resid = 0;
    header->duration = 1;
    header->info = 0;
    const ScsiOutcome& outcome = exchange.outcome;
    switch (outcome.kind) {
    case ScsiOutcome::Good: {
        // The firmware's count is capped at the buffer size, and resid reports the unused rest.
        // For a 96-byte read answered with 36 bytes, resid is 60 and the recorded answer holds 36
        // bytes. Writes count as fully transferred.
        const uint32_t transferred = data_in ? std::min(outcome.transferred, length) : length;
        header->resid = static_cast<int>(length - transferred);
        if (data_in)
            exchange.answer.assign(data.bytes(), data.bytes() + transferred);
        break;
    }
    case ScsiOutcome::CheckCondition: {
        header->status = kCheckCondition;
        // The masked form is the status shifted right by one bit, so 0x02 becomes 0x01.
        header->masked_status = kCheckCondition >> 1;
        header->driver_status = kDriverSense;
        header->info = SG_INFO_CHECK;
        // Sense data is cut to the room the client offered, and sb_len_wr tells how much was
        // stored; with no sense buffer it stays 0.
        const size_t written = std::min<size_t>(sense_room, outcome.sense.size());
        if (written)
            std::memcpy(sense.bytes(), outcome.sense.data(), written);
        header->sb_len_wr = static_cast<unsigned char>(written);
        header->resid = static_cast<int>(length);
        break;
    }
    case ScsiOutcome::Timeout:
        header->host_status = kDidTimeOut;
        header->driver_status = kDriverTimeout;
        header->info = SG_INFO_CHECK;
        header->resid = static_cast<int>(length);
        break;
    case ScsiOutcome::TransportError:
        header->host_status = kDidNoConnect;
        header->info = SG_INFO_CHECK;
        header->resid = static_cast<int>(length);
        break;
    }
    // Completion sends the filled buffers back to the client, so nothing in them may be changed
    // afterwards.
    umockdev_ioctl_client_complete(client, 0, 0);

    // Both calls take the bus mutex themselves, so this function must not hold it here.
    node->bus->record(exchange);
    if (node->present)
        node->bus->after_command(node);
}

// Runs for each ioctl on a mocked node. Requests other than the two handled ones get ENOTTY, the
// usual answer for an unknown ioctl, and TRUE tells umockdev that the request was taken.
gboolean handle_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user)
{
    auto* node = static_cast<MockedBus::Node*>(user);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    if (request == SG_GET_VERSION_NUM)
        answer_version(node, client);
    else if (request == SG_IO)
        answer_sg_io(node, client);
    else
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return TRUE;
}

}  // namespace

MockedBus::MockedBus()
{
    testbed_ = umockdev_testbed_new();
    if (!testbed_)
        error_ = "umockdev testbed could not be created";
}

MockedBus::~MockedBus()
{
    // No "remove" events on the way out: a listener still running must not see (or
    // overflow on) a teardown it did not ask for.
    for (auto& node : nodes_)
        if (node->present.exchange(false))
            umockdev_testbed_detach_ioctl(testbed_, node->devnode.c_str(), nullptr);
    for (auto& node : nodes_)
        if (node->handler)
            g_object_unref(node->handler);
    if (testbed_)
        g_object_unref(testbed_);
}

// Reflects the testbed alone; a later failed plug can set the error text while this stays true.
bool MockedBus::valid() const
{
    return testbed_ != nullptr;
}

std::string MockedBus::error() const
{
    return error_;
}

MockedBus::Device* MockedBus::find(int handle) const
{
    for (const auto& device : devices_)
        if (device->handle == handle)
            return device.get();
    return nullptr;
}

// Returns the new handle, or 0 on failure. Handles start at 1, so 0 never names a device.
int MockedBus::plug(std::shared_ptr<Firmware> firmware, const UsbIdentity& identity)
{
    if (!testbed_ || !firmware)
        return 0;
    auto device = std::make_unique<Device>();
    // Devices are not erased from the list, so size plus one is unique. A failed USB add returns
    // before the push and leaves the number free for the next attempt.
    device->handle = static_cast<int>(devices_.size()) + 1;
    device->firmware = std::move(firmware);
    device->identity = identity;
    device->usb_path = "/devices/pci0000:00/usb1/1-" + std::to_string(device->handle);

    const std::string description = "P: " + device->usb_path + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor="
                                    + identity.vendor + "\nA: idProduct=" + identity.product + "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, description.c_str(), &error)) {
        error_ = error ? error->message : "USB device could not be added";
        if (error)
            g_error_free(error);
        return 0;
    }
    Device& added = *device;
    devices_.push_back(std::move(device));
    if (!add_nodes(added, added.firmware->node_count()))
        return 0;
    return added.handle;
}

// Brings an unplugged device back under its old handle. The USB parent stays in the testbed across
// an unplug, so only the nodes are created, with new sg numbers.
bool MockedBus::replug(int handle)
{
    Device* device = find(handle);
    if (!device || device->plugged)
        return false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Drops a pending Return, which would otherwise make process_requests add a second set of
        // nodes.
        device->request = Device::Request::None;
    }
    return add_nodes(*device, nodes_after_restart(*device->firmware));
}

bool MockedBus::unplug(int handle)
{
    Device* device = find(handle);
    if (!device || !device->plugged)
        return false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Drops a pending Replug, so that the device does not come back by itself after being
        // unplugged by hand.
        device->request = Device::Request::None;
    }
    remove_nodes(*device);
    return true;
}

bool MockedBus::plugged(int handle) const
{
    Device* device = find(handle);
    return device && device->plugged;
}

std::shared_ptr<Firmware> MockedBus::device(int handle) const
{
    Device* device = find(handle);
    return device ? device->firmware : nullptr;
}

std::vector<int> MockedBus::handles() const
{
    std::vector<int> result;
    for (const auto& device : devices_)
        result.push_back(device->handle);
    return result;
}

std::vector<std::string> MockedBus::nodes(int handle) const
{
    std::vector<std::string> result;
    if (Device* device = find(handle))
        for (const Node* node : device->nodes)
            result.push_back(node->devnode);
    return result;
}

int MockedBus::free_sg_number()
{
    // umockdev cannot create a node name twice in one testbed, so numbers are not reused
    // (the sg driver would reuse the lowest free one).
    return next_sg_number_++;
}

// Creates the nodes of one device under one SCSI target, using the loop index as the logical unit
// number. Returns false at the first failure and keeps the nodes already added.
bool MockedBus::add_nodes(Device& device, int count)
{
    // The host number is derived from the handle to keep devices apart. Handle 1 gives host 6, so
    // its second node lies under .../1-1:1.0/host6/target6:0:0/6:0:0:1/scsi_generic/.
    const int host = device.handle + 5;
    const std::string target = device.usb_path + "/1-" + std::to_string(device.handle) + ":1.0/host"
                               + std::to_string(host) + "/target" + std::to_string(host) + ":0:0/";
    device.plugged = true;
    for (int index = 0; index < count; ++index) {
        auto node = std::make_unique<Node>();
        node->bus = this;
        node->device = &device;
        node->number = free_sg_number();
        const std::string name = "sg" + std::to_string(node->number);
        node->devnode = "/dev/" + name;
        node->syspath = target + std::to_string(host) + ":0:0:" + std::to_string(index) + "/scsi_generic/" + name;

        // The handler is in place before the "add" event, so a listener can open at once.
        GError* error = nullptr;
        node->handler = umockdev_ioctl_base_new();
        g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(handle_ioctl), node.get());
        if (!umockdev_testbed_attach_ioctl(testbed_, node->devnode.c_str(), node->handler, &error)) {
            error_ = error ? error->message : "ioctl handler could not be attached";
            if (error)
                g_error_free(error);
            // Kept although it never became present, so that the destructor releases its handler.
            nodes_.push_back(std::move(node));
            return false;
        }
        // Set before the device is announced; a listener reacting at once would otherwise have its
        // first command answered as a transport error.
        node->present = true;
        const std::string description =
            "P: " + node->syspath + "\nN: " + name + "\nE: SUBSYSTEM=scsi_generic\nE: DEVNAME=" + name
            + "\nA: dev=" + std::to_string(kSgMajor) + ":" + std::to_string(node->number) + "\n";
        device.nodes.push_back(node.get());
        Node* added = node.get();
        nodes_.push_back(std::move(node));
        if (!umockdev_testbed_add_from_string(testbed_, description.c_str(), &error)) {
            error_ = error ? error->message : "node could not be added";
            if (error)
                g_error_free(error);
            added->present = false;
            device.nodes.pop_back();
            umockdev_testbed_detach_ioctl(testbed_, added->devnode.c_str(), nullptr);
            return false;
        }
    }
    return true;
}

// Takes the nodes away but leaves the USB parent and the Node objects in place. Clearing present
// comes first, so commands arriving during the removal fail as transport errors.
void MockedBus::remove_nodes(Device& device)
{
    for (Node* node : device.nodes) {
        node->present = false;
        // These umockdev calls expect the full path with /sys, unlike the description string used
        // for adding.
        const std::string syspath = "/sys" + node->syspath;
        // The event has to be sent while the device still exists in the testbed, hence before
        // umockdev_testbed_remove_device.
        umockdev_testbed_uevent(testbed_, syspath.c_str(), "remove");
        umockdev_testbed_detach_ioctl(testbed_, node->devnode.c_str(), nullptr);
        umockdev_testbed_remove_device(testbed_, syspath.c_str());
    }
    device.nodes.clear();
    device.plugged = false;
}

// Runs on the ioctl thread after a command and only notes what the firmware wants; the nodes are
// changed later by process_requests. While an earlier request is pending, including a Return that
// is not yet due, the firmware is not asked.
void MockedBus::after_command(Node* node)
{
    Device& device = *node->device;
    std::lock_guard<std::mutex> guard(mutex_);
    if (device.request != Device::Request::None)
        return;
    if (device.firmware->take_replug_request())
        device.request = Device::Request::Replug;
    else if (device.firmware->node_count() == 0)
        device.request = Device::Request::Vanish;
}

// Advances each device by at most one step per call. A replug takes two: with a delay of 500 ms,
// the first call removes the nodes and sets Return, and a call at least 500 ms later adds them.
// Vanish removes the nodes and schedules no return.
void MockedBus::process_requests()
{
    for (auto& owned : devices_) {
        Device& device = *owned;
        Device::Request request;
        {
            // The mutex covers just reading and advancing the request; it is released before nodes
            // are added or removed.
            std::lock_guard<std::mutex> guard(mutex_);
            request = device.request;
            // Not due yet, so the request stays as Return for a later call.
            if (request == Device::Request::Return && Clock::now() < device.due)
                continue;
            if (request == Device::Request::Replug) {
                device.request = Device::Request::Return;
                device.due = Clock::now() + std::chrono::milliseconds(device.firmware->replug_delay_ms());
            } else {
                device.request = Device::Request::None;
            }
        }
        switch (request) {
        case Device::Request::None:
            break;
        case Device::Request::Replug:
        case Device::Request::Vanish:
            if (device.plugged)
                remove_nodes(device);
            break;
        case Device::Request::Return:
            add_nodes(device, nodes_after_restart(*device.firmware));
            break;
        }
    }
}

// Gives the shortest wait before process_requests has work: 0 for a removal, the remaining time
// for a Return, and -1 if nothing is pending. With Returns due in 300 ms and 120 ms the result is
// 120.
int MockedBus::next_request_ms() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    int next = -1;
    const auto now = Clock::now();
    for (const auto& device : devices_) {
        int wait = -1;
        if (device->request == Device::Request::Replug || device->request == Device::Request::Vanish)
            wait = 0;
        else if (device->request == Device::Request::Return)
            wait = static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(device->due - now).count()));
        if (wait >= 0 && (next < 0 || wait < next))
            next = wait;
    }
    return next;
}

// Maps a node name to its real file inside the testbed's root directory, for code that does not
// see the mocked /dev. Yields an empty string without a testbed.
std::string MockedBus::node_file(const std::string& devnode) const
{
    if (!testbed_)
        return std::string();
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    std::string path = std::string(root) + devnode;
    g_free(root);
    return path;
}

// Returns a copy, so the caller can read it while further commands are being recorded.
std::vector<WireExchange> MockedBus::trace() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return trace_;
}

// Turning the trace off also discards what was collected; the observer is still called.
void MockedBus::keep_trace(bool keep)
{
    std::lock_guard<std::mutex> guard(mutex_);
    keep_trace_ = keep;
    if (!keep)
        trace_.clear();
}

void MockedBus::clear_trace()
{
    std::lock_guard<std::mutex> guard(mutex_);
    trace_.clear();
}

void MockedBus::set_exchange_observer(std::function<void(const WireExchange&)> observer)
{
    std::lock_guard<std::mutex> guard(mutex_);
    observer_ = std::move(observer);
}

// The observer runs on the calling thread with the mutex held. It must not call back into methods
// that lock it, such as trace or next_request_ms, since the mutex is not recursive, and a slow
// observer holds up those methods.
void MockedBus::record(const WireExchange& exchange)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (keep_trace_)
        trace_.push_back(exchange);
    if (observer_)
        observer_(exchange);
}

}  // namespace quorlin_emu

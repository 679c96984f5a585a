// The in-process bus: emulated devices behind the same driver operations as the Linux
// driver, with its buffer layout, its error codes, its one-event-per-step pace and its
// non-blocking look for waiting events.
#include "emulator_driver.h"

#include <openssl/crypto.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "protocol/transport/device_locks.h"

namespace quorlin_emu {

namespace {

using Clock = std::chrono::steady_clock;

using quorlin_locks::SharedLocks;

constexpr size_t kCdbOffset = quorlin_locks::kCdbOffset;
constexpr size_t kDataOffset = quorlin_locks::kDataOffset;
constexpr size_t kBufferSize = kDataOffset + DATA_AREA_LENGTH;
static_assert(kBufferSize == quorlin_locks::kBufferLength, "command buffer layout");

// The Linux driver waits this long for a udev event in one step.
constexpr auto kEventWait = std::chrono::milliseconds(10);

// Descriptors look like file descriptors and are never handed out twice in a process.
constexpr int kFirstDescriptor = 100;

// Each device has its own command buffer and lock, as with the Linux driver: the buffer
// of the device whose lock this thread holds.
uint8_t* sense_area()
{
    return quorlin_locks::current_buffer();
}
uint8_t* cdb_area()
{
    return quorlin_locks::current_buffer() + kCdbOffset;
}
uint8_t* data_area()
{
    return quorlin_locks::current_buffer() + kDataOffset;
}

// How long a stream waits for another thread's stream on its device.
constexpr long long kStreamPatienceMs = 300000;

int nodes_after_restart(const Firmware& device)
{
    const int count = device.node_count();
    if (count > 0)
        return count;
    return device.mode() == DEVICE_MODE_LOADER ? 1 : 4;
}

// A node the library has open. `gone` once the device took it away; the descriptor stays
// known (commands fail with 7) until its "remove" event reaches the library.
struct OpenNode {
    int handle = 0;
    int index = 0;
    bool gone = false;
    SharedLocks locks;  // the device's, as long as the node is known
};

struct Event {
    bool removed = false;
    int handle = 0;
    int index = 0;        // add events: which node appears
    int descriptor = -1;  // remove events: which open node goes
    Clock::time_point due;
};

// The trace holds codes, keys and user data that crossed the bus: overwrite it before the
// memory is released.
void wipe(TraceEntry& entry)
{
    OPENSSL_cleanse(entry.data_out.data(), entry.data_out.size());
    OPENSSL_cleanse(entry.answer.data(), entry.answer.size());
    OPENSSL_cleanse(entry.cdb.data(), entry.cdb.size());
}

void wipe(std::vector<TraceEntry>& trace)
{
    for (TraceEntry& entry : trace)
        wipe(entry);
    trace.clear();
}

struct BusState {
    // Guards everything below. Never held while a callback runs or a device executes,
    // so callbacks may issue commands and commands may run beside events_loop.
    std::mutex mutex;
    std::map<int, std::shared_ptr<Firmware>> devices;  // plugged, by handle
    std::map<int, OpenNode> open_nodes;                // by descriptor
    std::deque<Event> events;                          // in due order
    std::map<int, SharedLocks> locks;                  // of each plugged device, by handle
    std::vector<TraceEntry> trace;
    bool full_trace = true;
    bool keep_trace = true;
    std::shared_ptr<const std::function<void(uint8_t)>> observer;
    // Readable while an event is due (a timer at the first event's due time), so that a
    // window can watch it instead of polling.
    int timer = -1;
    lib_events callbacks{};
    bool initialized = false;
    bool scanned = false;
    int next_handle = 1;
    int next_descriptor = kFirstDescriptor;

    bool node_is_open(int handle, int index) const
    {
        for (const auto& entry : open_nodes)
            if (entry.second.handle == handle && entry.second.index == index && !entry.second.gone)
                return true;
        return false;
    }

    bool add_pending(int handle) const
    {
        return std::any_of(events.begin(), events.end(),
                           [&](const Event& e) { return !e.removed && e.handle == handle; });
    }

    void queue(const Event& event)
    {
        auto position = std::upper_bound(events.begin(), events.end(), event.due,
                                         [](Clock::time_point due, const Event& e) { return due < e.due; });
        events.insert(position, event);
        rearm();
    }

    int events_fd()
    {
        if (timer < 0) {
            timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
            rearm();
        }
        return timer;
    }

    // Sets the timer to the first event's due time (at once when it is due), or stops it.
    void rearm()
    {
        if (timer < 0)
            return;
        uint64_t expired = 0;
        while (read(timer, &expired, sizeof(expired)) > 0) {}
        itimerspec when{};
        if (!events.empty()) {
            const auto due =
                std::chrono::duration_cast<std::chrono::nanoseconds>(events.front().due.time_since_epoch());
            const long long ns = std::max<long long>(due.count(), 1);
            when.it_value.tv_sec = time_t(ns / 1000000000);
            when.it_value.tv_nsec = long(ns % 1000000000);
        }
        timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);
    }

    void queue_adds(int handle, int count, Clock::time_point due)
    {
        for (int index = 0; index < count; ++index) {
            Event event;
            event.handle = handle;
            event.index = index;
            event.due = due;
            queue(event);
        }
    }

    void cancel_adds(int handle)
    {
        events.erase(std::remove_if(events.begin(), events.end(),
                                    [&](const Event& e) { return !e.removed && e.handle == handle; }),
                     events.end());
        rearm();
    }

    // A device left the bus: a stream waiting for it stops waiting.
    void drop_locks(int handle)
    {
        auto it = locks.find(handle);
        if (it == locks.end())
            return;
        it->second->mark_gone();
        locks.erase(it);
    }

    // The device's nodes vanish now: one "remove" event per open node.
    void take_nodes_away(int handle)
    {
        const auto now = Clock::now();
        for (auto& entry : open_nodes) {
            if (entry.second.handle != handle || entry.second.gone)
                continue;
            entry.second.gone = true;
            Event event;
            event.removed = true;
            event.handle = handle;
            event.descriptor = entry.first;
            event.due = now;
            queue(event);
        }
    }

    int open_node(int handle, int index)
    {
        const int descriptor = next_descriptor++;
        OpenNode node;
        node.handle = handle;
        node.index = index;
        auto device_locks = locks.find(handle);
        node.locks =
            device_locks != locks.end() ? device_locks->second : std::make_shared<quorlin_locks::DeviceLocks>();
        open_nodes[descriptor] = node;
        return descriptor;
    }

    // After a command: a mode switch replugs the device (`replug`: it asked for it); a
    // device that shows no nodes any more (and is not restarting) has left the bus.
    void after_command(int handle, bool replug)
    {
        auto it = devices.find(handle);
        if (it == devices.end())
            return;
        Firmware& device = *it->second;
        if (replug) {
            take_nodes_away(handle);
            cancel_adds(handle);
            const auto due = Clock::now() + std::chrono::milliseconds(device.replug_delay_ms());
            queue_adds(handle, nodes_after_restart(device), due);
        } else if (device.node_count() == 0 && !add_pending(handle)) {
            take_nodes_away(handle);
        }
    }
};

BusState& state()
{
    static BusState* bus = new BusState;  // outlives static destructors of tests
    return *bus;
}

// ------------------------------------------------------------- driver operations

int bus_close()
{
    quorlin_locks::end_all_streams();
    BusState& bus = state();
    std::lock_guard<std::mutex> guard(bus.mutex);
    // Closing forgets the open nodes without callbacks; devices stay plugged, and
    // nodes still on their way back arrive after the next initialization.
    bus.open_nodes.clear();
    bus.events.erase(std::remove_if(bus.events.begin(), bus.events.end(), [](const Event& e) { return e.removed; }),
                     bus.events.end());
    bus.rearm();
    bus.callbacks = lib_events{};
    bus.initialized = false;
    bus.scanned = false;
    return ERR_SUCCESS;
}

int bus_scan_devices()
{
    BusState& bus = state();
    std::vector<int> connected;
    lib_events callbacks;
    {
        std::lock_guard<std::mutex> guard(bus.mutex);
        bus.scanned = true;
        callbacks = bus.callbacks;
        for (const auto& entry : bus.devices) {
            const int handle = entry.first;
            if (bus.add_pending(handle))
                continue;  // restarting: its nodes come as events
            const int count = entry.second->node_count();
            for (int index = 0; index < count; ++index)
                if (!bus.node_is_open(handle, index))
                    connected.push_back(bus.open_node(handle, index));
        }
    }
    if (callbacks.connected)
        for (int descriptor : connected)
            callbacks.connected(descriptor);
    return ERR_SUCCESS;
}

// Takes the first event due within one wait; false when there is none.
bool take_due_event(BusState& bus, Event* out)
{
    std::unique_lock<std::mutex> guard(bus.mutex);
    if (bus.events.empty())
        return false;
    const auto now = Clock::now();
    const auto due = bus.events.front().due;
    if (due > now + kEventWait)
        return false;
    if (due > now) {
        guard.unlock();
        std::this_thread::sleep_until(due);
        guard.lock();
        if (bus.events.empty() || bus.events.front().due > Clock::now())
            return false;
    }
    *out = bus.events.front();
    bus.events.pop_front();
    bus.rearm();
    return true;
}

int bus_event_loop()
{
    BusState& bus = state();
    Event event;
    if (!take_due_event(bus, &event))
        return ERR_SUCCESS;

    lib_events callbacks;
    int descriptor = -1;
    {
        std::lock_guard<std::mutex> guard(bus.mutex);
        callbacks = bus.callbacks;
        if (event.removed) {
            if (bus.open_nodes.erase(event.descriptor) == 0)
                return ERR_SUCCESS;
            descriptor = event.descriptor;
        } else {
            if (bus.devices.count(event.handle) == 0 || bus.node_is_open(event.handle, event.index))
                return ERR_SUCCESS;
            descriptor = bus.open_node(event.handle, event.index);
        }
    }
    if (event.removed) {
        if (callbacks.disconnected)
            callbacks.disconnected(descriptor);
    } else if (callbacks.connected) {
        callbacks.connected(descriptor);
    }
    return ERR_SUCCESS;
}

// Like the Linux driver's look at the monitor socket: an event that is due now waits.
int bus_events_pending()
{
    BusState& bus = state();
    std::lock_guard<std::mutex> guard(bus.mutex);
    return !bus.events.empty() && bus.events.front().due <= Clock::now() ? 1 : 0;
}

// One exchange on a node: the device executes the command in the shared buffer. A read
// reports in *transferred how much of the buffer the device's answer filled.
int exchange(int descriptor, bool data_in, uint32_t length, uint32_t* transferred)
{
    BusState& bus = state();
    uint8_t* const sense = sense_area();
    uint8_t* const cdb = cdb_area();
    uint8_t* const data = data_area();
    std::shared_ptr<Firmware> device;
    int handle = 0;
    bool full_trace = false;
    bool keep_trace = true;
    std::shared_ptr<const std::function<void(uint8_t)>> observer;
    {
        std::lock_guard<std::mutex> guard(bus.mutex);
        full_trace = bus.full_trace;
        keep_trace = bus.keep_trace;
        observer = bus.observer;
        auto node = bus.open_nodes.find(descriptor);
        if (node == bus.open_nodes.end())
            return ERR_INVALID_DEVICE;
        handle = node->second.handle;
        if (!node->second.gone) {
            auto plugged = bus.devices.find(handle);
            if (plugged != bus.devices.end())
                device = plugged->second;
        }
    }

    // Without the full trace an entry is its opcode and result: no copy of the bytes.
    TraceEntry entry;
    if (full_trace) {
        entry.descriptor = descriptor;
        std::memcpy(entry.cdb.data(), cdb, CDB_LENGTH);
        entry.data_in = data_in;
        if (!data_in)
            entry.data_out.assign(data, data + length);
    } else {
        entry.cdb[0] = cdb[0];
    }

    ScsiOutcome outcome;
    outcome.kind = ScsiOutcome::TransportError;
    if (device)
        outcome = device->execute(cdb, data_in, data, length);

    switch (outcome.kind) {
    case ScsiOutcome::Good:
        entry.result = ERR_SUCCESS;
        if (data_in) {
            const uint32_t sent = std::min(outcome.transferred, length);
            if (full_trace)
                entry.answer.assign(data, data + sent);
            if (transferred != nullptr)
                *transferred = sent;
        }
        break;
    case ScsiOutcome::CheckCondition:
        entry.result = ERR_SCSI_DEVICE;
        if (full_trace)
            entry.sense = outcome.sense;
        std::memcpy(sense, outcome.sense.data(), outcome.sense.size());
        break;
    case ScsiOutcome::Timeout:
    case ScsiOutcome::TransportError:
        entry.result = ERR_SCSI_DRIVER;
        break;
    }

    const int result = entry.result;
    const uint8_t opcode = entry.cdb[0];
    // The bus is looked at again only where there is something to note: devices streaming
    // side by side do not wait for each other here.
    const bool replug = device && device->take_replug_request();
    const bool vanishing = device && !replug && device->node_count() == 0;
    if (keep_trace || replug || vanishing) {
        std::lock_guard<std::mutex> guard(bus.mutex);
        if (keep_trace)
            bus.trace.push_back(std::move(entry));
        if (replug || vanishing)
            bus.after_command(handle, replug);
    }
    if (!keep_trace)
        wipe(entry);
    if (observer)
        (*observer)(opcode);
    return result;
}

int bus_write(int descriptor, uint32_t length)
{
    if (length > DATA_AREA_LENGTH)
        return ERR_WRONG_ARGUMENTS;
    return exchange(descriptor, false, length, nullptr);
}

int bus_read(int descriptor, uint32_t length, uint32_t* transferred)
{
    if (transferred != nullptr)
        *transferred = 0;
    if (length == 0 || length > DATA_AREA_LENGTH)
        return ERR_WRONG_ARGUMENTS;
    return exchange(descriptor, true, length, transferred);
}

uint8_t* bus_get_sense()
{
    return sense_area();
}
uint8_t* bus_get_cdb()
{
    return cdb_area();
}
uint8_t* bus_get_data()
{
    return data_area();
}

// The locks of the device a node belongs to; null for a descriptor not open.
SharedLocks locks_of(int descriptor)
{
    BusState& bus = state();
    std::lock_guard<std::mutex> guard(bus.mutex);
    auto node = bus.open_nodes.find(descriptor);
    return node == bus.open_nodes.end() ? nullptr : node->second.locks;
}

int bus_lock_device(int descriptor)
{
    const SharedLocks locks = locks_of(descriptor);
    if (!locks)
        return ERR_INVALID_DEVICE;
    locks->command.lock();
    quorlin_locks::set_current(locks);
    return ERR_SUCCESS;
}

int bus_unlock_device(int /*descriptor*/)
{
    const SharedLocks locks = quorlin_locks::take_current();
    if (!locks)
        return ERR_ERROR;
    locks->command.unlock();
    return ERR_SUCCESS;
}

// One process: the stream is held between threads only.
int bus_lock_stream(int descriptor, int* already_held)
{
    if (already_held != nullptr)
        *already_held = 0;
    const SharedLocks locks = locks_of(descriptor);
    if (!locks)
        return ERR_INVALID_DEVICE;
    if (quorlin_locks::holds_stream(locks.get())) {
        if (already_held != nullptr)
            *already_held = 1;
        return ERR_SUCCESS;
    }
    const long long deadline = quorlin_locks::monotonic_ms() + kStreamPatienceMs;
    const int result = locks->take_stream(deadline, [descriptor, &locks] { return locks_of(descriptor) == locks; });
    if (result == ERR_SUCCESS)
        quorlin_locks::remember_stream(locks, descriptor, nullptr);
    return result;
}

int bus_unlock_stream(int descriptor)
{
    const SharedLocks locks = locks_of(descriptor);
    return quorlin_locks::end_stream(locks.get(), descriptor) ? ERR_SUCCESS : ERR_ERROR;
}

int bus_events_fd()
{
    BusState& bus = state();
    std::lock_guard<std::mutex> guard(bus.mutex);
    return bus.events_fd();
}

}  // namespace

// ------------------------------------------------------------------ EmulatorBus

struct EmulatorBus::Impl {};

EmulatorBus::EmulatorBus() : impl_(new Impl) {}

EmulatorBus& EmulatorBus::instance()
{
    static EmulatorBus* bus = new EmulatorBus;
    return *bus;
}

int EmulatorBus::plug(std::shared_ptr<Firmware> device)
{
    if (!device)
        return 0;
    BusState& bus = state();
    std::lock_guard<std::mutex> guard(bus.mutex);
    const int handle = bus.next_handle++;
    const int count = device->node_count();
    bus.devices[handle] = std::move(device);
    bus.locks[handle] = std::make_shared<quorlin_locks::DeviceLocks>();
    // Before the first enumeration the scan finds the device; afterwards it arrives
    // node by node as hot-plug events.
    if (bus.initialized && bus.scanned)
        bus.queue_adds(handle, count, Clock::now());
    return handle;
}

void EmulatorBus::unplug(int handle)
{
    BusState& bus = state();
    std::lock_guard<std::mutex> guard(bus.mutex);
    if (bus.devices.erase(handle) == 0)
        return;
    bus.drop_locks(handle);
    bus.cancel_adds(handle);
    bus.take_nodes_away(handle);
}

std::shared_ptr<Firmware> EmulatorBus::device(int handle) const
{
    BusState& bus = state();
    std::lock_guard<std::mutex> guard(bus.mutex);
    auto it = bus.devices.find(handle);
    return it == bus.devices.end() ? nullptr : it->second;
}

std::vector<int> EmulatorBus::handles() const
{
    BusState& bus = state();
    std::lock_guard<std::mutex> guard(bus.mutex);
    std::vector<int> result;
    for (const auto& entry : bus.devices)
        result.push_back(entry.first);
    return result;
}

std::vector<int> EmulatorBus::descriptors(int handle) const
{
    BusState& bus = state();
    std::lock_guard<std::mutex> guard(bus.mutex);
    std::vector<std::pair<int, int>> nodes;  // (index, descriptor)
    for (const auto& entry : bus.open_nodes)
        if (entry.second.handle == handle)
            nodes.emplace_back(entry.second.index, entry.first);
    std::sort(nodes.begin(), nodes.end());
    std::vector<int> result;
    for (const auto& node : nodes)
        result.push_back(node.second);
    return result;
}

int EmulatorBus::pending_events() const
{
    BusState& bus = state();
    std::lock_guard<std::mutex> guard(bus.mutex);
    return static_cast<int>(bus.events.size());
}

std::vector<TraceEntry> EmulatorBus::trace() const
{
    BusState& bus = state();
    std::lock_guard<std::mutex> guard(bus.mutex);
    return bus.trace;
}

void EmulatorBus::clear_trace()
{
    BusState& bus = state();
    std::lock_guard<std::mutex> guard(bus.mutex);
    wipe(bus.trace);
}

void EmulatorBus::set_full_trace(bool on)
{
    BusState& bus = state();
    std::lock_guard<std::mutex> guard(bus.mutex);
    bus.full_trace = on;
}

void EmulatorBus::set_trace_kept(bool on)
{
    BusState& bus = state();
    std::lock_guard<std::mutex> guard(bus.mutex);
    bus.keep_trace = on;
    if (!on)
        wipe(bus.trace);
}

void EmulatorBus::set_command_observer(std::function<void(uint8_t opcode)> observer)
{
    BusState& bus = state();
    std::lock_guard<std::mutex> guard(bus.mutex);
    if (observer)
        bus.observer = std::make_shared<const std::function<void(uint8_t)>>(std::move(observer));
    else
        bus.observer.reset();
}

void EmulatorBus::reset()
{
    BusState& bus = state();
    std::lock_guard<std::mutex> guard(bus.mutex);
    bus.keep_trace = true;
    bus.observer.reset();
    bus.devices.clear();
    for (auto& entry : bus.locks)
        entry.second->mark_gone();
    bus.locks.clear();
    bus.open_nodes.clear();
    bus.events.clear();
    bus.rearm();
    wipe(bus.trace);
}

int emulator_driver_init(drv_interface* table, const lib_events* callbacks)
{
    if (!table || !callbacks)
        return ERR_ERROR;
    BusState& bus = state();
    {
        std::lock_guard<std::mutex> guard(bus.mutex);
        bus.callbacks = *callbacks;
        bus.initialized = true;
        bus.scanned = false;
    }
    table->close = bus_close;
    table->scan_devices = bus_scan_devices;
    table->event_loop = bus_event_loop;
    table->write = bus_write;
    table->read = bus_read;
    table->get_sense = bus_get_sense;
    table->get_cdb = bus_get_cdb;
    table->get_data_in = bus_get_data;
    table->get_data_out = bus_get_data;
    table->lock_device = bus_lock_device;
    table->unlock_device = bus_unlock_device;
    table->events_pending = bus_events_pending;
    table->lock_stream = bus_lock_stream;
    table->unlock_stream = bus_unlock_stream;
    table->events_fd = bus_events_fd;
    return ERR_SUCCESS;
}

}  // namespace quorlin_emu

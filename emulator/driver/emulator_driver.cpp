// The in-process bus: emulated devices behind the same eleven driver operations as the
// Linux driver, with its buffer layout, its error codes and its one-event-per-step pace.
#include "emulator_driver.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace quorlin_emu {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kSenseOffset = 0;
constexpr size_t kCdbOffset = 0x60;
constexpr size_t kDataOffset = 0x70;
constexpr size_t kBufferSize = kDataOffset + DATA_AREA_LENGTH;
static_assert(kBufferSize == 0x10070, "command buffer layout");

// The Linux driver waits this long for a udev event in one step.
constexpr auto kEventWait = std::chrono::milliseconds(10);

// Descriptors look like file descriptors and are never handed out twice in a process.
constexpr int kFirstDescriptor = 100;

uint8_t command_buffer[kBufferSize];
uint8_t* const sense_area = command_buffer + kSenseOffset;
uint8_t* const cdb_area = command_buffer + kCdbOffset;
uint8_t* const data_area = command_buffer + kDataOffset;

pthread_mutex_t driver_lock = PTHREAD_MUTEX_INITIALIZER;

int nodes_after_restart(const Firmware& device)
{
    const int count = device.node_count();
    if (count > 0)
        return count;
    return device.mode() == DEVICE_MODE_LOADER ? 1 : 4;
}

}  // namespace

struct EmulatorBus::Impl {
    struct Plugged {
        std::shared_ptr<Firmware> device;
    };
    // A node the library has open. `gone` once the device took it away; the descriptor
    // stays valid (commands fail with 7) until the "remove" event reaches the library.
    struct OpenNode {
        int handle = 0;
        int index = 0;
        bool gone = false;
    };
    struct Event {
        bool removed = false;
        int handle = 0;
        int index = 0;        // node index (add events)
        int descriptor = -1;  // remove events
        Clock::time_point due;
    };

    mutable std::mutex mutex;  // devices, nodes, events, trace, callbacks
    std::map<int, Plugged> devices;
    std::map<int, OpenNode> open_nodes;  // by descriptor
    std::deque<Event> events;            // in due order
    std::vector<TraceEntry> trace;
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

    void queue(Event event)
    {
        auto position = std::upper_bound(events.begin(), events.end(), event.due,
                                         [](Clock::time_point due, const Event& e) { return due < e.due; });
        events.insert(position, event);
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
        open_nodes[descriptor] = node;
        return descriptor;
    }

    // After a command: a mode switch replugs the device, a device without nodes left the bus.
    void after_command(int handle)
    {
        auto it = devices.find(handle);
        if (it == devices.end())
            return;
        Firmware& device = *it->second.device;
        if (device.take_replug_request()) {
            take_nodes_away(handle);
            cancel_adds(handle);
            const auto due = Clock::now() + std::chrono::milliseconds(device.replug_delay_ms());
            queue_adds(handle, nodes_after_restart(device), due);
        } else if (device.node_count() == 0 && !add_pending(handle)) {
            take_nodes_away(handle);
        }
    }
};

namespace {

EmulatorBus::Impl& bus()
{
    // The Impl lives as long as the process; the bus singleton owns it.
    static EmulatorBus& instance = EmulatorBus::instance();
    (void)instance;
    extern EmulatorBus::Impl* bus_impl;
    return *bus_impl;
}

}  // namespace

}  // namespace quorlin_emu

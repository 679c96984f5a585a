// The in-process bus under concurrency: worker threads run commands on whatever nodes are
// open while the polling thread plugs, unplugs and handles the hot-plug events.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "emulator/driver/emulator_driver.h"
#include "protocol/quorlin_protocol.h"

using quorlin_emu::EmulatorBus;
using quorlin_emu::Firmware;

namespace {

// Guards open_nodes, which the callbacks change on the polling thread while the workers pick from
// it.
std::mutex open_mutex;
std::vector<int> open_nodes;
// Counts disconnects for a descriptor that is not in open_nodes; main() turns a count above 0 into
// a failure at the end.
std::atomic<int> unexpected{0};

void on_connected(int descriptor)
{
    std::lock_guard<std::mutex> guard(open_mutex);
    open_nodes.push_back(descriptor);
}

void on_disconnected(int descriptor)
{
    std::lock_guard<std::mutex> guard(open_mutex);
    auto it = std::find(open_nodes.begin(), open_nodes.end(), descriptor);
    if (it == open_nodes.end())
        ++unexpected;  // disconnected without having been connected
    else
        open_nodes.erase(it);
}

// Returns a descriptor by value, or -1 when no node is open. The lock ends with the call, so the
// node may be gone before it is used. With 4 nodes open, round 5 picks index 5 % 4 = 1.
int pick_node(unsigned round)
{
    std::lock_guard<std::mutex> guard(open_mutex);
    if (open_nodes.empty())
        return -1;
    return open_nodes[round % open_nodes.size()];
}

// One call of events_loop may leave events queued, so it is repeated until none is pending; after
// that open_nodes is up to date with the last plug or unplug.
void drain_events()
{
    while (EmulatorBus::instance().pending_events() > 0)
        events_loop(nullptr);
}

int fail(const char* what)
{
    std::fprintf(stderr, "tsan_bus: %s\n", what);
    return 1;
}

}  // namespace

int main()
{
    EmulatorBus& bus = EmulatorBus::instance();
    const lib_events callbacks = {on_connected, on_disconnected};
    std::vector<std::shared_ptr<Firmware>> devices = {std::make_shared<Firmware>(), std::make_shared<Firmware>()};
    std::vector<int> handles;
    for (const auto& device : devices)
        handles.push_back(bus.plug(device));
    if (initialize_with_driver(&callbacks, quorlin_emu::emulator_driver_init) != 0)
        return fail("initialize failed");
    // Both devices were plugged before initialization, so this first call enumerates their nodes
    // and gives the workers something to pick.
    events_loop(nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> bad_results{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 3; ++worker) {
        workers.emplace_back([&, worker] {
            // Each worker starts at its own number, so that the three tend to use different nodes
            // at the same time.
            for (unsigned round = worker; !stop; ++round) {
                const int descriptor = pick_node(round);
                if (descriptor < 0) {
                    std::this_thread::yield();
                    continue;
                }
                device_info info{};
                const int result = get_device_info(descriptor, &info);
                // A node may vanish between the pick and the command.
                if (result == 0)
                    ++answered;
                else if (result != ERR_INVALID_DEVICE && result != ERR_SCSI_DRIVER)
                    ++bad_results;
            }
        });
    }

    // Hot-plugging waits until commands are being answered; otherwise the cycles could be over
    // before the workers had begun.
    while (answered < 50)
        std::this_thread::yield();
    for (int cycle = 0; cycle < 30; ++cycle) {
        // Alternates between the two devices, 15 cycles each, so the other one stays plugged and
        // its nodes can go on answering.
        const size_t which = static_cast<size_t>(cycle) % handles.size();
        bus.unplug(handles[which]);
        drain_events();
        // The replug gives a new handle, which must replace the old one: the next unplug and the
        // final count both go by it.
        handles[which] = bus.plug(devices[which]);
        drain_events();
    }
    // Commands keep running on the replugged nodes.
    const int before = answered;
    while (answered < before + 50)
        std::this_thread::yield();
    // The workers have to be joined before deinitialize(), because they call into the library
    // until they see the flag.
    stop = true;
    for (std::thread& worker : workers)
        worker.join();

    // The bus's own count and the callbacks' record are taken separately, before the teardown: two
    // devices with four nodes each must give 8 in both.
    size_t expected = 0;
    for (int handle : handles)
        expected += bus.descriptors(handle).size();
    std::set<int> reported;
    {
        std::lock_guard<std::mutex> guard(open_mutex);
        reported.insert(open_nodes.begin(), open_nodes.end());
    }
    deinitialize();
    bus.reset();

    if (bad_results != 0)
        return fail("a command failed with an unexpected code");
    if (unexpected != 0)
        return fail("a node was disconnected that was never connected");
    if (expected != 8 || reported.size() != 8)
        return fail("the open nodes do not match the plugged devices");
    return 0;
}

// From plug to listed and from unplug to removed, 1 and 16 firmware-mode devices on the
// in-process emulator bus, for the main window's ways of reading hot-plug events side by
// side:
//   before: DeviceList::update reading every waiting event, a poll every 200 ms;
//   after:  DeviceList::update when the library's events_fd() polls readable (the
//           window's socket notifier), no timer;
// and the bare events_loop drained back to back (no device list, no polls) as the
// reference for the work itself. A device counts as listed when deviceAdded announced it.
// The poll's latency is the polls it took times the poll interval (the device is plugged
// right after a poll, the worst case) plus the measured work of those polls; the events'
// latency is measured from the plug (or unplug) to the announcement, waits included.
// With --real (run under umockdev-wrapper) the same for one and two devices on the real
// Linux transport: libudev's monitor, sg3_utils and mocked SCSI generic nodes. (umockdev's
// uevent queue holds ten messages, a plug sends five: no more than two at once.)
#include <QCoreApplication>
#include <QElapsedTimer>

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "device/DeviceList.h"
#include "emulator/driver/emulator_driver.h"
#include "protocol/quorlin_protocol.h"

#ifdef QUORLIN_BENCH_REAL_TRANSPORT
#include "emulator/runner/mocked_bus.h"
#endif

namespace {

constexpr int kBeforePollMs = 200;
constexpr int kRuns = 5;

quorlin_emu::EmulatorBus& bus()
{
    return quorlin_emu::EmulatorBus::instance();
}

int bareNodes = 0;
void bareConnected(int)
{
    ++bareNodes;
}
void bareDisconnected(int)
{
    --bareNodes;
}

int listed = 0;

struct Leg {
    int polls = 0;
    double workMs = 0;
    double latencyMs(int pollMs) const { return polls * pollMs + workMs; }
};

struct Run {
    Leg plugIn;
    Leg unplug;
};

Leg pollUntil(const std::function<void()>& poll, const std::function<bool()>& done)
{
    Leg leg;
    QElapsedTimer clock;
    while (!done() && leg.polls < 100000) {
        clock.start();
        poll();
        leg.workMs += double(clock.nsecsElapsed()) / 1e6;
        ++leg.polls;
    }
    return leg;
}

// Where the devices are plugged: the in-process bus, or mocked nodes under umockdev.
struct Transport {
    std::function<int(const lib_events*)> initialize;
    std::function<int(const quorlin_emu::Config&)> plug;
    std::function<void(int)> unplug;
    std::function<void()> reset;
};

Transport inProcess()
{
    Transport t;
    t.initialize = [](const lib_events* callbacks) {
        return initialize_with_driver(callbacks, quorlin_emu::emulator_driver_init);
    };
    t.plug = [](const quorlin_emu::Config& config) {
        return bus().plug(std::make_shared<quorlin_emu::Firmware>(config));
    };
    t.unplug = [](int handle) { bus().unplug(handle); };
    t.reset = [] {
        bus().reset();
        bus().set_full_trace(false);
    };
    return t;
}

void start(const Transport& transport, const lib_events* callbacks)
{
    transport.reset();
    transport.initialize(callbacks);
    events_loop(nullptr);  // the enumeration: an empty bus
}

void stop(const Transport& transport)
{
    deinitialize();
    DeviceList* list = SingleDeviceListPointer::get();
    for (const SPDevice& device : list->devices())
        list->removeDevice(device);
    transport.reset();
}

std::vector<int> plugDevices(const Transport& transport, int count)
{
    static int series = 0;
    ++series;  // new unique ids each run: the mocked bus keeps unplugged devices
    std::vector<int> handles;
    for (int i = 0; i < count; ++i) {
        quorlin_emu::Config config;
        for (int b = 0; b < 12; ++b)
            config.unique_id[b] = static_cast<uint8_t>(12 * i + b);
        config.unique_id[11] = static_cast<uint8_t>(series);
        handles.push_back(transport.plug(config));
    }
    return handles;
}

Run runBare(const Transport& transport, int devices)
{
    static const lib_events callbacks{bareConnected, bareDisconnected};
    bareNodes = 0;
    start(transport, &callbacks);
    Run run;
    const std::vector<int> handles = plugDevices(transport, devices);
    run.plugIn = pollUntil([] { events_loop(nullptr); }, [&] { return bareNodes == 4 * devices; });
    for (int handle : handles)
        transport.unplug(handle);
    run.unplug = pollUntil([] { events_loop(nullptr); }, [] { return bareNodes == 0; });
    stop(transport);
    return run;
}

Run runList(const Transport& transport, int devices, const std::function<void()>& poll)
{
    static const lib_events callbacks{deviceConnected, deviceDisconnected};
    listed = 0;
    start(transport, &callbacks);
    Run run;
    const std::vector<int> handles = plugDevices(transport, devices);
    run.plugIn = pollUntil(poll, [&] { return listed == devices; });
    for (int handle : handles)
        transport.unplug(handle);
    run.unplug = pollUntil(poll, [] { return listed == 0; });
    stop(transport);
    return run;
}

// Waits for the events descriptor, then reads what waits; the wall time until done.
Leg waitForEvents(DeviceList* list, const std::function<bool()>& done, const QElapsedTimer& since)
{
    Leg leg;
    while (!done() && leg.polls < 100000) {
        pollfd watch{events_fd(), POLLIN, 0};
        if (watch.fd < 0 || poll(&watch, 1, 1000) < 0)
            break;
        list->update(nullptr);
        ++leg.polls;
    }
    leg.workMs = double(since.nsecsElapsed()) / 1e6;
    return leg;
}

Run runEvents(const Transport& transport, int devices, DeviceList* list)
{
    static const lib_events callbacks{deviceConnected, deviceDisconnected};
    listed = 0;
    start(transport, &callbacks);
    Run run;
    QElapsedTimer clock;
    clock.start();
    const std::vector<int> handles = plugDevices(transport, devices);
    run.plugIn = waitForEvents(
        list, [&] { return listed == devices; }, clock);
    clock.start();
    for (int handle : handles)
        transport.unplug(handle);
    run.unplug = waitForEvents(
        list, [] { return listed == 0; }, clock);
    stop(transport);
    return run;
}

// The run with the median work of kRuns.
Run median(const std::function<Run()>& once)
{
    std::vector<Run> runs;
    for (int i = 0; i < kRuns; ++i)
        runs.push_back(once());
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        return a.plugIn.workMs + a.unplug.workMs < b.plugIn.workMs + b.unplug.workMs;
    });
    return runs[kRuns / 2];
}

void report(const char* what, int devices, const Leg& bare, const Leg& before, const Leg& after)
{
    const double beforeMs = before.latencyMs(kBeforePollMs);
    const double afterMs = after.workMs;
    std::printf("%-18s %2d device(s): 200 ms poll %7.1f ms (%d poll(s))  events %7.2f ms (%d wake-up(s))  "
                "poll/events %6.1fx  | bare events_loop %6.2f ms; events %.1fx bare\n",
                what, devices, beforeMs, before.polls, afterMs, after.polls, beforeMs / afterMs, bare.workMs,
                bare.workMs > 0 ? afterMs / bare.workMs : 0.0);
}

void compare(const Transport& transport, const std::vector<int>& counts)
{
    DeviceList* list = SingleDeviceListPointer::get();
    for (int devices : counts) {
        const Run bare = median([&] { return runBare(transport, devices); });
        const Run before = median([&] { return runList(transport, devices, [list] { list->update(nullptr); }); });
        const Run after = median([&] { return runEvents(transport, devices, list); });
        report("plug to listed", devices, bare.plugIn, before.plugIn, after.plugIn);
        report("unplug to removed", devices, bare.unplug, before.unplug, after.unplug);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    DeviceList* list = SingleDeviceListPointer::get();
    QObject::connect(list, &DeviceList::deviceAdded, [] { ++listed; });
    QObject::connect(list, &DeviceList::deviceRemoved, [] { --listed; });

    if (argc > 1 && std::strcmp(argv[1], "--real") == 0) {
#ifdef QUORLIN_BENCH_REAL_TRANSPORT
        quorlin_emu::MockedBus mocked;
        if (!mocked.valid()) {
            std::fprintf(stderr, "umockdev: %s (run under umockdev-wrapper)\n", mocked.error().c_str());
            return 1;
        }
        mocked.keep_trace(false);
        Transport real;
        real.initialize = [](const lib_events* callbacks) { return initialize(callbacks); };
        real.plug = [&mocked](const quorlin_emu::Config& config) {
            return mocked.plug(std::make_shared<quorlin_emu::Firmware>(config));
        };
        real.unplug = [&mocked](int handle) { mocked.unplug(handle); };
        real.reset = [] {};
        std::printf("real Linux transport under umockdev:\n");
        compare(real, {1, 2});
        return 0;
#else
        std::fprintf(stderr, "built without umockdev\n");
        return 1;
#endif
    }
    std::printf("in-process emulator bus:\n");
    compare(inProcess(), {1, 16});
    return 0;
}

// Devices in parallel: two emulated devices encrypting at once in one process, each on a
// thread of its own, against one device alone, file to file through the container engine
// by random key and by synchro key. The figure is the throughput of the two together as a
// ratio of the one alone's (2.00x: nothing shared holds them up). Each round runs the one
// alone and the two together back to back; the figure is the median of the rounds'
// ratios, so that a busy moment of the machine weighs on both sides alike.
//
//   bench_parallel_devices [--size MiB] [--dir DIRECTORY]
//
// Build it without sanitizers (scripts/build.sh release) for figures worth comparing; the
// machine needs two cores free for the two devices' threads. On a machine busy with other
// work the wall-clock ratio mostly measures the scheduler, so each device's thread also
// reports its own times (/proc/thread-self/schedstat): on a core, runnable but waiting for
// one, and the rest (blocked on a lock or the disk, or, in a virtual machine, time the host
// gave to others). What two devices share that holds them up shows as more of the rest or as
// more core time per MiB together than alone; cores taken by other programs as waiting.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "crypto/CryptographicTransformationData.h"
#include "device/Device.h"
#include "emulator/driver/emulator_driver.h"
#include "protocol/quorlin_protocol.h"

namespace {

const int Rounds = 9;
const uint8_t UserPin[CODE_LENGTH] = {'1', '2', '3', '4'};
const uint8_t AdminPin[CODE_LENGTH] = {'8', '7', '6', '5', '4', '3', '2', '1'};

std::vector<int> connectedNodes;
void connected(int descriptor)
{
    connectedNodes.push_back(descriptor);
}
void disconnected(int) {}

struct Plugged {
    std::unique_ptr<Device> device;
    uint32_t synchroKey = 0;
};

// Keys, codes and a synchro key on the device of node `d`.
bool setUp(int d, uint8_t seed, uint32_t* synchroKey)
{
    std::vector<uint8_t> keys(KEYS_ARRAY_LENGTH);
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = uint8_t(i * 131 + seed);
    uint8_t record[SYNC_KEY_RECORD_LENGTH] = {};
    std::memcpy(record + 256, "a sentence", 10);
    return write_keys_array(d, keys.data(), KEYS_ARRAY_LENGTH) == 0 && set_puk_code(d, AdminPin, AdminPin) == 0
           && set_pin_code(d, UserPin, PINCODE_TYPE_ADMIN, AdminPin) == 0
           && add_sync_key(d, UserPin, 0, record, synchroKey) == 0;
}

// Two devices on the bus, each set up; empty on failure.
std::vector<Plugged> plugTwo()
{
    quorlin_emu::EmulatorBus& bus = quorlin_emu::EmulatorBus::instance();
    // As in the programs: no trace of the commands is kept.
    bus.set_full_trace(false);
    bus.set_trace_kept(false);
    for (uint8_t seed = 1; seed <= 2; ++seed) {
        quorlin_emu::Config config;
        config.processing_polls = 0;
        config.unique_id.fill(seed);
        bus.plug(std::make_shared<quorlin_emu::Firmware>(config));
    }
    static const lib_events callbacks{connected, disconnected};
    if (initialize_with_driver(&callbacks, quorlin_emu::emulator_driver_init) != 0)
        return {};
    events_loop(nullptr);
    std::vector<Plugged> plugged;
    for (int handle : bus.handles()) {
        const std::vector<int> nodes = bus.descriptors(handle);
        Plugged one;
        if (nodes.empty() || !setUp(nodes.front(), uint8_t(handle), &one.synchroKey))
            return {};
        one.device.reset(new Device(nodes.front()));
        if (!one.device->valid())
            return {};
        plugged.push_back(std::move(one));
    }
    return plugged;
}

bool makeFile(const QString& path, qint64 mebibytes, uint32_t state)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    std::vector<uint32_t> block(1 << 18);
    for (qint64 i = 0; i < mebibytes; ++i) {
        for (uint32_t& word : block) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            word = state;
        }
        if (file.write(reinterpret_cast<const char*>(block.data()), qint64(block.size() * 4))
            != qint64(block.size() * 4))
            return false;
    }
    return true;
}

double seconds(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

// The calling thread's time on a core and runnable without one, in seconds.
struct ThreadTimes {
    double onCore = 0;
    double waiting = 0;
};
ThreadTimes threadTimes()
{
    ThreadTimes times;
    unsigned long long run = 0, wait = 0;
    if (std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
        if (std::fscanf(f, "%llu %llu", &run, &wait) == 2) {
            times.onCore = double(run) / 1e9;
            times.waiting = double(wait) / 1e9;
        }
        std::fclose(f);
    }
    return times;
}

// One encryption's wall time and how its thread spent it.
struct Spent {
    double wall = 0;
    double onCore = 0;
    double waiting = 0;
    double blocked() const { return std::max(0.0, wall - onCore - waiting); }
};

bool encrypt(const Plugged& plugged, CryptographicKeyType type, const QString& from, const QString& to, Spent* spent)
{
    const ThreadTimes before = threadTimes();
    QElapsedTimer clock;
    clock.start();
    CryptographicTransformationData engine;
    const bool ok = engine.encryprt(plugged.device.get(), UserPin, from, to, type, plugged.synchroKey);
    if (!ok)
        std::fprintf(stderr, "failed: %s\n", qPrintable(engine.lastError()));
    const ThreadTimes after = threadTimes();
    spent->wall = seconds(clock);
    spent->onCore = after.onCore - before.onCore;
    spent->waiting = after.waiting - before.waiting;
    return ok;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const QString& name, const QString& fallback) {
        const int at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    const qint64 size = option("--size", "64").toLongLong();
    QTemporaryDir dir(option("--dir", QDir::tempPath()) + "/bench_parallel_devices-XXXXXX");
    const std::vector<Plugged> devices = plugTwo();
    if (!dir.isValid() || devices.size() != 2) {
        std::fprintf(stderr, "no two emulated devices\n");
        return 1;
    }
    const QString sources[2] = {dir.filePath("a"), dir.filePath("b")};
    if (!makeFile(sources[0], size, 2463534242u) || !makeFile(sources[1], size, 88675123u))
        return 1;

    std::printf("%lld MiB per device, file to file (%u cores):\n", static_cast<long long>(size),
                std::thread::hardware_concurrency());
    struct Case {
        const char* name;
        CryptographicKeyType type;
    };
    for (const Case& c : {Case{"random key", RandomKeyType}, Case{"synchro key", SynchroKeyType}}) {
        std::vector<double> alone;
        std::vector<double> together;
        std::vector<double> ratios;
        // Per round: blocked share of the wall time and core time, alone and together.
        std::vector<double> blockedAlone, blockedTogether, coreAlone, coreTogether;
        for (int round = 0; round < Rounds; ++round) {
            Spent one;
            if (!encrypt(devices[0], c.type, sources[0], dir.filePath("a.crypt"), &one))
                return 1;
            alone.push_back(one.wall);

            bool ok[2] = {false, false};
            Spent two[2];
            QElapsedTimer clock;
            clock.start();
            std::thread second(
                [&] { ok[1] = encrypt(devices[1], c.type, sources[1], dir.filePath("b.crypt"), &two[1]); });
            ok[0] = encrypt(devices[0], c.type, sources[0], dir.filePath("a.crypt"), &two[0]);
            second.join();
            if (!ok[0] || !ok[1])
                return 1;
            together.push_back(seconds(clock));
            ratios.push_back(2.0 * alone.back() / together.back());
            blockedAlone.push_back(one.blocked() / one.wall);
            blockedTogether.push_back((two[0].blocked() + two[1].blocked()) / (two[0].wall + two[1].wall));
            coreAlone.push_back(one.onCore);
            coreTogether.push_back((two[0].onCore + two[1].onCore) / 2);
        }
        for (auto* list : {&alone, &together, &ratios})
            std::sort(list->begin(), list->end());
        const double one = double(size) / alone[Rounds / 2];
        const double two = 2.0 * double(size) / together[Rounds / 2];
        std::printf("  %-12s one device %8.1f MiB/s   two at once %8.1f MiB/s   throughput ratio %.2fx "
                    "(median of %d rounds; lowest %.2fx, highest %.2fx)\n",
                    c.name, one, two, ratios[Rounds / 2], Rounds, ratios.front(), ratios.back());
        std::printf("  %-12s neither on a core nor waiting for one %.1f %% alone, %.1f %% together;"
                    " core time per device %.0f ms alone, %.0f ms together (%.2fx)\n",
                    "", 100 * median(blockedAlone), 100 * median(blockedTogether), 1000 * median(coreAlone),
                    1000 * median(coreTogether), median(coreTogether) / median(coreAlone));
    }
    for (const Plugged& plugged : devices)
        const_cast<Plugged&>(plugged).device.reset();
    deinitialize();
    return 0;
}

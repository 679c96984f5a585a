// The container engine, file to file through the in-process emulated device, against
// openssl enc -aes-256-ctr over the same file (the emulated device's own cipher cost) and
// cp (the disk), in one run: random-key and synchro-key encryption and decryption.
// Then peak resident memory for a large and a small file (each in a child process of
// its own), and the cost of a device that answers "processing" once per data part.
//
//   bench_container_engine [--size MiB] [--large MiB] [--dir DIRECTORY]
//
// Build it without sanitizers (scripts/build.sh release) for figures worth comparing.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/CryptographicTransformationData.h"
#include "device/Device.h"
#include "emulator/driver/emulator_driver.h"
#include "protocol/command.h"
#include "protocol/quorlin_protocol.h"

namespace {

// Every measurement here works on one emulated device, which plugDevice sets up and main passes on
// together with its synchro key's number. Throughput runs first and checks the decrypted files.
// Peak memory is then taken by starting this same program again with --peak, so each child builds
// a bus and device of its own. The polling comparison comes last and changes the firmware's
// answers through the pointer main kept from the plug. A step that fails returns a nonzero result
// or a negative time, and the steps after it are skipped.
const int Rounds = 3;
// Filled by the connected callback while events_loop runs, so it is empty until the first loop
// step in plugDevice.
std::vector<int> connectedNodes;

void connected(int descriptor)
{
    connectedNodes.push_back(descriptor);
}
void disconnected(int) {}

// The bytes after the listed digits are zero, since the array has CODE_LENGTH elements and the
// initializer names only the first four.
const uint8_t UserPin[CODE_LENGTH] = {'1', '2', '3', '4'};
const uint8_t AdminPin[CODE_LENGTH] = {'8', '7', '6', '5', '4', '3', '2', '1'};

// One emulated device on the bus, initialized, with one synchro key; null on failure.
std::unique_ptr<Device> plugDevice(std::shared_ptr<quorlin_emu::Firmware>* firmware, uint32_t* synchroKey)
{
    quorlin_emu::Config config;
    // No "processing" answers during the throughput and memory runs; processingPolls turns them on
    // later for its own measurement.
    config.processing_polls = 0;
    *firmware = std::make_shared<quorlin_emu::Firmware>(config);
    // As in the programs: no trace of the commands is kept.
    quorlin_emu::EmulatorBus::instance().set_full_trace(false);
    quorlin_emu::EmulatorBus::instance().set_trace_kept(false);
    quorlin_emu::EmulatorBus::instance().plug(*firmware);
    static const lib_events callbacks{connected, disconnected};
    if (initialize_with_driver(&callbacks, quorlin_emu::emulator_driver_init) != 0)
        return nullptr;
    // The device was plugged before the library started, so this one step has to report its nodes;
    // without it the list below would still be empty.
    events_loop(nullptr);
    if (connectedNodes.empty())
        return nullptr;
    // One device can announce several nodes; the first one reported serves for all commands.
    const int d = connectedNodes.front();
    std::vector<uint8_t> keys(KEYS_ARRAY_LENGTH);
    // A fixed pattern, the same in every process: the bytes begin 7, 138, 13 (2 * 131 + 7 = 269,
    // less 256).
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = uint8_t(i * 131 + 7);
    uint8_t record[SYNC_KEY_RECORD_LENGTH] = {};
    std::memcpy(record + 256, "a sentence", 10);
    // The order matters: the administrator's code must be set before it can authorize the user's
    // PIN, and the PIN before it can authorize adding the synchro key. The first failure stops the
    // chain.
    if (write_keys_array(d, keys.data(), KEYS_ARRAY_LENGTH) != 0 || set_puk_code(d, AdminPin, AdminPin) != 0
        || set_pin_code(d, UserPin, PINCODE_TYPE_ADMIN, AdminPin) != 0
        || add_sync_key(d, UserPin, 0, record, synchroKey) != 0)
        return nullptr;
    std::unique_ptr<Device> device(new Device(d));
    // The move is needed because a conditional expression would otherwise try to copy the
    // unique_ptr. An invalid Device is deleted on return.
    return device->valid() ? std::move(device) : nullptr;
}

// Writes reproducible pseudo-random data, replacing an existing file. A size of zero or less gives
// an empty file and still succeeds.
bool makeFile(const QString& path, qint64 mebibytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    std::vector<uint32_t> block(1 << 18);  // 1 MiB
    // The xorshift state must not be zero, because shifts and XORs would keep it zero forever. It
    // carries on from block to block, so the blocks differ.
    uint32_t state = 2463534242u;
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

// Compares in 1 MiB pieces to keep memory small. With sizes already equal, reaching the end of the
// first file also means the end of the second.
bool sameFiles(const QString& a, const QString& b)
{
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) || first.size() != second.size())
        return false;
    while (!first.atEnd())
        if (first.read(1 << 20) != second.read(1 << 20))
            return false;
    return true;
}

// The engine as a transaction drives it; the trace is emptied now and then, as the
// running program does on its timer.
class Transformer {
public:
    Transformer(const Device* device, uint32_t synchroKey) : device(device), synchroKey(synchroKey)
    {
        // The lambda holds this object's address, so a Transformer must stay where it was built;
        // the connection ends when the engine member is destroyed.
        QObject::connect(&engine, &CryptographicTransformationData::progressChanged, [this](qlonglong) {
            // The count runs on across calls to run, so the trace is emptied at every 1024th
            // signal whatever the file.
            if (++blocks % 1024 == 0)
                quorlin_emu::EmulatorBus::instance().clear_trace();
        });
    }

    bool run(bool encrypt, CryptographicKeyType type, const QString& from, const QString& to)
    {
        const bool ok = encrypt ? engine.encryprt(device, UserPin, from, to, type, synchroKey)
                                : engine.decryprt(device, UserPin, from, to, type, synchroKey);
        if (!ok)
            std::fprintf(stderr, "failed: %s\n", qPrintable(engine.lastError()));
        return ok;
    }

private:
    const Device* device;
    uint32_t synchroKey;
    CryptographicTransformationData engine;
    unsigned blocks = 0;
};

// Returns the shortest round, for example 1.9 for rounds of 2.1, 1.9 and 2.0 seconds, or -1 as
// soon as one round fails, which callers must test before dividing.
template <typename Work>
double bestSeconds(Work work)
{
    double best = 1e9;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        if (!work())
            return -1;
        best = std::min(best, double(clock.nsecsElapsed()) / 1e9);
    }
    return best;
}

// Waits without a time limit. A program that cannot start, crashes or exits with a nonzero code
// counts as failed; the measured time includes starting the process.
bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// For 256 MiB in 0.5 s against a reference of 0.25 s this prints 512.0 MiB/s and 2.00x, so a
// higher factor means slower.
void report(const char* name, double seconds, qint64 mebibytes, double reference)
{
    std::printf("  %-28s %7.3f s %8.1f MiB/s   %5.2fx openssl\n", name, seconds, double(mebibytes) / seconds,
                seconds / reference);
}

int throughput(const Device* device, uint32_t synchroKey, const QString& dir, qint64 mebibytes)
{
    const QString plain = dir + "/plain";
    if (!makeFile(plain, mebibytes))
        return 1;
    Transformer transformer(device, synchroKey);
    // openssl reads these as hexadecimal: 64 digits make the 32-byte key and 32 digits the 16-byte
    // initial counter block.
    const QString key = QString(64, 'a');
    const QString iv = QString(32, 'b');
    const double openssl = bestSeconds([&] {
        return runTool("openssl", {"enc", "-aes-256-ctr", "-K", key, "-iv", iv, "-in", plain, "-out", dir + "/ossl"});
    });
    const double cp = bestSeconds([&] { return runTool("cp", {plain, dir + "/copy"}); });
    if (openssl <= 0 || cp <= 0) {
        std::fprintf(stderr, "openssl or cp failed\n");
        return 1;
    }
    struct Case {
        const char* name;
        bool encrypt;
        CryptographicKeyType type;
        QString from, to;
    };
    // Each decryption reads the file written by the row above it, so the rows must keep this
    // order.
    const Case cases[] = {
        {"random key, encrypt", true, RandomKeyType, plain, dir + "/random.qrl"},
        {"random key, decrypt", false, RandomKeyType, dir + "/random.qrl", dir + "/random.out"},
        {"synchro key, encrypt", true, SynchroKeyType, plain, dir + "/synchro.qrl"},
        {"synchro key, decrypt", false, SynchroKeyType, dir + "/synchro.qrl", dir + "/synchro.out"},
    };
    std::printf("%lld MiB file to file, best of %d:\n", static_cast<long long>(mebibytes), Rounds);
    report("openssl enc -aes-256-ctr", openssl, mebibytes, openssl);
    report("cp", cp, mebibytes, openssl);
    for (const Case& c : cases) {
        const double seconds = bestSeconds([&] { return transformer.run(c.encrypt, c.type, c.from, c.to); });
        if (seconds < 0)
            return 1;
        report(c.name, seconds, mebibytes, openssl);
    }
    // Checked after all timing, so the comparison adds nothing to the figures.
    if (!sameFiles(plain, dir + "/random.out") || !sameFiles(plain, dir + "/synchro.out")) {
        std::fprintf(stderr, "decrypted files differ from the source\n");
        return 1;
    }
    return 0;
}

// In a child: encrypt and decrypt one file by both keys, then print the peak RSS in KiB.
int peakResident(const Device* device, uint32_t synchroKey, const QString& dir, qint64 mebibytes)
{
    const QString plain = dir + "/plain";
    if (!makeFile(plain, mebibytes))
        return 1;
    Transformer transformer(device, synchroKey);
    if (!transformer.run(true, RandomKeyType, plain, dir + "/r.qrl")
        || !transformer.run(false, RandomKeyType, dir + "/r.qrl", dir + "/r.out")
        || !transformer.run(true, SynchroKeyType, plain, dir + "/s.qrl")
        || !transformer.run(false, SynchroKeyType, dir + "/s.qrl", dir + "/s.out"))
        return 1;
    // The peak covers the whole life of the process, device setup included, and never goes down,
    // so one process can measure only one file size.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // This must stay the only text on standard output, as childPeak parses all of it as one
    // number.
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}

long childPeak(const QString& self, const QString& dir, qint64 mebibytes)
{
    QProcess child;
    child.start(self, {"--peak", QString::number(mebibytes), "--dir", dir});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return -1;
    return child.readAllStandardOutput().trimmed().toLong();
}

// The data part as it was sent before: after a "processing" answer the next status query
// came 100 ms later. The same commands as file_part_processing, polled the old way.
int partPolledEvery100Ms(int descriptor, uint8_t* buffer, uint32_t length)
{
    using namespace quorlin_command;
    // Held until return, so the write, the wait and the read form one exchange.
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint8_t* cdb = get_cdb();
    cdb[0] = 0xD9;
    put_le32(cdb + 4, length);
    int error = write_data(descriptor, buffer, length);
    if (error == ERR_SUCCESS)
        error = channel_wait_for(descriptor, 100, 100);
    if (error == ERR_SUCCESS) {
        cdb = get_cdb();
        cdb[0] = 0xDA;
        put_le32(cdb + 4, length);
        error = channel_read(descriptor, length);
    }
    // The buffer changes only on success; the caller's next part is then the result of this one.
    if (error == ERR_SUCCESS)
        std::memcpy(buffer, get_data_in(), length);
    // Runs after failures as well, so the part's data does not stay in the shared area.
    wipe_data_area(length);
    return error;
}

// One "processing" answer per part: the cost per part, polled the old way and now.
int processingPolls(const Device* device, quorlin_emu::Firmware& firmware, uint32_t synchroKey)
{
    const int d = device->descriptor();
    firmware.set_processing_polls(0, 1);
    std::vector<uint8_t> part(32768, 0x5A);
    struct Way {
        const char* name;
        int (*send)(int, uint8_t*, uint32_t);
        int parts;
    };
    // The slow way waits at least 100 ms per part, so 20 parts already take about 2 seconds; the
    // fast way needs many more for a steady average.
    const Way ways[] = {{"polled every 100 ms (before)", partPolledEvery100Ms, 20},
                        {"polled with back-off (now)", file_part_processing, 2000}};
    std::printf("32 KiB parts, the device answering \"processing\" once per part:\n");
    for (const Way& way : ways) {
        if (start_encoding_file_sync_key(d, UserPin, synchroKey) != 0)
            return 1;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < way.parts; ++i)
            if (way.send(d, part.data(), uint32_t(part.size())) != 0)
                return 1;
        // Read before finish_file, so neither starting nor finishing the file counts in the cost
        // per part.
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        finish_file(d);
        quorlin_emu::EmulatorBus::instance().clear_trace();
        // As an example, 2000 parts in 1 s give 0.500 ms per part and 62.50 MiB/s, as 32 parts
        // make one MiB.
        std::printf("  %-30s %8.3f ms per part %9.2f MiB/s\n", way.name, seconds * 1000 / way.parts,
                    way.parts * 32768.0 / (1 << 20) / seconds);
    }
    firmware.set_processing_polls(0, 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Takes the argument after the first match; an absent name, or one at the very end with no
    // value, gives the fallback.
    auto option = [&](const QString& name, const QString& fallback) {
        const int at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    const qint64 size = option("--size", "256").toLongLong();
    const qint64 large = option("--large", "1024").toLongLong();
    const qint64 peak = option("--peak", "0").toLongLong();

    std::shared_ptr<quorlin_emu::Firmware> firmware;
    uint32_t synchroKey = 0;
    std::unique_ptr<Device> device = plugDevice(&firmware, &synchroKey);
    if (!device) {
        std::fprintf(stderr, "no emulated device\n");
        return 1;
    }
    int result = 0;
    if (peak > 0) {
        // The child works directly in the directory it is given, which its parent made and will
        // remove.
        result = peakResident(device.get(), synchroKey, option("--dir", QDir::tempPath()), peak);
    } else {
        QTemporaryDir dir(option("--dir", QDir::tempPath()) + "/bench_container_engine-XXXXXX");
        if (!dir.isValid())
            return 1;
        result = throughput(device.get(), synchroKey, dir.path(), size);
        if (result == 0) {
            // Frees the disk space of the throughput files before the children write theirs. The
            // directory is then made again under the same name, since the two below are created
            // inside it.
            QDir(dir.path()).removeRecursively();
            QDir().mkpath(dir.path());
            QTemporaryDir small(dir.path() + "/small-XXXXXX");
            QTemporaryDir big(dir.path() + "/large-XXXXXX");
            // The children run one after the other, so they do not compete for memory or disk.
            const long smallPeak = childPeak(app.applicationFilePath(), small.path(), 16);
            const long bigPeak = childPeak(app.applicationFilePath(), big.path(), large);
            if (smallPeak < 0 || bigPeak < 0)
                return 1;
            std::printf("peak resident memory: 16 MiB file %.1f MiB, %lld MiB file %.1f MiB, difference %.1f MiB\n",
                        smallPeak / 1024.0, static_cast<long long>(large), bigPeak / 1024.0,
                        (bigPeak - smallPeak) / 1024.0);
        }
        if (result == 0)
            result = processingPolls(device.get(), *firmware, synchroKey);
    }
    // The Device goes before the library it works through is shut down.
    device.reset();
    deinitialize();
    return result;
}

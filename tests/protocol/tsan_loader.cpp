// A worker thread erases, loads and validates a firmware image while the polling thread
// runs the event loop, reads the device's information and sees another device come and
// go, as the firmware update wizard's worker and the user-interface thread do.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "CommandFixture.h"

namespace {

const uint32_t kImageLength = 786432;
const uint32_t kPartLength = 65536;
const int kRounds = 3;
std::atomic<int> failures{0};

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

std::vector<uint8_t> image(uint32_t version)
{
    std::vector<uint8_t> bytes(kImageLength);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + version);
    for (int i = 0; i < 4; ++i)
        bytes[388 + i] = static_cast<uint8_t>(version >> (8 * i));
    return bytes;
}

}  // namespace

int main()
{
    quorlin_emu::Config config = CommandFixture::quickConfig();
    config.mode = 1;
    // The erase and the validation poll the device's status a few times.
    config.processing_polls = 2;
    CommandFixture fixture(config);
    if (!fixture.ready()) {
        std::fprintf(stderr, "FAIL: no emulated device in its loader\n");
        return 1;
    }
    const int d = fixture.descriptor();
    fixture.setRecording(false);

    std::atomic<bool> done{false};
    std::thread loader([&] {
        for (int round = 0; round < kRounds; ++round) {
            const std::vector<uint8_t> bytes = image(148 + uint32_t(round));
            check(erase_firmware(d) == 0, "erase");
            for (uint32_t at = 0; at < kImageLength; at += kPartLength)
                check(load_firmware_part(d, bytes.data() + at, kPartLength) == 0, "load part");
            check(validate_firmware(d) == 0, "validate");
        }
        done = true;
    });

    quorlin_emu::EmulatorBus& bus = quorlin_emu::EmulatorBus::instance();
    int polls = 0;
    int other = 0;
    while (!done) {
        if (polls % 50 == 0) {
            if (other) {
                bus.unplug(other);
                other = 0;
            } else {
                other = bus.plug(std::make_shared<quorlin_emu::Firmware>(CommandFixture::quickConfig()));
            }
        }
        check(events_loop(nullptr) == 0, "events_loop");
        device_info info;
        check(get_device_info(d, &info) == 0, "device info between loader commands");
        ++polls;
    }
    loader.join();

    device_info info;
    check(get_device_info(d, &info) == 0 && info.firmware_version == 148 + kRounds - 1, "last image installed");
    if (failures != 0) {
        std::fprintf(stderr, "%d failures\n", failures.load());
        return 1;
    }
    std::printf("%d polls beside %d updates\n", polls, kRounds);
    return 0;
}

// A worker thread streams random-key encryptions and decryptions part by part while
// two other threads run information and authenticated commands on the same device in
// between, as the transaction thread and the user-interface thread do.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "CommandFixture.h"

namespace {

const int kRounds = 15;
std::atomic<int> failures{0};

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

void stream_round(int d, uint32_t seed)
{
    std::vector<std::vector<uint8_t>> parts(3, std::vector<uint8_t>(4096));
    for (auto& part : parts)
        for (uint8_t& byte : part) {
            seed = seed * 1103515245u + 12345u;
            byte = static_cast<uint8_t>(seed >> 16);
        }
    const auto plaintext = parts;
    random_key_header header;
    check(start_encoding_file_random_key(d, CommandFixture::userPin(), &header) == 0, "start encoding");
    for (auto& part : parts)
        check(encode_file_part_random_key(d, &header, part.data(), uint32_t(part.size())) == 0, "encode part");
    check(finish_encoding_file_random_key(d) == 0, "finish encoding");
    uint32_t crc = 0;
    check(start_decoding_file_random_key(d, CommandFixture::userPin(), &header, &crc) == 0, "start decoding");
    for (auto& part : parts)
        check(decode_file_part_random_key(d, &crc, part.data(), uint32_t(part.size())) == 0, "decode part");
    check(finish_decoding_file_random_key(d, &header, crc) == 0, "finish decoding with matching crc");
    check(parts == plaintext, "round trip");
}

}  // namespace

int main()
{
    CommandFixture fixture;
    if (!fixture.ready() || fixture.provision() != 0) {
        std::fprintf(stderr, "FAIL: no provisioned emulated device\n");
        return 1;
    }
    const int d = fixture.descriptor();
    fixture.setRecording(false);

    std::atomic<bool> done{false};
    std::atomic<int> interleaved{0};
    std::thread streamer([&] {
        for (int round = 0; round < kRounds; ++round)
            stream_round(d, uint32_t(round) + 1);
        done = true;
    });
    std::thread informer([&] {
        while (!done) {
            storage_info storage;
            security_info security;
            check(get_storage_info(d, &storage) == 0, "storage info between parts");
            check(get_security_info(d, &security) == 0, "security info between parts");
            interleaved += 2;
        }
    });
    std::thread authenticated([&] {
        std::vector<uint8_t> keys(8 * SYNC_KEY_LISTED_LENGTH);
        while (!done) {
            check(check_pin(d, CommandFixture::userPin()) == 0, "check_pin between parts");
            check(get_sync_keys(d, CommandFixture::userPin(), 0, 8, keys.data()) == 0, "listing between parts");
            interleaved += 2;
        }
    });
    streamer.join();
    informer.join();
    authenticated.join();

    if (failures != 0) {
        std::fprintf(stderr, "%d failures\n", failures.load());
        return 1;
    }
    std::printf("ok: %d commands ran beside the streams\n", interleaved.load());
    return 0;
}

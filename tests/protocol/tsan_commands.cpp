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
// More rounds only while no command has yet run between the parts of an open stream.
const int kMaxRounds = 500;
std::atomic<int> failures{0};
// Odd while a stream is open, between its start and its finish.
std::atomic<unsigned> streamEpoch{0};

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
    ++streamEpoch;
    for (auto& part : parts)
        check(encode_file_part_random_key(d, &header, part.data(), uint32_t(part.size())) == 0, "encode part");
    ++streamEpoch;
    check(finish_encoding_file_random_key(d) == 0, "finish encoding");
    uint32_t crc = 0;
    check(start_decoding_file_random_key(d, CommandFixture::userPin(), &header, &crc) == 0, "start decoding");
    ++streamEpoch;
    for (auto& part : parts)
        check(decode_file_part_random_key(d, &crc, part.data(), uint32_t(part.size())) == 0, "decode part");
    ++streamEpoch;
    check(finish_decoding_file_random_key(d, &header, crc) == 0, "finish decoding with matching crc");
    check(parts == plaintext, "round trip");
}

// Counts the commands of `run` that went through while one stream stayed open.
template <typename Commands>
void run_beside(std::atomic<int>& beside, Commands run)
{
    const unsigned epoch = streamEpoch;
    run();
    if (epoch % 2 == 1 && streamEpoch == epoch)
        ++beside;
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
    std::atomic<int> informerBeside{0};
    std::atomic<int> authenticatedBeside{0};
    std::atomic<int> interleaved{0};
    int rounds = 0;
    std::thread streamer([&] {
        while (rounds < kRounds || (rounds < kMaxRounds && (informerBeside == 0 || authenticatedBeside == 0))) {
            stream_round(d, uint32_t(rounds) + 1);
            ++rounds;
        }
        done = true;
    });
    std::thread informer([&] {
        while (!done) {
            run_beside(informerBeside, [&] {
                storage_info storage;
                security_info security;
                check(get_storage_info(d, &storage) == 0, "storage info between parts");
                check(get_security_info(d, &security) == 0, "security info between parts");
            });
            interleaved += 2;
        }
    });
    std::thread authenticated([&] {
        std::vector<uint8_t> keys(8 * SYNC_KEY_LISTED_LENGTH);
        while (!done) {
            run_beside(authenticatedBeside, [&] {
                check(check_pin(d, CommandFixture::userPin()) == 0, "check_pin between parts");
                check(get_sync_keys(d, CommandFixture::userPin(), 0, 8, keys.data()) == 0, "listing between parts");
            });
            interleaved += 2;
        }
    });
    streamer.join();
    informer.join();
    authenticated.join();

    // Both kinds of command must have found the device free between the parts of a
    // stream: a stream that kept the device to itself would starve them.
    check(informerBeside > 0, "information commands between the parts of a stream");
    check(authenticatedBeside > 0, "authenticated commands between the parts of a stream");
    if (failures != 0) {
        std::fprintf(stderr, "%d failures\n", failures.load());
        return 1;
    }
    std::printf("ok: %d commands ran beside %d rounds of streams, %d and %d pairs inside an open stream\n",
                interleaved.load(), rounds, informerBeside.load(), authenticatedBeside.load());
    return 0;
}

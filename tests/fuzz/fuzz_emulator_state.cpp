// The emulator's state file loader on any bytes: it loads a device or refuses the file
// with a reason, and a loaded device answers a command and saves again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <openssl/sha.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "emulator/firmware.h"

namespace {

char statePathBuffer[] = "/tmp/fuzz_emulator_state.XXXXXX";

void removeStateFile()
{
    unlink(statePathBuffer);
}

// One file for the whole run, removed at exit.
std::string statePath()
{
    static const bool made = [] {
        const int fd = mkstemp(statePathBuffer);
        if (fd < 0)
            std::abort();
        close(fd);
        std::atexit(removeStateFile);
        return true;
    }();
    (void)made;
    return statePathBuffer;
}

// A first byte of 'P' makes the rest the payload of a file with a correct head and
// digest, so that the fuzzer gets past the digest to the contents' checks; any other
// input is the whole file.
std::vector<uint8_t> fileFor(const uint8_t* data, size_t size)
{
    if (size == 0 || data[0] != 'P')
        return std::vector<uint8_t>(data, data + size);
    const uint8_t* payload = data + 1;
    const size_t length = size - 1;
    std::vector<uint8_t> file = {'Q', 'R', 'L', 'N', 'E', 'M', 'U', 0, 1, 0, 0, 0};
    for (int shift = 0; shift < 32; shift += 8)
        file.push_back(uint8_t(length >> shift));
    file.insert(file.end(), payload, payload + length);
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(payload, length, digest);
    file.insert(file.end(), digest, digest + sizeof digest);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = statePath();
    const std::vector<uint8_t> bytes = fileFor(data, size);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
        std::abort();
    std::string error;
    std::unique_ptr<quorlin_emu::Firmware> device = quorlin_emu::Firmware::load(path, &error);
    if (!device && error.empty())
        std::abort();  // a refused file says why
    if (device) {
        uint8_t cdb[16] = {0xC0};
        std::vector<uint8_t> answer(65536);
        device->execute(cdb, true, answer.data(), uint32_t(answer.size()));
        // What it holds must save again and load back.
        if (!device->save(path, &error))
            std::abort();
        if (!quorlin_emu::Firmware::load(path, &error))
            std::abort();
    }
    return 0;
}

// Writes the state file of an emulated Quorlin device for `quorlin-manager --emulate=FILE`
// (screenshots, demonstrations):
//   emulated_device_state FILE loader|uninitialized|initialized
// "initialized" has the user PIN 1234, the administrator PIN 87654321 and both storages
// initialized, the USB flash's private disk mounted.
#include <cstdio>
#include <cstring>

#include "support/EmulatedQuorlin.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE loader|uninitialized|initialized\n", argv[0]);
        return 2;
    }
    emulated::Setup setup;
    if (std::strcmp(argv[2], "loader") == 0) {
        setup.config = emulated::loaderConfig(0);
    } else if (std::strcmp(argv[2], "initialized") == 0) {
        setup.initialized = true;
        setup.initializedStorages = STORAGE_MASK_USB | STORAGE_MASK_SD;
        setup.mountedStorages = STORAGE_MASK_USB;
    } else if (std::strcmp(argv[2], "uninitialized") != 0) {
        std::fprintf(stderr, "unknown kind %s\n", argv[2]);
        return 2;
    }
    emulated::Bus bus;
    const auto firmware = bus.plug(setup);
    if (!firmware)
        return 1;
    std::string error;
    if (!firmware->save(argv[1], &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}

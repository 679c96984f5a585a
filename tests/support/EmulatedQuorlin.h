#pragma once
// Several emulated Quorlin devices on the in-process bus, for the main-window tests and
// the state files of `--emulate`: each plugged alone and provisioned through the library
// as the initialization wizard would (the PINs of support/TestPins.h), then all handed
// to the device list at once; unplugged again after each test.

#include <QList>
#include <QTest>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "device/DeviceList.h"
#include "emulator/driver/emulator_driver.h"
#include "emulator/firmware.h"
#include "protocol/quorlin_protocol.h"
#include "support/EmulatorStates.h"
#include "support/TestPins.h"

namespace emulated {

inline std::array<uint8_t, CODE_LENGTH> code(const char* text)
{
    std::array<uint8_t, CODE_LENGTH> result{};
    std::memcpy(result.data(), text, std::min(std::strlen(text), result.size()));
    return result;
}

inline const std::array<uint8_t, CODE_LENGTH> userPin = code(test_pins::User);
inline const std::array<uint8_t, CODE_LENGTH> adminPin = code(test_pins::Admin);

struct Setup {
    quorlin_emu::Config config;
    bool initialized = false;
    int initializedStorages = 0;  // STORAGE_MASK_USB | STORAGE_MASK_SD
    int mountedStorages = 0;
    int userAttempts = -1;  // -1: leave as the device has them
    int adminAttempts = -1;
    // Read-only flags set by the administrator (initialized devices only).
    bool mayChangeReadOnly = true;
    bool readOnly = false;
};

inline std::vector<int>& openedDescriptors()
{
    static std::vector<int> descriptors;
    return descriptors;
}

inline void rememberDescriptor(int descriptor)
{
    openedDescriptors().push_back(descriptor);
}
inline void forgetDescriptor(int) {}
inline void ignoreProgress(void*, uint32_t) {}

inline quorlin_emu::Config loaderConfig(uint32_t version)
{
    quorlin_emu::Config config;
    config.mode = DEVICE_MODE_LOADER;
    config.firmware_version = version;
    return config;
}

// Runs the commands of provisioning on the first node of the only device plugged now.
inline bool provision(const Setup& setup)
{
    static const lib_events recorder = {rememberDescriptor, forgetDescriptor};
    openedDescriptors().clear();
    if (initialize_with_driver(&recorder, quorlin_emu::emulator_driver_init) != 0 || events_loop(nullptr) != 0
        || openedDescriptors().empty())
        return false;
    const int descriptor = openedDescriptors().front();
    bool ok = true;
    if (setup.initialized) {
        ok = initialized::setUpSecurity(descriptor, initialized::fixedKeys());
        for (int storage = STORAGE_USB; ok && storage <= STORAGE_SD; ++storage) {
            if (!(setup.initializedStorages & storage))
                continue;
            uint8_t publicLabel[STORAGE_LABEL_LENGTH] = {};
            uint8_t privateLabel[STORAGE_LABEL_LENGTH] = {};
            std::strcpy(reinterpret_cast<char*>(publicLabel), storage == STORAGE_USB ? "USB-PUBLIC" : "SD-PUBLIC");
            std::strcpy(reinterpret_cast<char*>(privateLabel), storage == STORAGE_USB ? "USB-PRIVATE" : "SD-PRIVATE");
            // 64 MiB public and 32 MiB private, in 512-byte sectors.
            const int result =
                initialize_storage(descriptor, userPin.data(), static_cast<uint8_t>(storage), STORAGE_ACTION_INITIALIZE,
                                   131072, 65536, publicLabel, privateLabel, nullptr, ignoreProgress);
            if (result != 0)
                qWarning("initialize_storage: %s", error_to_string(result));
            ok = result == 0;
        }
        if (ok && setup.mountedStorages)
            ok = mount_private(descriptor, userPin.data(), static_cast<uint8_t>(setup.mountedStorages)) == 0;
        // Last: a read-only device refuses storage initialization.
        if (ok && (!setup.mayChangeReadOnly || setup.readOnly))
            ok = manage_read_only(descriptor, setup.mayChangeReadOnly, setup.readOnly, PINCODE_TYPE_ADMIN,
                                  adminPin.data())
                 == 0;
    }
    deinitialize();
    return ok;
}

// The bus for one test: devices plugged and provisioned before the library starts for
// the device list; everything unplugged and the library closed at the end.
class Bus {
public:
    Bus() { quorlin_emu::EmulatorBus::instance().reset(); }
    ~Bus() { shutDown(); }

    std::shared_ptr<quorlin_emu::Firmware> plug(const Setup& setup)
    {
        auto firmware = std::make_shared<quorlin_emu::Firmware>(setup.config);
        quorlin_emu::EmulatorBus::instance().plug(firmware);
        const bool provisioned = provision(setup);
        // The next device is provisioned alone on the bus.
        quorlin_emu::EmulatorBus::instance().reset();
        if (!provisioned) {
            qWarning("provisioning the emulated device failed");
            return nullptr;
        }
        pending.push_back({firmware, setup});
        return firmware;
    }

    // Starts the library for the device list with every device plugged so far.
    bool start()
    {
        quorlin_emu::EmulatorBus& bus = quorlin_emu::EmulatorBus::instance();
        bus.reset();
        for (auto& entry : pending) {
            if (entry.second.userAttempts >= 0)
                entry.first->set_remaining_attempts(static_cast<uint8_t>(entry.second.userAttempts),
                                                    static_cast<uint8_t>(entry.second.adminAttempts));
            handles.push_back(bus.plug(entry.first));
        }
        static const lib_events callbacks = {deviceConnected, deviceDisconnected};
        started = initialize_with_driver(&callbacks, quorlin_emu::emulator_driver_init) == 0;
        return started;
    }

    void unplug(int index) { quorlin_emu::EmulatorBus::instance().unplug(handles.at(index)); }

    void shutDown()
    {
        if (!started)
            return;
        quorlin_emu::EmulatorBus& bus = quorlin_emu::EmulatorBus::instance();
        for (int handle : bus.handles())
            bus.unplug(handle);
        DeviceList* list = SingleDeviceListPointer::get();
        for (int step = 0; step < 200 && (bus.pending_events() > 0 || list->count() > 0); ++step)
            list->update(nullptr);
        deinitialize();
        bus.reset();
        started = false;
    }

private:
    std::vector<std::pair<std::shared_ptr<quorlin_emu::Firmware>, Setup>> pending;
    std::vector<int> handles;
    bool started = false;
};

}  // namespace emulated

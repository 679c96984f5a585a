#pragma once

// Emulated Quorlin devices in named states, on the in-process bus with the library's
// callbacks going to the one DeviceList (support/EmulatedDevices.h):
//   New    plugged, not initialized (the initialization wizard's starting point)
//   Ready  initialized as the wizard does it: a fresh key array, the administrator PIN and
//          the user PIN of support/TestPins.h set, no storage partitioned
// plus helpers that partition a storage and read back the commands that crossed the bus.
// Start with plugIn() or plugInitialized(), stop with emulated::stop().

#include <QSignalSpy>

#include <memory>
#include <vector>

#include "device/ByteHelpers.h"
#include "support/EmulatedDevices.h"
#include "support/TestPins.h"

namespace initialized {

const QByteArray UserPin(test_pins::User);
const QByteArray AdminPin(test_pins::Admin);

inline std::vector<uint8_t> code(const QByteArray& pin)
{
    std::vector<uint8_t> c(CODE_LENGTH);
    formCode(&pin, c.data(), CODE_LENGTH);
    return c;
}

inline void ignoreProgress(void*, uint32_t) {}

// The same key array every time, for devices that must agree (support/EmulatedQuorlin.h).
inline std::vector<uint8_t> fixedKeys()
{
    std::vector<uint8_t> keys(KEYS_ARRAY_LENGTH);
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = static_cast<uint8_t>(i * 7 + 1);
    return keys;
}

// Loads a key array (a fresh random one unless given) and sets both PINs: what makes a
// new device a ready one.
inline bool setUpSecurity(int descriptor, std::vector<uint8_t> keys = {})
{
    if (keys.empty()) {
        keys.resize(KEYS_ARRAY_LENGTH);
        for (size_t offset = 0; offset < keys.size(); offset += 32)
            if (!generateByteArray(keys.data() + offset, 32))
                return false;
    }
    return write_keys_array(descriptor, keys.data(), static_cast<uint32_t>(keys.size())) == 0
           && set_puk_code(descriptor, code(AdminPin).data(), code(AdminPin).data()) == 0
           && set_pin_code(descriptor, code(UserPin).data(), PINCODE_TYPE_ADMIN, code(AdminPin).data()) == 0;
}

// Partitions one storage (1 USB flash, 2 SD card) with a 1 MB private disk.
inline bool initializeStorage(int descriptor, uint8_t storage, const QString& privateLabel)
{
    uint8_t publicField[STORAGE_LABEL_LENGTH] = {};
    uint8_t privateField[STORAGE_LABEL_LENGTH] = {};
    labelBytesInUtf8(QStringLiteral("PUBLIC"), publicField, STORAGE_LABEL_LENGTH);
    labelBytesInUtf8(privateLabel, privateField, STORAGE_LABEL_LENGTH);
    return initialize_storage(descriptor, code(UserPin).data(), storage, STORAGE_ACTION_INITIALIZE, 2048, 2048,
                              publicField, privateField, nullptr, ignoreProgress)
           == 0;
}

struct Quorlin {
    SPDevice device;
    int handle = 0;

    std::shared_ptr<quorlin_emu::Firmware> firmware() const { return emulated::bus().device(handle); }
    int descriptor() const { return device->descriptor(); }
};

enum class State { New, Ready };

// Starts the library on the emulator and plugs in one device in `state`; null device on
// failure. Stop with emulated::stop().
inline Quorlin plugIn(State state, quorlin_emu::Config config = emulated::config(DEVICE_MODE_FIRMWARE, 0x40))
{
    Quorlin q;
    config.processing_polls = 0;
    if (!emulated::start())
        return q;
    QSignalSpy added(emulated::list(), &DeviceList::deviceAdded);
    q.handle = emulated::plug(config);
    if (!emulated::pumpUntil([&] { return added.count() == 1; }))
        return q;
    SPDevice device = added.at(0).at(0).value<SPDevice>();
    if (state == State::Ready && (!setUpSecurity(device->descriptor()) || !device->updateInfo()))
        return q;
    q.device = device;
    return q;
}

// The "ready" state: one initialized device.
inline Quorlin plugInitialized(quorlin_emu::Config config = emulated::config(DEVICE_MODE_FIRMWARE, 0x40))
{
    return plugIn(State::Ready, config);
}

// The commands with this opcode that crossed the bus since the trace was last cleared.
inline std::vector<quorlin_emu::TraceEntry> commands(uint8_t opcode)
{
    std::vector<quorlin_emu::TraceEntry> found;
    for (const quorlin_emu::TraceEntry& entry : emulated::bus().trace())
        if (entry.cdb[0] == opcode)
            found.push_back(entry);
    return found;
}

}  // namespace initialized

#pragma once

// An emulated Quorlin brought into the initialized state the way the initialization
// wizard does it, for the dialogs that work on such a device.

#include <QSignalSpy>

#include <memory>
#include <vector>

#include "device/ByteHelpers.h"
#include "tests/device/EmulatedDevices.h"

namespace initialized {

const QByteArray UserPin("1234");
const QByteArray AdminPin("87654321");

inline std::vector<uint8_t> code(const QByteArray& pin)
{
    std::vector<uint8_t> c(CODE_LENGTH);
    formCode(&pin, c.data(), CODE_LENGTH);
    return c;
}

inline void ignoreProgress(void*, uint32_t) {}

// Loads a fresh key array and sets both PINs.
inline bool setUpSecurity(int descriptor)
{
    std::vector<uint8_t> keys(KEYS_ARRAY_LENGTH);
    for (size_t offset = 0; offset < keys.size(); offset += 32)
        if (!generateByteArray(keys.data() + offset, 32))
            return false;
    return write_keys_array(descriptor, keys.data(), KEYS_ARRAY_LENGTH) == 0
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
                              publicField, privateField, nullptr, ignoreProgress) == 0;
}

struct Quorlin {
    SPDevice device;
    int handle = 0;

    std::shared_ptr<quorlin_emu::Firmware> firmware() const { return emulated::bus().device(handle); }
    int descriptor() const { return device->descriptor(); }
};

// Starts the library on the emulator and plugs in one initialized device; null device
// on failure. Stop with emulated::stop().
inline Quorlin plugInitialized(quorlin_emu::Config config = emulated::config(DEVICE_MODE_FIRMWARE, 0x40))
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
    if (!setUpSecurity(device->descriptor()) || !device->updateInfo())
        return q;
    q.device = device;
    return q;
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

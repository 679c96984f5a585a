// Emulated firmware: mode switches and the loader's erase, load and validate.
#include <cstring>

#include "firmware_state.h"
#include "protocol/quorlin_protocol.h"

namespace quorlin_emu {

using namespace fw;

// The device restarts: its nodes go now and the target mode's nodes come after the
// delay. Without an installed firmware the restart ends in the loader again.
uint8_t Firmware::State::goto_mode(uint32_t target)
{
    forget_session();
    mode = (target == 2 && firmware_version != 0) ? 2 : 1;
    replug_requested = true;
    restart_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(config.replug_delay_ms);
    return kSuccess;
}

// The plain guard word erases the firmware; the extended one also wipes the security
// information and the label (back to the factory state).
uint8_t Firmware::State::erase_firmware(const Request& rq, Answer&)
{
    const uint32_t guard = le32(rq.cdb + 4);
    if (guard != QUORLIN_ERASE_GUARD_WORD && guard != QUORLIN_EXTENDED_ERASE_GUARD_WORD)
        return kIllegalParameters;
    if (guard == QUORLIN_EXTENDED_ERASE_GUARD_WORD) {
        erase_security();
        wipe(label.data(), label.size());
        label_set = false;
    }
    firmware_version = 0;
    firmware_erased = true;
    load_position = 0;
    image_version.fill(0);
    start_operation(kSuccess);
    return kSuccess;
}

// Parts follow each other from offset 0; the device keeps the position.
uint8_t Firmware::State::load_firmware_part(const Request& rq, Answer&)
{
    const uint32_t length = le32(rq.cdb + 4);
    if (!firmware_erased)
        return kIllegalLogicSequence;
    if (length == 0 || length > kDataAreaLength || length != rq.length)
        return kIllegalParameters;
    if (length > kFirmwareImageLength - load_position)
        return kIllegalParameters;
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t at = kFirmwareVersionOffset + i;
        if (at >= load_position && at < load_position + length)
            image_version[i] = rq.data[at - load_position];
    }
    load_position += length;
    return kSuccess;
}

uint8_t Firmware::State::validate_firmware(const Request&, Answer&)
{
    if (!firmware_erased)
        return kIllegalLogicSequence;
    const uint32_t version = le32(image_version.data());
    if (load_position != kFirmwareImageLength || version == 0)
        return kIllegalParameters;
    firmware_version = version;
    firmware_erased = false;
    load_position = 0;
    log_event(kEventFirmwareInstalled, version);
    start_operation(kSuccess);
    return kSuccess;
}

}  // namespace quorlin_emu

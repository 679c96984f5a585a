// Firmware loader commands: mode switches, erase, image transfer and validation, and two
// diagnostics. None is authenticated.
#include "protocol/command.h"

using namespace quorlin_command;

namespace {

enum : uint8_t {
    OP_ERASE_FIRMWARE = 0xC4,
    OP_LOAD_FIRMWARE_PART = 0xC5,
    OP_VALIDATE_FIRMWARE = 0xC6,
    OP_GOTO_FIRMWARE = 0xC7,
    OP_GOTO_LOADER = 0xC8,
    OP_PING_PONG = 0xE1,
    OP_SENSE_STATUS_CHECK = 0xE2
};

enum : uint8_t { ANSWER_PONG = 10 };

const uint32_t PONG_ANSWER_LENGTH = 5;
const uint8_t PING[4] = {'P', 'I', 'N', 'G'};
// 100 polls at 100 ms come to about 10 seconds of waiting for an erase or a validation.
const unsigned LOADER_POLL_COUNT = 100;
const unsigned LOADER_POLL_INTERVAL_MS = 100;

// A command without data; with `guard` it carries a guard word in CDB[4..7], with
// `wait` the lock stays held while the device works.
int run_loader_command(int descriptor, uint8_t opcode, uint32_t guard, bool wait)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint8_t* cdb = get_cdb();
    cdb[0] = opcode;
    put_le32(cdb + 4, guard);
    const int error = send_command(descriptor);
    // A failed send leaves nothing to wait for. The mode switches also return here, so their
    // success says only that the command went through, not that the new mode is up.
    if (error != ERR_SUCCESS || !wait)
        return error;
    return channel_wait_for(descriptor, LOADER_POLL_COUNT, LOADER_POLL_INTERVAL_MS);
}

}  // namespace

int goto_loader(int descriptor)
{
    return run_loader_command(descriptor, OP_GOTO_LOADER, 0, false);
}

int goto_firmware(int descriptor)
{
    return run_loader_command(descriptor, OP_GOTO_FIRMWARE, 0, false);
}

int erase_firmware(int descriptor)
{
    return run_loader_command(descriptor, OP_ERASE_FIRMWARE, QUORLIN_ERASE_GUARD_WORD, true);
}

// Differs from erase_firmware in the guard word alone; opcode and waiting are the same.
int erase_firmware_extended(int descriptor)
{
    return run_loader_command(descriptor, OP_ERASE_FIRMWARE, QUORLIN_EXTENDED_ERASE_GUARD_WORD, true);
}

int validate_firmware(int descriptor)
{
    return run_loader_command(descriptor, OP_VALIDATE_FIRMWARE, 0, true);
}

// The command carries the part's length but no offset, so nothing here tells the device where the
// part belongs. A whole image of 786432 bytes makes 12 parts of the largest size, 65536.
int load_firmware_part(int descriptor, const uint8_t* data, uint32_t length)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!data || length == 0 || length > FIRMWARE_PART_LENGTH)
        return ERR_WRONG_ARGUMENTS;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint8_t* cdb = get_cdb();
    cdb[0] = OP_LOAD_FIRMWARE_PART;
    put_le32(cdb + 4, length);
    return write_data(descriptor, data, length);
}

int ping_pong(int descriptor)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint8_t* cdb = get_cdb();
    cdb[0] = OP_PING_PONG;
    // The four letters go into CDB[2..5], without a terminating zero.
    for (size_t i = 0; i < sizeof(PING); ++i)
        cdb[2 + i] = PING[i];
    const int error = channel_read(descriptor, PONG_ANSWER_LENGTH);
    if (error != ERR_SUCCESS)
        return error;
    // Five bytes are requested but only the first is compared. A read that succeeds with another
    // value there gives ERR_WRONG_OPCODE, which keeps it apart from a transport error.
    return get_data_in()[0] == ANSWER_PONG ? ERR_SUCCESS : ERR_WRONG_OPCODE;
}

// The status travels in CDB[2] and no data is read back: the result is whatever send_command makes
// of the device's reply.
int sense_status_check(int descriptor, uint8_t status)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint8_t* cdb = get_cdb();
    cdb[0] = OP_SENSE_STATUS_CHECK;
    cdb[2] = status;
    return send_command(descriptor);
}

// Device information commands: identity, storages, security state, label, clock and
// read-only mode.
#include <cstring>

#include "protocol/command.h"

using namespace quorlin_command;

namespace {

enum : uint8_t {
    OP_GET_DEVICE_INFO = 0xC0,
    OP_GET_STORAGE_INFO = 0xC1,
    OP_GET_SECURITY_INFO = 0xC2,
    OP_GET_DEVICE_NAME = 0xC9,
    OP_SET_DEVICE_NAME = 0xCA,
    OP_SET_TIME = 0xCB,
    OP_RESET_STORAGE_FLAGS = 0xCC,
    OP_MANAGE_READ_ONLY = 0xE3,
    OP_GET_READ_ONLY_STATE = 0xE4,
    OP_GET_LAST_POWEROFF_TIME = 0xE9
};

enum : uint8_t { ANSWER_DEVICE_INFO = 1, ANSWER_STORAGE_INFO = 2, ANSWER_SECURITY_INFO = 3 };

const uint32_t DEVICE_INFO_ANSWER_LENGTH = 32;
// The last label starts at byte 156 and its 32-byte field ends the answer at 188, so this length
// and the offsets in get_storage_info have to change together.
const uint32_t STORAGE_INFO_ANSWER_LENGTH = 188;
const uint32_t SECURITY_INFO_ANSWER_LENGTH = 10;
const uint32_t POWEROFF_TIME_ANSWER_LENGTH = 4;
const uint32_t READ_ONLY_ANSWER_LENGTH = 2;

// Reads an answer of `length` bytes for `opcode` whose byte 0 must be `type`.
int read_typed_answer(int descriptor, uint8_t opcode, uint32_t length, uint8_t type)
{
    // The caller must hold the device lock and keep it until it has parsed the answer, which stays
    // in the shared data area.
    get_cdb()[0] = opcode;
    const int error = channel_read(descriptor, length);
    if (error != ERR_SUCCESS)
        return error;
    // A transfer that succeeded can still carry an answer of another kind; the type byte tells
    // them apart.
    return get_data_in()[0] == type ? ERR_SUCCESS : ERR_WRONG_OPCODE;
}

// A command whose only field is one byte at CDB[4].
int send_byte_command(int descriptor, uint8_t opcode, uint8_t value)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint8_t* cdb = get_cdb();
    cdb[0] = opcode;
    cdb[4] = value;
    return send_command(descriptor);
}

}  // namespace

int get_device_info(int descriptor, device_info* info)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!info)
        return ERR_WRONG_ARGUMENTS;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    const int error = read_typed_answer(descriptor, OP_GET_DEVICE_INFO, DEVICE_INFO_ANSWER_LENGTH, ANSWER_DEVICE_INFO);
    if (error != ERR_SUCCESS)
        return error;
    const uint8_t* answer = get_data_in();
    // Clears the record so that bytes the answer does not fill read as zero. This happens only
    // after a good answer; an error leaves the caller's record as it was.
    std::memset(info, 0, sizeof(*info));
    info->reserved0 = get_le32(answer + 4);
    info->mode = get_le32(answer + 8);
    info->reserved2 = get_le32(answer + 12);
    info->firmware_version = get_le32(answer + 16);
    // The four words end at byte 20 and the identifier follows, within the 32 bytes read.
    std::memcpy(info->unique_id, answer + 20, UNIQUE_ID_LENGTH);
    return ERR_SUCCESS;
}

int get_storage_info(int descriptor, storage_info* info)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!info)
        return ERR_WRONG_ARGUMENTS;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    const int error =
        read_typed_answer(descriptor, OP_GET_STORAGE_INFO, STORAGE_INFO_ANSWER_LENGTH, ANSWER_STORAGE_INFO);
    if (error != ERR_SUCCESS)
        return error;
    const uint8_t* answer = get_data_in();
    std::memset(info, 0, sizeof(*info));
    // Byte 0 was the type; three single-byte fields fill the rest of the first word, so the 32-bit
    // words start at offset 4.
    info->flags = answer[1];
    info->usb_state = answer[2];
    info->sd_state = answer[3];
    // Pointers in wire order: the position in this list alone decides which word goes where. Entry
    // 4, usb_private_size, comes from offset 4 + 4 * 4 = 20, and the ten words end at 44, where
    // the name begins.
    uint32_t* words[] = {&info->usb_block_size,   &info->usb_block_count, &info->sd_block_size,   &info->sd_block_count,
                         &info->usb_private_size, &info->usb_public_size, &info->sd_private_size, &info->sd_public_size,
                         &info->reserved36,       &info->reserved40};
    for (size_t i = 0; i < sizeof(words) / sizeof(words[0]); ++i)
        *words[i] = get_le32(answer + 4 + 4 * i);
    // The record keeps one zero byte after every text, so a full field stays terminated.
    std::memcpy(info->usb_name, answer + 44, sizeof(info->usb_name) - 1);
    // The four label fields start 32 bytes apart. Their terminating zero comes from the memset
    // above, not from the device.
    std::memcpy(info->usb_public_label, answer + 60, STORAGE_LABEL_LENGTH);
    std::memcpy(info->usb_private_label, answer + 92, STORAGE_LABEL_LENGTH);
    std::memcpy(info->sd_public_label, answer + 124, STORAGE_LABEL_LENGTH);
    std::memcpy(info->sd_private_label, answer + 156, STORAGE_LABEL_LENGTH);
    return ERR_SUCCESS;
}

int get_security_info(int descriptor, security_info* info)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!info)
        return ERR_WRONG_ARGUMENTS;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    const int error =
        read_typed_answer(descriptor, OP_GET_SECURITY_INFO, SECURITY_INFO_ANSWER_LENGTH, ANSWER_SECURITY_INFO);
    if (error != ERR_SUCCESS)
        return error;
    // Copies raw bytes straight over the struct, so its fields must match the wire order without
    // padding. The 10-byte answer leaves six bytes from offset 4 on, and the struct can be no
    // larger than that.
    std::memcpy(info, get_data_in() + 4, sizeof(*info));
    return ERR_SUCCESS;
}

int reset_storage_flags(int descriptor, uint8_t flags)
{
    // Goes out without authentication: no code hash is part of this command.
    return send_byte_command(descriptor, OP_RESET_STORAGE_FLAGS, flags);
}

int set_time(int descriptor, uint32_t time)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint8_t* cdb = get_cdb();
    cdb[0] = OP_SET_TIME;
    // The value is sent as the caller gave it, with no conversion of epoch or time zone.
    put_le32(cdb + 4, time);
    return send_command(descriptor);
}

int get_last_poweroff_time(int descriptor, uint32_t* time)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!time)
        return ERR_WRONG_ARGUMENTS;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    // This answer has no type byte, so it is read directly and not through read_typed_answer; all
    // four bytes are the value.
    get_cdb()[0] = OP_GET_LAST_POWEROFF_TIME;
    const int error = channel_read(descriptor, POWEROFF_TIME_ANSWER_LENGTH);
    if (error != ERR_SUCCESS)
        return error;
    *time = get_le32(get_data_in());
    return ERR_SUCCESS;
}

int get_device_name(int descriptor, uint8_t name[DEVICE_NAME_LENGTH])
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!name)
        return ERR_WRONG_ARGUMENTS;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    get_cdb()[0] = OP_GET_DEVICE_NAME;
    const int error = channel_read(descriptor, DEVICE_NAME_LENGTH);
    if (error != ERR_SUCCESS)
        return error;
    // Copies the full fixed length and adds no terminator, so the caller has to treat the name as
    // bounded by DEVICE_NAME_LENGTH.
    std::memcpy(name, get_data_in(), DEVICE_NAME_LENGTH);
    return ERR_SUCCESS;
}

// The name must have DEVICE_NAME_LENGTH readable bytes, since that many are copied whatever the
// text's length; a shorter name needs padding. The PIN itself is not put in the command, only its
// hash over the fresh challenge.
int set_device_name(int descriptor, const uint8_t name[DEVICE_NAME_LENGTH], const uint8_t admin_pin[CODE_LENGTH])
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!name || !admin_pin)
        return ERR_WRONG_ARGUMENTS;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint32_t hash = 0;
    const int error = authenticate(descriptor, PINCODE_TYPE_ADMIN, admin_pin, &hash);
    if (error != ERR_SUCCESS)
        return error;
    uint8_t* cdb = get_cdb();
    cdb[0] = OP_SET_DEVICE_NAME;
    put_le32(cdb + 4, hash);
    return write_data(descriptor, name, DEVICE_NAME_LENGTH);
}

int get_read_only_state(int descriptor, uint8_t* may_change, uint8_t* read_only)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!may_change || !read_only)
        return ERR_WRONG_ARGUMENTS;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    // The answer is two bare bytes, the permission to change at 0 and the state itself at 1. They
    // are passed on as received, not normalized to 0 or 1.
    get_cdb()[0] = OP_GET_READ_ONLY_STATE;
    const int error = channel_read(descriptor, READ_ONLY_ANSWER_LENGTH);
    if (error != ERR_SUCCESS)
        return error;
    *may_change = get_data_in()[0];
    *read_only = get_data_in()[1];
    return ERR_SUCCESS;
}

// The caller chooses which code authorizes the change. authenticate hashes it in that type's form,
// and an error from there returns before the command is built.
int manage_read_only(int descriptor, uint8_t may_change, uint8_t read_only, uint8_t pincode_type,
                     const uint8_t code[CODE_LENGTH])
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!code)
        return ERR_WRONG_ARGUMENTS;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint32_t hash = 0;
    const int error = authenticate(descriptor, pincode_type, code, &hash);
    if (error != ERR_SUCCESS)
        return error;
    uint8_t* cdb = get_cdb();
    cdb[0] = OP_MANAGE_READ_ONLY;
    put_le32(cdb + 4, hash);
    // The hash does not say which kind of code it was made from, so the type goes with it.
    // set_device_name sends none, as its code is fixed to the admin PIN.
    cdb[8] = pincode_type;
    cdb[9] = may_change;
    cdb[10] = read_only;
    return send_command(descriptor);
}

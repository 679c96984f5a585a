// Security and storage provisioning commands: erase, key array, the three codes, code
// checks, storage initialization and the private disks.
#include <cstring>

#include "protocol/command.h"

using namespace quorlin_command;

namespace {

enum : uint8_t {
    OP_MOUNT_PRIVATE = 0xCE,
    OP_UNMOUNT_PRIVATE = 0xCF,
    OP_RESET_SECURITY_INFORMATION = 0xDC,
    OP_SET_PIN_CODE = 0xDD,
    OP_SET_PUK_CODE = 0xDE,
    OP_SET_ALARM_CODE = 0xDF,
    OP_WRITE_KEYS_ARRAY = 0xE0,
    OP_CHECK_CODE = 0xE6,
    OP_INITIALIZE_STORAGE = 0xE7
};

// A reset gets 100 polls one second apart, about 100 seconds; storage initialization gets 300,
// about 5 minutes.
const unsigned RESET_POLL_COUNT = 100;
const unsigned RESET_POLL_INTERVAL_MS = 1000;
const unsigned INITIALIZE_POLL_COUNT = 300;
const unsigned INITIALIZE_POLL_INTERVAL_MS = 1000;

// An authenticated command carrying one new 16-byte code as its data; with
// `type_in_cdb` the presenting code's pincode_type also goes into CDB[8..11].
int send_new_code(int descriptor, uint8_t opcode, uint8_t pincode_type, const uint8_t* presenting,
                  const uint8_t* new_code, bool type_in_cdb)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!presenting || !new_code)
        return ERR_WRONG_ARGUMENTS;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint32_t hash = 0;
    // The hash obtained here goes into the command in place of the presenting code. A refusal
    // returns before the new code is put anywhere.
    int error = authenticate(descriptor, pincode_type, presenting, &hash);
    if (error != ERR_SUCCESS)
        return error;
    uint8_t* cdb = get_cdb();
    cdb[0] = opcode;
    put_le32(cdb + 4, hash);
    // Only set_pin_code asks for this, because its presenting code can be of either type; the PUK
    // and alarm commands each use one fixed type.
    if (type_in_cdb)
        put_le32(cdb + 8, pincode_type);
    error = write_data(descriptor, new_code, CODE_LENGTH);
    // Runs whether or not the write succeeded, so a failure does not leave the new code in the
    // data area either. The write's own result is still what the caller gets.
    wipe_data_area(CODE_LENGTH);
    return error;
}

// Serves check_pin and check_puk, which differ only in the type they pass. Success takes two
// steps: authenticate must yield a hash, and the device must then accept the check command
// carrying that hash and the type.
int check_code(int descriptor, uint8_t pincode_type, const uint8_t* code)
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
    cdb[0] = OP_CHECK_CODE;
    put_le32(cdb + 4, hash);
    put_le32(cdb + 8, pincode_type);
    return send_command(descriptor);
}

}  // namespace

// Takes no code; the guard word in CDB[4..7] is what the firmware requires instead. The callback
// is mandatory and is checked before anything is sent, so a call without one erases nothing.
int reset_security_information(int descriptor, void* context, progress_callback callback)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!callback)
        return ERR_WRONG_ARGUMENTS;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint8_t* cdb = get_cdb();
    cdb[0] = OP_RESET_SECURITY_INFORMATION;
    put_le32(cdb + 4, QUORLIN_RESET_GUARD_WORD);
    const int error = send_command(descriptor);
    if (error != ERR_SUCCESS)
        return error;
    // The send only starts the work, so the final result comes from this wait. The lock object is
    // still alive here, which keeps the device held for as long as the polling lasts.
    return channel_wait_for_extended(descriptor, RESET_POLL_COUNT, RESET_POLL_INTERVAL_MS, context, callback);
}

// Accepts 1 to 32768 bytes in a single transfer and has no authentication step.
int write_keys_array(int descriptor, const uint8_t* keys, uint32_t length)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!keys || length == 0 || length > KEYS_ARRAY_LENGTH)
        return ERR_WRONG_ARGUMENTS;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint8_t* cdb = get_cdb();
    cdb[0] = OP_WRITE_KEYS_ARRAY;
    // The length sits in CDB[2..5] here, not at byte 4 where the other commands of this group put
    // their hash or guard word.
    put_le32(cdb + 2, length);
    const int error = write_data(descriptor, keys, length);
    // Clears as many bytes as were sent, on failure too, so the keys do not linger in the data
    // area.
    wipe_data_area(length);
    return error;
}

int set_puk_code(int descriptor, const uint8_t new_puk[CODE_LENGTH], const uint8_t current_puk[CODE_LENGTH])
{
    // The public function takes the new code first, while send_new_code wants the presenting one
    // first, so the two swap places. Both are plain byte pointers, and the compiler would not
    // notice a mix-up.
    return send_new_code(descriptor, OP_SET_PUK_CODE, PINCODE_TYPE_ADMIN, current_puk, new_puk, false);
}

int set_pin_code(int descriptor, const uint8_t new_pin[CODE_LENGTH], uint8_t pincode_type,
                 const uint8_t code[CODE_LENGTH])
{
    // The type describes the code that authorizes the change, not the PIN being set.
    return send_new_code(descriptor, OP_SET_PIN_CODE, pincode_type, code, new_pin, true);
}

int set_alarm_code(int descriptor, const uint8_t new_alarm[CODE_LENGTH], const uint8_t user_pin[CODE_LENGTH])
{
    return send_new_code(descriptor, OP_SET_ALARM_CODE, PINCODE_TYPE_USER, user_pin, new_alarm, false);
}

int check_pin(int descriptor, const uint8_t user_pin[CODE_LENGTH])
{
    return check_code(descriptor, PINCODE_TYPE_USER, user_pin);
}

int check_puk(int descriptor, const uint8_t admin_pin[CODE_LENGTH])
{
    // The PUK and the admin PIN are one stored code here: set_puk_code presents its current PUK
    // under this same type.
    return check_code(descriptor, PINCODE_TYPE_ADMIN, admin_pin);
}

int mount_private(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint8_t storage_mask)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!user_pin)
        return ERR_WRONG_ARGUMENTS;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint32_t hash = 0;
    const int error = authenticate(descriptor, PINCODE_TYPE_USER, user_pin, &hash);
    if (error != ERR_SUCCESS)
        return error;
    uint8_t* cdb = get_cdb();
    cdb[0] = OP_MOUNT_PRIVATE;
    put_le32(cdb + 4, hash);
    // Mask bits combine: 0x01 for USB and 0x02 for SD, so 3 names both storages.
    cdb[8] = storage_mask;
    return send_command(descriptor);
}

int unmount_private(int descriptor, uint8_t storage_mask)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint8_t* cdb = get_cdb();
    cdb[0] = OP_UNMOUNT_PRIVATE;
    // No code is presented, so there is no hash, and the mask takes byte 4 instead of byte 8 as in
    // mount_private.
    cdb[4] = storage_mask;
    return send_command(descriptor);
}

int initialize_storage(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint8_t storage, uint8_t action,
                       uint32_t public_size, uint32_t private_size, const uint8_t public_label[STORAGE_LABEL_LENGTH],
                       const uint8_t private_label[STORAGE_LABEL_LENGTH], void* context, progress_callback callback)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    // Both labels and the callback are required for every action, even one that does not use them,
    // because the block below is always filled completely.
    if (!user_pin || !public_label || !private_label || !callback)
        return ERR_WRONG_ARGUMENTS;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint32_t hash = 0;
    int error = authenticate(descriptor, PINCODE_TYPE_USER, user_pin, &hash);
    if (error != ERR_SUCCESS)
        return error;
    uint8_t* cdb = get_cdb();
    cdb[0] = OP_INITIALIZE_STORAGE;
    put_le32(cdb + 4, hash);
    cdb[8] = storage;
    cdb[9] = action;
    // Sizes and labels travel whatever the action; the device ignores what it does not need.
    uint8_t* block = get_data_out();
    // The block is built in place in the outgoing data area: two 4-byte sizes, then two 32-byte
    // labels at offsets 8 and 40, which makes the 72 bytes sent. Labels are copied at full length
    // without looking for a terminator, so each caller's buffer must hold 32 bytes.
    put_le32(block, public_size);
    put_le32(block + 4, private_size);
    std::memcpy(block + 8, public_label, STORAGE_LABEL_LENGTH);
    std::memcpy(block + 8 + STORAGE_LABEL_LENGTH, private_label, STORAGE_LABEL_LENGTH);
    error = channel_write(descriptor, INITIALIZE_STORAGE_BLOCK_LENGTH);
    // A failed write returns without polling, so the callback is not handed on for work that never
    // started.
    if (error != ERR_SUCCESS)
        return error;
    return channel_wait_for_extended(descriptor, INITIALIZE_POLL_COUNT, INITIALIZE_POLL_INTERVAL_MS, context, callback);
}

// Item store commands: add, read and remove fixed-size records in the device's numbered
// slots, group membership maps and corporate group names.
#include <cstring>

#include "protocol/command.h"

using namespace quorlin_command;

namespace {

enum : uint8_t {
    OP_ADD_ITEM = 0xD1,
    OP_REMOVE_ITEM = 0xD2,
    OP_GET_ITEM = 0xD3,
    OP_ADD_ITEM_ANSWER = 0xD4,
    OP_GROUP_SPLIT = 0xE5,
    OP_CHANGE_CORPGROUP_NAME = 0xE8
};

// Four bytes of slot number, then one byte repeating the item type.
const uint32_t ADD_ANSWER_LENGTH = 5;

// The count travels in one byte: a wrapper asking for 256 or more slots sends what the
// byte keeps, and a count that wraps to 0 reads nothing and is refused.
uint8_t count_byte(unsigned count)
{
    return static_cast<uint8_t>(count & 0xFFu);
}

// Takes no lock and checks nothing itself: get_item does both, including the refusal of a total
// length above the data area.
int get_records(int descriptor, uint8_t item_type, const uint8_t* code, uint8_t pincode_type, uint32_t first,
                unsigned count, uint8_t* buffer, uint32_t record_length)
{
    // The requested count and the byte length both come from the narrowed value, so they agree. A
    // count of 300 becomes 44, and 44 records are requested and copied.
    const uint8_t byte = count_byte(count);
    return get_item(descriptor, item_type, code, pincode_type, first, byte, buffer, byte * record_length);
}

// An authenticated write of a fixed-size block naming one group.
int write_group_block(int descriptor, uint8_t opcode, uint8_t pincode_type, const uint8_t* code, uint32_t group,
                      const uint8_t* block, uint32_t length)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!code || !block)
        return ERR_WRONG_ARGUMENTS;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint32_t hash = 0;
    const int error = authenticate(descriptor, pincode_type, code, &hash);
    if (error != ERR_SUCCESS)
        return error;
    uint8_t* cdb = get_cdb();
    cdb[0] = opcode;
    put_le32(cdb + 4, hash);
    put_le32(cdb + 8, group);
    // The length is not checked against the data area here; both callers pass a constant that
    // matches the size of their array parameter.
    return write_data(descriptor, block, length);
}

}  // namespace

// Stores a record in two commands: an authenticated write, then a read that returns the slot it
// went to. One device lock covers both, so no other thread's command can come between the write
// and its answer. *slot is set only when everything succeeded.
int add_item(int descriptor, uint8_t item_type, const uint8_t code[CODE_LENGTH], uint8_t pincode_type,
             const uint8_t* record, uint32_t record_length, uint32_t* slot, uint8_t parameter)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!code || !record || !slot || record_length == 0 || record_length > DATA_AREA_LENGTH)
        return ERR_WRONG_ARGUMENTS;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint32_t hash = 0;
    int error = authenticate(descriptor, pincode_type, code, &hash);
    if (error != ERR_SUCCESS)
        return error;
    uint8_t* cdb = get_cdb();
    cdb[0] = OP_ADD_ITEM;
    cdb[3] = item_type;
    put_le32(cdb + 4, hash);
    put_le32(cdb + 8, record_length);
    // Carries the algorithm for a synchro key; the other add wrappers pass 0.
    cdb[12] = parameter;
    // Records carry key values, key sentences and passwords.
    error = write_data(descriptor, record, record_length);
    // Runs before the error check so that a failed write clears the area too.
    wipe_data_area(record_length);
    if (error != ERR_SUCCESS)
        return error;

    // The write has already succeeded at this point, so an error from here on does not mean that
    // the record was not stored.
    get_cdb()[0] = OP_ADD_ITEM_ANSWER;
    error = channel_read(descriptor, ADD_ANSWER_LENGTH);
    if (error != ERR_SUCCESS)
        return error;
    const uint8_t* answer = get_data_in();
    // If the repeated type differs from the one sent, the slot number is not handed out.
    if (answer[4] != item_type)
        return ERR_WRONG_STORAGE;
    *slot = get_le32(answer);
    return ERR_SUCCESS;
}

// The length must be the count times the listed record size: the command carries only the count,
// while length sets how much is read and copied. The caller's buffer is written only on success.
int get_item(int descriptor, uint8_t item_type, const uint8_t code[CODE_LENGTH], uint8_t pincode_type, uint32_t first,
             uint8_t count, uint8_t* buffer, uint32_t length)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!code || !buffer || length == 0 || length > DATA_AREA_LENGTH)
        return ERR_WRONG_ARGUMENTS;
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint32_t hash = 0;
    int error = authenticate(descriptor, pincode_type, code, &hash);
    if (error != ERR_SUCCESS)
        return error;
    uint8_t* cdb = get_cdb();
    cdb[0] = OP_GET_ITEM;
    cdb[3] = item_type;
    put_le32(cdb + 4, hash);
    put_le32(cdb + 8, first);
    cdb[12] = count;
    // Unlike adding and removing, reading sends the type of the code along with its hash.
    cdb[13] = pincode_type;
    error = channel_read(descriptor, length);
    if (error == ERR_SUCCESS)
        std::memcpy(buffer, get_data_in(), length);
    // Password records come back in the clear.
    wipe_data_area(length);
    return error;
}

int remove_item(int descriptor, uint8_t item_type, const uint8_t code[CODE_LENGTH], uint8_t pincode_type, uint32_t slot)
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
    cdb[0] = OP_REMOVE_ITEM;
    cdb[3] = item_type;
    put_le32(cdb + 4, hash);
    // The slot number is not checked here; an empty or out-of-range one is left to the device.
    put_le32(cdb + 8, slot);
    return send_command(descriptor);
}

int group_split(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t group,
                const uint8_t map[GROUP_MAP_LENGTH])
{
    // The whole map goes out each time, so the caller must supply all GROUP_MAP_LENGTH bytes and
    // not just a changed part.
    return write_group_block(descriptor, OP_GROUP_SPLIT, PINCODE_TYPE_USER, user_pin, group, map, GROUP_MAP_LENGTH);
}

int change_corpgroup_name(int descriptor, const uint8_t admin_pin[CODE_LENGTH], uint32_t group,
                          const uint8_t name[CORPGROUP_NAME_LENGTH])
{
    // Same path as a group map, but under the admin PIN. The name is sent at its fixed length, so
    // a shorter one has to be padded by the caller.
    return write_group_block(descriptor, OP_CHANGE_CORPGROUP_NAME, PINCODE_TYPE_ADMIN, admin_pin, group, name,
                             CORPGROUP_NAME_LENGTH);
}

// ---------------------------------------------------------------- wrappers

int add_sync_key(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint8_t algorithm,
                 const uint8_t record[SYNC_KEY_RECORD_LENGTH], uint32_t* slot)
{
    // The algorithm travels beside the record, in the parameter byte of the command.
    return add_item(descriptor, ITEM_SYNC_KEY, user_pin, PINCODE_TYPE_USER, record, SYNC_KEY_RECORD_LENGTH, slot,
                    algorithm);
}

int remove_sync_key(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t slot)
{
    return remove_item(descriptor, ITEM_SYNC_KEY, user_pin, PINCODE_TYPE_USER, slot);
}

int get_sync_keys(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t first, unsigned count, uint8_t* buffer)
{
    // Listed records have a length constant of their own, so the buffer is sized by
    // SYNC_KEY_LISTED_LENGTH and not by the length used when adding.
    return get_records(descriptor, ITEM_SYNC_KEY, user_pin, PINCODE_TYPE_USER, first, count, buffer,
                       SYNC_KEY_LISTED_LENGTH);
}

int add_corp_key(int descriptor, const uint8_t admin_pin[CODE_LENGTH], const uint8_t record[CORP_KEY_RECORD_LENGTH],
                 uint32_t* slot)
{
    return add_item(descriptor, ITEM_CORP_KEY, admin_pin, PINCODE_TYPE_ADMIN, record, CORP_KEY_RECORD_LENGTH, slot, 0);
}

int remove_corp_key(int descriptor, const uint8_t admin_pin[CODE_LENGTH], uint32_t slot)
{
    return remove_item(descriptor, ITEM_CORP_KEY, admin_pin, PINCODE_TYPE_ADMIN, slot);
}

int get_corp_keys(int descriptor, const uint8_t code[CODE_LENGTH], uint8_t pincode_type, uint32_t first, unsigned count,
                  uint8_t* buffer)
{
    // Listing lets the caller choose the kind of code, unlike add and remove, which are tied to
    // the admin PIN.
    return get_records(descriptor, ITEM_CORP_KEY, code, pincode_type, first, count, buffer, CORP_KEY_LISTED_LENGTH);
}

int add_loginpass(int descriptor, const uint8_t user_pin[CODE_LENGTH], const uint8_t record[LOGINPASS_RECORD_LENGTH],
                  uint32_t* slot)
{
    return add_item(descriptor, ITEM_LOGINPASS, user_pin, PINCODE_TYPE_USER, record, LOGINPASS_RECORD_LENGTH, slot, 0);
}

int remove_loginpass(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t slot)
{
    return remove_item(descriptor, ITEM_LOGINPASS, user_pin, PINCODE_TYPE_USER, slot);
}

int get_loginpass(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t first, unsigned count, uint8_t* buffer)
{
    return get_records(descriptor, ITEM_LOGINPASS, user_pin, PINCODE_TYPE_USER, first, count, buffer,
                       LOGINPASS_LISTED_LENGTH);
}

int get_pass(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t entry_slot, unsigned count, uint8_t* buffer)
{
    // Passwords are an item type of their own, read separately from the login records and starting
    // at the slot given as entry_slot.
    return get_records(descriptor, ITEM_PASS, user_pin, PINCODE_TYPE_USER, entry_slot, count, buffer,
                       PASS_LISTED_LENGTH);
}

int add_group(int descriptor, const uint8_t user_pin[CODE_LENGTH], const uint8_t record[GROUP_RECORD_LENGTH],
              uint32_t* slot)
{
    return add_item(descriptor, ITEM_GROUP, user_pin, PINCODE_TYPE_USER, record, GROUP_RECORD_LENGTH, slot, 0);
}

int remove_group(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t slot)
{
    return remove_item(descriptor, ITEM_GROUP, user_pin, PINCODE_TYPE_USER, slot);
}

int get_group(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t first, unsigned count, uint8_t* buffer)
{
    return get_records(descriptor, ITEM_GROUP, user_pin, PINCODE_TYPE_USER, first, count, buffer, GROUP_LISTED_LENGTH);
}

int add_corpgroup(int descriptor, const uint8_t admin_pin[CODE_LENGTH], const uint8_t record[CORPGROUP_RECORD_LENGTH],
                  uint32_t* slot)
{
    return add_item(descriptor, ITEM_CORPGROUP, admin_pin, PINCODE_TYPE_ADMIN, record, CORPGROUP_RECORD_LENGTH, slot,
                    0);
}

int remove_corpgroup(int descriptor, const uint8_t admin_pin[CODE_LENGTH], uint32_t slot)
{
    return remove_item(descriptor, ITEM_CORPGROUP, admin_pin, PINCODE_TYPE_ADMIN, slot);
}

int get_corpgroup(int descriptor, const uint8_t code[CODE_LENGTH], uint8_t pincode_type, uint32_t first, unsigned count,
                  uint8_t* buffer)
{
    // As with corporate keys, the code and its type come from the caller here, while adding,
    // removing and renaming go through the admin PIN.
    return get_records(descriptor, ITEM_CORPGROUP, code, pincode_type, first, count, buffer, CORPGROUP_LISTED_LENGTH);
}

int get_events(int descriptor, const uint8_t admin_pin[CODE_LENGTH], uint32_t first, unsigned count, uint8_t* buffer)
{
    // One call can return at most 255 records, and no more than fit the data area, so a longer log
    // has to be read in steps by moving first forward.
    return get_records(descriptor, ITEM_EVENT, admin_pin, PINCODE_TYPE_ADMIN, first, count, buffer,
                       EVENT_LISTED_LENGTH);
}

int get_power_events(int descriptor, const uint8_t admin_pin[CODE_LENGTH], uint32_t first, unsigned count,
                     uint8_t* buffer)
{
    // Power events are a separate item type with its own record length, so their buffer must be
    // sized by POWER_EVENT_LISTED_LENGTH, not by the one for get_events.
    return get_records(descriptor, ITEM_POWER_EVENT, admin_pin, PINCODE_TYPE_ADMIN, first, count, buffer,
                       POWER_EVENT_LISTED_LENGTH);
}

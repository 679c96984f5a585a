/*
 * Pieces every command group repeats: the device lock held for one command, the
 * challenge plus code hash of an authenticated command, and the data exchanges.
 * Internal to the protocol library.
 */
#ifndef QUORLIN_COMMAND_H
#define QUORLIN_COMMAND_H

#include <cstring>

#include "protocol/channel.h"

namespace quorlin_command {

// Holds the device lock from construction to destruction; error() is the lock's result.
class DeviceLock {
public:
    explicit DeviceLock(int descriptor) : descriptor_(descriptor), error_(channel_lock_device(descriptor)) {}
    ~DeviceLock()
    {
        if (error_ == ERR_SUCCESS)
            channel_unlock_device(descriptor_);
    }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    int error() const { return error_; }

private:
    int descriptor_;
    int error_;
};

inline bool invalid_descriptor(int descriptor)
{
    return descriptor < 0;
}

// Fetches this command's fresh challenge and hashes the code over it in the form
// pincode_type names (4 for an unknown type). Runs before get_cdb(): the challenge
// query uses the CDB itself.
inline int authenticate(int descriptor, uint8_t pincode_type, const uint8_t* code, uint32_t* hash)
{
    const int error = channel_update_random(descriptor);
    if (error != ERR_SUCCESS)
        return error;
    return channel_code_hash(pincode_type, code, hash);
}

// A command without data: the CDB alone.
inline int send_command(int descriptor)
{
    return channel_write(descriptor, 0);
}

// Writes `length` bytes of `data` (length at most the data area).
inline int write_data(int descriptor, const uint8_t* data, uint32_t length)
{
    std::memcpy(get_data_out(), data, length);
    return channel_write(descriptor, length);
}

// The command buffer is shared and outlives the command: codes, keys and plaintext
// must not stay in it.
inline void wipe_data_area(uint32_t length)
{
    std::memset(get_data_out(), 0, length);
}

}  // namespace quorlin_command

#endif

// Streaming cipher commands: a start command selecting the key, data parts the device
// transforms in place, and a finish command; the random-key header and its CRC.
#include <cstring>

#include "protocol/command.h"

using namespace quorlin_command;

namespace {

// Random-key streams have start codes of their own; synchro and corporate keys share one pair and
// are told apart by the key kind in CDB[3]. Parts and the finish use the same codes for all of
// them.
enum : uint8_t {
    OP_START_ENCODING_RANDOM_KEY = 0xD5,
    OP_START_DECODING_RANDOM_KEY = 0xD6,
    OP_START_ENCODING = 0xD7,
    OP_START_DECODING = 0xD8,
    OP_PART_TO_DEVICE = 0xD9,
    OP_PART_FROM_DEVICE = 0xDA,
    OP_FINISH = 0xDB
};

enum : uint8_t { ANSWER_RANDOM_KEY = 9 };

const uint32_t RANDOM_KEY_ANSWER_LENGTH = 8;
// Both directions start from this value, since the final check compares the two results directly.
// A stream without parts therefore ends with equal values and passes.
const uint32_t CRC_START = 0xFFFFFFFFu;
// The same 10 s per part as 100 polls 100 ms apart, polled sooner at first.
const unsigned PART_POLL_LIMIT_MS = 10000;

bool valid_part(const uint8_t* buffer, uint32_t length)
{
    // write_data copies into the data area without a check of its own, so this upper bound keeps a
    // part from running past it.
    return buffer && length > 0 && length <= DATA_AREA_LENGTH;
}

// A part or a finish from a thread that holds no stream on the device must not land
// inside another's: it holds the stream for itself for that one command.
class StreamUse {
public:
    explicit StreamUse(int descriptor) : descriptor_(descriptor), error_(channel_lock_stream(descriptor, &held_before_))
    {
    }
    ~StreamUse()
    {
        // Unlocks only what the constructor itself acquired. Releasing a stream held since a start
        // command would end it after its first part and let another thread in between parts.
        if (error_ == ERR_SUCCESS && !held_before_)
            channel_unlock_stream(descriptor_);
    }
    StreamUse(const StreamUse&) = delete;
    StreamUse& operator=(const StreamUse&) = delete;

    int error() const { return error_; }

private:
    int descriptor_;
    // Must stay declared before error_: members are initialized in declaration order, and the lock
    // call in error_'s initializer writes here. The other way round, the 0 would overwrite a
    // reported hold and the destructor would release the caller's stream.
    int held_before_ = 0;
    int error_;
};

// Runs a start command with the device's stream held; a start that fails lets it go.
template <typename Start>
int start_holding_stream(int descriptor, Start start)
{
    const int held = channel_lock_stream(descriptor, nullptr);
    if (held != ERR_SUCCESS)
        return held;
    const int error = start();
    if (error != ERR_SUCCESS)
        channel_unlock_stream(descriptor);
    // On success the stream stays held past the return, so later parts from this thread belong to
    // it until finish_file or end_stream lets go.
    return error;
}

// Authenticates and sends the start under one device lock, so that no other command comes between
// the challenge and the hash made from it. The user PIN serves both key kinds, corporate included.
int send_start(int descriptor, uint8_t opcode, const uint8_t* user_pin, uint8_t key_kind, uint32_t key_number)
{
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint32_t hash = 0;
    const int error = authenticate(descriptor, PINCODE_TYPE_USER, user_pin, &hash);
    if (error != ERR_SUCCESS)
        return error;
    uint8_t* cdb = get_cdb();
    cdb[0] = opcode;
    cdb[3] = key_kind;
    put_le32(cdb + 4, key_number);
    put_le32(cdb + 8, hash);
    return send_command(descriptor);
}

// The synchro and corporate start commands: the key number in CDB[4..7], the hash in [8..11].
int start_stream(int descriptor, uint8_t opcode, const uint8_t* user_pin, uint8_t key_kind, uint32_t key_number)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!user_pin)
        return ERR_WRONG_ARGUMENTS;
    // Arguments are checked before the stream is taken. The lambda may capture by reference
    // because it runs before this call returns.
    return start_holding_stream(descriptor,
                                [&] { return send_start(descriptor, opcode, user_pin, key_kind, key_number); });
}

// Needs the stream and the device lock held by the caller, and a length already checked by
// valid_part. The part goes out with one command, the device is polled until it is done, and a
// second command fetches the result. The buffer is overwritten only as the last step, so after an
// error it still holds the input.
int transform_part(int descriptor, uint8_t* buffer, uint32_t length)
{
    uint8_t* cdb = get_cdb();
    cdb[0] = OP_PART_TO_DEVICE;
    put_le32(cdb + 4, length);
    int error = write_data(descriptor, buffer, length);
    if (error != ERR_SUCCESS)
        return error;
    error = channel_wait_for_backoff(descriptor, PART_POLL_LIMIT_MS);
    if (error != ERR_SUCCESS)
        return error;
    cdb = get_cdb();
    cdb[0] = OP_PART_FROM_DEVICE;
    put_le32(cdb + 4, length);
    error = channel_read(descriptor, length);
    if (error != ERR_SUCCESS)
        return error;
    std::memcpy(buffer, get_data_in(), length);
    return ERR_SUCCESS;
}

}  // namespace

int start_encoding_file(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint8_t key_kind, uint32_t key_number)
{
    return start_stream(descriptor, OP_START_ENCODING, user_pin, key_kind, key_number);
}

int start_decoding_file(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint8_t key_kind, uint32_t key_number)
{
    return start_stream(descriptor, OP_START_DECODING, user_pin, key_kind, key_number);
}

int file_part_processing(int descriptor, uint8_t* buffer, uint32_t length)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!valid_part(buffer, length))
        return ERR_WRONG_ARGUMENTS;
    StreamUse stream(descriptor);
    if (stream.error() != ERR_SUCCESS)
        return stream.error();
    // Stream first, device second, the same order as in the start and finish paths, so two threads
    // cannot each hold the lock the other waits for. Destruction runs in reverse and frees the
    // device before the stream.
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    const int error = transform_part(descriptor, buffer, length);
    // Plaintext passes through the shared buffer one way or the other.
    wipe_data_area(length);
    return error;
}

int finish_file(int descriptor)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    int error = channel_lock_stream(descriptor, nullptr);
    if (error == ERR_SUCCESS) {
        // The inner scope drops the device lock before the stream is released below. If the lock
        // fails, no finish command is sent and the lock's error is returned.
        DeviceLock lock(descriptor);
        error = lock.error();
        if (error == ERR_SUCCESS) {
            get_cdb()[0] = OP_FINISH;
            error = send_command(descriptor);
        }
    }
    // Whatever the device answered, the stream is over (and a device gone ends it too).
    channel_unlock_stream(descriptor);
    return error;
}

// Lets the stream go without sending the device a finish command, for a caller that stops midway.
int end_stream(int descriptor)
{
    return channel_unlock_stream(descriptor);
}

// ------------------------------------------------------------------ random key

namespace {

// The token the device returns here is what a later decryption sends back to select the same key.
// The header is filled only after the answer has been checked, so a failed start leaves it as it
// was.
int send_start_encoding_random_key(int descriptor, const uint8_t* user_pin, random_key_header* header)
{
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint32_t hash = 0;
    int error = authenticate(descriptor, PINCODE_TYPE_USER, user_pin, &hash);
    if (error != ERR_SUCCESS)
        return error;
    uint8_t* cdb = get_cdb();
    cdb[0] = OP_START_ENCODING_RANDOM_KEY;
    // No key number goes out here, so the hash takes CDB[4..7]; the other start commands put it at
    // [8..11].
    put_le32(cdb + 4, hash);
    error = channel_read(descriptor, RANDOM_KEY_ANSWER_LENGTH);
    if (error != ERR_SUCCESS)
        return error;
    const uint8_t* answer = get_data_in();
    if (answer[0] != ANSWER_RANDOM_KEY)
        return ERR_WRONG_OPCODE;
    header->magic = RANDOM_KEY_MAGIC;
    header->key_token = get_le32(answer + 4);
    header->crc = CRC_START;
    return ERR_SUCCESS;
}

int send_start_decoding_random_key(int descriptor, const uint8_t* user_pin, const random_key_header* header,
                                   uint32_t* decode_crc32)
{
    DeviceLock lock(descriptor);
    if (lock.error() != ERR_SUCCESS)
        return lock.error();
    uint32_t hash = 0;
    int error = authenticate(descriptor, PINCODE_TYPE_USER, user_pin, &hash);
    if (error != ERR_SUCCESS)
        return error;
    uint8_t* cdb = get_cdb();
    cdb[0] = OP_START_DECODING_RANDOM_KEY;
    // The token takes the place that the key number has in the synchro and corporate starts.
    put_le32(cdb + 4, header->key_token);
    put_le32(cdb + 8, hash);
    error = send_command(descriptor);
    if (error == ERR_SUCCESS)
        *decode_crc32 = CRC_START;
    return error;
}

}  // namespace

int start_encoding_file_random_key(int descriptor, const uint8_t user_pin[CODE_LENGTH], random_key_header* header)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!user_pin || !header)
        return ERR_WRONG_ARGUMENTS;
    return start_holding_stream(descriptor,
                                [&] { return send_start_encoding_random_key(descriptor, user_pin, header); });
}

// header->crc is complete only after the last part, so a header that is stored with the file has
// to be written, or rewritten, after that.
int encode_file_part_random_key(int descriptor, random_key_header* header, uint8_t* buffer, uint32_t length)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!header || !valid_part(buffer, length))
        return ERR_WRONG_ARGUMENTS;
    // The plaintext is gone once the device has transformed the buffer, so fold it first;
    // the header only takes the new value when the part went through.
    const uint32_t crc = update_crc32(header->crc, buffer, length);
    const int error = file_part_processing(descriptor, buffer, length);
    if (error == ERR_SUCCESS)
        header->crc = crc;
    return error;
}

int finish_encoding_file_random_key(int descriptor)
{
    return finish_file(descriptor);
}

// The running CRC of a decryption belongs to its caller, so that decryptions on several
// devices (or several on one) can run side by side.
int start_decoding_file_random_key(int descriptor, const uint8_t user_pin[CODE_LENGTH], const random_key_header* header,
                                   uint32_t* decode_crc32)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!user_pin || !header || !decode_crc32)
        return ERR_WRONG_ARGUMENTS;
    return start_holding_stream(
        descriptor, [&] { return send_start_decoding_random_key(descriptor, user_pin, header, decode_crc32); });
}

// The device returns plaintext in the buffer, so the CRC is folded after the transform, the
// reverse of the encoding order. Both sides thus cover the same bytes.
int decode_file_part_random_key(int descriptor, uint32_t* decode_crc32, uint8_t* buffer, uint32_t length)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!decode_crc32 || !valid_part(buffer, length))
        return ERR_WRONG_ARGUMENTS;
    const int error = file_part_processing(descriptor, buffer, length);
    if (error == ERR_SUCCESS)
        *decode_crc32 = update_crc32(*decode_crc32, buffer, length);
    return error;
}

int finish_decoding_file_random_key(int descriptor, const random_key_header* header, uint32_t decode_crc32)
{
    if (invalid_descriptor(descriptor))
        return ERR_INVALID_DEVICE;
    if (!header)
        return ERR_WRONG_ARGUMENTS;
    // The finish goes out before the comparison, so a CRC mismatch still ends the stream. By then
    // the caller already has the decrypted parts, and ERR_WRONG_CRC reports on them only after the
    // fact.
    const int error = finish_file(descriptor);
    if (error != ERR_SUCCESS)
        return error;
    return decode_crc32 == header->crc ? ERR_SUCCESS : ERR_WRONG_CRC;
}

// --------------------------------------------------------- synchro and corporate

int start_encoding_file_sync_key(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t key_number)
{
    // Only the start differs between synchro and corporate keys. The part and finish wrappers
    // forward to the same two functions, because those commands name no key.
    return start_encoding_file(descriptor, user_pin, KEY_KIND_SYNC, key_number);
}

int encode_file_part_sync_key(int descriptor, uint8_t* buffer, uint32_t length)
{
    return file_part_processing(descriptor, buffer, length);
}

int finish_encoding_file_sync_key(int descriptor)
{
    return finish_file(descriptor);
}

int start_decoding_file_sync_key(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t key_number)
{
    return start_decoding_file(descriptor, user_pin, KEY_KIND_SYNC, key_number);
}

int decode_file_part_sync_key(int descriptor, uint8_t* buffer, uint32_t length)
{
    // Encoding and decoding a part are the same call; the direction was fixed by the opcode of the
    // start.
    return file_part_processing(descriptor, buffer, length);
}

int finish_decoding_file_sync_key(int descriptor)
{
    return finish_file(descriptor);
}

int start_encoding_file_corp_key(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t key_number)
{
    // Using a corporate key takes the user PIN, whereas add_corp_key and remove_corp_key work
    // under the admin PIN.
    return start_encoding_file(descriptor, user_pin, KEY_KIND_CORP, key_number);
}

int encode_file_part_corp_key(int descriptor, uint8_t* buffer, uint32_t length)
{
    return file_part_processing(descriptor, buffer, length);
}

int finish_encoding_file_corp_key(int descriptor)
{
    return finish_file(descriptor);
}

int start_decoding_file_corp_key(int descriptor, const uint8_t user_pin[CODE_LENGTH], uint32_t key_number)
{
    return start_decoding_file(descriptor, user_pin, KEY_KIND_CORP, key_number);
}

int decode_file_part_corp_key(int descriptor, uint8_t* buffer, uint32_t length)
{
    return file_part_processing(descriptor, buffer, length);
}

int finish_decoding_file_corp_key(int descriptor)
{
    return finish_file(descriptor);
}

/*
 * Carries one SCSI command at a time through a table of driver functions and builds status
 * polling, the challenge and the code hashes on top. A command fills the block from get_cdb, then
 * goes through channel_read or channel_write; both check the length, clear the old sense bytes and
 * turn a device failure into a library code. The polling loops repeat such a status query until
 * the device stops answering "processing". The driver table is shared by all threads, while the
 * challenge belongs to one thread, so channel_update_random and channel_code_hash must run on the
 * same one.
 */
#include "protocol/channel.h"

#include <errno.h>
#include <string.h>
#include <time.h>
#include <zlib.h>

namespace {

// Starts with null pointers, which the functions below take as "no driver".
drv_interface table{};
// The challenge of the command this thread runs: commands on other devices run beside it.
thread_local uint8_t random_buffer[CHALLENGE_LENGTH];

const uint8_t kOpcodeStatus = 0xC3;
const uint8_t kOpcodeChallenge = 0xCD;
const uint8_t kOpcodeStatusExtended = 0xD0;

// On EINTR nanosleep has put the time still to go into `pause`, so the loop continues the same
// sleep instead of starting it anew. The split keeps the nanoseconds below one second: 1500000 us
// becomes 1 s and 500000000 ns.
void sleep_us(uint64_t interval_us)
{
    timespec pause{static_cast<time_t>(interval_us / 1000000), static_cast<long>(interval_us % 1000000) * 1000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
}

void sleep_ms(unsigned interval_ms)
{
    sleep_us(uint64_t(interval_ms) * 1000);
}

// Back-off polling: most "processing" answers are over within microseconds, a slow
// device still gets polled no more than every 100 ms.
const uint64_t kFirstPauseUs = 25;
const uint64_t kLongestPauseUs = 100000;

// Commands before initialize (or after deinitialize) find no driver: no device is open.
bool exchange_ready()
{
    return table.read != nullptr && table.write != nullptr && table.get_sense != nullptr
           && table.get_data_in != nullptr;
}

// Only ERR_SCSI_DEVICE has an explanation in the sense bytes; success and the other driver results
// pass through unchanged.
int finish_exchange(int result)
{
    return result == ERR_SCSI_DEVICE ? get_sense_error() : result;
}

// The driver check comes first because get_sense gives null without a driver. Clearing the sense
// area keeps get_sense_error from taking the status of an earlier command for that of this one.
int check_length(int descriptor, uint32_t length, bool allow_empty)
{
    if (descriptor == -1 || !exchange_ready())
        return ERR_INVALID_DEVICE;
    if ((length == 0 && !allow_empty) || length > DATA_AREA_LENGTH)
        return ERR_WRONG_ARGUMENTS;
    memset(get_sense(), 0, SENSE_AREA_LENGTH);
    return ERR_SUCCESS;
}

// MurmurHash3 x86 32-bit, seed 0, fed in pieces so that a code and a challenge are
// hashed without first being copied side by side.
struct Murmur3 {
    // `tail` gathers up to three bytes that do not fill a word yet, lowest byte first, and
    // `tail_bytes` counts them. They carry over between calls of feed.
    uint32_t h = 0;
    uint32_t tail = 0;
    unsigned tail_bytes = 0;
    size_t total = 0;

    // `r` must lie between 1 and 31, since a shift by 32 is undefined.
    static uint32_t rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

    static uint32_t mix_k(uint32_t k)
    {
        k *= 0xcc9e2d51u;
        k = rotl(k, 15);
        return k * 0x1b873593u;
    }

    // The result depends only on the joined bytes, not on how they were split. After 6 bytes, 4
    // are mixed into `h` and 2 wait in `tail`; the first byte of the next call lands at bit 16,
    // just as in one buffer.
    void feed(const uint8_t* data, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            tail |= static_cast<uint32_t>(data[i]) << (8 * tail_bytes);
            if (++tail_bytes == 4) {
                h ^= mix_k(tail);
                h = rotl(h, 13);
                h = h * 5 + 0xe6546b64u;
                tail = 0;
                tail_bytes = 0;
            }
        }
        total += size;
    }

    // Call it once, after the last feed: it changes `h` itself. Leftover bytes are mixed in
    // without the rotate and multiply step of a full word, and the total length tells apart inputs
    // that differ only in trailing zero bytes.
    uint32_t finish()
    {
        if (tail_bytes != 0)
            h ^= mix_k(tail);
        h ^= static_cast<uint32_t>(total);
        h ^= h >> 16;
        h *= 0x85ebca6bu;
        h ^= h >> 13;
        h *= 0xc2b2ae35u;
        h ^= h >> 16;
        uint32_t result = h;
        // The volatile pointer makes the compiler keep a store that nothing reads afterwards.
        volatile uint32_t* wipe = &tail;
        *wipe = 0;
        return result;
    }
};

uint32_t hash_pair(const uint8_t* first, size_t first_length, const uint8_t* second, size_t second_length)
{
    if (first == nullptr || first_length == 0 || second == nullptr || second_length == 0)
        return 1;
    Murmur3 hash;
    hash.feed(first, first_length);
    hash.feed(second, second_length);
    return hash.finish();
}

// Indexed by the device's status byte, so the order of the entries is the mapping itself.
const uint8_t kStatusToError[] = {
    ERR_IDLE,                         // 0
    ERR_SUCCESS,                      // 1
    ERR_ERROR,                        // 2
    ERR_UNKNOWN_COMMAND,              // 3
    ERR_WRONG_PIN,                    // 4
    ERR_WRONG_PUK,                    // 5
    ERR_WRONG_KEY_ID,                 // 6
    ERR_WRONG_KEY_DESCRIPTOR,         // 7
    ERR_ILLEGAL_PARAMETERS,           // 8
    ERR_ILLEGAL_LOGIC_SEQUENCE,       // 9
    ERR_LOCKED,                       // 10
    ERR_PROCESSING,                   // 11
    ERR_READY,                        // 12
    ERR_PIN_BLOCKED,                  // 13
    ERR_PUK_BLOCKED,                  // 14
    ERR_PUK_ALREADY_SET,              // 15
    ERR_KEYS_ALREADY_SET,             // 16
    ERR_PIN_NOT_SET,                  // 17
    ERR_PUK_NOT_SET,                  // 18
    ERR_NAME_NOT_SET,                 // 19
    ERR_KEYS_NOT_SET,                 // 20
    ERR_USB_NOT_READY,                // 21
    ERR_SD_NOT_READY,                 // 22
    ERR_USB_NOT_INITIALIZED,          // 23
    ERR_SD_NOT_INITIALIZED,           // 24
    ERR_USB_PRIVATE_NOT_INITIALIZED,  // 25
    ERR_SD_PRIVATE_NOT_INITIALIZED,   // 26
    ERR_DEVICE_BUSY,                  // 27
    ERR_WRITE_PROTECTED,              // 28
};

}  // namespace

int channel_init(const drv_interface* driver)
{
    if (driver == nullptr)
        return ERR_WRONG_ARGUMENTS;
    // A copy, so the caller's table need not outlive the call. Threads read it without a lock:
    // channel_init and channel_close belong where no command is running.
    table = *driver;
    return ERR_SUCCESS;
}

int channel_close(void)
{
    table = drv_interface{};
    return ERR_SUCCESS;
}

int channel_lock_device(int descriptor)
{
    if (descriptor == -1 || table.lock_device == nullptr)
        return ERR_INVALID_DEVICE;
    return table.lock_device(descriptor);
}

int channel_unlock_device(int descriptor)
{
    if (descriptor == -1 || table.unlock_device == nullptr)
        return ERR_INVALID_DEVICE;
    return table.unlock_device(descriptor);
}

int channel_lock_stream(int descriptor, int* already_held)
{
    // Set before the checks, so that the caller reads a defined value after a failure or without a
    // stream lock too.
    if (already_held != nullptr)
        *already_held = 0;
    // lock_device stands for the presence of a driver here: no driver is an error, but a driver
    // that merely lacks lock_stream is a success.
    if (descriptor == -1 || table.lock_device == nullptr)
        return ERR_INVALID_DEVICE;
    if (table.lock_stream == nullptr)
        return ERR_SUCCESS;
    return table.lock_stream(descriptor, already_held);
}

int channel_unlock_stream(int descriptor)
{
    if (table.unlock_stream == nullptr)
        return ERR_SUCCESS;
    return table.unlock_stream(descriptor);
}

// Callers set only the bytes they need, as the rest are zero. A second call wipes a command that
// is already filled in, so fetch the pointer once per command.
uint8_t* get_cdb(void)
{
    uint8_t* cdb = table.get_cdb != nullptr ? table.get_cdb() : nullptr;
    if (cdb != nullptr)
        memset(cdb, 0, CDB_LENGTH);
    return cdb;
}

uint8_t* get_data_out(void)
{
    return table.get_data_out != nullptr ? table.get_data_out() : nullptr;
}

uint8_t* get_data_in(void)
{
    return table.get_data_in != nullptr ? table.get_data_in() : nullptr;
}

uint8_t* get_sense(void)
{
    return table.get_sense != nullptr ? table.get_sense() : nullptr;
}

uint8_t* get_random(void)
{
    return random_buffer;
}

int channel_read(int descriptor, uint32_t length)
{
    return channel_read_at_least(descriptor, length, length);
}

int channel_read_at_least(int descriptor, uint32_t length, uint32_t minimum)
{
    int checked = check_length(descriptor, length, false);
    if (checked != ERR_SUCCESS)
        return checked;
    // The area holds whatever the last command left (a part just written, a record): a
    // device that sends less must not make those bytes look like its answer.
    memset(get_data_in(), 0, length);
    uint32_t transferred = 0;
    const int result = finish_exchange(table.read(descriptor, length, &transferred));
    if (result != ERR_SUCCESS)
        return result;
    // A query asks for the whole data area but may accept less: a status answer passes with 2
    // bytes and fails with 1. A count above `length` is refused as well.
    return transferred >= minimum && transferred <= length ? ERR_SUCCESS : ERR_SCSI_DRIVER;
}

int channel_write(int descriptor, uint32_t length)
{
    // An empty write is allowed, unlike an empty read: it sends a command that carries no data.
    int checked = check_length(descriptor, length, true);
    if (checked != ERR_SUCCESS)
        return checked;
    return finish_exchange(table.write(descriptor, length));
}

int get_sense_error(void)
{
    const uint8_t* sense = get_sense();
    // The low four bits of byte 2 are the sense key. Under any key but the vendor's own, the
    // status byte is not consulted and the general device error stands.
    if (sense == nullptr || (sense[2] & 0x0F) != SENSE_KEY_VENDOR_SPECIFIC)
        return ERR_SCSI_DEVICE;
    return status_to_ec(sense[SENSE_STATUS_OFFSET]);
}

int status_to_ec(uint8_t status)
{
    // The device has no status beyond 28; an unknown one is a plain failure.
    if (status >= sizeof(kStatusToError))
        return ERR_ERROR;
    return kStatusToError[status];
}

int channel_update_random(int descriptor)
{
    // Cleared first, so that a failed query does not leave the challenge of an earlier command in
    // use.
    memset(random_buffer, 0, sizeof(random_buffer));
    uint8_t* cdb = get_cdb();
    if (cdb == nullptr)
        return ERR_INVALID_DEVICE;
    cdb[0] = kOpcodeChallenge;
    int result = channel_read_at_least(descriptor, QUERY_READ_LENGTH, CHALLENGE_ANSWER_LENGTH);
    if (result != ERR_SUCCESS)
        return result;
    const uint8_t* answer = get_data_in();
    if (answer[0] != ANSWER_TYPE_CHALLENGE)
        return ERR_WRONG_OPCODE;
    memcpy(random_buffer, answer + 1, CHALLENGE_LENGTH);
    return ERR_SUCCESS;
}

// The query reuses the command block and clears the data-in area, so a caller must take what it
// needs from an earlier answer before polling.
int channel_check_status(int descriptor)
{
    uint8_t* cdb = get_cdb();
    if (cdb == nullptr)
        return ERR_INVALID_DEVICE;
    cdb[0] = kOpcodeStatus;
    int result = channel_read_at_least(descriptor, QUERY_READ_LENGTH, STATUS_ANSWER_LENGTH);
    if (result != ERR_SUCCESS)
        return result;
    const uint8_t* answer = get_data_in();
    // An answer of another type must not have its second byte read as a status.
    if (answer[0] != ANSWER_TYPE_STATUS)
        return ERR_WRONG_OPCODE;
    return status_to_ec(answer[1]);
}

// The pauses run 25, 50, 100 us and so on to 51200, then stay at 100000. Only the pauses count
// towards the limit, not the time the queries take. With a limit of 0 the device is still asked
// once.
int channel_wait_for_backoff(int descriptor, unsigned limit_ms)
{
    const uint64_t limit_us = uint64_t(limit_ms) * 1000;
    uint64_t slept_us = 0;
    uint64_t pause_us = kFirstPauseUs;
    for (;;) {
        const int result = channel_check_status(descriptor);
        if (result == ERR_SUCCESS || result == ERR_READY)
            return ERR_SUCCESS;
        if (result != ERR_PROCESSING)
            return result;
        if (slept_us >= limit_us)
            return ERR_TIMEOUT;
        // The last pause is cut to what remains, and one more query follows it. With a limit of 1
        // ms, the pauses 25 to 400 add up to 775 us, so the next is 225 instead of 800.
        pause_us = pause_us < limit_us - slept_us ? pause_us : limit_us - slept_us;
        sleep_us(pause_us);
        slept_us += pause_us;
        pause_us = pause_us * 2 < kLongestPauseUs ? pause_us * 2 : kLongestPauseUs;
    }
}

// `*progress` is written only from an answer of the right type, and then even if the status in it
// is an error. It takes bytes 2 to 5, hence the minimum of 6.
int channel_check_status_extended(int descriptor, uint32_t* progress)
{
    if (progress == nullptr)
        return ERR_WRONG_ARGUMENTS;
    uint8_t* cdb = get_cdb();
    if (cdb == nullptr)
        return ERR_INVALID_DEVICE;
    cdb[0] = kOpcodeStatusExtended;
    int result = channel_read_at_least(descriptor, QUERY_READ_LENGTH, STATUS_EXTENDED_ANSWER_LENGTH);
    if (result != ERR_SUCCESS)
        return result;
    const uint8_t* answer = get_data_in();
    if (answer[0] != ANSWER_TYPE_STATUS_EXTENDED)
        return ERR_WRONG_OPCODE;
    *progress = get_le32(answer + 2);
    return status_to_ec(answer[1]);
}

// Any status other than success, ready or processing ends the wait at once and is returned. A
// count of 3 means three queries with two pauses between them, as none follows the last; a count
// of 0 asks nothing and times out.
int channel_wait_for(int descriptor, unsigned count, unsigned interval_ms)
{
    for (unsigned attempt = 0; attempt < count; ++attempt) {
        int result = channel_check_status(descriptor);
        if (result == ERR_SUCCESS || result == ERR_READY)
            return ERR_SUCCESS;
        if (result != ERR_PROCESSING)
            return result;
        if (attempt + 1 < count)
            sleep_ms(interval_ms);
    }
    return ERR_TIMEOUT;
}

int channel_wait_for_extended(int descriptor, unsigned count, unsigned interval_ms, void* context,
                              progress_callback callback)
{
    uint32_t reported = 0;
    for (unsigned attempt = 0; attempt < count; ++attempt) {
        uint32_t progress = 0;
        int result = channel_check_status_extended(descriptor, &progress);
        // Reported before the result is looked at, so the poll that ends the wait still delivers
        // its progress. Repeated values are skipped, and so is a 0 at the start.
        if (progress != reported) {
            if (callback != nullptr)
                callback(context, progress);
            reported = progress;
        }
        if (result == ERR_SUCCESS || result == ERR_READY)
            return ERR_SUCCESS;
        if (result != ERR_PROCESSING)
            return result;
        if (attempt + 1 < count)
            sleep_ms(interval_ms);
    }
    return ERR_TIMEOUT;
}

// The code goes in before the challenge; the PUK form below reverses them, so the same code and
// challenge are hashed in a different order for each.
uint32_t generate_pin_secure_hash(const uint8_t* code, size_t code_length, const uint8_t* challenge,
                                  size_t challenge_length)
{
    return hash_pair(code, code_length, challenge, challenge_length);
}

uint32_t generate_puk_secure_hash(const uint8_t* code, size_t code_length, const uint8_t* challenge,
                                  size_t challenge_length)
{
    return hash_pair(challenge, challenge_length, code, code_length);
}

uint32_t murmur3_hash(const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return 0;
    Murmur3 hash;
    hash.feed(static_cast<const uint8_t*>(data), size);
    return hash.finish();
}

// A start value of 0xFFFFFFFF reaches zlib as 0, its own start. The result is the complement of
// the standard CRC: the digits 123456789 give 0x340BC6D9 here, against the usual 0xCBF43926.
uint32_t update_crc32(uint32_t crc, const uint8_t* data, size_t length)
{
    if (data == nullptr || length == 0)
        return crc;
    // zlib's crc32 is the same reflected CRC-32 (0xEDB88320) with the register inverted
    // on the way in and out; undoing both gives the bare register step.
    return ~static_cast<uint32_t>(crc32_z(~crc & 0xFFFFFFFFu, data, length));
}

// Uses the challenge this thread fetched last, so channel_update_random must have succeeded on it
// beforehand. `*hash` stays untouched for an unknown type.
int channel_code_hash(uint8_t pincode_type, const uint8_t code[CODE_LENGTH], uint32_t* hash)
{
    if (code == nullptr || hash == nullptr)
        return ERR_WRONG_ARGUMENTS;
    if (pincode_type == PINCODE_TYPE_USER)
        *hash = generate_pin_secure_hash(code, CODE_LENGTH, random_buffer, CHALLENGE_LENGTH);
    else if (pincode_type == PINCODE_TYPE_ADMIN)
        *hash = generate_puk_secure_hash(code, CODE_LENGTH, random_buffer, CHALLENGE_LENGTH);
    else
        return ERR_WRONG_ARGUMENTS;
    return ERR_SUCCESS;
}

// Lowest byte first whatever the host's byte order: 0x11223344 is stored as 44 33 22 11.
void put_le32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t get_le32(const uint8_t* p)
{
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
           | static_cast<uint32_t>(p[3]) << 24;
}

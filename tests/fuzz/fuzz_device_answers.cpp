// Every device answer the protocol library parses, from a driver whose answers are the
// fuzz input. The first byte picks the command; then each exchange takes one byte: with
// its high bit set the exchange fails with the next (length byte, bytes) as the sense
// area, else a write succeeds and a read answers the next (16-bit length, bytes). An
// input that runs out is a device that went away. The library must return a code, never
// read past what the device sent, and leave the device lock free.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "protocol/quorlin_protocol.h"

namespace {

constexpr int kDescriptor = 5;
uint8_t sense[SENSE_AREA_LENGTH];
uint8_t cdb[CDB_LENGTH];
uint8_t data[DATA_AREA_LENGTH];
const uint8_t* input = nullptr;
size_t left = 0;
lib_events events{};
int lockDepth = 0;

bool take(uint8_t* byte)
{
    if (left == 0)
        return false;
    *byte = *input++;
    --left;
    return true;
}

size_t takeInto(uint8_t* to, size_t wanted, size_t room)
{
    const size_t n = wanted < left ? wanted : left;
    const size_t copied = n < room ? n : room;
    std::memcpy(to, input, copied);
    input += n;
    left -= n;
    return copied;
}

// 0 when the exchange succeeds, else the driver's failure (sense filled from the input).
int failure()
{
    uint8_t head = 0;
    if (!take(&head))
        return ERR_SCSI_DRIVER;
    if ((head & 0x80) == 0)
        return ERR_SUCCESS;
    uint8_t length = 0;
    take(&length);
    std::memset(sense, 0, sizeof sense);
    takeInto(sense, length, sizeof sense);
    return (head & 0x40) ? ERR_SCSI_DRIVER : ERR_SCSI_DEVICE;
}

int fakeClose()
{
    return ERR_SUCCESS;
}
int fakeScan()
{
    events.connected(kDescriptor);
    return ERR_SUCCESS;
}
int fakeEventLoop()
{
    return ERR_SUCCESS;
}
int fakeWrite(int descriptor, uint32_t length)
{
    if (descriptor != kDescriptor || length > DATA_AREA_LENGTH)
        std::abort();
    return failure();
}
int fakeRead(int descriptor, uint32_t length, uint32_t* transferred)
{
    if (descriptor != kDescriptor || length > DATA_AREA_LENGTH || length == 0)
        std::abort();
    *transferred = 0;
    const int result = failure();
    if (result != ERR_SUCCESS)
        return result;
    uint8_t low = 0, high = 0;
    take(&low);
    take(&high);
    // Like the SCSI generic driver, only the bytes sent are written: the rest of the
    // area stays as the library left it.
    *transferred = uint32_t(takeInto(data, size_t(low) | size_t(high) << 8, length));
    return ERR_SUCCESS;
}
uint8_t* fakeSense()
{
    return sense;
}
uint8_t* fakeCdb()
{
    return cdb;
}
uint8_t* fakeData()
{
    return data;
}
int fakeLock(int)
{
    if (lockDepth++ != 0)
        std::abort();  // the lock is not recursive: a second take is a deadlock
    return ERR_SUCCESS;
}
int fakeUnlock(int)
{
    if (--lockDepth != 0)
        std::abort();
    return ERR_SUCCESS;
}

int fakeInit(drv_interface* table, const lib_events* callbacks)
{
    events = *callbacks;
    *table = drv_interface{fakeClose, fakeScan, fakeEventLoop, fakeWrite, fakeRead,   fakeSense,
                           fakeCdb,   fakeData, fakeData,      fakeLock,  fakeUnlock, nullptr};
    return ERR_SUCCESS;
}

void connected(int) {}
void disconnected(int) {}
void progress(void*, uint32_t) {}

const uint8_t kCode[CODE_LENGTH] = {'1', '2', '3', '4'};

bool started()
{
    static const bool ok = [] {
        static const lib_events callbacks{connected, disconnected};
        return initialize_with_driver(&callbacks, fakeInit) == ERR_SUCCESS && events_loop(nullptr) == ERR_SUCCESS;
    }();
    return ok;
}

// The caller's buffer has room for what the command asks for (and one byte, so that a
// count of 0 still has an address): ASan sees a write past it.
int list(int (*command)(int, const uint8_t*, uint32_t, unsigned, uint8_t*), unsigned count, size_t record)
{
    std::vector<uint8_t> buffer(size_t(count % 256) * record + 1);
    return command(kDescriptor, kCode, 0, count, buffer.data());
}

void run(uint8_t which, uint8_t parameter)
{
    const int d = kDescriptor;
    switch (which % 32) {
    case 0: {
        device_info info;
        get_device_info(d, &info);
        break;
    }
    case 1: {
        storage_info info;
        get_storage_info(d, &info);
        break;
    }
    case 2: {
        security_info info;
        get_security_info(d, &info);
        break;
    }
    case 3: {
        uint8_t may = 0, ro = 0;
        get_read_only_state(d, &may, &ro);
        break;
    }
    case 4: {
        uint8_t name[DEVICE_NAME_LENGTH];
        get_device_name(d, name);
        break;
    }
    case 5: {
        uint32_t time = 0;
        get_last_poweroff_time(d, &time);
        break;
    }
    case 6:
        list(get_sync_keys, parameter, SYNC_KEY_LISTED_LENGTH);
        break;
    case 7: {
        std::vector<uint8_t> b(size_t(parameter) * CORP_KEY_LISTED_LENGTH + 1);
        get_corp_keys(d, kCode, PINCODE_TYPE_USER, 0, parameter, b.data());
        break;
    }
    case 8:
        list(get_loginpass, parameter, LOGINPASS_LISTED_LENGTH);
        break;
    case 9:
        list(get_pass, parameter, PASS_LISTED_LENGTH);
        break;
    case 10:
        list(get_group, parameter, GROUP_LISTED_LENGTH);
        break;
    case 11: {
        std::vector<uint8_t> b(size_t(parameter) * CORPGROUP_LISTED_LENGTH + 1);
        get_corpgroup(d, kCode, PINCODE_TYPE_ADMIN, 0, parameter, b.data());
        break;
    }
    case 12:
        list(get_events, parameter, EVENT_LISTED_LENGTH);
        break;
    case 13:
        list(get_power_events, parameter, POWER_EVENT_LISTED_LENGTH);
        break;
    case 14: {
        random_key_header header{};
        start_encoding_file_random_key(d, kCode, &header);
        break;
    }
    case 15: {
        random_key_header header{RANDOM_KEY_MAGIC, parameter, 0};
        uint32_t crc = 0;
        if (start_decoding_file_random_key(d, kCode, &header, &crc) == ERR_SUCCESS) {
            uint8_t part[64] = {};
            decode_file_part_random_key(d, &crc, part, sizeof part);
            finish_decoding_file_random_key(d, &header, crc);
        }
        break;
    }
    case 16: {
        uint8_t part[4096] = {};
        start_encoding_file_sync_key(d, kCode, parameter);
        file_part_processing(d, part, sizeof part);
        finish_file(d);
        break;
    }
    case 17:
        start_decoding_file_corp_key(d, kCode, parameter);
        break;
    case 18:
        reset_security_information(d, nullptr, progress);
        break;
    case 19: {
        uint8_t label[STORAGE_LABEL_LENGTH] = {};
        initialize_storage(d, kCode, STORAGE_USB, parameter & 3, 2048, 2048, label, label, nullptr, progress);
        break;
    }
    case 20: {
        uint32_t slot = 0;
        uint8_t record[SYNC_KEY_RECORD_LENGTH] = {};
        add_sync_key(d, kCode, 0, record, &slot);
        break;
    }
    case 21:
        check_pin(d, kCode);
        break;
    case 22:
        mount_private(d, kCode, STORAGE_MASK_USB);
        break;
    case 23: {
        std::vector<uint8_t> b(parameter + 1u);
        get_item(d, ITEM_SYNC_KEY, kCode, PINCODE_TYPE_USER, 0, 1, b.data(), parameter);
        break;
    }
    case 24:
        ping_pong(d);
        break;
    case 25:
        validate_firmware(d);
        break;
    case 26:
        erase_firmware(d);
        break;
    case 27: {
        std::vector<uint8_t> part(FIRMWARE_PART_LENGTH, parameter);
        load_firmware_part(d, part.data(), uint32_t(part.size()));
        break;
    }
    case 28:
        goto_loader(d);
        break;
    case 29: {
        uint8_t name[DEVICE_NAME_LENGTH] = {'q'};
        set_device_name(d, name, kCode);
        break;
    }
    case 30:
        manage_read_only(d, 1, parameter & 1, PINCODE_TYPE_USER, kCode);
        break;
    case 31: {
        uint8_t map[GROUP_MAP_LENGTH] = {};
        group_split(d, kCode, parameter, map);
        break;
    }
    }
}

}  // namespace

// Polling waits are the device's business, not the parser's: no time passes here.
extern "C" int nanosleep(const struct timespec*, struct timespec* remaining)
{
    if (remaining != nullptr)
        remaining->tv_sec = remaining->tv_nsec = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 2 || !started())
        return 0;
    input = bytes + 2;
    left = size - 2;
    run(bytes[0], bytes[1]);
    if (lockDepth != 0)
        std::abort();  // a command left the device lock held
    return 0;
}

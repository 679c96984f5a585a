// Inner state of the emulated firmware and the helpers its command groups share.
// Private to the emulator: only firmware*.cpp include it.
#ifndef QUORLIN_EMULATOR_FIRMWARE_STATE_H
#define QUORLIN_EMULATOR_FIRMWARE_STATE_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "firmware.h"

namespace quorlin_emu {
namespace fw {

// The status bytes the device reports (sense byte 13, offset 1 of the status answers).
enum Status : uint8_t {
    kIdle = 0,
    kSuccess = 1,
    kError = 2,
    kUnknownCommand = 3,
    kWrongPin = 4,
    kWrongPuk = 5,
    kWrongKeyId = 6,
    kWrongKeyDescriptor = 7,
    kIllegalParameters = 8,
    kIllegalLogicSequence = 9,
    kLocked = 10,
    kProcessing = 11,
    kReady = 12,
    kPinBlocked = 13,
    kPukBlocked = 14,
    kPukAlreadySet = 15,
    kKeysAlreadySet = 16,
    kPinNotSet = 17,
    kPukNotSet = 18,
    kNameNotSet = 19,
    kKeysNotSet = 20,
    kUsbNotReady = 21,
    kSdNotReady = 22,
    kUsbNotInitialized = 23,
    kSdNotInitialized = 24,
    kUsbPrivateNotInitialized = 25,
    kSdPrivateNotInitialized = 26,
    kBusy = 27,
    kWriteProtected = 28
};

constexpr size_t kCodeLength = 16;
constexpr size_t kChallengeLength = 16;
constexpr size_t kLabelLength = 256;
constexpr size_t kDiskLabelLength = 32;
constexpr uint32_t kMaxKeysLength = 32768;
constexpr uint32_t kDataAreaLength = 65536;
constexpr uint32_t kFirmwareImageLength = 786432;
constexpr uint32_t kFirmwareVersionOffset = 388;
constexpr uint8_t kDefaultAttempts = 10;
constexpr size_t kLogCapacity = 512;

// Event codes of the event log (item type 6), this firmware's own numbering.
enum EventCode : uint16_t {
    kEventSecurityReset = 1,
    kEventKeysLoaded = 2,
    kEventWrongUserPin = 3,
    kEventWrongAdminPin = 4,
    kEventUserPinBlocked = 5,
    kEventAdminPinBlocked = 6,
    kEventAlarmPin = 7,
    kEventUserPinSet = 8,
    kEventAdminPinSet = 9,
    kEventAlarmPinSet = 10,
    kEventStorageInitialized = 11,
    kEventFirmwareInstalled = 12
};

using Code = std::array<uint8_t, kCodeLength>;
using Challenge = std::array<uint8_t, kChallengeLength>;

inline uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
inline void put_le32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void put_le16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Crypto helpers (firmware_cipher.cpp).
uint32_t murmur3_32(const uint8_t* data, size_t length);
uint32_t pin_hash(const Code& code, const Challenge& challenge);  // code, then challenge
uint32_t puk_hash(const Code& code, const Challenge& challenge);  // challenge, then code
void random_bytes(uint8_t* out, size_t length);
void wipe(void* data, size_t length);

struct Secret {
    bool set = false;
    Code code{};
    void clear();
};

struct Storage {
    bool present = true;
    uint32_t block_size = 512;
    uint32_t block_count = 0;
    uint8_t state = 0;          // bit 0 initialized, bit 1 initialized with this device's keys
    uint32_t public_size = 0;   // in blocks
    uint32_t private_size = 0;  // in blocks
    std::array<uint8_t, kDiskLabelLength> public_label{};
    std::array<uint8_t, kDiskLabelLength> private_label{};
    bool mounted = false;
    bool newly_connected = false;
};

// One item store of fixed-size records in numbered slots.
struct ItemStore {
    uint32_t slots = 0;
    uint32_t record_size = 0;  // what the device keeps per slot
    std::vector<uint8_t> records;
    std::vector<uint8_t> used;

    void reset(uint32_t slot_count, uint32_t size);
    void clear();
    bool is_used(uint32_t slot) const { return slot < slots && used[slot] != 0; }
    uint8_t* record(uint32_t slot) { return records.data() + size_t(slot) * record_size; }
    const uint8_t* record(uint32_t slot) const { return records.data() + size_t(slot) * record_size; }
    std::optional<uint32_t> first_free() const;
    void release(uint32_t slot);
};

// Store layouts: what an add writes and what the device keeps per slot.
enum ItemType : uint8_t {
    kSynchroKeys = 0,
    kCorporateKeys = 1,
    kLoginEntries = 2,
    kAuthGroups = 3,
    kPasswords = 4,
    kCorporateGroups = 5,
    kEvents = 6,
    kPowerEvents = 7
};
constexpr size_t kItemTypeCount = 8;
constexpr uint32_t kGroupMapLength = 128;

// A long operation reported through the status queries.
struct Operation {
    bool active = false;
    unsigned total = 0;
    unsigned polls_done = 0;
    uint8_t result = kReady;  // reported once the polls are done, and then kept
    uint32_t progress = 0;
};

struct Stream {
    bool open = false;
    std::array<uint8_t, 32> key{};
    std::array<uint8_t, 16> iv{};
    uint64_t position = 0;
    bool pending = false;  // a transformed part waits for 0xDA
    std::vector<uint8_t> part;
    void close();
};

// HMAC-SHA256 under one secret that stays the same from one message to the next. HMAC
// hashes a secret longer than its block (64 bytes) before every message, and libcrypto's
// one-shot call looks its algorithms up every time: here both are done once, and each
// message starts from a copy of the keyed state. forget() whenever the secret changes.
class KeyedMac {
public:
    KeyedMac() = default;
    ~KeyedMac();
    KeyedMac(const KeyedMac&) = delete;
    KeyedMac& operator=(const KeyedMac&) = delete;

    // The MAC of `message` under `secret` (the secret is taken in at the first call after
    // forget()); false when libcrypto fails.
    bool compute(const uint8_t* secret, size_t secret_length, const uint8_t* message, size_t message_length,
                 uint8_t out[32]);
    void forget();

private:
    EVP_MAC_CTX* keyed_ = nullptr;
};

// HMAC-SHA256 of one message under a secret used once.
bool hmac_sha256(const uint8_t* secret, size_t secret_length, const uint8_t* message, size_t message_length,
                 uint8_t out[32]);

struct Request {
    const uint8_t* cdb = nullptr;
    bool data_in = false;
    const uint8_t* data = nullptr;  // bytes the host wrote
    uint32_t length = 0;
    std::optional<Challenge> challenge;  // taken for authenticated commands
};

using Answer = std::vector<uint8_t>;

}  // namespace fw

struct Firmware::State {
    State();
    ~State();

    Config config;
    // Identity and mode.
    std::array<uint8_t, 12> unique_id{};
    uint32_t mode = 2;
    uint32_t firmware_version = 147;
    uint32_t info_word0 = 0x00030001;  // hardware revision
    uint32_t info_word2 = 7;           // loader version

    // Security.
    std::vector<uint8_t> keys;  // empty: keys not set
    fw::KeyedMac keys_mac;      // keyed with `keys`: forgotten whenever they change
    fw::Secret admin_pin;
    fw::Secret user_pin;
    fw::Secret alarm_pin;
    bool alarm_triggered = false;
    uint8_t max_attempts = fw::kDefaultAttempts;
    uint8_t user_attempts = fw::kDefaultAttempts;
    uint8_t admin_attempts = fw::kDefaultAttempts;
    fw::Challenge challenge{};
    bool challenge_valid = false;

    // Label, clock, read-only mode.
    std::array<uint8_t, fw::kLabelLength> label{};
    bool label_set = false;
    uint32_t clock_base = 0;
    std::chrono::steady_clock::time_point clock_set_at;
    uint32_t last_poweroff = 0;
    bool may_change_read_only = true;
    bool read_only = false;

    fw::Storage usb;
    fw::Storage sd;

    std::array<fw::ItemStore, fw::kItemTypeCount> stores;
    std::vector<std::array<uint8_t, 14>> events;        // record without its marker
    std::vector<std::array<uint8_t, 12>> power_events;  // record without its marker
    uint32_t power_sequence = 0;

    bool last_add_valid = false;
    uint32_t last_add_slot = 0;
    uint8_t last_add_type = 0;

    fw::Stream stream;
    fw::Operation operation;
    unsigned processing_polls = 2;
    unsigned part_processing_polls = 0;
    unsigned status_polls = 0;
    bool hold_processing = false;  // the "processing forever" fault

    // Loader.
    bool firmware_erased = false;
    uint32_t load_position = 0;
    std::array<uint8_t, 4> image_version{};

    // Presence on the bus.
    bool powered = true;
    bool vanished = false;
    bool replug_requested = false;
    std::chrono::steady_clock::time_point restart_until;

    // Shared by the command groups.
    uint32_t now() const;
    void set_clock(uint32_t seconds);
    bool initialized() const { return !keys.empty() && admin_pin.set && user_pin.set; }
    fw::Storage* storage(int number);
    void log_event(uint16_t code, uint32_t detail = 0);
    void log_power_event(uint32_t kind);
    void start_operation(uint8_t result, bool data_part = false);
    void forget_session();  // what a restart or power loss loses
    void erase_security();
    void trigger_alarm();
    uint8_t authenticate_user(const fw::Request& rq, const uint8_t* hash_field);
    uint8_t authenticate_admin(const fw::Request& rq, const uint8_t* hash_field);
    uint8_t authenticate(const fw::Request& rq, uint32_t pincode_type, const uint8_t* hash_field);
    void setup_storage(fw::Storage& s, const StorageConfig& c, uint32_t default_blocks);

    struct CommandSpec;
    // Finds the command, checks mode and direction, takes the challenge and runs it.
    uint8_t dispatch(fw::Request& rq, fw::Answer& answer);
    uint8_t poll_status();

    // Command groups; each returns a status byte (kSuccess: GOOD).
    uint8_t device_info(const fw::Request&, fw::Answer&);
    uint8_t storage_info(const fw::Request&, fw::Answer&);
    uint8_t security_info(const fw::Request&, fw::Answer&);
    uint8_t check_status(const fw::Request&, fw::Answer&);
    uint8_t check_status_extended(const fw::Request&, fw::Answer&);
    uint8_t get_challenge(const fw::Request&, fw::Answer&);
    uint8_t get_device_name(const fw::Request&, fw::Answer&);
    uint8_t set_device_name(const fw::Request&, fw::Answer&);
    uint8_t set_time(const fw::Request&, fw::Answer&);
    uint8_t reset_storage_flags(const fw::Request&, fw::Answer&);
    uint8_t get_last_poweroff_time(const fw::Request&, fw::Answer&);
    uint8_t get_read_only_state(const fw::Request&, fw::Answer&);
    uint8_t manage_read_only(const fw::Request&, fw::Answer&);

    uint8_t reset_security_information(const fw::Request&, fw::Answer&);
    uint8_t write_keys_array(const fw::Request&, fw::Answer&);
    uint8_t set_puk_code(const fw::Request&, fw::Answer&);
    uint8_t set_pin_code(const fw::Request&, fw::Answer&);
    uint8_t set_alarm_code(const fw::Request&, fw::Answer&);
    uint8_t check_code(const fw::Request&, fw::Answer&);
    uint8_t mount_private(const fw::Request&, fw::Answer&);
    uint8_t unmount_private(const fw::Request&, fw::Answer&);
    uint8_t initialize_storage(const fw::Request&, fw::Answer&);

    uint8_t add_item(const fw::Request&, fw::Answer&);
    uint8_t add_item_answer(const fw::Request&, fw::Answer&);
    uint8_t remove_item(const fw::Request&, fw::Answer&);
    uint8_t get_item(const fw::Request&, fw::Answer&);
    uint8_t group_split(const fw::Request&, fw::Answer&);
    uint8_t change_corpgroup_name(const fw::Request&, fw::Answer&);

    uint8_t start_random_encoding(const fw::Request&, fw::Answer&);
    uint8_t start_random_decoding(const fw::Request&, fw::Answer&);
    uint8_t start_keyed_stream(const fw::Request&, fw::Answer&);
    uint8_t part_to_device(const fw::Request&, fw::Answer&);
    uint8_t part_from_device(const fw::Request&, fw::Answer&);
    uint8_t finish_file(const fw::Request&, fw::Answer&);

    uint8_t erase_firmware(const fw::Request&, fw::Answer&);
    uint8_t load_firmware_part(const fw::Request&, fw::Answer&);
    uint8_t validate_firmware(const fw::Request&, fw::Answer&);
    uint8_t goto_mode(uint32_t target);
    uint8_t ping_pong(const fw::Request&, fw::Answer&);
    uint8_t sense_status_check(const fw::Request&, fw::Answer&);

    // Persistence (firmware_persistence.cpp).
    std::vector<uint8_t> serialize() const;
    bool deserialize(const std::vector<uint8_t>& bytes, std::string* error);
};

}  // namespace quorlin_emu

#endif

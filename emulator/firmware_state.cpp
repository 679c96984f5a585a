// What the command groups of the emulated firmware share: clock, logs, long operations,
// code checks and the erasing of the security information.
#include <algorithm>
#include <cstring>

#include "firmware_state.h"

namespace quorlin_emu {

using namespace fw;

namespace fw {

// Holds the state handling that the firmware's command groups rely on: secrets and item stores
// that can be wiped, a settable clock, bounded logs, and the user and administrator code checks.
// Handlers pass a request to authenticate, which compares a hash over the stored code and the
// request's challenge and keeps the attempt counters. The alarm PIN leads from there into
// trigger_alarm, while erase_security is the full reset. Whatever changes the key array must also
// make keys_mac forget it.
void Secret::clear()
{
    wipe(code.data(), code.size());
    set = false;
}

void ItemStore::reset(uint32_t slot_count, uint32_t size)
{
    slots = slot_count;
    record_size = size;
    // Widened before multiplying so the product is formed in size_t; 200 slots of 768 bytes take
    // 153600 bytes.
    records.assign(size_t(slot_count) * size, 0);
    used.assign(slot_count, 0);
}

void ItemStore::clear()
{
    // Only the contents go: slots and record_size stay, so the store can be filled again without
    // another reset.
    if (!records.empty())
        wipe(records.data(), records.size());
    std::fill(used.begin(), used.end(), 0);
}

std::optional<uint32_t> ItemStore::first_free() const
{
    for (uint32_t i = 0; i < slots; ++i)
        if (!used[i])
            return i;
    return std::nullopt;
}

void ItemStore::release(uint32_t slot)
{
    if (slot >= slots)
        return;
    wipe(record(slot), record_size);
    used[slot] = 0;
}

void Stream::close()
{
    wipe(key.data(), key.size());
    wipe(iv.data(), iv.size());
    // The bytes are wiped before clear(), which only sets the vector's size to 0 and leaves them
    // in its buffer.
    if (!part.empty())
        wipe(part.data(), part.size());
    part.clear();
    position = 0;
    pending = false;
    open = false;
}

}  // namespace fw

Firmware::State::State() : clock_set_at(std::chrono::steady_clock::now())
{
    // Item types not listed here keep zero slots, so first_free finds nothing in them and release
    // returns at once.
    stores[kSynchroKeys].reset(104, 512 + 1);  // label, start value, algorithm number
    stores[kCorporateKeys].reset(512, 62);
    stores[kLoginEntries].reset(200, 768);
    stores[kAuthGroups].reset(32, 256 + kGroupMapLength);
    stores[kCorporateGroups].reset(512, 252);
}

Firmware::State::~State()
{
    stream.close();
    admin_pin.clear();
    user_pin.clear();
    alarm_pin.clear();
    if (!keys.empty())
        wipe(keys.data(), keys.size());
    for (ItemStore& store : stores)
        store.clear();
    wipe(challenge.data(), challenge.size());
}

uint32_t Firmware::State::now() const
{
    // The steady clock is not moved by changes to the host's time. Parts of a second are dropped:
    // 5.9 s after set_clock(1000) the answer is 1005.
    auto elapsed = std::chrono::steady_clock::now() - clock_set_at;
    return clock_base + uint32_t(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

void Firmware::State::set_clock(uint32_t seconds)
{
    clock_base = seconds;
    clock_set_at = std::chrono::steady_clock::now();
}

Storage* Firmware::State::storage(int number)
{
    if (number == 1)
        return &usb;
    if (number == 2)
        return &sd;
    return nullptr;
}

void Firmware::State::setup_storage(Storage& s, const StorageConfig& c, uint32_t default_blocks)
{
    s.present = c.present;
    s.block_size = c.block_size ? c.block_size : 512;
    s.block_count = c.block_count ? c.block_count : default_blocks;
    s.state = 0;
    s.public_size = s.block_count;  // an uninitialized storage is one public disk
    s.private_size = 0;
}

void Firmware::State::log_event(uint16_t code, uint32_t detail)
{
    // Layout: code at 0, time at 2, detail at 6, all little-endian; the last four bytes stay zero.
    std::array<uint8_t, 14> e{};
    put_le16(e.data(), code);
    put_le32(e.data() + 2, now());
    put_le32(e.data() + 6, detail);
    // A full log drops its oldest record, so it holds the latest 512.
    if (events.size() >= kLogCapacity)
        events.erase(events.begin());
    events.push_back(e);
}

void Firmware::State::log_power_event(uint32_t kind)
{
    std::array<uint8_t, 12> e{};
    put_le32(e.data(), ++power_sequence);
    put_le32(e.data() + 4, now());
    put_le32(e.data() + 8, kind);
    if (power_events.size() >= kLogCapacity)
        power_events.erase(power_events.begin());
    power_events.push_back(e);
}

void Firmware::State::start_operation(uint8_t result, bool data_part)
{
    operation.active = true;
    // The number of polls is fixed at the start; by default a data part needs none and other
    // operations need 2.
    operation.total = data_part ? part_processing_polls : processing_polls;
    operation.polls_done = 0;
    operation.result = result;
    operation.progress = 0;
}

void Firmware::State::forget_session()
{
    stream.close();
    challenge_valid = false;
    wipe(challenge.data(), challenge.size());
    last_add_valid = false;
    usb.mounted = false;
    sd.mounted = false;
    if (operation.active) {
        // A restart ends the work: the device finished it before it went away.
        operation.active = false;
        operation.progress = 100;
    }
}

void Firmware::State::erase_security()
{
    stream.close();
    admin_pin.clear();
    user_pin.clear();
    alarm_pin.clear();
    alarm_triggered = false;
    user_attempts = max_attempts;
    admin_attempts = max_attempts;
    if (!keys.empty())
        wipe(keys.data(), keys.size());
    keys.clear();
    keys_mac.forget();
    for (ItemStore& store : stores)
        store.clear();
    // power_sequence is left alone, so later power events go on counting instead of starting again
    // at 1.
    events.clear();
    power_events.clear();
    last_add_valid = false;
    may_change_read_only = true;
    read_only = false;
    // The private disks were made with the erased keys: still partitioned, no longer ours.
    for (Storage* s : {&usb, &sd}) {
        s->mounted = false;
        // Clears bit 1 only: state 3 becomes 1, still initialized but without a private disk that
        // mount_private accepts.
        s->state &= uint8_t(~2u);
    }
}

// The alarm PIN is a duress code: it is accepted as the user PIN, and on its first use
// the device destroys what it protects (key array replaced by fresh random keys, every
// item store emptied, private disks detached from the keys) while it keeps working.
void Firmware::State::trigger_alarm()
{
    // Later uses of the alarm PIN still pass as the user PIN but destroy nothing more, until
    // set_alarm_code or erase_security resets the flag.
    if (alarm_triggered)
        return;
    alarm_triggered = true;
    stream.close();
    // The array keeps its length, so handlers that test keys.empty() still find keys set.
    if (!keys.empty())
        random_bytes(keys.data(), keys.size());
    keys_mac.forget();
    for (ItemStore& store : stores)
        store.clear();
    for (Storage* s : {&usb, &sd}) {
        s->mounted = false;
        s->state &= uint8_t(~2u);
    }
    log_event(kEventAlarmPin);
}

uint8_t Firmware::State::authenticate_user(const Request& rq, const uint8_t* hash_field)
{
    if (!user_pin.set)
        return kPinNotSet;
    if (user_attempts == 0)
        return kPinBlocked;
    // A missing challenge is refused before the comparison and costs no attempt.
    if (!rq.challenge)
        return kIllegalLogicSequence;
    const uint32_t presented = le32(hash_field);
    if (presented == pin_hash(user_pin.code, *rq.challenge)) {
        user_attempts = max_attempts;
        return kSuccess;
    }
    // Tested only after the user PIN has failed to match. A match restores the attempts and
    // answers kSuccess, just as the real PIN does.
    if (alarm_pin.set && presented == pin_hash(alarm_pin.code, *rq.challenge)) {
        user_attempts = max_attempts;
        trigger_alarm();
        return kSuccess;
    }
    --user_attempts;
    log_event(user_attempts ? kEventWrongUserPin : kEventUserPinBlocked, user_attempts);
    // With one attempt left, a wrong PIN brings the counter to 0 and logs the blocked event. The
    // answer is kPinBlocked only if the configuration asks for it, otherwise kWrongPin; the next
    // call is then refused as blocked at the top.
    return user_attempts == 0 && config.last_wrong_attempt_answers_blocked ? kPinBlocked : kWrongPin;
}

uint8_t Firmware::State::authenticate_admin(const Request& rq, const uint8_t* hash_field)
{
    if (!admin_pin.set)
        return kPukNotSet;
    if (admin_attempts == 0)
        return kPukBlocked;
    if (!rq.challenge)
        return kIllegalLogicSequence;
    // Unlike the user check there is no second code to try, so any other hash costs an attempt.
    if (le32(hash_field) == puk_hash(admin_pin.code, *rq.challenge)) {
        admin_attempts = max_attempts;
        return kSuccess;
    }
    --admin_attempts;
    log_event(admin_attempts ? kEventWrongAdminPin : kEventAdminPinBlocked, admin_attempts);
    return admin_attempts == 0 && config.last_wrong_attempt_answers_blocked ? kPukBlocked : kWrongPuk;
}

uint8_t Firmware::State::authenticate(const Request& rq, uint32_t pincode_type, const uint8_t* hash_field)
{
    if (pincode_type == 1)
        return authenticate_user(rq, hash_field);
    if (pincode_type == 0)
        return authenticate_admin(rq, hash_field);
    return kIllegalParameters;
}

}  // namespace quorlin_emu

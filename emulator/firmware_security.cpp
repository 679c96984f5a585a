// Emulated firmware: erasing the security information, the key array, the three codes,
// code checks and the storages' private disks.
#include <algorithm>
#include <cstring>

#include "firmware_state.h"
#include "protocol/quorlin_protocol.h"

namespace quorlin_emu {

using namespace fw;

namespace {

// Carries out the commands that load and erase the device's secrets, check its codes and manage
// the private disks. Each handler reads its fields from the CDB and the data area, works on the
// shared Firmware::State and returns one status byte, changing codes, keys or disks only once its
// own checks have passed. Setup has an order: the key array first, then the administrator PIN,
// then the user PIN, then the alarm PIN. Code checks go through the authenticate methods, which
// also count attempts and may set off the alarm before the handler goes on.
bool all_zero(const uint8_t* p, size_t n)
{
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// A new code from the data area: 16 bytes, not empty.
bool read_new_code(const Request& rq, Code& out)
{
    // The length is tested first, so all_zero never reads beyond a data area that is too short or
    // absent.
    if (rq.length != kCodeLength || all_zero(rq.data, kCodeLength))
        return false;
    std::memcpy(out.data(), rq.data, kCodeLength);
    return true;
}

struct CodeGuard {  // wipes a code copied out of the data area on every path
    Code code{};
    ~CodeGuard() { wipe(code.data(), code.size()); }
};

uint8_t not_ready(int storage)
{
    return storage == 1 ? kUsbNotReady : kSdNotReady;
}
uint8_t not_initialized(int storage)
{
    return storage == 1 ? kUsbNotInitialized : kSdNotInitialized;
}
uint8_t private_not_initialized(int storage)
{
    return storage == 1 ? kUsbPrivateNotInitialized : kSdPrivateNotInitialized;
}

}  // namespace

uint8_t Firmware::State::reset_security_information(const Request& rq, Answer&)
{
    if (le32(rq.cdb + 4) != QUORLIN_RESET_GUARD_WORD)
        return kIllegalParameters;
    erase_security();
    // Logged after the erase, which empties the event log; the other way round the record of the
    // reset would be lost.
    log_event(kEventSecurityReset);
    start_operation(kSuccess);
    return kSuccess;
}

uint8_t Firmware::State::write_keys_array(const Request& rq, Answer&)
{
    const uint32_t length = le32(rq.cdb + 2);
    // The length in the CDB must match the bytes that arrived: 100 announced with 96 sent is
    // refused, as is anything above 32768.
    if (length == 0 || length > kMaxKeysLength || length != rq.length)
        return kIllegalParameters;
    // A loaded array is not overwritten; reset_security_information has to erase it first.
    if (!keys.empty())
        return kKeysAlreadySet;
    keys.assign(rq.data, rq.data + length);
    keys_mac.forget();
    log_event(kEventKeysLoaded, length);
    return kSuccess;
}

// The first administrator PIN presents itself; later ones present the current one.
uint8_t Firmware::State::set_puk_code(const Request& rq, Answer&)
{
    CodeGuard fresh;
    if (!read_new_code(rq, fresh.code))
        return kIllegalParameters;
    if (keys.empty())
        return kKeysNotSet;
    if (admin_pin.set) {
        uint8_t status = authenticate_admin(rq, rq.cdb + 4);
        if (status != kSuccess)
            return status;
    } else {
        // No administrator PIN exists yet to check against, so the hash must be that of the new
        // code itself under the current challenge. A code that differs from the one the host
        // hashed is not stored.
        if (!rq.challenge)
            return kIllegalLogicSequence;
        if (le32(rq.cdb + 4) != puk_hash(fresh.code, *rq.challenge))
            return kWrongPuk;
    }
    admin_pin.code = fresh.code;
    admin_pin.set = true;
    admin_attempts = max_attempts;
    log_event(kEventAdminPinSet);
    return kSuccess;
}

uint8_t Firmware::State::set_pin_code(const Request& rq, Answer&)
{
    const uint32_t pincode_type = le32(rq.cdb + 8);
    CodeGuard fresh;
    if (pincode_type > 1 || !read_new_code(rq, fresh.code))
        return kIllegalParameters;
    if (keys.empty())
        return kKeysNotSet;
    // Type 0 presents the administrator PIN and type 1 the user PIN. The first user PIN needs type
    // 0, because type 1 answers kPinNotSet while none is set.
    uint8_t status = authenticate(rq, pincode_type, rq.cdb + 4);
    if (status != kSuccess)
        return status;
    if (alarm_pin.set && alarm_pin.code == fresh.code)
        return kIllegalParameters;
    user_pin.code = fresh.code;
    user_pin.set = true;
    user_attempts = max_attempts;  // the administrator's reset also unblocks
    log_event(kEventUserPinSet, pincode_type);
    return kSuccess;
}

uint8_t Firmware::State::set_alarm_code(const Request& rq, Answer&)
{
    CodeGuard fresh;
    if (!read_new_code(rq, fresh.code))
        return kIllegalParameters;
    uint8_t status = authenticate_user(rq, rq.cdb + 4);
    if (status != kSuccess)
        return status;
    // authenticate_user compares with the user PIN first, so an alarm PIN equal to it would never
    // set off the alarm.
    if (fresh.code == user_pin.code)
        return kIllegalParameters;
    alarm_pin.code = fresh.code;
    alarm_pin.set = true;
    // Arms the alarm again: trigger_alarm does nothing while this flag is set.
    alarm_triggered = false;
    log_event(kEventAlarmPinSet);
    return kSuccess;
}

uint8_t Firmware::State::check_code(const Request& rq, Answer&)
{
    const uint32_t pincode_type = le32(rq.cdb + 8);
    if (pincode_type > 1)
        return kIllegalParameters;
    return authenticate(rq, pincode_type, rq.cdb + 4);
}

uint8_t Firmware::State::mount_private(const Request& rq, Answer&)
{
    const uint8_t mask = rq.cdb[8];
    if (mask == 0 || (mask & ~3u))
        return kIllegalParameters;
    if (keys.empty())
        return kKeysNotSet;
    uint8_t status = authenticate_user(rq, rq.cdb + 4);
    if (status != kSuccess)
        return status;
    // The storage numbers 1 and 2 double as their mask bits, so mask 3 selects both. This pass
    // only checks; mounting waits for the second loop, so a fault in storage 2 does not leave
    // storage 1 newly mounted.
    for (int number = 1; number <= 2; ++number) {
        if (!(mask & number))
            continue;
        const Storage& s = *storage(number);
        if (!s.present)
            return not_ready(number);
        if (!(s.state & 1))
            return not_initialized(number);
        // The alarm PIN passes the check above but clears bit 1 of the state, so a mount with it
        // ends here.
        if (!(s.state & 2) || s.private_size == 0)
            return private_not_initialized(number);
    }
    for (int number = 1; number <= 2; ++number)
        if (mask & number)
            storage(number)->mounted = true;
    return kSuccess;
}

uint8_t Firmware::State::unmount_private(const Request& rq, Answer&)
{
    const uint8_t mask = rq.cdb[4];
    if (mask == 0 || (mask & ~3u))
        return kIllegalParameters;
    for (int number = 1; number <= 2; ++number)
        if (mask & number)
            storage(number)->mounted = false;
    return kSuccess;
}

// Data block: public and private size in 512-byte sectors, public and private label.
uint8_t Firmware::State::initialize_storage(const Request& rq, Answer&)
{
    const int number = rq.cdb[8];
    const uint8_t action = rq.cdb[9];
    Storage* s = storage(number);
    // The 72 bytes are two sizes of 4 bytes and two labels of 32, which puts the labels at offsets
    // 8 and 40.
    if (s == nullptr || action > 2 || rq.length != 72)
        return kIllegalParameters;
    if (!s->present)
        return not_ready(number);
    if (keys.empty())
        return kKeysNotSet;
    uint8_t status = authenticate_user(rq, rq.cdb + 4);
    if (status != kSuccess)
        return status;
    if (read_only)
        return kWriteProtected;
    const uint8_t* public_label = rq.data + 8;
    const uint8_t* private_label = rq.data + 40;
    switch (action) {
    case 0: {
        const uint64_t public_bytes = uint64_t(le32(rq.data)) * 512;
        const uint64_t private_bytes = uint64_t(le32(rq.data + 4)) * 512;
        // The sums are done in 64 bits, since a 32-bit sector count times 512 can exceed 32 bits.
        // With 1000 blocks of 512 bytes, 600 + 400 sectors fit and 601 + 400 do not.
        if (public_bytes + private_bytes > uint64_t(s->block_count) * s->block_size)
            return kIllegalParameters;
        s->mounted = false;
        // Sizes are kept in the storage's own blocks, rounded down: 80 sectors are 40960 bytes, or
        // 10 blocks of 4096.
        s->public_size = uint32_t(public_bytes / s->block_size);
        s->private_size = uint32_t(private_bytes / s->block_size);
        std::memcpy(s->public_label.data(), public_label, kDiskLabelLength);
        std::memcpy(s->private_label.data(), private_label, kDiskLabelLength);
        s->state = 3;
        break;
    }
    case 1:
        if (!(s->state & 1))
            return not_initialized(number);
        s->mounted = false;
        std::memcpy(s->private_label.data(), private_label, kDiskLabelLength);
        // Ties the private disk to the present keys again, for instance after erase_security
        // cleared bit 1; the sizes and the public label stay.
        s->state = 3;
        break;
    default:
        if (!(s->state & 1))
            return not_initialized(number);
        std::memcpy(s->public_label.data(), public_label, kDiskLabelLength);
        std::memcpy(s->private_label.data(), private_label, kDiskLabelLength);
        break;
    }
    // The detail packs both numbers: storage 2 with action 1 gives 0x0201.
    log_event(kEventStorageInitialized, uint32_t(number) << 8 | action);
    start_operation(kSuccess);
    return kSuccess;
}

}  // namespace quorlin_emu

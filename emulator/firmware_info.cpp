// Emulated firmware: identity, storages, security state, status queries, label, clock,
// read-only mode and the two diagnostic commands.
#include <algorithm>
#include <cstring>

#include "firmware_state.h"

namespace quorlin_emu {

using namespace fw;

namespace {
// Answers status queries and changes a few settings in the shared device state. Handlers read
// their arguments from the request's cdb bytes, fill an answer where they have one, and return a
// status byte. The larger reports zero a fixed-size answer first, then write a leading tag and
// little-endian integers at fixed offsets, so unwritten bytes read as zero. Both status commands
// go through poll_status(), so asking for the status is what moves a running operation forward.
// Changing the label or read-only mode needs an accepted code before anything is written.
const char kUsbFlashName[] = "USB flash";
}  // namespace

// Advances the running operation by one status query.
uint8_t Firmware::State::poll_status()
{
    ++status_polls;
    Operation& op = operation;
    // A finished operation keeps answering with its stored result, so further polls change nothing
    // but the poll count.
    if (!op.active)
        return op.result;
    // The hold reports processing without counting a step, so progress stands still until
    // hold_processing is cleared.
    if (hold_processing)
        return kProcessing;
    if (op.polls_done < op.total) {
        ++op.polls_done;
        // Dividing by total + 1 keeps progress below 100 while polls remain: with total 3 the
        // polls report 25, 50 and 75, and the fourth finishes with 100. With total 0 the first
        // poll finishes at once.
        op.progress = uint32_t(op.polls_done * 100u / (op.total + 1u));
        return kProcessing;
    }
    op.active = false;
    op.progress = 100;
    return op.result;
}

uint8_t Firmware::State::device_info(const Request&, Answer& a)
{
    a.assign(32, 0);
    a[0] = 1;
    put_le32(&a[4], info_word0);
    put_le32(&a[8], mode);
    put_le32(&a[12], info_word2);
    put_le32(&a[16], firmware_version);
    // The identifier has to fit in the 12 bytes left after offset 20.
    std::memcpy(&a[20], unique_id.data(), unique_id.size());
    return kSuccess;
}

uint8_t Firmware::State::storage_info(const Request&, Answer& a)
{
    a.assign(188, 0);
    a[0] = 2;
    uint8_t flags = 0;
    if (usb.present)
        flags |= 0x01;
    if (sd.present)
        flags |= 0x02;
    if (sd.mounted)
        flags |= 0x04;
    if (usb.mounted)
        flags |= 0x08;
    if (sd.newly_connected)
        flags |= 0x10;
    if (usb.newly_connected)
        flags |= 0x20;
    a[1] = flags;
    a[2] = usb.state;
    a[3] = sd.state;
    // Sizes go private before public, while the labels below go public before private. The eight
    // words fill bytes 4 to 35; bytes 36 to 43 stay zero.
    const uint32_t words[8] = {usb.block_size,   usb.block_count, sd.block_size,   sd.block_count,
                               usb.private_size, usb.public_size, sd.private_size, sd.public_size};
    for (int i = 0; i < 8; ++i)
        put_le32(&a[4 + 4 * i], words[i]);
    std::memcpy(&a[44], kUsbFlashName, sizeof kUsbFlashName - 1);
    std::memcpy(&a[60], usb.public_label.data(), kDiskLabelLength);
    std::memcpy(&a[92], usb.private_label.data(), kDiskLabelLength);
    std::memcpy(&a[124], sd.public_label.data(), kDiskLabelLength);
    std::memcpy(&a[156], sd.private_label.data(), kDiskLabelLength);
    return kSuccess;
}

uint8_t Firmware::State::security_info(const Request&, Answer& a)
{
    a.assign(10, 0);
    a[0] = 3;
    a[4] = keys.empty() ? 0 : 1;
    a[5] = uint8_t((admin_pin.set ? 1 : 0) | (user_pin.set ? 2 : 0));
    a[6] = initialized() ? 1 : 0;
    a[7] = alarm_pin.set ? 1 : 0;
    a[8] = user_attempts;
    a[9] = admin_attempts;
    return kSuccess;
}

uint8_t Firmware::State::check_status(const Request&, Answer& a)
{
    a.assign(2, 0);
    a[0] = 4;
    // The command itself succeeds even when the operation failed; the operation's own status
    // travels in this byte.
    a[1] = poll_status();
    return kSuccess;
}

uint8_t Firmware::State::check_status_extended(const Request&, Answer& a)
{
    a.assign(6, 0);
    a[0] = 5;
    a[1] = poll_status();
    // Read after poll_status(), which may just have changed it; the other order would pair a new
    // status with the previous progress.
    put_le32(&a[2], operation.progress);
    return kSuccess;
}

uint8_t Firmware::State::get_challenge(const Request&, Answer& a)
{
    random_bytes(challenge.data(), challenge.size());
    // A repeated request overwrites the earlier challenge, so only the latest one is kept.
    challenge_valid = true;
    a.assign(1 + kChallengeLength, 0);
    a[0] = 7;
    std::memcpy(&a[1], challenge.data(), kChallengeLength);
    return kSuccess;
}

uint8_t Firmware::State::get_device_name(const Request&, Answer& a)
{
    if (!label_set)
        return kNameNotSet;
    a.assign(label.begin(), label.end());
    return kSuccess;
}

uint8_t Firmware::State::set_device_name(const Request& rq, Answer&)
{
    // Checked before the code, so a request of the wrong length never reaches authentication.
    if (rq.length != kLabelLength)
        return kIllegalParameters;
    uint8_t status = authenticate_admin(rq, rq.cdb + 4);
    if (status != kSuccess)
        return status;
    std::memcpy(label.data(), rq.data, kLabelLength);
    label_set = true;
    return kSuccess;
}

uint8_t Firmware::State::set_time(const Request& rq, Answer&)
{
    set_clock(le32(rq.cdb + 4));
    return kSuccess;
}

uint8_t Firmware::State::reset_storage_flags(const Request& rq, Answer&)
{
    // The host hands back the flags byte it saw: acknowledge the notices set in it.
    const uint8_t flags = rq.cdb[4];
    // The bits match those storage_info() reports, and a notice whose bit is clear stays pending:
    // 0x13 acknowledges the SD card only.
    if (flags & 0x10)
        sd.newly_connected = false;
    if (flags & 0x20)
        usb.newly_connected = false;
    return kSuccess;
}

uint8_t Firmware::State::get_last_poweroff_time(const Request&, Answer& a)
{
    a.assign(4, 0);
    put_le32(a.data(), last_poweroff);
    return kSuccess;
}

uint8_t Firmware::State::get_read_only_state(const Request&, Answer& a)
{
    a = {uint8_t(may_change_read_only ? 1 : 0), uint8_t(read_only ? 1 : 0)};
    return kSuccess;
}

// The administrator sets both flags; the user may only switch read-only mode, only while
// the administrator allows it, and must hand the may-change flag back unchanged.
uint8_t Firmware::State::manage_read_only(const Request& rq, Answer&)
{
    const uint8_t pincode_type = rq.cdb[8];
    const bool may_change = rq.cdb[9] != 0;
    const bool on = rq.cdb[10] != 0;
    if (pincode_type > 1)
        return kIllegalParameters;
    uint8_t status = authenticate(rq, pincode_type, rq.cdb + 4);
    if (status != kSuccess)
        return status;
    if (pincode_type == 0) {
        may_change_read_only = may_change;
        read_only = on;
        return kSuccess;
    }
    // Comes after authentication, so the lock is reported only to a user whose code was accepted.
    if (!may_change_read_only)
        return kLocked;
    if (may_change != may_change_read_only)
        return kIllegalParameters;
    read_only = on;
    return kSuccess;
}

uint8_t Firmware::State::ping_pong(const Request& rq, Answer& a)
{
    if (std::memcmp(rq.cdb + 2, "PING", 4) != 0)
        return kIllegalParameters;
    a = {10, 'P', 'O', 'N', 'G'};
    return kSuccess;
}

// Diagnostic: answers with the status byte the host asks for, so the host can check its
// sense decoding; "success" is a plain GOOD.
uint8_t Firmware::State::sense_status_check(const Request& rq, Answer&)
{
    return rq.cdb[2];
}

}  // namespace quorlin_emu

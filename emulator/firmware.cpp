// The emulated device: command dispatch, faults, nodes and physical events.
#include "firmware.h"

#include <algorithm>
#include <cstring>

#include "firmware_state.h"

namespace quorlin_emu {

using namespace fw;

namespace {

// None and Out both arrive with data_in false. They differ in that a None command must carry no
// bytes at all, while the length of an Out command is left to its handler.
enum class Direction { None, In, Out };
// Bits, so that one table row can name both modes: 0xC0 with kBoth (3) matches kLoader (1) as well
// as kFirmwareMode (2).
enum ModeMask : uint8_t { kLoader = 1, kFirmwareMode = 2, kBoth = 3 };

// Sense key 9 carries the firmware's own status in byte 13. Byte 7 counts the bytes after itself:
// 10 of them, 8 to 17, fill the 18-byte array.
ScsiOutcome refusal(uint8_t status)
{
    ScsiOutcome o;
    o.kind = ScsiOutcome::CheckCondition;
    o.sense[0] = 0x70;
    o.sense[2] = 9;  // vendor specific
    o.sense[7] = 10;
    o.sense[13] = status;
    return o;
}

// Key 5 instead of 9, with byte 13 left at 0: the refusal holds no firmware status for the host to
// read.
ScsiOutcome illegal_request()
{
    ScsiOutcome o;
    o.kind = ScsiOutcome::CheckCondition;
    o.sense[0] = 0x70;
    o.sense[2] = 5;
    o.sense[7] = 10;
    o.sense[12] = 0x20;  // invalid command operation code
    return o;
}

ScsiOutcome of_kind(ScsiOutcome::Kind kind)
{
    ScsiOutcome o;
    o.kind = kind;
    return o;
}

// Default capacities: a 7.5 GB USB flash and a 16 GB SD card.
constexpr uint64_t kDefaultUsbBytes = 7630ull * 1048576;
// A whole number of MiB, so blocks of 512 or 4096 bytes divide it without remainder: 15193 * 2048
// = 31115264 blocks of 512 bytes.
constexpr uint64_t kDefaultSdBytes = 15193ull * 1048576;

}  // namespace

// One row of the dispatch table. The handler is a plain function pointer, so the lambdas stored
// here must capture nothing and get the device as their first argument.
struct Firmware::State::CommandSpec {
    uint8_t opcode;
    Direction direction;
    uint8_t modes;
    bool authenticated;  // takes (and uses up) the current challenge
    uint8_t (*handler)(State&, const Request&, Answer&);
};

// Checks run from the outside in: opcode and mode, then transfer direction, then the challenge. A
// command refused by the first two never reaches a handler and leaves the current challenge
// usable.
uint8_t Firmware::State::dispatch(Request& rq, Answer& answer)
{
#define QRL_CALL(method) [](Firmware::State& s, const Request& r, Answer& a) { return s.method(r, a); }
    // Built once and shared by all devices, hence const and free of device state. 0xD7 and 0xD8
    // share a handler, which tells the key kinds apart by cdb[3], not by the opcode.
    static const CommandSpec kCommands[] = {
        {0xC0, Direction::In, kBoth, false, QRL_CALL(device_info)},
        {0xC1, Direction::In, kFirmwareMode, false, QRL_CALL(storage_info)},
        {0xC2, Direction::In, kFirmwareMode, false, QRL_CALL(security_info)},
        {0xC3, Direction::In, kBoth, false, QRL_CALL(check_status)},
        {0xC4, Direction::None, kLoader, false, QRL_CALL(erase_firmware)},
        {0xC5, Direction::Out, kLoader, false, QRL_CALL(load_firmware_part)},
        {0xC6, Direction::None, kLoader, false, QRL_CALL(validate_firmware)},
        {0xC7, Direction::None, kBoth, false,
         [](Firmware::State& s, const Request&, Answer&) { return s.goto_mode(2); }},
        {0xC8, Direction::None, kBoth, false,
         [](Firmware::State& s, const Request&, Answer&) { return s.goto_mode(1); }},
        {0xC9, Direction::In, kFirmwareMode, false, QRL_CALL(get_device_name)},
        {0xCA, Direction::Out, kFirmwareMode, true, QRL_CALL(set_device_name)},
        {0xCB, Direction::None, kFirmwareMode, false, QRL_CALL(set_time)},
        {0xCC, Direction::None, kFirmwareMode, false, QRL_CALL(reset_storage_flags)},
        {0xCD, Direction::In, kFirmwareMode, false, QRL_CALL(get_challenge)},
        {0xCE, Direction::None, kFirmwareMode, true, QRL_CALL(mount_private)},
        {0xCF, Direction::None, kFirmwareMode, false, QRL_CALL(unmount_private)},
        {0xD0, Direction::In, kBoth, false, QRL_CALL(check_status_extended)},
        {0xD1, Direction::Out, kFirmwareMode, true, QRL_CALL(add_item)},
        {0xD2, Direction::None, kFirmwareMode, true, QRL_CALL(remove_item)},
        {0xD3, Direction::In, kFirmwareMode, true, QRL_CALL(get_item)},
        {0xD4, Direction::In, kFirmwareMode, false, QRL_CALL(add_item_answer)},
        {0xD5, Direction::In, kFirmwareMode, true, QRL_CALL(start_random_encoding)},
        {0xD6, Direction::None, kFirmwareMode, true, QRL_CALL(start_random_decoding)},
        {0xD7, Direction::None, kFirmwareMode, true, QRL_CALL(start_keyed_stream)},
        {0xD8, Direction::None, kFirmwareMode, true, QRL_CALL(start_keyed_stream)},
        {0xD9, Direction::Out, kFirmwareMode, false, QRL_CALL(part_to_device)},
        {0xDA, Direction::In, kFirmwareMode, false, QRL_CALL(part_from_device)},
        {0xDB, Direction::None, kFirmwareMode, false, QRL_CALL(finish_file)},
        {0xDC, Direction::None, kFirmwareMode, false, QRL_CALL(reset_security_information)},
        {0xDD, Direction::Out, kFirmwareMode, true, QRL_CALL(set_pin_code)},
        {0xDE, Direction::Out, kFirmwareMode, true, QRL_CALL(set_puk_code)},
        {0xDF, Direction::Out, kFirmwareMode, true, QRL_CALL(set_alarm_code)},
        {0xE0, Direction::Out, kFirmwareMode, false, QRL_CALL(write_keys_array)},
        {0xE1, Direction::In, kBoth, false, QRL_CALL(ping_pong)},
        {0xE2, Direction::None, kBoth, false, QRL_CALL(sense_status_check)},
        {0xE3, Direction::None, kFirmwareMode, true, QRL_CALL(manage_read_only)},
        {0xE4, Direction::In, kFirmwareMode, false, QRL_CALL(get_read_only_state)},
        {0xE5, Direction::Out, kFirmwareMode, true, QRL_CALL(group_split)},
        {0xE6, Direction::None, kFirmwareMode, true, QRL_CALL(check_code)},
        {0xE7, Direction::Out, kFirmwareMode, true, QRL_CALL(initialize_storage)},
        {0xE8, Direction::Out, kFirmwareMode, true, QRL_CALL(change_corpgroup_name)},
        {0xE9, Direction::In, kFirmwareMode, false, QRL_CALL(get_last_poweroff_time)},
    };
#undef QRL_CALL
    // The scan runs to the end and the last match would win, so each opcode must stay unique in
    // the table.
    const CommandSpec* spec = nullptr;
    for (const CommandSpec& c : kCommands)
        if (c.opcode == rq.cdb[0])
            spec = &c;
    // A known opcode in the wrong mode answers just like an absent one: 0xC4 in mode 2 gives 1 & 2
    // = 0, so kUnknownCommand.
    if (spec == nullptr || !(spec->modes & (mode == 1 ? kLoader : kFirmwareMode)))
        return kUnknownCommand;
    // Example: 0xC7 sent with 512 bytes of data is refused here, and so is 0xC0 sent as a write.
    if ((spec->direction == Direction::In) != rq.data_in || (spec->direction == Direction::None && rq.length != 0))
        return kIllegalParameters;
    // The challenge is used up before the handler runs, so a wrong code costs it too and the host
    // must fetch another with 0xCD. Without a valid one the handler still runs, with rq.challenge
    // empty.
    if (spec->authenticated && challenge_valid) {
        rq.challenge = challenge;
        challenge_valid = false;
    }
    return spec->handler(*this, rq, answer);
}

// Values that later calls may change are copied out of the configuration into State; the setters
// below change those copies.
Firmware::Firmware(const Config& config) : state_(new State)
{
    State& s = *state_;
    s.config = config;
    s.unique_id = config.unique_id;
    if (std::all_of(s.unique_id.begin(), s.unique_id.end(), [](uint8_t b) { return b == 0; }))
        random_bytes(s.unique_id.data(), s.unique_id.size());
    // Anything other than 1 becomes firmware mode, so the rest of the code meets only 1 or 2 here.
    s.mode = config.mode == 1 ? 1 : 2;
    s.firmware_version = config.firmware_version;
    s.processing_polls = config.processing_polls;
    s.part_processing_polls = config.part_processing_polls;
    // A zero block size falls back to 512, which also keeps the divisions below from dividing by
    // zero.
    uint32_t usb_bs = config.usb.block_size ? config.usb.block_size : 512;
    uint32_t sd_bs = config.sd.block_size ? config.sd.block_size : 512;
    s.setup_storage(s.usb, config.usb, uint32_t(kDefaultUsbBytes / usb_bs));
    s.setup_storage(s.sd, config.sd, uint32_t(kDefaultSdBytes / sd_bs));
}

// Defined here because State is incomplete in the header, and unique_ptr needs the complete type
// to delete it.
Firmware::~Firmware() = default;

// The lock is held for the whole command, so commands to one device run one after another.
// Presence is tested first, then the armed faults, and only then does dispatch() run; its status
// becomes either sense data or a copied answer.
ScsiOutcome Firmware::execute(const uint8_t cdb[16], bool data_in, uint8_t* data, uint32_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    if (cdb == nullptr || (data == nullptr && length != 0))
        return of_kind(ScsiOutcome::TransportError);
    // Returning before any fault is looked at means that commands sent to an absent device neither
    // use up a fault nor count towards vanish_after_commands.
    if (!s.powered || s.vanished || std::chrono::steady_clock::now() < s.restart_until)
        return of_kind(ScsiOutcome::TransportError);
    // Armed with 0, the device vanishes before this command runs. Larger counts are handled at the
    // end: with 1, this command is still carried out and answered, and the next one fails.
    if (faults_.vanish_after_commands == 0) {
        faults_.vanish_after_commands = -1;
        s.vanished = true;
        s.forget_session();
        return of_kind(ScsiOutcome::TransportError);
    }

    ScsiOutcome outcome;
    const uint8_t opcode = cdb[0];
    // At most one of these three faults applies to a command, in this order; the others stay
    // armed. None of them reaches dispatch(), so the device state, challenge included, is
    // unchanged.
    if (faults_.timeout_opcode == opcode) {
        faults_.timeout_opcode = -1;
        outcome = of_kind(ScsiOutcome::Timeout);
    } else if (faults_.refuse_opcode == opcode) {
        faults_.refuse_opcode = -1;
        outcome = refusal(faults_.refuse_status);
    } else if (faults_.non_vendor_sense_opcode == opcode) {
        faults_.non_vendor_sense_opcode = -1;
        outcome = illegal_request();
    } else {
        // Copied afresh for each dispatched command, so clearing the fault takes effect with the
        // next one.
        s.hold_processing = faults_.processing_forever;
        Answer answer;
        Request rq;
        rq.cdb = cdb;
        rq.data_in = data_in;
        rq.data = data;
        rq.length = length;
        const uint8_t status = s.dispatch(rq, answer);
        if (rq.challenge)
            wipe(rq.challenge->data(), rq.challenge->size());
        if (status != kSuccess) {
            outcome = refusal(status);
        } else if (data_in) {
            // The answer is cut to the host's buffer; a shorter answer leaves the rest of the
            // buffer alone. The 8 bytes of 0xD5 read into 64 give transferred = 8.
            uint32_t n = uint32_t(std::min<size_t>(length, answer.size()));
            if (faults_.short_answer_opcode == opcode) {
                // The bytes not sent stay as the host left them.
                faults_.short_answer_opcode = -1;
                // The inner min keeps the unsigned subtraction from wrapping: 4 bytes shortened by
                // 10 give 0.
                n -= std::min(n, faults_.short_answer_bytes);
            }
            // With length 0, data may be null and must not be passed to memcpy.
            if (n)
                std::memcpy(data, answer.data(), n);
            outcome.transferred = n;
            // Runs after the shortening, so with nothing sent the fault stays armed for a later
            // answer.
            if (faults_.wrong_type_byte_for_opcode == opcode && n > 0) {
                faults_.wrong_type_byte_for_opcode = -1;
                data[0] = uint8_t(data[0] + 1);
            }
        }
        // An answer can hold deciphered user data (0xDA), so the buffer is cleared before it is
        // freed, also when the command was refused or the answer cut.
        if (!answer.empty())
            wipe(answer.data(), answer.size());
    }

    // Commands that ended in an armed timeout or refusal count here too.
    if (faults_.vanish_after_commands > 0 && --faults_.vanish_after_commands == 0) {
        faults_.vanish_after_commands = -1;
        s.vanished = true;
        s.forget_session();
    }
    return outcome;
}

// Uses the same presence test as execute(). After a restart the nodes return simply because the
// time has passed.
int Firmware::node_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const State& s = *state_;
    if (!s.powered || s.vanished || std::chrono::steady_clock::now() < s.restart_until)
        return 0;
    return s.mode == 1 ? 1 : 4;
}

// Read and cleared under one lock, so two callers cannot both get true for the same switch.
bool Firmware::take_replug_request()
{
    std::lock_guard<std::mutex> lock(mutex_);
    bool requested = state_->replug_requested;
    state_->replug_requested = false;
    return requested;
}

unsigned Firmware::replug_delay_ms() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->config.replug_delay_ms;
}

// Inserting a storage that is already present changes nothing, so the newly-connected flag is not
// raised again.
void Firmware::insert_storage(int storage)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Storage* s = state_->storage(storage);
    if (s == nullptr || s->present)
        return;
    s->present = true;
    s->newly_connected = true;
}

// A storage that comes back starts unmounted, because insert_storage() does not restore the mount.
void Firmware::remove_storage(int storage)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Storage* s = state_->storage(storage);
    if (s == nullptr)
        return;
    s->present = false;
    s->mounted = false;
    s->newly_connected = false;
}

// Also brings the device back after the vanish fault. A restart still under way is not cut short.
void Firmware::power_on()
{
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    s.powered = true;
    s.vanished = false;
    s.log_power_event(1);
}

// The device clock is moved to the wanted time for the one record, then put back.
void Firmware::add_power_event(uint32_t time, uint32_t kind)
{
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    const uint32_t clock = s.now();
    s.set_clock(time);
    s.log_power_event(kind);
    s.set_clock(clock);
}

// A second call returns early, so the log and the last power-off time keep the values of the
// first.
void Firmware::power_off()
{
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    if (!s.powered)
        return;
    s.log_power_event(2);
    s.last_poweroff = s.now();
    s.powered = false;
    s.forget_session();
}

std::array<uint8_t, 12> Firmware::unique_id() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->unique_id;
}

uint32_t Firmware::mode() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->mode;
}

// Takes no lock, since one would end on return while the caller goes on using the reference.
Faults& Firmware::faults()
{
    return faults_;
}

Faults Firmware::current_faults() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

void Firmware::set_faults(const Faults& faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
}

void Firmware::set_processing_polls(unsigned polls, unsigned part_polls)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->processing_polls = polls;
    state_->part_processing_polls = part_polls;
}

// Counts above max_attempts are lowered to it; 0 is accepted and stands for a blocked code.
void Firmware::set_remaining_attempts(uint8_t user, uint8_t admin)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->user_attempts = std::min(user, state_->max_attempts);
    state_->admin_attempts = std::min(admin, state_->max_attempts);
}

void Firmware::set_last_wrong_attempt_answers_blocked(bool blocked)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_->config.last_wrong_attempt_answers_blocked = blocked;
}

unsigned Firmware::status_polls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->status_polls;
}

uint32_t Firmware::firmware_version() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->firmware_version;
}

}  // namespace quorlin_emu

// Emulated Quorlin firmware: the state of one physical device and its answers to the
// vendor SCSI command set. A test double: it is linked into tests, into quorlin-emulator
// and into the manager only behind --emulate.
//
// Both ways in (the in-process driver and the umockdev runner) call execute() for every
// SCSI command that reaches one of the device's nodes, and ask the device which nodes it
// shows (node_count(), which changes after goto_loader / goto_firmware).
#ifndef QUORLIN_EMULATOR_FIRMWARE_H
#define QUORLIN_EMULATOR_FIRMWARE_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorlin_emu {

// What a SCSI command did, as the transport sees it.
struct ScsiOutcome {
    enum Kind {
        Good,            // GOOD status; for a read, `transferred` bytes of data were written
        CheckCondition,  // CHECK CONDITION with fixed-format sense data in `sense`
        Timeout,         // the command never completes (transport reports a timeout)
        TransportError   // the node is gone / host-side failure
    };
    Kind kind = Good;
    uint32_t transferred = 0;
    std::array<uint8_t, 18> sense{};  // fixed format: [0]=0x70, [2]=key, [7]=10, [13]=status byte
};

struct StorageConfig {
    bool present = true;
    uint32_t block_size = 512;
    uint32_t block_count = 0;  // 0: the firmware picks a default size
};

struct Config {
    std::array<uint8_t, 12> unique_id{};  // all zero: a random id is drawn
    uint32_t mode = 2;                    // 2 firmware, 1 loader
    uint32_t firmware_version = 147;      // 146 selects the 4096-byte block path on the host
    StorageConfig usb;
    StorageConfig sd;
    unsigned replug_delay_ms = 300;      // time between the nodes vanishing and reappearing
    unsigned processing_polls = 2;       // "processing" answers before a long operation ends
    unsigned part_processing_polls = 0;  // the same after a data part (0: ready at once)
    // Devices differ in how they refuse the wrong code that uses up the last attempt:
    // "wrong" (status 4 / 5, the default) or already "blocked" (13 / 14).
    bool last_wrong_attempt_answers_blocked = false;
};

// Faults a test can arm; each applies to the next matching command(s) and then clears
// itself unless said otherwise.
struct Faults {
    int wrong_type_byte_for_opcode = -1;  // next answer to this opcode carries a wrong type byte
    int refuse_opcode = -1;               // next command with this opcode is refused ...
    uint8_t refuse_status = 2;            // ... with this status byte (sense key 9)
    int non_vendor_sense_opcode = -1;     // next command with this opcode answers sense key 5
    int timeout_opcode = -1;              // next command with this opcode times out
    bool processing_forever = false;      // status queries answer "processing" until cleared
    bool refuse_sg_version = false;       // nodes do not answer SG_GET_VERSION_NUM (transport)
    int vanish_after_commands = -1;       // nodes vanish after this many more commands
    int short_answer_opcode = -1;         // next answer to this opcode comes back ...
    uint32_t short_answer_bytes = 1;      // ... this many bytes short (GOOD status all the same)
};

// How this emulated device behaves where the host leaves it open:
// - A fresh device has no keys and no codes, both storages present and uninitialized
//   (one public disk over the whole storage), no label, read-only mode allowed and off.
// - Each code has 10 attempts; a wrong one costs one (status 4 / 5), at 0 the code is
//   blocked (13 / 14) until the administrator sets a new user PIN, or the security
//   information is erased (administrator PIN). A right code restores the count. The
//   wrong code that uses up the last attempt answers 4 / 5, or 13 / 14 with
//   last_wrong_attempt_answers_blocked.
// - Every 0xCD draws a fresh challenge, which the next authenticated command uses up;
//   an authenticated command without one is refused with 9 ("illegal logic sequence").
// - The alarm PIN is a duress code: it passes wherever the user PIN does, and on its first
//   use the key array is replaced by random keys, every item store is emptied and the
//   private disks no longer belong to the keys (storage state bit 1 cleared).
// - Long operations (reset, storage initialization, erase, validate) take effect at once
//   and then answer "processing" for processing_polls status queries before their
//   result (a data part: part_processing_polls, so that streams stay fast); the result
//   stays until the next operation ("ready" before any).
// - A data part longer than the block of its firmware version (4096 bytes up to version
//   146, 32768 from 147) is refused with 8 ("illegal parameters").
// - Random keys are HMAC-SHA256(key array, label | token) and never stored; a synchro key
//   derives from its start value and algorithm number alone; a corporate key is its
//   value. Streams are AES-256-CTR, the position running on across a stream's parts.
// - The loader accepts 0xC0, 0xC3, 0xD0, 0xC4 to 0xC8, 0xE1 and 0xE2; the firmware all but
//   0xC4 to 0xC6; others answer 3 ("unknown command"). A restart into the firmware without
//   an installed one ends in the loader again. The extended erase also wipes the security
//   information and the label.
// - power_off() makes the nodes vanish (node_count() 0) until power_on(); so does the
//   vanish fault.
class Firmware {
public:
    explicit Firmware(const Config& config = Config());

    // Executes one command. `data_in` true: the host reads up to `length` bytes into
    // `data`; false: the host wrote `length` bytes from `data` (0 allowed).
    ScsiOutcome execute(const uint8_t cdb[16], bool data_in, uint8_t* data, uint32_t length);

    // Nodes the device shows now: 4 in firmware mode, 1 in loader mode, 0 while it is
    // restarting after a mode switch.
    int node_count() const;

    // Set after goto_loader / goto_firmware: the nodes must vanish now and the new
    // mode's nodes appear after replug_delay_ms. The transport calls it after each
    // command and performs the replug; it returns true once per switch.
    bool take_replug_request();
    unsigned replug_delay_ms() const;

    // Physical events.
    void insert_storage(int storage);  // 1 USB flash, 2 SD card; sets the newly-connected flag
    void remove_storage(int storage);
    void power_on();   // a power-event record "connected"
    void power_off();  // a power-event record "disconnected", last power-off time
    // For tests: a power-event record of any time and kind, as a device's log may hold.
    void add_power_event(uint32_t time, uint32_t kind);

    std::array<uint8_t, 12> unique_id() const;
    uint32_t mode() const;

    Faults& faults();  // not synchronized: arm faults between commands
    // Synchronized with execute(): for callers on another thread than the commands'.
    Faults current_faults() const;
    void set_faults(const Faults& faults);

    // For tests: how many status queries the long operations answer with "processing",
    // the remaining attempts of both codes, and what the device counted.
    void set_processing_polls(unsigned polls, unsigned part_polls = 0);
    void set_remaining_attempts(uint8_t user, uint8_t admin);
    // The firmware's answer to the last wrong attempt (see Config), also for a device
    // loaded from a state file, which does not keep it.
    void set_last_wrong_attempt_answers_blocked(bool blocked);
    unsigned status_polls() const;
    uint32_t firmware_version() const;

    // Persistence: the whole device state in a file, readable by its owner only.
    bool save(const std::string& path, std::string* error) const;
    static std::unique_ptr<Firmware> load(const std::string& path, std::string* error);

    ~Firmware();

private:
    struct State;
    std::unique_ptr<State> state_;
    mutable std::mutex mutex_;
    Faults faults_;
};

}  // namespace quorlin_emu

#endif

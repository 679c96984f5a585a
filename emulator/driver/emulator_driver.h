// In-process emulator driver: fills drv_interface with emulated Quorlin devices plugged
// into this process. Used by --emulate and by most tests; the library above it runs
// unchanged (initialize_with_driver(callbacks, quorlin_emu::emulator_driver_init)).
#ifndef QUORLIN_EMULATOR_DRIVER_H
#define QUORLIN_EMULATOR_DRIVER_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "emulator/firmware.h"
#include "protocol/quorlin_protocol.h"

namespace quorlin_emu {

// One command exchange as it crossed the bus.
struct TraceEntry {
    int descriptor = -1;
    std::array<uint8_t, 16> cdb{};
    bool data_in = false;             // true: a read (device to host)
    std::vector<uint8_t> data_out;    // bytes the host wrote (data-out commands)
    std::vector<uint8_t> answer;      // bytes the device answered (data-in commands)
    int result = 0;                   // the driver's result: 0, 7 or 8
    std::array<uint8_t, 18> sense{};  // sense data when result is 8
};

// The emulated USB bus of this process. Devices plugged in before the first
// events_loop are found by its enumeration; later ones arrive as hot-plug events, one
// node per events_loop step, as with the real udev monitor; events_pending() says 1
// while an event is due.
class EmulatorBus {
public:
    static EmulatorBus& instance();

    // Plugs a device in; returns its handle (> 0).
    int plug(std::shared_ptr<Firmware> device);
    // Unplugs it: one "remove" event per node.
    void unplug(int handle);
    std::shared_ptr<Firmware> device(int handle) const;
    std::vector<int> handles() const;
    // Descriptors of the device's nodes that the library has open now.
    std::vector<int> descriptors(int handle) const;
    // Hot-plug events not yet delivered by events_loop (including replugs still waiting
    // for their delay).
    int pending_events() const;

    std::vector<TraceEntry> trace() const;
    // Empties the trace, overwriting the bytes it held.
    void clear_trace();
    // On by default (tests assert on wire bytes). Off: each entry keeps only its opcode,
    // so no code, key or user data lingers in the trace of a running program.
    void set_full_trace(bool on);
    // On by default. Off: no entry is kept (and the trace is emptied now), so that a
    // program running for long, or streaming much data, does not grow with its commands.
    void set_trace_kept(bool on);
    // Called with the opcode of every command that crossed the bus, on the thread that
    // sent it, with no bus lock held; an empty function removes it.
    void set_command_observer(std::function<void(uint8_t opcode)> observer);

    // Unplugs everything without events, clears the trace, keeps it again and removes the
    // observer (between test cases; only while the library is deinitialized).
    void reset();

private:
    EmulatorBus();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A driver_init_function for initialize_with_driver.
int emulator_driver_init(drv_interface* table, const lib_events* callbacks);

}  // namespace quorlin_emu

#endif

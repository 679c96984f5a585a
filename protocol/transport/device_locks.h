// The locks of one device, shared by all of its nodes, for the drivers of this library.
//
// The command lock: one command at a time on a device, in the device's own command
// buffer, so that commands on different devices run side by side. The thread holding it
// finds that buffer through current_buffer().
//
// The stream lock: a device keeps one cipher stream, from its start command to its
// finish. A thread holds the device's stream over that whole span; start, part and finish
// commands of other threads on the device wait for it (other commands do not). A driver
// adds the same across programs (the Linux driver: a record lock on the nodes). A hold
// ends with finish_file, with a start that failed, with end_stream, when the device is
// gone, and at the latest when its thread ends.
#ifndef QUORLIN_DEVICE_LOCKS_H
#define QUORLIN_DEVICE_LOCKS_H

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdint.h>
#include <thread>
#include <vector>

namespace quorlin_locks {

const uint32_t kBufferLength = 0x10070;
const uint32_t kCdbOffset = 0x60;
const uint32_t kDataOffset = 0x70;

class DeviceLocks {
public:
    DeviceLocks();
    ~DeviceLocks();
    DeviceLocks(const DeviceLocks&) = delete;
    DeviceLocks& operator=(const DeviceLocks&) = delete;

    // Held from lock_device to unlock_device.
    std::mutex command;
    uint8_t* buffer() { return buffer_.get(); }
    // What the command lock's holder locked across programs; only that holder touches it.
    std::vector<int> locked_nodes;

    // Waits until no other thread holds the stream (at most until deadline_ms on the
    // monotonic clock, checking now and then that `present` still holds) and takes it.
    // 0, 9 (the patience ran out) or 3 (the device went away meanwhile).
    int take_stream(long long deadline_ms, const std::function<bool()>& present);
    void release_stream();
    // The device's last node is gone: whoever waits for its stream stops waiting.
    void mark_gone();
    bool gone();

    // Nodes whose cross-program stream lock the holder took; they are guarded by the
    // stream state, since a node going away must drop out before it is closed.
    void add_stream_node(int descriptor);
    std::vector<int> take_stream_nodes();
    void forget_node(int descriptor);

private:
    std::unique_ptr<uint8_t[]> buffer_;
    std::mutex state_;
    std::condition_variable released_;
    bool streaming_ = false;
    bool gone_ = false;
    std::vector<int> stream_nodes_;
};

using SharedLocks = std::shared_ptr<DeviceLocks>;

// The command buffer of the device whose command lock this thread holds; a buffer of the
// thread's own when it holds none (exchanges outside a command, as tests make them).
uint8_t* current_buffer();
DeviceLocks* current_locks();
// Called by lock_device once the command lock is held; unlock_device takes it back.
void set_current(const SharedLocks& locks);
SharedLocks take_current();

// ------------------------------------------------------------- stream holds

// Undoes a driver's cross-program part of a stream hold.
using ReleaseAcross = void (*)(DeviceLocks& locks);

// Whether this thread holds the device's stream.
bool holds_stream(const DeviceLocks* locks);
// Records the hold this thread has just taken (take_stream and the cross-program part).
void remember_stream(const SharedLocks& locks, int descriptor, ReleaseAcross release);
// Ends this thread's hold on the device of `locks`, or (when the device is unknown now)
// the one started on `descriptor` and those on devices that are gone. False when it
// held none.
bool end_stream(const DeviceLocks* locks, int descriptor);
// Ends every hold of this thread (the library closes).
void end_all_streams();

long long monotonic_ms();
void pause_us(long microseconds);

}  // namespace quorlin_locks

#endif  // QUORLIN_DEVICE_LOCKS_H

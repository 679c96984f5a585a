/*
 * Implements the stream lock as a flag and a condition variable, and keeps per-thread records of
 * what each thread holds. A driver calls take_stream, adds its cross-program locks, then records
 * the hold with remember_stream; end_stream, end_all_streams or the thread's end undoes both
 * parts. The command lock's holder is tracked separately, through a thread-local reference that
 * leads to the device's buffer.
 */
#include "protocol/transport/device_locks.h"

#include <algorithm>
#include <chrono>
#include <errno.h>
#include <string.h>
#include <time.h>

#include "protocol/quorlin_protocol.h"

namespace quorlin_locks {

namespace {

// Exchanges outside a command (tests of the driver alone) use this one.
uint8_t spare_buffer[kBufferLength];

// An owning reference, so the buffer survives a running command even if the device's last node is
// removed.
thread_local SharedLocks current;

// How often a waiting stream looks whether its device is still there.
const auto kPresenceCheck = std::chrono::milliseconds(50);

struct Hold {
    SharedLocks locks;
    int descriptor;
    ReleaseAcross release;
};

// The cross-program part goes first: once the stream is free, another thread may take it and add
// its own nodes to the same list, and they would be unlocked here.
void release(Hold& hold)
{
    if (hold.release != nullptr)
        hold.release(*hold.locks);
    hold.locks->release_stream();
}

// The holds of one thread; a thread that ends without finishing its stream lets it go.
struct Holds {
    std::vector<Hold> list;
    ~Holds()
    {
        for (Hold& hold : list)
            release(hold);
    }
};

thread_local Holds holds;

}  // namespace

DeviceLocks::DeviceLocks() : buffer_(new uint8_t[kBufferLength]()) {}

DeviceLocks::~DeviceLocks()
{
    // The buffer carried codes and plaintext.
    volatile uint8_t* wipe = buffer_.get();
    // Volatile writes, because the compiler could drop plain stores to memory that is about to be
    // freed.
    for (uint32_t i = 0; i < kBufferLength; ++i)
        wipe[i] = 0;
}

int DeviceLocks::take_stream(long long deadline_ms, const std::function<bool()>& present)
{
    for (;;) {
        // Asked without the state held: it takes the node list's lock, under which a
        // device that goes away is marked gone.
        if (present && !present())
            return ERR_INVALID_DEVICE;
        std::unique_lock<std::mutex> guard(state_);
        if (gone_)
            return ERR_INVALID_DEVICE;
        // Tested before the deadline, so a free stream is taken even when the patience is zero or
        // used up.
        if (!streaming_) {
            streaming_ = true;
            return ERR_SUCCESS;
        }
        const long long left = deadline_ms - monotonic_ms();
        if (left <= 0)
            return ERR_ALREADY_LOCKED;
        // With 120 ms left the waits last at most about 50, 50 and 20 ms. An early or spurious
        // wake-up only runs the checks again.
        released_.wait_for(guard, std::min<std::chrono::milliseconds>(std::chrono::milliseconds(left), kPresenceCheck));
    }
}

void DeviceLocks::release_stream()
{
    {
        std::lock_guard<std::mutex> guard(state_);
        streaming_ = false;
    }
    released_.notify_all();
}

// The flag is never cleared, so later attempts fail too. The current holder still has to release
// its stream.
void DeviceLocks::mark_gone()
{
    {
        std::lock_guard<std::mutex> guard(state_);
        gone_ = true;
    }
    released_.notify_all();
}

bool DeviceLocks::gone()
{
    std::lock_guard<std::mutex> guard(state_);
    return gone_;
}

void DeviceLocks::add_stream_node(int descriptor)
{
    std::lock_guard<std::mutex> guard(state_);
    stream_nodes_.push_back(descriptor);
}

// Swapping empties the list, so each node is handed out for unlocking once.
std::vector<int> DeviceLocks::take_stream_nodes()
{
    std::lock_guard<std::mutex> guard(state_);
    std::vector<int> nodes;
    nodes.swap(stream_nodes_);
    return nodes;
}

void DeviceLocks::forget_node(int descriptor)
{
    std::lock_guard<std::mutex> guard(state_);
    stream_nodes_.erase(std::remove(stream_nodes_.begin(), stream_nodes_.end(), descriptor), stream_nodes_.end());
}

uint8_t* current_buffer()
{
    return current ? current->buffer() : spare_buffer;
}

DeviceLocks* current_locks()
{
    return current.get();
}

void set_current(const SharedLocks& locks)
{
    current = locks;
}

SharedLocks take_current()
{
    SharedLocks taken;
    taken.swap(current);
    return taken;
}

// Lets a driver spot a repeated request; otherwise the thread would wait for itself until the
// deadline.
bool holds_stream(const DeviceLocks* locks)
{
    return locks != nullptr && std::any_of(holds.list.begin(), holds.list.end(), [locks](const Hold& hold) {
               return hold.locks.get() == locks;
           });
}

void remember_stream(const SharedLocks& locks, int descriptor, ReleaseAcross release)
{
    holds.list.push_back(Hold{locks, descriptor, release});
}

bool end_stream(const DeviceLocks* locks, int descriptor)
{
    std::vector<Hold> ended;
    auto& list = holds.list;
    for (auto hold = list.begin(); hold != list.end();) {
        // With null locks, descriptor 7 and holds on 5, 7 and 9, where only 9's device is gone, 7
        // and 9 end and 5 stays.
        const bool match =
            locks != nullptr ? hold->locks.get() == locks : hold->descriptor == descriptor || hold->locks->gone();
        if (match) {
            ended.push_back(*hold);
            hold = list.erase(hold);
        } else {
            ++hold;
        }
    }
    for (Hold& hold : ended)
        release(hold);
    return !ended.empty();
}

void end_all_streams()
{
    std::vector<Hold> list;
    list.swap(holds.list);
    for (Hold& hold : list)
        release(hold);
}

long long monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole milliseconds, rounded down: 12 s and 345678900 ns give 12345.
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void pause_us(long microseconds)
{
    // The split keeps tv_nsec below one second: 2500000 becomes 2 s and 500000000 ns. An
    // interrupted sleep writes the remainder back, so the loop resumes instead of starting over.
    timespec pause{microseconds / 1000000, (microseconds % 1000000) * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
}

}  // namespace quorlin_locks

#include "protocol/transport/linux_driver.h"

#include <algorithm>
#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/file.h>
#include <vector>

#include "protocol/transport/dev_list.h"
#include "protocol/transport/device_locks.h"
#include "protocol/transport/scsi_driver.h"
#include "protocol/transport/udev_driver.h"

namespace {

using quorlin_locks::DeviceLocks;
using quorlin_locks::monotonic_ms;
using quorlin_locks::SharedLocks;

// Each device has its own command buffer and command lock (quorlin_locks): commands on
// different devices run side by side.
uint8_t* sense()
{
    return quorlin_locks::current_buffer();
}
uint8_t* cdb()
{
    return quorlin_locks::current_buffer() + quorlin_locks::kCdbOffset;
}
uint8_t* data_area()
{
    return quorlin_locks::current_buffer() + quorlin_locks::kDataOffset;
}

bool driver_ready = false;
lib_events events{};

// The command lock serializes the commands of this process only. Another program on the
// same device (the window and a command-line tool) would otherwise fetch its own challenge
// between ours and our command, and the device would count a wrong PIN: each command also
// holds an exclusive flock on every node of its device that this process has open.
// A cipher stream is held across programs the same way, with a record lock (an open file
// description lock on the first byte) on every node: flock and these locks do not meet,
// so the other program's plain commands go on between the parts of our stream.
const unsigned kDefaultLockPatienceMs = 300000;  // as long as the longest command may run
std::atomic<unsigned> lock_patience_ms{kDefaultLockPatienceMs};

const int kNodeClosed = -1;

// A wait this long for another program is worth telling the user about (a command-line
// tool would otherwise sit silent for up to the whole patience).
const long long kWaitNoticeMs = 1000;
std::atomic<lock_wait_callback> wait_callback{nullptr};

// One taking of a device's node locks, however many nodes it waits on: the callback hears
// of it once.
struct Wait {
    int descriptor;
    long long deadline_ms;
    long long notice_ms;
    bool told = false;

    Wait(int descriptor, long long now_ms)
        : descriptor(descriptor), deadline_ms(now_ms + lock_patience_ms.load()), notice_ms(now_ms + kWaitNoticeMs)
    {
    }

    void waited(long long now_ms)
    {
        if (told || now_ms < notice_ms)
            return;
        told = true;
        if (const lock_wait_callback callback = wait_callback.load())
            callback(descriptor);
    }
};

// Neither lock has a time-out of its own: try without blocking, with short pauses, until
// the deadline. 0 with the lock held, kNodeClosed for a descriptor closed meanwhile
// (nothing to lock: its exchange fails on its own), or the library's lock error.
template <typename TryLock>
int lock_with_patience(Wait& wait, TryLock try_lock)
{
    long wait_us = 50;
    for (;;) {
        if (try_lock() == 0)
            return ERR_SUCCESS;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EBADF)
            return kNodeClosed;
        const long long now = monotonic_ms();
        if ((error != EWOULDBLOCK && error != EAGAIN && error != EACCES) || now >= wait.deadline_ms)
            return ERR_ALREADY_LOCKED;
        wait.waited(now);
        quorlin_locks::pause_us(wait_us);
        wait_us = std::min(wait_us * 2, 2000L);
    }
}

int flock_node(int descriptor, Wait& wait)
{
    return lock_with_patience(wait, [descriptor] { return flock(descriptor, LOCK_EX | LOCK_NB); });
}

int record_lock(int descriptor, short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return fcntl(descriptor, F_OFD_SETLK, &lock);
}

int stream_lock_node(int descriptor, Wait& wait)
{
    return lock_with_patience(wait, [descriptor] { return record_lock(descriptor, F_WRLCK); });
}

void unlock_nodes(DeviceLocks& locks)
{
    // In reverse order of locking.
    for (auto node = locks.locked_nodes.rbegin(); node != locks.locked_nodes.rend(); ++node)
        flock(*node, LOCK_UN);
    locks.locked_nodes.clear();
}

int lock_nodes(DeviceLocks& locks, int descriptor)
{
    Wait wait(descriptor, monotonic_ms());
    for (int node : linux_dev_list_device_nodes(descriptor)) {
        const int result = flock_node(node, wait);
        if (result == kNodeClosed)
            continue;
        if (result != ERR_SUCCESS) {
            unlock_nodes(locks);
            return result;
        }
        locks.locked_nodes.push_back(node);
    }
    return ERR_SUCCESS;
}

void release_stream_nodes(DeviceLocks& locks)
{
    // A node closed meanwhile dropped out of the list before it was closed, so no number
    // that now names another file is unlocked here.
    const std::vector<int> nodes = locks.take_stream_nodes();
    for (auto node = nodes.rbegin(); node != nodes.rend(); ++node)
        record_lock(*node, F_UNLCK);
}

// Quorlin nodes present but refused for lack of permission, by path.
std::mutex refused_lock;
std::set<std::string> refused_paths;

void note_refused(const char* path, bool refused)
{
    std::lock_guard<std::mutex> guard(refused_lock);
    if (refused)
        refused_paths.insert(path);
    else
        refused_paths.erase(path);
}

// Closes a node once no command of this process is inside it: a worker thread may be in
// the middle of one, and the descriptor's number, once closed, may name the next file
// anyone opens. A command that waited for the lock meanwhile finds the node gone.
bool close_node(dev_list_node* node)
{
    const int descriptor = node->descriptor;
    const SharedLocks locks = node->locks;
    std::unique_lock<std::mutex> command;
    if (locks) {
        command = std::unique_lock<std::mutex>(locks->command);
        locks->forget_node(descriptor);
    }
    if (!scsi_driver_close_device(descriptor))
        return false;
    linux_dev_list_remove(node);
    return true;
}

}  // namespace

void linux_driver_disconnect_device(const udev_event* event)
{
    note_refused(event->path, false);
    dev_list_node* node = linux_dev_list_search_by_path(event->path);
    if (node == nullptr)
        return;
    const int descriptor = node->descriptor;
    if (!close_node(node))
        return;
    if (events.disconnected != nullptr)
        events.disconnected(descriptor);
}

int linux_driver_init(drv_interface* table, const lib_events* callbacks)
{
    if (table == nullptr || callbacks == nullptr)
        return ERR_WRONG_ARGUMENTS;
    if (!udev_driver_init())
        return ERR_ERROR;
    if (!linux_dev_list_init()) {
        udev_driver_close();
        return ERR_ERROR;
    }
    driver_ready = true;
    {
        std::lock_guard<std::mutex> guard(refused_lock);
        refused_paths.clear();
    }
    events = *callbacks;

    table->close = linux_driver_close;
    table->scan_devices = linux_driver_scan_devices;
    table->event_loop = linux_driver_event_loop;
    table->write = linux_driver_write;
    table->read = linux_driver_read;
    table->get_sense = linux_driver_get_sense;
    table->get_cdb = linux_driver_get_cdb;
    table->get_data_in = linux_driver_get_data_in;
    table->get_data_out = linux_driver_get_data_out;
    table->lock_device = linux_driver_lock_device;
    table->unlock_device = linux_driver_unlock_device;
    table->events_pending = linux_driver_events_pending;
    table->lock_stream = linux_driver_lock_stream;
    table->unlock_stream = linux_driver_unlock_stream;
    table->events_fd = linux_driver_events_fd;
    return ERR_SUCCESS;
}

int linux_driver_close(void)
{
    // Closing reports nothing: the library is going away.
    quorlin_locks::end_all_streams();
    for (dev_list_node* node = linux_dev_list_get_root(); node != nullptr; node = linux_dev_list_get_root()) {
        if (!close_node(node))
            linux_dev_list_remove(node);
    }
    driver_ready = false;
    {
        std::lock_guard<std::mutex> guard(refused_lock);
        refused_paths.clear();
    }
    events = lib_events{};
    linux_dev_list_close();
    udev_driver_close();
    return ERR_SUCCESS;
}

void linux_driver_connect_device(const udev_event* event)
{
    // The monitor listens from initialization on, so a node plugged in before the first
    // enumeration arrives twice; it is opened once.
    if (linux_dev_list_search_by_path(event->path) != nullptr)
        return;
    int descriptor = -1;
    int os_error = 0;
    if (!scsi_driver_open_device(event->path, &descriptor, &os_error)) {
        note_refused(event->path, os_error == EACCES || os_error == EPERM);
        return;
    }
    note_refused(event->path, false);
    if (!linux_dev_list_add(descriptor, event->path, event->device)) {
        scsi_driver_close_device(descriptor);
        return;
    }
    if (events.connected != nullptr)
        events.connected(descriptor);
}

int linux_driver_scan_devices(void)
{
    udev_event* list = udev_driver_get_connected();
    for (const udev_event* event = list; event != nullptr; event = event->next)
        linux_driver_connect_device(event);
    clean_udev_events(list);
    return ERR_SUCCESS;
}

int linux_driver_event_loop(void)
{
    udev_event* event = udev_driver_event_process();
    if (event == nullptr)
        return ERR_SUCCESS;
    if (event->removed == 0)
        linux_driver_connect_device(event);
    else
        linux_driver_disconnect_device(event);
    clean_udev_events(event);
    return ERR_SUCCESS;
}

int linux_driver_events_pending(void)
{
    return udev_driver_event_pending() ? 1 : 0;
}

int linux_driver_write(int descriptor, uint32_t length)
{
    if (!linux_dev_list_contains(descriptor))
        return ERR_INVALID_DEVICE;
    if (length > DATA_AREA_LENGTH)
        return ERR_WRONG_ARGUMENTS;
    return scsi_driver_write_to_device(descriptor, sense(), SENSE_AREA_LENGTH, cdb(), CDB_LENGTH, data_area(), length);
}

int linux_driver_read(int descriptor, uint32_t length, uint32_t* transferred)
{
    if (transferred != nullptr)
        *transferred = 0;
    if (length == 0 || length > DATA_AREA_LENGTH)
        return ERR_WRONG_ARGUMENTS;
    if (!linux_dev_list_contains(descriptor))
        return ERR_INVALID_DEVICE;
    return scsi_driver_read_from_device(descriptor, sense(), SENSE_AREA_LENGTH, cdb(), CDB_LENGTH, data_area(), length,
                                        transferred);
}

uint8_t* linux_driver_get_sense(void)
{
    return sense();
}

uint8_t* linux_driver_get_cdb(void)
{
    return cdb();
}

uint8_t* linux_driver_get_data_in(void)
{
    return data_area();
}

uint8_t* linux_driver_get_data_out(void)
{
    return data_area();
}

int linux_driver_lock_device(int descriptor)
{
    const SharedLocks locks = linux_dev_list_locks(descriptor);
    if (!locks)
        return ERR_INVALID_DEVICE;
    if (!driver_ready)
        return ERR_ALREADY_LOCKED;
    locks->command.lock();
    // Closed while this thread waited: the number may already name something else.
    if (linux_dev_list_locks(descriptor) != locks) {
        locks->command.unlock();
        return ERR_INVALID_DEVICE;
    }
    const int result = lock_nodes(*locks, descriptor);
    if (result != ERR_SUCCESS) {
        locks->command.unlock();
        return result;
    }
    quorlin_locks::set_current(locks);
    return ERR_SUCCESS;
}

int linux_driver_unlock_device(int descriptor)
{
    (void)descriptor;
    DeviceLocks* locks = quorlin_locks::current_locks();
    if (locks == nullptr)
        return ERR_ERROR;
    unlock_nodes(*locks);
    // Kept alive until it is unlocked, even if it was the last reference.
    const SharedLocks keep = quorlin_locks::take_current();
    locks->command.unlock();
    return ERR_SUCCESS;
}

int linux_driver_lock_stream(int descriptor, int* already_held)
{
    if (already_held != nullptr)
        *already_held = 0;
    const SharedLocks locks = linux_dev_list_locks(descriptor);
    if (!locks)
        return ERR_INVALID_DEVICE;
    if (quorlin_locks::holds_stream(locks.get())) {
        if (already_held != nullptr)
            *already_held = 1;
        return ERR_SUCCESS;
    }
    Wait wait(descriptor, monotonic_ms());
    int result = locks->take_stream(wait.deadline_ms,
                                    [descriptor, &locks] { return linux_dev_list_locks(descriptor) == locks; });
    if (result != ERR_SUCCESS)
        return result;
    for (int node : linux_dev_list_device_nodes(descriptor)) {
        result = stream_lock_node(node, wait);
        if (result == kNodeClosed)
            continue;
        if (result != ERR_SUCCESS)
            break;
        locks->add_stream_node(node);
    }
    if (result != ERR_SUCCESS && result != kNodeClosed) {
        release_stream_nodes(*locks);
        locks->release_stream();
        return result;
    }
    quorlin_locks::remember_stream(locks, descriptor, release_stream_nodes);
    return ERR_SUCCESS;
}

int linux_driver_unlock_stream(int descriptor)
{
    const SharedLocks locks = linux_dev_list_locks(descriptor);
    return quorlin_locks::end_stream(locks.get(), descriptor) ? ERR_SUCCESS : ERR_ERROR;
}

int linux_driver_events_fd(void)
{
    return udev_driver_events_fd();
}

void linux_driver_set_lock_patience(unsigned milliseconds)
{
    lock_patience_ms = milliseconds;
}

void set_lock_wait_callback(lock_wait_callback callback)
{
    wait_callback = callback;
}

int refused_node_count(void)
{
    std::lock_guard<std::mutex> guard(refused_lock);
    return static_cast<int>(refused_paths.size());
}

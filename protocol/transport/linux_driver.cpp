#include "protocol/transport/linux_driver.h"

#include <algorithm>
#include <atomic>
#include <errno.h>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <time.h>
#include <vector>

#include "protocol/transport/dev_list.h"
#include "protocol/transport/scsi_driver.h"
#include "protocol/transport/udev_driver.h"

namespace {

const uint32_t kBufferLength = 0x10070;
const uint32_t kCdbOffset = 0x60;
const uint32_t kDataOffset = 0x70;

// One buffer for every device, hence one lock for every device.
uint8_t buffer[kBufferLength];
uint8_t* const sense = buffer;
uint8_t* const cdb = buffer + kCdbOffset;
uint8_t* const data_in = buffer + kDataOffset;
uint8_t* const data_out = buffer + kDataOffset;

pthread_mutex_t driver_lock;
bool driver_lock_ready = false;
lib_events events{};

// driver_lock serializes the commands of this process only. Another program on the same
// device (the window and a command-line tool) would otherwise fetch its own challenge
// between ours and our command, and the device would count a wrong PIN: each command also
// holds an exclusive flock on every node of its device that this process has open.
const unsigned kDefaultLockPatienceMs = 300000; // as long as the longest command may run
std::atomic<unsigned> lock_patience_ms{kDefaultLockPatienceMs};
// The nodes flocked for the running command; only the holder of driver_lock touches it.
std::vector<int> locked_nodes;

long long monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void pause_us(long microseconds)
{
    timespec pause{0, microseconds * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

const int kNodeClosed = -1;

// flock has no time-out of its own: try without blocking, with short pauses, until the
// deadline. 0 with the lock held, kNodeClosed for a descriptor closed meanwhile (nothing
// to lock: its exchange fails on its own), or the library's lock error.
int flock_node(int descriptor, long long deadline_ms)
{
    long wait_us = 50;
    for (;;) {
        if (flock(descriptor, LOCK_EX | LOCK_NB) == 0)
            return ERR_SUCCESS;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EBADF)
            return kNodeClosed;
        if (error != EWOULDBLOCK || monotonic_ms() >= deadline_ms)
            return ERR_ALREADY_LOCKED;
        pause_us(wait_us);
        wait_us = std::min(wait_us * 2, 2000L);
    }
}

void unlock_nodes()
{
    // In reverse order of locking.
    for (auto node = locked_nodes.rbegin(); node != locked_nodes.rend(); ++node)
        flock(*node, LOCK_UN);
    locked_nodes.clear();
}

int lock_nodes(int descriptor)
{
    const long long deadline = monotonic_ms() + lock_patience_ms.load();
    for (int node : linux_dev_list_device_nodes(descriptor)) {
        const int result = flock_node(node, deadline);
        if (result == kNodeClosed)
            continue;
        if (result != ERR_SUCCESS) {
            unlock_nodes();
            return result;
        }
        locked_nodes.push_back(node);
    }
    return ERR_SUCCESS;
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

void disconnect_device(const udev_event* event)
{
    note_refused(event->path, false);
    dev_list_node* node = linux_dev_list_search_by_path(event->path);
    if (node == nullptr)
        return;
    int descriptor = node->descriptor;
    if (!scsi_driver_close_device(descriptor))
        return;
    linux_dev_list_remove(node);
    if (events.disconnected != nullptr)
        events.disconnected(descriptor);
}

} // namespace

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
    if (!driver_lock_ready) {
        if (pthread_mutex_init(&driver_lock, nullptr) != 0) {
            udev_driver_close();
            return ERR_ERROR;
        }
        driver_lock_ready = true;
    }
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
    return ERR_SUCCESS;
}

int linux_driver_close(void)
{
    // Closing reports nothing: the library is going away.
    for (dev_list_node* node = linux_dev_list_get_root(); node != nullptr; node = linux_dev_list_get_root()) {
        scsi_driver_close_device(node->descriptor);
        linux_dev_list_remove(node);
    }
    if (driver_lock_ready) {
        pthread_mutex_destroy(&driver_lock);
        driver_lock_ready = false;
    }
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
        disconnect_device(event);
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
    return scsi_driver_write_to_device(descriptor, sense, SENSE_AREA_LENGTH, cdb, CDB_LENGTH, data_out, length);
}

int linux_driver_read(int descriptor, uint32_t length, uint32_t* transferred)
{
    if (transferred != nullptr)
        *transferred = 0;
    if (length == 0 || length > DATA_AREA_LENGTH)
        return ERR_WRONG_ARGUMENTS;
    if (!linux_dev_list_contains(descriptor))
        return ERR_INVALID_DEVICE;
    return scsi_driver_read_from_device(descriptor, sense, SENSE_AREA_LENGTH, cdb, CDB_LENGTH, data_in, length,
                                        transferred);
}

uint8_t* linux_driver_get_sense(void)
{
    return sense;
}

uint8_t* linux_driver_get_cdb(void)
{
    return cdb;
}

uint8_t* linux_driver_get_data_in(void)
{
    return data_in;
}

uint8_t* linux_driver_get_data_out(void)
{
    return data_out;
}

int linux_driver_lock_device(int descriptor)
{
    if (!linux_dev_list_contains(descriptor))
        return ERR_INVALID_DEVICE;
    if (!driver_lock_ready || pthread_mutex_lock(&driver_lock) != 0)
        return ERR_ALREADY_LOCKED;
    const int result = lock_nodes(descriptor);
    if (result != ERR_SUCCESS)
        pthread_mutex_unlock(&driver_lock);
    return result;
}

int linux_driver_unlock_device(int descriptor)
{
    (void)descriptor;
    unlock_nodes();
    if (!driver_lock_ready || pthread_mutex_unlock(&driver_lock) != 0)
        return ERR_ERROR;
    return ERR_SUCCESS;
}

void linux_driver_set_lock_patience(unsigned milliseconds)
{
    lock_patience_ms = milliseconds;
}

int refused_node_count(void)
{
    std::lock_guard<std::mutex> guard(refused_lock);
    return static_cast<int>(refused_paths.size());
}

// The Linux driver's locks across programs: lock_device also flocks every open node of the
// command's device, so another process holding one of them is waited for (within the
// patience), another device is not, and a failed lock leaves nothing held. Then threads
// of this process lock concurrently while nodes come and go, and streams hold their
// device against other streams (record locks on the nodes across programs). Regular files stand in for
// the nodes: flock on separate opens of one file conflicts just as on a device node.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "protocol/quorlin_protocol.h"
#include "protocol/transport/dev_list.h"
#include "protocol/transport/linux_driver.h"
#include "protocol/transport/udev_driver.h"

namespace {

using Clock = std::chrono::steady_clock;

int failures = 0;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

long long ms_since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void on_node(int) {}

const char kDevice[] = "/sys/devices/usb1/1-1";
const char kOtherDevice[] = "/sys/devices/usb1/1-2";

struct NodeFile {
    std::string file;
    int descriptor = -1;
};

NodeFile make_node(const std::string& directory, const char* name)
{
    NodeFile node;
    node.file = directory + "/" + name;
    node.descriptor = open(node.file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return node;
}

// Whether another open of the file could take its lock now (and leaves it free).
bool lockable_elsewhere(const NodeFile& node)
{
    const int fd = open(node.file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

// Another program: a child that opens the file, flocks it, says so on the pipe and keeps
// the lock for `hold_ms` (or until killed). Only async-signal-safe calls after fork.
pid_t hold_in_child(const NodeFile& node, long hold_ms)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        const int fd = open(node.file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            _exit(2);
        const char byte = 'x';
        if (write(ready[1], &byte, 1) != 1)
            _exit(3);
        timespec pause{hold_ms / 1000, (hold_ms % 1000) * 1000000L};
        while (nanosleep(&pause, &pause) != 0) {}
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    const bool holding = child > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!holding && child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

void reap(pid_t child, bool kill_first)
{
    if (child <= 0)
        return;
    if (kill_first)
        kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// lock_device from another thread, so that a lock left held shows as a time-out here
// instead of a deadlock.
int lock_and_unlock_elsewhere(int descriptor, int within_ms)
{
    auto locker = std::async(std::launch::async, [descriptor] {
        const int locked = linux_driver_lock_device(descriptor);
        return locked == ERR_SUCCESS ? linux_driver_unlock_device(descriptor) : locked;
    });
    if (locker.wait_for(std::chrono::milliseconds(within_ms)) != std::future_status::ready) {
        std::fprintf(stderr, "FAIL: driver_lock was left held\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    return locker.get();
}

void another_program_is_waited_for(const NodeFile& first, const NodeFile& second, const NodeFile& other)
{
    // The child holds the device's second node; a command on its first node waits for it.
    const pid_t child = hold_in_child(second, 1000);
    const Clock::time_point held = Clock::now();
    check(child > 0, "child holds the node");
    check(!lockable_elsewhere(second), "the child's lock conflicts with another open");

    check(lock_and_unlock_elsewhere(other.descriptor, 5000) == ERR_SUCCESS, "another device locks at once");
    check(ms_since(held) < 500, "another device does not wait for this one");

    check(linux_driver_lock_device(first.descriptor) == ERR_SUCCESS, "lock after the other program's command");
    check(ms_since(held) >= 950, "lock waited for the other program");
    check(!lockable_elsewhere(first) && !lockable_elsewhere(second), "both nodes locked during the command");
    check(linux_driver_unlock_device(first.descriptor) == ERR_SUCCESS, "unlock");
    check(lockable_elsewhere(first) && lockable_elsewhere(second), "both nodes free after the command");
    reap(child, false);
}

void patience_runs_out(const NodeFile& first, const NodeFile& second)
{
    linux_driver_set_lock_patience(100);
    const pid_t child = hold_in_child(second, 10000);
    check(child > 0, "child holds the node");
    const Clock::time_point start = Clock::now();
    check(linux_driver_lock_device(first.descriptor) == ERR_ALREADY_LOCKED, "lock error after the patience");
    const long long waited = ms_since(start);
    // Both clocks count whole milliseconds.
    const std::string about = "the lock waited about its patience, not " + std::to_string(waited) + " ms";
    check(waited >= 98 && waited < 2000, about.c_str());
    // The first node was flocked before the second refused: it is free again, and so is
    // driver_lock.
    check(lockable_elsewhere(first), "first node released after the failure");
    reap(child, true);
    check(lock_and_unlock_elsewhere(first.descriptor, 5000) == ERR_SUCCESS, "lock again once the program ended");
    linux_driver_set_lock_patience(300000);
}

// Threads lock the device's and another device's nodes while the polling thread adds and
// removes a third node of the device; the exclusive section of a device must never be
// entered twice, while the two devices' sections may run side by side.
void threads_and_hot_plug(const NodeFile& first, const NodeFile& second, const NodeFile& other, const NodeFile& coming)
{
    std::atomic<int> inside[2] = {{0}, {0}};
    std::atomic<int> overlaps{0};
    long long counted[2] = {0, 0};  // plain on purpose: ThreadSanitizer sees an unserialized update
    std::vector<std::thread> workers;
    const int descriptors[] = {first.descriptor, second.descriptor, other.descriptor};
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            for (int round = 0; round < 2000; ++round) {
                const int descriptor = descriptors[(round + w) % 3];
                const int device = descriptor == other.descriptor ? 1 : 0;
                if (linux_driver_lock_device(descriptor) != ERR_SUCCESS) {
                    overlaps += 1000;
                    continue;
                }
                if (inside[device].fetch_add(1) != 0)
                    ++overlaps;
                ++counted[device];
                inside[device].fetch_sub(1);
                linux_driver_unlock_device(descriptor);
            }
        });
    }
    for (int round = 0; round < 2000; ++round) {
        if (linux_dev_list_search_by_fd(coming.descriptor) == nullptr)
            check(linux_dev_list_add(coming.descriptor, "/dev/sg-c", kDevice), "add");
        else
            check(linux_dev_list_remove(linux_dev_list_search_by_fd(coming.descriptor)), "remove");
    }
    for (std::thread& worker : workers)
        worker.join();
    check(overlaps.load() == 0, "commands on one device overlapped or failed to lock");
    check(counted[0] + counted[1] == 4 * 2000, "every command ran");
    if (dev_list_node* node = linux_dev_list_search_by_fd(coming.descriptor))
        linux_dev_list_remove(node);
}

// A node removed while a command of another thread is inside it is closed only once that
// command has ended: until then its descriptor stays open (its number cannot be handed to
// another file), and a command that waited for the lock meanwhile finds the node gone.
void removal_waits_for_the_command(const std::string& directory)
{
    const NodeFile node = make_node(directory, "leaving");
    check(linux_dev_list_add(node.descriptor, "/dev/sg-leaving", kDevice), "add the leaving node");
    check(linux_driver_lock_device(node.descriptor) == ERR_SUCCESS, "a command inside the node");
    char path[] = "/dev/sg-leaving";
    udev_event removal{};
    removal.path = path;
    removal.removed = 1;
    auto remover = std::async(std::launch::async, [&removal] { linux_driver_disconnect_device(&removal); });
    check(remover.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout,
          "the removal waits for the command");
    check(fcntl(node.descriptor, F_GETFD) != -1, "the descriptor is still open during the command");
    check(linux_driver_unlock_device(node.descriptor) == ERR_SUCCESS, "the command ends");
    check(remover.wait_for(std::chrono::seconds(5)) == std::future_status::ready, "then the node is closed");
    check(fcntl(node.descriptor, F_GETFD) == -1, "descriptor closed");
    check(linux_dev_list_search_by_fd(node.descriptor) == nullptr, "node gone from the list");
    check(lock_and_unlock_elsewhere(node.descriptor, 5000) == ERR_INVALID_DEVICE, "a later command finds it gone");
    unlink(node.file.c_str());
}

// A command on one device holds only that device: another device's command runs meanwhile.
void devices_side_by_side(const NodeFile& first, const NodeFile& other)
{
    check(linux_driver_lock_device(first.descriptor) == ERR_SUCCESS, "lock one device");
    check(lock_and_unlock_elsewhere(other.descriptor, 5000) == ERR_SUCCESS, "another device's command meanwhile");
    check(linux_driver_unlock_device(first.descriptor) == ERR_SUCCESS, "unlock");
}

// Whether another open of the file could take its stream lock now (and leaves it free).
bool stream_free_elsewhere(const NodeFile& node)
{
    const int fd = open(node.file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    const bool free = fcntl(fd, F_OFD_SETLK, &lock) == 0;
    close(fd);
    return free;
}

// Another program's stream: a child that takes the stream lock of the node for `hold_ms`.
pid_t stream_in_child(const NodeFile& node, long hold_ms)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        const int fd = open(node.file.c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        if (fd < 0 || fcntl(fd, F_OFD_SETLKW, &lock) != 0)
            _exit(2);
        const char byte = 'x';
        if (write(ready[1], &byte, 1) != 1)
            _exit(3);
        timespec pause{hold_ms / 1000, (hold_ms % 1000) * 1000000L};
        while (nanosleep(&pause, &pause) != 0) {}
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    const bool holding = child > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!holding && child > 0) {
        reap(child, true);
        return -1;
    }
    return child;
}

// lock_stream on another thread, which then ends without letting it go.
int stream_elsewhere(int descriptor, int within_ms, bool release)
{
    auto streamer = std::async(std::launch::async, [descriptor, release] {
        const int held = linux_driver_lock_stream(descriptor, nullptr);
        if (held == ERR_SUCCESS && release)
            return linux_driver_unlock_stream(descriptor);
        return held;
    });
    if (streamer.wait_for(std::chrono::milliseconds(within_ms)) != std::future_status::ready) {
        std::fprintf(stderr, "FAIL: a stream was left held\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    return streamer.get();
}

// A stream holds its device from start to finish against other streams, here and in other
// programs, but not against plain commands; whatever way it ends, it lets the device go.
void streams(const NodeFile& first, const NodeFile& second, const NodeFile& other)
{
    // Another program's stream on the device's second node is waited for.
    pid_t child = stream_in_child(second, 1000);
    Clock::time_point held = Clock::now();
    check(child > 0, "child holds a stream");
    check(lock_and_unlock_elsewhere(first.descriptor, 5000) == ERR_SUCCESS, "a plain command during the stream");
    check(ms_since(held) < 500, "a plain command does not wait for a stream");
    int already = -1;
    check(linux_driver_lock_stream(first.descriptor, &already) == ERR_SUCCESS && already == 0,
          "stream after the other program's");
    check(ms_since(held) >= 950, "the stream waited for the other program's");
    reap(child, false);
    check(!stream_free_elsewhere(first) && !stream_free_elsewhere(second), "both nodes held for the stream");
    check(stream_free_elsewhere(other), "another device's nodes are not held");
    check(linux_driver_lock_stream(second.descriptor, &already) == ERR_SUCCESS && already == 1,
          "the holder goes on through any node of the device");

    // A thread of this process waits for it; another device's stream does not.
    check(stream_elsewhere(other.descriptor, 5000, true) == ERR_SUCCESS, "another device streams meanwhile");
    linux_driver_set_lock_patience(200);
    held = Clock::now();
    check(stream_elsewhere(first.descriptor, 5000, true) == ERR_ALREADY_LOCKED,
          "another thread's stream waits, then fails");
    check(ms_since(held) >= 190, "it waited its patience");
    check(linux_driver_unlock_stream(first.descriptor) == ERR_SUCCESS, "end the stream");
    check(stream_free_elsewhere(first) && stream_free_elsewhere(second), "nodes free after the stream");
    check(linux_driver_unlock_stream(first.descriptor) == ERR_ERROR, "no stream left to end");

    // Running out of patience for another program leaves nothing held.
    child = stream_in_child(second, 10000);
    check(child > 0, "child holds a stream");
    check(linux_driver_lock_stream(first.descriptor, nullptr) == ERR_ALREADY_LOCKED, "lock error after the patience");
    check(stream_free_elsewhere(first), "first node released after the failure");
    reap(child, true);
    linux_driver_set_lock_patience(5000);
    check(stream_elsewhere(first.descriptor, 5000, true) == ERR_SUCCESS, "stream again once the program ended");

    // A thread that ends holding a stream lets it go.
    check(stream_elsewhere(first.descriptor, 5000, false) == ERR_SUCCESS, "a thread takes the stream and ends");
    check(stream_elsewhere(first.descriptor, 2000, true) == ERR_SUCCESS, "the stream is free after its thread");
    check(stream_free_elsewhere(first) && stream_free_elsewhere(second), "nodes free after the thread ended");
    linux_driver_set_lock_patience(300000);
}

}  // namespace

int main()
{
    drv_interface table{};
    const lib_events callbacks{on_node, on_node};
    if (linux_driver_init(&table, &callbacks) != ERR_SUCCESS) {
        std::printf("udev unavailable here: nothing to test\n");
        return 0;
    }
    char directory[] = "/tmp/quorlin-node-lock-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        std::fprintf(stderr, "FAIL: no temporary directory\n");
        return 1;
    }
    const NodeFile first = make_node(directory, "a");
    const NodeFile second = make_node(directory, "b");
    const NodeFile other = make_node(directory, "other");
    const NodeFile coming = make_node(directory, "c");
    check(first.descriptor >= 0 && second.descriptor >= 0 && other.descriptor >= 0 && coming.descriptor >= 0,
          "node files");
    // Listed out of path order: locks are taken in path order all the same.
    check(linux_dev_list_add(second.descriptor, "/dev/sg-b", kDevice), "add b");
    check(linux_dev_list_add(other.descriptor, "/dev/sg-other", kOtherDevice), "add other");
    check(linux_dev_list_add(first.descriptor, "/dev/sg-a", kDevice), "add a");
    const std::vector<int> order = linux_dev_list_device_nodes(second.descriptor);
    check(order == std::vector<int>({first.descriptor, second.descriptor}), "nodes of a device in path order");
    check(linux_dev_list_device_nodes(other.descriptor) == std::vector<int>({other.descriptor}), "another device");
    check(linux_dev_list_device_nodes(12345).empty(), "a descriptor not open");

    if (failures == 0) {
        another_program_is_waited_for(first, second, other);
        patience_runs_out(first, second);
        threads_and_hot_plug(first, second, other, coming);
        devices_side_by_side(first, other);
        removal_waits_for_the_command(directory);
        streams(first, second, other);
    }

    for (dev_list_node* node = linux_dev_list_get_root(); node != nullptr; node = linux_dev_list_get_root())
        linux_dev_list_remove(node);
    for (const NodeFile* node : {&first, &second, &other, &coming}) {
        close(node->descriptor);
        unlink(node->file.c_str());
    }
    rmdir(directory);
    table.close();

    if (failures == 0)
        std::printf("PASS\n");
    return failures == 0 ? 0 : 1;
}

// Worker threads look descriptors up (lock_device, contains) while the polling thread
// adds and removes nodes, as hot-plug handling does.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "protocol/quorlin_protocol.h"
#include "protocol/transport/dev_list.h"
#include "protocol/transport/linux_driver.h"

namespace {

// One below kChanging, so the rounds, which touch only 100 to 107, never add or remove it.
const int kStable = 99;  // present throughout: every lookup must find it
const int kChanging = 100;
const int kChangingCount = 8;
// Each of the 8 descriptors gets 2500 visits, an even number of alternating adds and removals, so
// a run without failures ends with none of them listed.
const int kRounds = 20000;

// A plain int is enough because only the main thread calls check; the workers count in the atomic
// `missed` instead.
int failures = 0;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

void on_node(int) {}

}  // namespace

int main()
{
    drv_interface table{};
    const lib_events callbacks{on_node, on_node};
    const bool driver = linux_driver_init(&table, &callbacks) == 0;
    if (!driver) {
        std::fprintf(stderr, "udev unavailable: testing the list without the driver lock\n");
        // Without the driver nothing else has set the list up, so it is initialized directly and
        // the workers only look descriptors up.
        linux_dev_list_init();
    }
    check(linux_dev_list_add(kStable, "/dev/sg-stable"), "add stable node");

    std::atomic<bool> stop{false};
    std::atomic<int> missed{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; !stop.load(); ++i) {
                if (!linux_dev_list_contains(kStable))
                    ++missed;
                // The offset w makes workers at the same i ask for different descriptors: at i = 0
                // they take 100, 101, 102 and 103.
                const int descriptor = kChanging + (i + w) % kChangingCount;
                // The node may be unlisted at this moment, so a refused lock is no failure; only a
                // lock that was taken is given back.
                if (driver && linux_driver_lock_device(descriptor) == 0)
                    linux_driver_unlock_device(descriptor);
                else
                    linux_dev_list_contains(descriptor);
            }
        });
    }

    for (int round = 0; round < kRounds; ++round) {
        const int descriptor = kChanging + round % kChangingCount;
        const std::string path = "/dev/sg" + std::to_string(descriptor);
        // Visits to one descriptor alternate: round 0 adds 100, round 8 finds it listed and
        // removes it.
        if (linux_dev_list_search_by_fd(descriptor) == nullptr) {
            check(linux_dev_list_add(descriptor, path.c_str()), "add");
        } else {
            dev_list_node* node = linux_dev_list_search_by_path(path.c_str());
            check(node != nullptr && node->descriptor == descriptor, "search by path");
            check(linux_dev_list_remove(node), "remove");
        }
    }
    // Must come before the joins, since the workers loop until they see it.
    stop = true;
    for (std::thread& worker : workers)
        worker.join();
    check(missed.load() == 0, "a stable node was missed during changes");

    // Leave nothing behind for close: these descriptors were never opened.
    for (dev_list_node* node = linux_dev_list_get_root(); node != nullptr; node = linux_dev_list_get_root())
        linux_dev_list_remove(node);
    check(linux_dev_list_get_root() == nullptr, "list empty");
    if (driver)
        table.close();

    if (failures == 0)
        std::printf("PASS\n");
    return failures == 0 ? 0 : 1;
}

// The SCSI generic nodes the Linux driver has open, by descriptor and by path.
//
// Only hot-plug handling (the polling thread) adds and removes nodes; worker threads
// look descriptors up while it does. Every function runs under the list's own mutex,
// so the node pointers returned are for the polling thread only: another thread asks
// linux_dev_list_contains instead.
#ifndef QUORLIN_DEV_LIST_H
#define QUORLIN_DEV_LIST_H

#include <vector>

#include "protocol/transport/device_locks.h"

struct dev_list_node {
    dev_list_node* next = nullptr;
    dev_list_node* prev = nullptr;
    int descriptor = -1;
    char* path = nullptr;
    char* device = nullptr;  // sysfs path of the USB device the node belongs to, or null if unknown
    // Shared by the nodes of one device (a node of an unknown device has its own).
    quorlin_locks::SharedLocks locks;
};

bool linux_dev_list_init(void);
bool linux_dev_list_close(void);
bool linux_dev_list_add(int descriptor, const char* path, const char* device = nullptr);
bool linux_dev_list_remove(dev_list_node* node);
dev_list_node* linux_dev_list_get_root(void);
dev_list_node* linux_dev_list_search_by_fd(int descriptor);
dev_list_node* linux_dev_list_search_by_path(const char* path);
void linux_dev_list_free_node(dev_list_node* node);
// Whether a node with this descriptor is open; safe on any thread.
bool linux_dev_list_contains(int descriptor);
// The open nodes of the device `descriptor` belongs to (itself included), in path order,
// so that every program takes their locks in one order; just `descriptor` when its device
// is unknown, empty when it is not open. Safe on any thread.
std::vector<int> linux_dev_list_device_nodes(int descriptor);
// The locks of the device `descriptor` belongs to; null when it is not open. Safe on any
// thread.
quorlin_locks::SharedLocks linux_dev_list_locks(int descriptor);

#endif  // QUORLIN_DEV_LIST_H

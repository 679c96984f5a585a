/*
 * Keeps the open nodes in a doubly linked list whose two ends are guarded by one mutex. Adding a
 * node gives it the locks of a listed node with the same device string, or new ones, so one
 * device's nodes meet on one lock object. Removing the last node that carries those locks marks
 * them gone, which ends the waits for the device's stream. Lookups for worker threads hand out
 * copies, not nodes.
 */
#include "protocol/transport/dev_list.h"

#include <algorithm>
#include <mutex>
#include <stdlib.h>
#include <string.h>
#include <utility>

namespace {

std::mutex list_lock;
dev_list_node* first_node = nullptr;
dev_list_node* last_node = nullptr;

// The caller must already hold list_lock; taking it again here would deadlock, as std::mutex is
// not recursive.
dev_list_node* find_by_fd(int descriptor)
{
    for (dev_list_node* node = first_node; node != nullptr; node = node->next)
        if (node->descriptor == descriptor)
            return node;
    return nullptr;
}

}  // namespace

bool linux_dev_list_init(void)
{
    std::lock_guard<std::mutex> guard(list_lock);
    // Nodes left from an earlier session are freed, not leaked.
    while (first_node != nullptr) {
        dev_list_node* next = first_node->next;
        linux_dev_list_free_node(first_node);
        first_node = next;
    }
    // A stale tail would make the next add link its node behind freed memory and leave first_node
    // null.
    last_node = nullptr;
    return true;
}

// Nothing is left to free here: linux_driver_close removes each node before it calls this.
bool linux_dev_list_close(void)
{
    return true;
}

bool linux_dev_list_add(int descriptor, const char* path, const char* device)
{
    if (path == nullptr || path[0] == '\0')
        return false;
    // Built before the list is locked, so lookups don't wait for the allocations. Its pointers
    // start out null, so a half-filled node can go to linux_dev_list_free_node.
    dev_list_node* node = new dev_list_node;
    const bool has_device = device != nullptr && device[0] != '\0';
    node->path = strdup(path);
    node->device = has_device ? strdup(device) : nullptr;
    if (node->path == nullptr || (has_device && node->device == nullptr)) {
        linux_dev_list_free_node(node);
        return false;
    }
    node->descriptor = descriptor;

    std::lock_guard<std::mutex> guard(list_lock);
    // The first match ends the search: with A and B of one device listed, a third node takes A's
    // locks, which B already shares.
    if (has_device)
        for (const dev_list_node* other = first_node; other != nullptr && !node->locks; other = other->next)
            if (other->device != nullptr && strcmp(other->device, node->device) == 0)
                node->locks = other->locks;
    if (!node->locks)
        node->locks = std::make_shared<quorlin_locks::DeviceLocks>();
    node->prev = last_node;
    if (last_node != nullptr)
        last_node->next = node;
    else
        first_node = node;
    last_node = node;
    return true;
}

bool linux_dev_list_remove(dev_list_node* node)
{
    // Decided under list_lock but acted on after it, so mark_gone never takes the stream state's
    // mutex inside the list's.
    bool last_of_device = false;
    {
        std::lock_guard<std::mutex> guard(list_lock);
        if (first_node == nullptr)
            return false;
        if (node == nullptr)
            return true;
        if (node->prev != nullptr)
            node->prev->next = node->next;
        else
            first_node = node->next;
        if (node->next != nullptr)
            node->next->prev = node->prev;
        else
            last_node = node->prev;
        // Locks are compared, not device strings, so a node of an unknown device, which shares
        // with no other, counts as its device's last.
        last_of_device = node->locks != nullptr;
        for (const dev_list_node* other = first_node; other != nullptr && last_of_device; other = other->next)
            if (other->locks == node->locks)
                last_of_device = false;
    }
    // Whoever waits for the device's stream stops waiting.
    if (last_of_device)
        node->locks->mark_gone();
    linux_dev_list_free_node(node);
    return true;
}

dev_list_node* linux_dev_list_get_root(void)
{
    std::lock_guard<std::mutex> guard(list_lock);
    return first_node;
}

dev_list_node* linux_dev_list_search_by_fd(int descriptor)
{
    std::lock_guard<std::mutex> guard(list_lock);
    return find_by_fd(descriptor);
}

dev_list_node* linux_dev_list_search_by_path(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return nullptr;
    std::lock_guard<std::mutex> guard(list_lock);
    for (dev_list_node* node = first_node; node != nullptr; node = node->next)
        if (strcmp(node->path, path) == 0)
            return node;
    return nullptr;
}

// Doesn't unlink, so a listed node must be taken out first. The locks outlive the node while a
// thread still holds a reference.
void linux_dev_list_free_node(dev_list_node* node)
{
    if (node == nullptr)
        return;
    free(node->path);
    free(node->device);
    delete node;
}

bool linux_dev_list_contains(int descriptor)
{
    std::lock_guard<std::mutex> guard(list_lock);
    return find_by_fd(descriptor) != nullptr;
}

std::vector<int> linux_dev_list_device_nodes(int descriptor)
{
    using PathAndDescriptor = std::pair<const char*, int>;
    std::vector<PathAndDescriptor> nodes;
    std::lock_guard<std::mutex> guard(list_lock);
    const dev_list_node* own = find_by_fd(descriptor);
    if (own == nullptr)
        return {};
    if (own->device == nullptr)
        return {descriptor};
    for (const dev_list_node* node = first_node; node != nullptr; node = node->next)
        if (node->device != nullptr && strcmp(node->device, own->device) == 0)
            nodes.emplace_back(node->path, node->descriptor);
    // Byte order, not numeric: "/dev/sg10" comes before "/dev/sg2". The borrowed path pointers
    // stay valid because list_lock is still held.
    std::sort(nodes.begin(), nodes.end(),
              [](const PathAndDescriptor& a, const PathAndDescriptor& b) { return strcmp(a.first, b.first) < 0; });
    std::vector<int> descriptors;
    descriptors.reserve(nodes.size());
    for (const auto& node : nodes)
        descriptors.push_back(node.second);
    return descriptors;
}

// The returned reference keeps the locks alive after the node goes; linux_driver_lock_device
// compares a second lookup with it to notice a node closed while it waited.
quorlin_locks::SharedLocks linux_dev_list_locks(int descriptor)
{
    std::lock_guard<std::mutex> guard(list_lock);
    const dev_list_node* node = find_by_fd(descriptor);
    return node != nullptr ? node->locks : nullptr;
}

#include "protocol/transport/dev_list.h"

#include <mutex>
#include <stdlib.h>
#include <string.h>

namespace {

std::mutex list_lock;
dev_list_node* first_node = nullptr;
dev_list_node* last_node = nullptr;

dev_list_node* find_by_fd(int descriptor)
{
    for (dev_list_node* node = first_node; node != nullptr; node = node->next)
        if (node->descriptor == descriptor)
            return node;
    return nullptr;
}

} // namespace

bool linux_dev_list_init(void)
{
    std::lock_guard<std::mutex> guard(list_lock);
    // Nodes left from an earlier session are freed, not leaked.
    while (first_node != nullptr) {
        dev_list_node* next = first_node->next;
        linux_dev_list_free_node(first_node);
        first_node = next;
    }
    last_node = nullptr;
    return true;
}

bool linux_dev_list_close(void)
{
    return true;
}

bool linux_dev_list_add(int descriptor, const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return false;
    dev_list_node* node = static_cast<dev_list_node*>(calloc(1, sizeof(dev_list_node)));
    if (node == nullptr)
        return false;
    node->path = strdup(path);
    if (node->path == nullptr) {
        free(node);
        return false;
    }
    node->descriptor = descriptor;

    std::lock_guard<std::mutex> guard(list_lock);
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
    }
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

void linux_dev_list_free_node(dev_list_node* node)
{
    if (node == nullptr)
        return;
    free(node->path);
    free(node);
}

bool linux_dev_list_contains(int descriptor)
{
    std::lock_guard<std::mutex> guard(list_lock);
    return find_by_fd(descriptor) != nullptr;
}

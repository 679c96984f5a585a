/*
 * Finds the SCSI generic nodes of matching USB devices through libudev and reports them as
 * heap-allocated udev_event records. udev_driver_init opens a context, an enumeration, a netlink
 * monitor and an epoll descriptor, which the other functions share as file-wide state without a
 * lock; udev_driver_close releases and resets them. A caller lists the present nodes first, then
 * takes hot-plug events one at a time, and hands the records back to clean_udev_events.
 */
#include "protocol/transport/udev_driver.h"

#include <libudev.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "protocol/quorlin_protocol.h"

namespace {

const char* const kSubsystem = "scsi_generic";
const int kEventWaitMs = 10;

// Null and -1 mean "not open". Closing relies on this to release just what initialization had
// reached.
udev* udev_context = nullptr;
udev_enumerate* enumerate = nullptr;
udev_monitor* monitor = nullptr;
int fd_epoll = -1;

bool has_value(const char* text)
{
    return text != nullptr && text[0] != '\0';
}

udev_event* new_event(const char* path, uint8_t removed, const char* device = nullptr)
{
    // Zeroed memory leaves next and device null, so a single event is already a complete list of
    // one. The strings are copied because libudev's own belong to a device that the callers
    // unreference soon after.
    udev_event* event = static_cast<udev_event*>(calloc(1, sizeof(udev_event)));
    if (event == nullptr)
        return nullptr;
    event->path = strdup(path);
    if (device != nullptr)
        event->device = strdup(device);
    if (event->path == nullptr || (device != nullptr && event->device == nullptr)) {
        free(event->path);
        free(event);
        return nullptr;
    }
    event->removed = removed;
    return event;
}

// The nodes of one device share its USB device; they are locked together.
const char* usb_device_path(udev_device* device)
{
    // The path belongs to the parent, which lives as long as the child device, so it must be
    // copied before the child is unreferenced.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    return usb != nullptr ? udev_device_get_syspath(usb) : nullptr;
}

bool init_failed()
{
    udev_driver_close();
    return false;
}

}  // namespace

bool its_quorlin(udev_device* device)
{
    if (device == nullptr)
        return false;
    // The parent belongs to the child device; it is not unreferenced here.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    if (usb == nullptr)
        return false;
    // Sysfs gives the ids as text, four lower-case hexadecimal digits, and they are compared as
    // text, so the constants must be spelled the same way. A missing attribute is null and must be
    // ruled out before strcmp.
    const char* vendor = udev_device_get_sysattr_value(usb, "idVendor");
    const char* product = udev_device_get_sysattr_value(usb, "idProduct");
    return vendor != nullptr && product != nullptr && strcmp(vendor, QUORLIN_USB_VENDOR) == 0
           && strcmp(product, QUORLIN_USB_PRODUCT) == 0;
}

bool udev_driver_init(void)
{
    udev_context = udev_new();
    if (udev_context == nullptr)
        return init_failed();
    enumerate = udev_enumerate_new(udev_context);
    if (enumerate == nullptr || udev_enumerate_add_match_subsystem(enumerate, kSubsystem) < 0)
        return init_failed();
    // The "udev" source delivers events after the udev daemon has handled them, unlike the raw
    // kernel source.
    monitor = udev_monitor_new_from_netlink(udev_context, "udev");
    // The filter has to be added before receiving is enabled. As the monitor listens from here on,
    // a node plugged in before the first scan is not missed, though it can appear both in the scan
    // and as an event.
    if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor, kSubsystem, nullptr) < 0
        || udev_monitor_enable_receiving(monitor) < 0)
        return init_failed();
    fd_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (fd_epoll < 0)
        return init_failed();
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.fd = udev_monitor_get_fd(monitor);
    if (epoll_ctl(fd_epoll, EPOLL_CTL_ADD, watch.data.fd, &watch) < 0)
        return init_failed();
    return true;
}

bool udev_driver_close(void)
{
    if (enumerate != nullptr)
        udev_enumerate_unref(enumerate);
    enumerate = nullptr;
    if (monitor != nullptr)
        udev_monitor_unref(monitor);
    monitor = nullptr;
    if (udev_context != nullptr)
        udev_unref(udev_context);
    udev_context = nullptr;
    if (fd_epoll != -1)
        close(fd_epoll);
    fd_epoll = -1;
    return true;
}

udev_event* udev_driver_get_connected(void)
{
    if (enumerate == nullptr || udev_enumerate_scan_devices(enumerate) < 0)
        return nullptr;
    udev_event* head = nullptr;
    // Points at the link to fill next, at first head itself, so that appending keeps the scan
    // order without walking the list.
    udev_event** tail = &head;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
    {
        udev_device* device = udev_device_new_from_syspath(udev_context, udev_list_entry_get_name(entry));
        if (device == nullptr)
            continue;
        const char* node = udev_device_get_devnode(device);
        if (has_value(node) && its_quorlin(device)) {
            udev_event* event = new_event(node, 0, usb_device_path(device));
            if (event != nullptr) {
                *tail = event;
                tail = &event->next;
            }
        }
        udev_device_unref(device);
    }
    return head;
}

udev_event* udev_driver_event_process(void)
{
    if (monitor == nullptr || fd_epoll < 0)
        return nullptr;
    epoll_event ready{};
    // A time-out (0) and an error or interrupting signal (-1) both count as no event.
    if (epoll_wait(fd_epoll, &ready, 1, kEventWaitMs) <= 0)
        return nullptr;
    udev_device* device = udev_monitor_receive_device(monitor);
    if (device == nullptr)
        return nullptr;
    // The message has been taken off the socket by now. If it is another action or another
    // device's node, the result is null although more messages may be waiting.
    udev_event* event = nullptr;
    const char* action = udev_device_get_action(device);
    const char* node = udev_device_get_devnode(device);
    if (action != nullptr && has_value(node)) {
        // A removed node's parents may already be gone, so removal is not identity-checked.
        if (strcmp(action, "add") == 0 && its_quorlin(device))
            event = new_event(node, 0, usb_device_path(device));
        else if (strcmp(action, "remove") == 0)
            event = new_event(node, 1);
    }
    udev_device_unref(device);
    return event;
}

bool udev_driver_event_pending(void)
{
    if (monitor == nullptr || fd_epoll < 0)
        return false;
    epoll_event ready{};
    // A zero time-out makes this a pure test. The message stays queued, so the answer remains true
    // until udev_driver_event_process reads it.
    return epoll_wait(fd_epoll, &ready, 1, 0) > 0;
}

int udev_driver_events_fd(void)
{
    return monitor != nullptr ? udev_monitor_get_fd(monitor) : -1;
}

void clean_udev_events(udev_event* list)
{
    while (list != nullptr) {
        // The link must be read before its record is freed. The device string of a removal event
        // is null, which free accepts.
        udev_event* next = list->next;
        free(list->path);
        free(list->device);
        free(list);
        list = next;
    }
}

// udev side of the Linux transport: enumeration of Quorlin SCSI generic nodes and the
// hot-plug monitor. Called on the thread that polls the library only.
#ifndef QUORLIN_UDEV_DRIVER_H
#define QUORLIN_UDEV_DRIVER_H

#include <stdint.h>

struct udev_device;

struct udev_event {
    udev_event* next;
    char* path;       // the node's devnode, e.g. /dev/sg3
    uint8_t removed;  // 0: present or added, 1: removed
    char* device;     // sysfs path of the node's USB device (present or added nodes), or null
};

bool udev_driver_init(void);
bool udev_driver_close(void);
// Every Quorlin node present now, in enumeration order; null when none.
udev_event* udev_driver_get_connected(void);
// At most one hot-plug event, waiting at most 10 ms; null when none.
udev_event* udev_driver_event_process(void);
// Whether the monitor holds an unread message, without waiting.
bool udev_driver_event_pending(void);
// The monitor's socket, readable while a message waits; -1 without a monitor.
int udev_driver_events_fd(void);
void clean_udev_events(udev_event* list);
bool its_quorlin(udev_device* device);

#endif  // QUORLIN_UDEV_DRIVER_H

// The Linux driver: udev discovery, the open-node list and SCSI generic exchanges
// behind one drv_interface table (linux_driver_init, declared in the public header).
#ifndef QUORLIN_LINUX_DRIVER_H
#define QUORLIN_LINUX_DRIVER_H

#include <stdint.h>

#include "protocol/quorlin_protocol.h"

struct udev_event;

int linux_driver_close(void);
int linux_driver_scan_devices(void);
int linux_driver_event_loop(void);
int linux_driver_write(int descriptor, uint32_t length);
// *transferred (if given): the bytes the device sent, on success.
int linux_driver_read(int descriptor, uint32_t length, uint32_t* transferred);
uint8_t* linux_driver_get_sense(void);
uint8_t* linux_driver_get_cdb(void);
uint8_t* linux_driver_get_data_in(void);
uint8_t* linux_driver_get_data_out(void);
// lock_device holds the device's command lock and an flock on each open node of the descriptor's device,
// waiting at most the lock patience for another program's command; unlock_device
// releases both.
int linux_driver_lock_device(int descriptor);
int linux_driver_unlock_device(int descriptor);
int linux_driver_events_pending(void);
// The device's cipher stream for the calling thread, in this process and across programs
// (see device_locks.h); waits at most the lock patience.
int linux_driver_lock_stream(int descriptor, int* already_held);
int linux_driver_unlock_stream(int descriptor);
int linux_driver_events_fd(void);
// For tests: how long lock_device waits for another program (default 300 s).
void linux_driver_set_lock_patience(unsigned milliseconds);

void linux_driver_connect_device(const udev_event* event);
// A "remove" event: the node is closed once no command of this process is inside it.
void linux_driver_disconnect_device(const udev_event* event);

#endif  // QUORLIN_LINUX_DRIVER_H

/*
 * Holds the process's single driver table and forwards the lifecycle and event calls to it.
 * Initialization clears the table, lets the driver fill it, checks the required slots and only
 * then hands it to the channel. The first events_loop afterwards scans for devices, and later ones
 * handle events. Event and shutdown calls that find their slot empty return an error code or -1
 * rather than call a null pointer.
 */
#include "protocol/library.h"

#include "protocol/channel.h"
#include "protocol/quorlin_protocol.h"

namespace {

drv_interface driver{};
bool first_scan = false;

// The optional slots (events_pending, lock_stream, unlock_stream, events_fd) are not tested, so a
// driver without them still passes.
bool table_complete(const drv_interface& table)
{
    return table.close != nullptr && table.scan_devices != nullptr && table.event_loop != nullptr
           && table.write != nullptr && table.read != nullptr && table.get_sense != nullptr && table.get_cdb != nullptr
           && table.get_data_in != nullptr && table.get_data_out != nullptr && table.lock_device != nullptr
           && table.unlock_device != nullptr;
}

}  // namespace

int library_first_scan(void)
{
    return first_scan ? 1 : 0;
}

int initialize(const lib_events* callbacks)
{
    return initialize_with_driver(callbacks, linux_driver_init);
}

int initialize_with_driver(const lib_events* callbacks, driver_init_function driver_init)
{
    first_scan = true;
    if (callbacks == nullptr || driver_init == nullptr)
        return ERR_WRONG_ARGUMENTS;
    driver = drv_interface{};
    int result = driver_init(&driver, callbacks);
    if (result != ERR_SUCCESS)
        return result;
    if (!table_complete(driver))
        return ERR_WRONG_ARGUMENTS;
    return channel_init(&driver);
}

int deinitialize(void)
{
    if (driver.close == nullptr)
        return ERR_WRONG_ARGUMENTS;
    channel_close();
    int result = driver.close();
    // A second deinitialize must not close the driver again.
    driver = drv_interface{};
    return result;
}

int events_loop(void* context)
{
    (void)context;
    if (first_scan) {
        if (driver.scan_devices == nullptr)
            return ERR_WRONG_ARGUMENTS;
        // Cleared before the scan runs, so a scan that fails is not repeated by the next call.
        first_scan = false;
        return driver.scan_devices();
    }
    if (driver.event_loop == nullptr)
        return ERR_WRONG_ARGUMENTS;
    return driver.event_loop();
}

int events_pending(void)
{
    if (driver.event_loop == nullptr)
        return -1;  // not initialized: events_loop has its error to tell
    if (first_scan)
        return 1;
    if (driver.events_pending == nullptr)
        return -1;
    return driver.events_pending() ? 1 : 0;
}

int events_fd(void)
{
    if (driver.events_fd == nullptr)
        return -1;
    return driver.events_fd();
}

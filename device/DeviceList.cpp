/*
 * Turns the library's hot-plug callbacks into a set of devices and signals about them. update()
 * runs the event loop, whose callbacks reach the single list through two free functions: a new
 * node is matched to a registered device or starts one, and a lost node may end its device. The
 * reloading set links this to reloadDevice(): while a device is in it, losing its last node does
 * not unregister it, and its return is announced as a reload instead of an arrival.
 */
#include "device/DeviceList.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <memory>

#include "device/LibraryErrorText.h"
#include "device/WaitForDeviceReady.h"

namespace {

// A device in firmware mode is announced only once its fourth node has been added; one in loader
// mode needs no further nodes.
constexpr int FirmwareModeNodes = 4;

// The last holder may be a worker thread; the device and its timer belong to the
// user-interface thread and are deleted there.
void releaseDevice(Device* device)
{
    if (device->thread() == QThread::currentThread())
        delete device;
    else
        device->deleteLater();
}

}  // namespace

DeviceList::DeviceList() = default;

DeviceList::~DeviceList() = default;

DeviceList* SingleDeviceListPointer::get()
{
    // The constructor is private to this friend, so make_unique could not call it; the local
    // static is built once even when threads race for it.
    static const std::unique_ptr<DeviceList> instance(new DeviceList);
    return instance.get();
}

void deviceConnected(int descriptor)
{
    SingleDeviceListPointer::get()->addDevice(descriptor);
}

void deviceDisconnected(int descriptor)
{
    SingleDeviceListPointer::get()->removeDevice(descriptor);
}

void DeviceList::update(void* context)
{
    // A driver that cannot tell (-1) gets one call per update, as the library's loop asks.
    if (events_pending() == 0)
        return;
    QElapsedTimer clock;
    clock.start();
    for (int step = 0; step < MaxEventsPerUpdate; ++step) {
        const int r = events_loop(context);
        if (r) {
            emit error(tr("failed to call events_loop, error: %1").arg(libraryErrorText(r)));
            return;
        }
        // Only a clear 1 continues the loop. The time is checked after a call, so one slow call
        // can overrun the 200 ms.
        if (events_pending() != 1 || clock.elapsed() >= UpdateBudgetMs)
            return;
    }
}

bool DeviceList::eventsPending() const
{
    return events_pending() == 1;
}

SPDevice DeviceList::deviceWith(int descriptor) const
{
    for (const SPDevice& device : registry)
        if (device->contains(descriptor))
            return device;
    return SPDevice();
}

bool DeviceList::readIdentity(int descriptor, device_info* info)
{
    const int r = get_device_info(descriptor, info);
    if (r == 0)
        return true;
    const QString text =
        QCoreApplication::translate("Device", "failed to get device info, error: %1").arg(libraryErrorText(r));
    emit error(tr("Quorlin firmware or interanl error: %1.").arg(text));
    return false;
}

void DeviceList::addDevice(int descriptor)
{
    // The node's identity alone finds its device; only a device's first node becomes a
    // Device (which sets the device's clock), so the clock is set once per device.
    device_info info{};
    if (!readIdentity(descriptor, &info))
        return;

    SPDevice known;
    for (const SPDevice& device : qAsConst(registry)) {
        if (device->match(&info)) {
            known = device;
            break;
        }
    }

    if (!known) {
        SPDevice candidate(new Device(descriptor), releaseDevice);
        if (!candidate->valid()) {
            emit error(tr("Quorlin firmware or interanl error: %1.").arg(candidate->lastError()));
            return;
        }
        candidate->updateInfo();
        // Registered before the signal, so a receiver already finds it in devices(). A
        // firmware-mode device stays silent here: this is one node of four.
        registry.insert(candidate);
        if (candidate->deviceInfo()->mode == DEVICE_MODE_LOADER)
            emit deviceAdded(candidate);
        return;
    }

    // A device back from a mode switch has no node left: this one refreshes its info and clock.
    known->addDescriptor(descriptor);
    // Nodes two and three of a firmware-mode device end here without a signal; the fourth makes
    // the count 4 and announces it.
    if (known->deviceInfo()->mode == DEVICE_MODE_LOADER || known->count() == FirmwareModeNodes) {
        if (reloading.contains(known)) {
            known->updateInfo();
            emit deviceReloaded(known);
        } else {
            emit deviceAdded(known);
        }
    }
}

void DeviceList::removeDevice(int descriptor)
{
    const SPDevice device = deviceWith(descriptor);
    if (!device)
        return;
    device->removeDescriptor(descriptor);
    // During a mode switch the last node goes too, but the device stays registered so that its
    // returning nodes match it; reloadDevice() then settles its fate.
    if (device->count() == 0 && !reloading.contains(device))
        removeDevice(device);
}

void DeviceList::removeDevice(SPDevice device)
{
    registry.remove(device);
    emit deviceRemoved(device);
}

bool DeviceList::reloadFailed(QString* errorText, const QString& text) const
{
    if (errorText)
        *errorText = text;
    return false;
}

bool DeviceList::reloadDevice(SPDevice device, device_mode mode, QString* errorText)
{
    if (!device || !registry.contains(device))
        return reloadFailed(errorText, tr("faild to reload device: no such device"));
    if (mode != DEVICE_MODE_LOADER && mode != DEVICE_MODE_FIRMWARE)
        return reloadFailed(errorText, tr("faild to reload device: invalid mode"));
    if (!device->valid())
        return reloadFailed(errorText, tr("faild to reload device: %1").arg(device->lastError()));
    if (device->deviceInfo()->mode == static_cast<uint32_t>(mode))
        return true;

    // Marked before the command is sent, so that nodes vanishing at once are not taken for a
    // removal.
    reloading.insert(device);
    device->clearUP();
    const int r = mode == DEVICE_MODE_LOADER ? goto_loader(device->descriptor()) : goto_firmware(device->descriptor());
    if (r) {
        reloading.remove(device);
        return reloadFailed(errorText, tr("faild to reload device: %1").arg(libraryErrorText(r)));
    }

    WaitForDeviceReady waiter(device);
    waiter.wait(this, SIGNAL(deviceReloaded(SPDevice)), reloadTimeoutMs);
    reloading.remove(device);

    // Still no node after the wait: the removal that removeDevice(int) held back happens now.
    if (device->count() == 0) {
        reloadFailed(errorText, tr("faild to reload device: firmware or internal error occured or device was removed"));
        removeDevice(device);
        return false;
    }
    if (device->deviceInfo()->mode != static_cast<uint32_t>(mode))
        return reloadFailed(errorText, tr("faild to reload device: invalid new mode"));
    return true;
}

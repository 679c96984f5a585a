#include "device/DeviceList.h"

#include <QThread>

#include <memory>

#include "device/LibraryErrorText.h"
#include "device/WaitForDeviceReady.h"

namespace {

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
    const int r = events_loop(context);
    if (r)
        emit error(tr("failed to call events_loop, error: %1").arg(libraryErrorText(r)));
}

SPDevice DeviceList::deviceWith(int descriptor) const
{
    for (const SPDevice& device : registry)
        if (device->contains(descriptor))
            return device;
    return SPDevice();
}

void DeviceList::addDevice(int descriptor)
{
    SPDevice candidate(new Device(descriptor), releaseDevice);
    if (!candidate->valid()) {
        emit error(tr("Quorlin firmware or interanl error: %1.").arg(candidate->lastError()));
        return;
    }

    SPDevice known;
    for (const SPDevice& device : qAsConst(registry)) {
        if (device->match(candidate->deviceInfo())) {
            known = device;
            break;
        }
    }

    if (!known) {
        candidate->updateInfo();
        registry.insert(candidate);
        if (candidate->deviceInfo()->mode == DEVICE_MODE_LOADER)
            emit deviceAdded(candidate);
        return;
    }

    candidate.reset();
    known->addDescriptor(descriptor);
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

    reloading.insert(device);
    device->clearUP();
    const int r = mode == DEVICE_MODE_LOADER ? goto_loader(device->descriptor())
                                             : goto_firmware(device->descriptor());
    if (r) {
        reloading.remove(device);
        return reloadFailed(errorText, tr("faild to reload device: %1").arg(libraryErrorText(r)));
    }

    WaitForDeviceReady waiter(device);
    waiter.wait(this, SIGNAL(deviceReloaded(SPDevice)), reloadTimeoutMs);
    reloading.remove(device);

    if (device->count() == 0) {
        reloadFailed(errorText,
                     tr("faild to reload device: firmware or internal error occured or device was removed"));
        removeDevice(device);
        return false;
    }
    if (device->deviceInfo()->mode != static_cast<uint32_t>(mode))
        return reloadFailed(errorText, tr("faild to reload device: invalid new mode"));
    return true;
}

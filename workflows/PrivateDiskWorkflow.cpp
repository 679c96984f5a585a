/*
 * Mounts or unmounts private disks through the device library and then refreshes the storage
 * state. Both calls check the mask first and end in finish(), which words the error; only mounting
 * asks for the user PIN.
 */
#include "workflows/PrivateDiskWorkflow.h"

#include <QCoreApplication>

#include "device/LibraryErrorText.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("PrivateDiskWorkflow", text);
}

// Accepts the USB bit, the SD bit or both; zero and any other bit are refused.
bool validMask(unsigned char mask)
{
    return mask != 0 && (mask & ~(STORAGE_MASK_USB | STORAGE_MASK_SD)) == 0;
}

}  // namespace

bool PrivateDiskWorkflow::mount(unsigned char storageMask)
{
    if (!begin())
        return false;
    if (!validMask(storageMask))
        return fail(tr("no storage was chosen"), ERR_WRONG_ARGUMENTS);
    const unsigned char* code = device()->showUP();
    // No code and no device error means that none was given, which is a cancellation and not a
    // failure.
    if (!code) {
        if (device()->isError())
            return fail(device()->lastError());
        return cancel();
    }
    const int r = mount_private(device()->descriptor(), code, storageMask);
    device()->hideUP();
    return finish(r, true);
}

bool PrivateDiskWorkflow::unmount(unsigned char storageMask)
{
    if (!begin())
        return false;
    if (!validMask(storageMask))
        return fail(tr("no storage was chosen"), ERR_WRONG_ARGUMENTS);
    return finish(unmount_private(device()->descriptor(), storageMask), false);
}

bool PrivateDiskWorkflow::finish(int result, bool mounting)
{
    if (result != ERR_SUCCESS)
        return fail(
            (mounting ? tr("failed to mount the private disk: %1") : tr("failed to unmount the private disk: %1"))
                .arg(libraryErrorText(result)),
            result);
    // A false result here follows a command that the device carried out.
    if (!device()->updateStorageInfo())
        return fail(device()->lastError());
    return true;
}

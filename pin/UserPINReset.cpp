/*
 * Turns the attempts left on the device into a dialog type and runs the PIN reset dialog with it.
 */
#include "pin/UserPINReset.h"

#include "pin/PINResetDialog.h"

namespace {

const int MinimumPINLength = 4;

}  // namespace

int execUserPINReset(SPDevice device, QWidget* parent)
{
    if (!device || !device->valid())
        return 0;
    const security_info* info = device->securityInfo();
    const bool user = info->user_attempts > 0;
    const bool admin = info->admin_attempts > 0;
    if (!user && !admin)
        return 0;
    // At least one flag is set here, so the last case implies admin: user 0 and admin 3 give
    // UserPINResetByAdmin.
    const NS_PinDialog::PinDialogType type = user && admin ? NS_PinDialog::UserPINResetByAdminOrUser
                                             : user        ? NS_PinDialog::UserPINResetByUser
                                                           : NS_PinDialog::UserPINResetByAdmin;
    PINResetDialog dialog(device, type, MinimumPINLength, parent);
    return dialog.exec();
}

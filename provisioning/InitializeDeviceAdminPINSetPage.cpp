/*
 * Wizard page for the administrator PIN; when the user moves on, formCode writes the entered PIN
 * into the wizard's shared data, where later steps can find it.
 */
#include "provisioning/InitializeDeviceAdminPINSetPage.h"

#include "device/ByteHelpers.h"
#include "pin/PinWidget.h"
#include "provisioning/InitializeDeviceSharedData.h"

namespace NS_InitializeDeviceDialogPages {

AdminPINSetPage::AdminPINSetPage(SharedData* data, QWidget* parent)
    : PINSetPage(data, NS_PinDialog::AdminPINSet, tr("Administrator PIN"), parent)
{
}

AdminPINSetPage::~AdminPINSetPage() = default;

bool AdminPINSetPage::validatePage()
{
    formCode(pinWidget->newPIN(), data->adminPIN.data(), CODE_LENGTH);
    return true;
}

}  // namespace NS_InitializeDeviceDialogPages

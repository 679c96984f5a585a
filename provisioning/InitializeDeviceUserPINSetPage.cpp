/*
 * Takes the user PIN: the inherited page handles entry and completeness, and leaving the page
 * writes the code into the shared data, for the initialization page to use.
 */
#include "provisioning/InitializeDeviceUserPINSetPage.h"

#include "device/ByteHelpers.h"
#include "pin/PinWidget.h"
#include "provisioning/InitializeDeviceSharedData.h"

namespace NS_InitializeDeviceDialogPages {

UserPINSetPage::UserPINSetPage(SharedData* data, QWidget* parent)
    : PINSetPage(data, NS_PinDialog::UserPINSet, tr("User PIN"), parent)
{
}

UserPINSetPage::~UserPINSetPage() = default;

bool UserPINSetPage::validatePage()
{
    formCode(pinWidget->newPIN(), data->userPIN.data(), CODE_LENGTH);
    return true;
}

}  // namespace NS_InitializeDeviceDialogPages

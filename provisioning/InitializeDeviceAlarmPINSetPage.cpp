/*
 * Wizard page for the optional alarm PIN, stored in the shared data when the user moves on.
 */
#include "provisioning/InitializeDeviceAlarmPINSetPage.h"

#include "device/ByteHelpers.h"
#include "pin/PinWidget.h"
#include "provisioning/InitializeDeviceSharedData.h"

namespace NS_InitializeDeviceDialogPages {

AlarmPINSetPage::AlarmPINSetPage(SharedData* data, QWidget* parent)
    : PINSetPage(data, NS_PinDialog::AlarmPINSet, tr("Alarm PIN"), parent)
{
}

AlarmPINSetPage::~AlarmPINSetPage() = default;

bool AlarmPINSetPage::validatePage()
{
    const QByteArray* pin = pinWidget->newPIN();
    // An absent or empty PIN is accepted and means "no alarm"; the confirmation page reads this
    // flag.
    data->alarmEnabled = pin && !pin->isEmpty();
    if (data->alarmEnabled)
        formCode(pin, data->alarmPIN.data(), CODE_LENGTH);
    else
        data->alarmPIN.litter();
    return true;
}

}  // namespace NS_InitializeDeviceDialogPages

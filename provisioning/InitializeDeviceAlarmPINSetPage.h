/*
 * Declares the alarm variant of PINSetPage, whose validatePage also records whether an alarm PIN
 * was given.
 */
#pragma once

#include "provisioning/InitializeDevicePINSetPage.h"

namespace NS_InitializeDeviceDialogPages {

class AlarmPINSetPage : public PINSetPage {
    Q_OBJECT
public:
    explicit AlarmPINSetPage(SharedData* data, QWidget* parent = nullptr);
    ~AlarmPINSetPage() override;

    bool validatePage() override;
};

}  // namespace NS_InitializeDeviceDialogPages

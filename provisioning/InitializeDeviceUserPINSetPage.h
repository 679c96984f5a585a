/*
 * PIN page for the user PIN, adding only the step that hands the code to the shared data.
 */
#pragma once

#include "provisioning/InitializeDevicePINSetPage.h"

namespace NS_InitializeDeviceDialogPages {

class UserPINSetPage : public PINSetPage {
    Q_OBJECT
public:
    explicit UserPINSetPage(SharedData* data, QWidget* parent = nullptr);
    ~UserPINSetPage() override;

    bool validatePage() override;
};

}  // namespace NS_InitializeDeviceDialogPages

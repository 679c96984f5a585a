/*
 * Declares the administrator's variant of PINSetPage, which differs in its validatePage, where the
 * PIN is stored.
 */
#pragma once

#include "provisioning/InitializeDevicePINSetPage.h"

namespace NS_InitializeDeviceDialogPages {

class AdminPINSetPage : public PINSetPage {
    Q_OBJECT
public:
    explicit AdminPINSetPage(SharedData* data, QWidget* parent = nullptr);
    ~AdminPINSetPage() override;

    bool validatePage() override;
};

}  // namespace NS_InitializeDeviceDialogPages

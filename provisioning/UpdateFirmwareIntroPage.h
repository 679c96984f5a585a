/*
 * Declares the wizard's opening page, which adds only its text to the base page.
 */
#pragma once

#include "provisioning/UpdateFirmwareBasePage.h"

namespace NS_UpdateFirmwareDialogPages {

class IntroPage : public BasePage {
    Q_OBJECT
public:
    explicit IntroPage(SharedData* data, QWidget* parent = nullptr);
    ~IntroPage() override;
};

}  // namespace NS_UpdateFirmwareDialogPages

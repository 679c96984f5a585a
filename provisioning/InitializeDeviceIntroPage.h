/*
 * Start page of the wizard, which adds only its introduction text to the base page.
 */
#pragma once

#include "provisioning/InitializeDeviceBasePage.h"

namespace NS_InitializeDeviceDialogPages {

class IntroPage : public BasePage {
    Q_OBJECT
public:
    explicit IntroPage(SharedData* data, QWidget* parent = nullptr);
    ~IntroPage() override;
};

}  // namespace NS_InitializeDeviceDialogPages

/*
 * Wizard page that collects the device's label. Leaving it stores in the shared data a pointer to
 * bytes the label widget holds, not a copy.
 */
#pragma once

#include "provisioning/InitializeDeviceBasePage.h"

namespace NS_DeviceLabelDialog {
class DeviceLabelWidget;
}

namespace NS_InitializeDeviceDialogPages {

class DeviceLabelPage : public BasePage {
    Q_OBJECT
public:
    explicit DeviceLabelPage(SharedData* data, QWidget* parent = nullptr);
    ~DeviceLabelPage() override;

    bool isComplete() const override;
    bool validatePage() override;

private:
    NS_DeviceLabelDialog::DeviceLabelWidget* labelWidget;
};

}  // namespace NS_InitializeDeviceDialogPages

#pragma once

#include "provisioning/InitializeDeviceBasePage.h"

class QLabel;

namespace NS_InitializeDeviceDialogPages {

// Lists what the initialization is about to do, from what the earlier pages collected.
class ConfirmationPage : public BasePage {
    Q_OBJECT
public:
    explicit ConfirmationPage(SharedData* data, QWidget* parent = nullptr);
    ~ConfirmationPage() override;

    void initializePage() override;

private:
    QLabel* confirmationLabel;
};

}  // namespace NS_InitializeDeviceDialogPages

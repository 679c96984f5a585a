#pragma once

#include "provisioning/UpdateFirmwareBasePage.h"

class QLabel;
class QLineEdit;

namespace NS_UpdateFirmwareDialogPages {

// What is about to happen: the device, both versions, and the image's SHA-256 for the
// user to compare with the checksum its publisher gives.
class ConfirmationPage : public BasePage {
    Q_OBJECT
public:
    explicit ConfirmationPage(SharedData* data, QWidget* parent = nullptr);
    ~ConfirmationPage() override;

    void initializePage() override;

private:
    QLabel* confirmationLabel;
    QLineEdit* checksumLineEdit;
};

}  // namespace NS_UpdateFirmwareDialogPages

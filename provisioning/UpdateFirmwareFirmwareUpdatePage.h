#pragma once

#include "provisioning/UpdateFirmwareBasePage.h"

class QLabel;
class QProgressBar;

namespace NS_UpdateFirmwareDialogPages {

// Runs the firmware update workflow with the chosen image, its steps shown as a status
// text and a bar; always ends by finishing with a status.
class FirmwareUpdatePage : public BasePage {
    Q_OBJECT
public:
    explicit FirmwareUpdatePage(SharedData* data, QWidget* parent = nullptr);
    ~FirmwareUpdatePage() override;

    // Never complete: the wizard leaves this page only by the finish signal.
    bool isComplete() const override { return false; }
    void init() override;

private:
    void runUpdate();
    void setStatus(const QString& text);

    QLabel* statusLabel;
    QProgressBar* progressBar;
};

}  // namespace NS_UpdateFirmwareDialogPages

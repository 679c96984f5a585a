#pragma once

#include "provisioning/UpdateFirmwareBasePage.h"

class QLabel;
class QProgressBar;

namespace NS_UpdateFirmwareDialogPages {

// Switches the device into its loader, erases, loads and validates the image, switches
// it back and checks the version it reports; always ends by finishing with a status.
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
    bool loadImage(int descriptor);
    bool deviceFailed(const QString& message, int code);
    void setStatus(const QString& text);

    QLabel* statusLabel;
    QProgressBar* progressBar;
};

} // namespace NS_UpdateFirmwareDialogPages

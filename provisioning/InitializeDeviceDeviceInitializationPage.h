#pragma once

#include "provisioning/InitializeDeviceBasePage.h"

class QLabel;
class QProgressBar;

namespace NS_InitializeDeviceDialogPages {

// Erases the device's security information and loads keys, PINs and label; the erase
// runs on a worker so that the wizard keeps painting meanwhile. Always ends by finishing
// with a status message.
class DeviceInitializationPage : public BasePage {
    Q_OBJECT
public:
    explicit DeviceInitializationPage(SharedData* data, QWidget* parent = nullptr);
    ~DeviceInitializationPage() override;

    // Never complete: the wizard leaves this page only by the finish signal.
    bool isComplete() const override { return false; }
    void init() override;

private:
    void setStatus(const QString& text);

    QLabel* statusLabel;
    QProgressBar* progressBar;
};

}  // namespace NS_InitializeDeviceDialogPages

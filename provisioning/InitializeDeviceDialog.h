#pragma once

#include <QWizard>

#include <memory>

#include "device/Device.h"

namespace NS_InitializeDeviceDialogPages {
class BasePage;
class ConclusionPage;
class SharedData;
}  // namespace NS_InitializeDeviceDialogPages

namespace NS_InitializeDeviceDialog {

// Turns a new or reset device into a ready one: keys, the three PINs and the label,
// collected page by page and written in one sequence on the initialization page.
class InitializeDeviceDialog : public QWizard {
    Q_OBJECT
public:
    enum PageId {
        IntroPageId = 0,
        CryptographicKeySourcePageId = 1,
        AdminPINSetPageId = 2,
        UserPINSetPageId = 3,
        AlarmPINSetPageId = 4,
        DeviceLabelPageId = 5,
        ConfirmationPageId = 6,
        DeviceInitializationPageId = 7,
        ConclusionPageId = 8
    };

    InitializeDeviceDialog(SPDevice device, QWidget* parent = nullptr);
    ~InitializeDeviceDialog() override;

    int nextId() const override;
    // The message the conclusion page shows (empty until the initialization page ends).
    QString statusMessage() const;

public slots:
    void reject() override;

private slots:
    void currentPageChanged(int id);
    void jumpToConclusionPage(const QString& statusMessage);

private:
    void setWizardPage(int id, NS_InitializeDeviceDialogPages::BasePage* page);

    std::unique_ptr<NS_InitializeDeviceDialogPages::SharedData> data;
    NS_InitializeDeviceDialogPages::ConclusionPage* conclusionPage = nullptr;
    bool jumped = false;
};

}  // namespace NS_InitializeDeviceDialog

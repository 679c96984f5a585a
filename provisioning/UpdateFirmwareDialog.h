#pragma once

#include <QWizard>

#include <memory>

#include "device/Device.h"

namespace NS_UpdateFirmwareDialogPages {
class BasePage;
class ConclusionPage;
class SharedData;
}  // namespace NS_UpdateFirmwareDialogPages

namespace NS_UpdateFirmwareDialog {

// Replaces a device's firmware with an image file: checked and confirmed page by page,
// then loaded through the device's loader on the update page.
class UpdateFirmwareDialog : public QWizard {
    Q_OBJECT
public:
    enum PageId {
        IntroPageId = 0,
        FirmwareSourcePageId = 1,
        ConfirmationPageId = 2,
        FirmwareUpdatePageId = 3,
        ConclusionPageId = 4
    };

    UpdateFirmwareDialog(SPDevice device, QWidget* parent = nullptr);
    ~UpdateFirmwareDialog() override;

    int nextId() const override;
    // The message the conclusion page shows (empty until the update page ends) and the
    // update's status (0 success).
    QString statusMessage() const;
    int status() const { return finalStatus; }

public slots:
    void accept() override;
    void reject() override;
    void abort();

private slots:
    void currentPageChanged(int id);
    void jumpToConclusionPage(const QString& statusMessage, int status);

private:
    void setWizardPage(int id, NS_UpdateFirmwareDialogPages::BasePage* page);

    std::unique_ptr<NS_UpdateFirmwareDialogPages::SharedData> data;
    NS_UpdateFirmwareDialogPages::ConclusionPage* conclusionPage = nullptr;
    int currentPageId = -1;
    bool jumped = false;
    int finalStatus = 0;
};

}  // namespace NS_UpdateFirmwareDialog

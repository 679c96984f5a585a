/*
 * Declares the wizard's closing page, which the dialog fills before showing it and asks again
 * later for the text of the outcome.
 */
#pragma once

#include "provisioning/UpdateFirmwareBasePage.h"

class QLabel;

namespace NS_UpdateFirmwareDialogPages {

// Shows how the update ended.
class ConclusionPage : public BasePage {
    Q_OBJECT
public:
    explicit ConclusionPage(SharedData* data, QWidget* parent = nullptr);
    ~ConclusionPage() override;

    void setStatusMessage(const QString& statusMessage);
    QString statusMessage() const;

private:
    QLabel* statusMessageLabel;
};

}  // namespace NS_UpdateFirmwareDialogPages

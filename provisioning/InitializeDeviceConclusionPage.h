/*
 * Declares the page that closes the initialization wizard, a single label with a setter and a
 * getter for its status text.
 */
#pragma once

#include "provisioning/InitializeDeviceBasePage.h"

class QLabel;

namespace NS_InitializeDeviceDialogPages {

// Shows how the initialization ended.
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

}  // namespace NS_InitializeDeviceDialogPages

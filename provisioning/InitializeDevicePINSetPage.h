#pragma once

#include <QDialogButtonBox>

#include "pin/PinDialogType.h"
#include "provisioning/InitializeDeviceBasePage.h"

namespace NS_PinDialog {
class PinWidget;
}

namespace NS_InitializeDeviceDialogPages {

// A page that sets one PIN with the on-screen keyboard; the wizard's buttons replace the
// widget's own.
class PINSetPage : public BasePage {
    Q_OBJECT
public:
    PINSetPage(SharedData* data, NS_PinDialog::PinDialogType type, const QString& title, QWidget* parent = nullptr);
    ~PINSetPage() override;

    bool isComplete() const override;
    void initializePage() override;

protected:
    NS_PinDialog::PinWidget* pinWidget;

private slots:
    void pinReady(bool ready);
    void pinComplete(QDialogButtonBox::StandardButtons button);
};

}  // namespace NS_InitializeDeviceDialogPages

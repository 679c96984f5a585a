#include "provisioning/InitializeDevicePINSetPage.h"

#include <QVBoxLayout>
#include <QWizard>

#include "pin/MessageBox.h"
#include "pin/PinWidget.h"

namespace NS_InitializeDeviceDialogPages {

PINSetPage::PINSetPage(SharedData* data, NS_PinDialog::PinDialogType type, const QString& title, QWidget* parent)
    : BasePage(data, title, parent)
{
    pinWidget = new NS_PinDialog::PinWidget(type, 4, this, QDialogButtonBox::NoButton);
    pinWidget->setObjectName(QStringLiteral("pinWidget"));
    pageLayout()->addWidget(pinWidget, 0, Qt::AlignHCenter);
    pageLayout()->addStretch();
    connect(pinWidget, &NS_PinDialog::PinWidget::pinCompleteChaged, this, &PINSetPage::pinReady);
    connect(pinWidget, &NS_PinDialog::PinWidget::completed, this, &PINSetPage::pinComplete);
}

PINSetPage::~PINSetPage() = default;

bool PINSetPage::isComplete() const
{
    return pinWidget->isPINReady();
}

void PINSetPage::initializePage()
{
    // Entering the page forward always starts from empty fields, with the focus in the
    // first one, so the keyboard types at once.
    pinWidget->clear();
}

void PINSetPage::pinReady(bool)
{
    emit completeChanged();
}

void PINSetPage::pinComplete(QDialogButtonBox::StandardButtons button)
{
    if (button == QDialogButtonBox::Ok) {
        // The keyboard's Enter reports Ok too; it must not get past an incomplete entry.
        if (isComplete() && wizard())
            wizard()->next();
        return;
    }
    MessageBox::critical(this, tr("Internal error"), tr("Unsupported action: standardButton %1").arg(int(button)));
}

}  // namespace NS_InitializeDeviceDialogPages

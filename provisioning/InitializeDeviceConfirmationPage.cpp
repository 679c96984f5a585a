/*
 * Shows a plain-text summary of the coming initialization in one label. The text is put together
 * from the shared data that earlier pages filled in, and nothing is changed here.
 */
#include "provisioning/InitializeDeviceConfirmationPage.h"

#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>

#include "device/ByteHelpers.h"
#include "provisioning/InitializeDeviceSharedData.h"

namespace NS_InitializeDeviceDialogPages {

ConfirmationPage::ConfirmationPage(SharedData* data, QWidget* parent) : BasePage(data, tr("Confirmation"), parent)
{
    confirmationLabel = new QLabel(this);
    confirmationLabel->setObjectName(QStringLiteral("confirmationLabel"));
    // Labels and paths are the user's text, never markup.
    confirmationLabel->setTextFormat(Qt::PlainText);
    confirmationLabel->setWordWrap(true);
    pageLayout()->addWidget(confirmationLabel);
    pageLayout()->addStretch();
}

ConfirmationPage::~ConfirmationPage() = default;

// QWizard calls this when the page is reached with Next, so going back and changing a choice gives
// a fresh summary.
void ConfirmationPage::initializePage()
{
    const QString bullet(QChar(0x2022));
    QStringList actions;
    if (data->keysLoaded()) {
        // The two-argument arg fills both places in one pass, so a path that itself contains "%1"
        // or "%2" is shown as it is.
        actions << tr("%1 loading cryptographic keys to Quorlin from \"%2\"").arg(bullet, data->keySourcePath);
    } else {
        actions << tr("%1 generating and loading cryptographic keys to Quorlin").arg(bullet)
                       + (data->keyBackupPath.isEmpty()
                              ? QStringLiteral(";")
                              : tr("; and also creating backup at \"%1\"").arg(data->keyBackupPath));
    }
    actions << tr("%1 setting administrator/user PIN;").arg(bullet);
    if (data->alarmEnabled)
        actions << tr("%1 setting alarm code;").arg(bullet);
    // The length bounds the read of the label field, whose text normally ends earlier at a zero
    // byte.
    actions
        << tr("%1 setting Quorlin label to \"%2\".").arg(bullet, labelStringFromUtf8(data->label, DEVICE_NAME_LENGTH));

    // Without a device the name between the quotes is simply empty.
    const QString intro =
        tr("You are about to initialize Quorlin \"%1\". During this operation, the following actions will be "
           "performed:")
            .arg(data->device ? data->device->label() : QString());
    const QString outro =
        tr("If this information is correct, press \"%1\" button for continue or press \"%2\" button to define "
           "another parameters. To abort this dialog press \"%3\" button.")
            .arg(tr("Next"), tr("Back"), tr("Cancel"));
    confirmationLabel->setText(intro + QStringLiteral("\n\n") + actions.join(QLatin1Char('\n')) + QStringLiteral("\n\n")
                               + outro);
}

}  // namespace NS_InitializeDeviceDialogPages

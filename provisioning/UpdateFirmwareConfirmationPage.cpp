/*
 * Shows the user what will be written to which device before the update starts. The constructor
 * only lays out the widgets; initializePage() fills them from the shared data, so the device,
 * version and image must be in place before the wizard moves here.
 */
#include "provisioning/UpdateFirmwareConfirmationPage.h"

#include <QCryptographicHash>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "provisioning/UpdateFirmwareSharedData.h"

namespace NS_UpdateFirmwareDialogPages {

ConfirmationPage::ConfirmationPage(SharedData* data, QWidget* parent) : BasePage(data, tr("Confirmation"), parent)
{
    confirmationLabel = new QLabel(this);
    confirmationLabel->setObjectName(QStringLiteral("confirmationLabel"));
    // The label is the user's text, never markup.
    confirmationLabel->setTextFormat(Qt::PlainText);
    confirmationLabel->setWordWrap(true);
    auto* checksumLabel = new QLabel(tr("SHA-256 checksum of the firmware image:"), this);
    checksumLabel->setObjectName(QStringLiteral("checksumLabel"));
    checksumLabel->setWordWrap(true);
    // A read-only field, so that the digits can be selected and copied; wide enough
    // to show all 64 of them at once.
    checksumLineEdit = new QLineEdit(this);
    checksumLineEdit->setObjectName(QStringLiteral("checksumLineEdit"));
    checksumLineEdit->setReadOnly(true);
    checksumLineEdit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics metrics(checksumLineEdit->font());
    // Measures 64 digits in the fixed font and adds four average characters as room for the
    // field's frame and margins.
    checksumLineEdit->setMinimumWidth(metrics.horizontalAdvance(QString(64, QLatin1Char('0')))
                                      + 4 * metrics.averageCharWidth());
    checksumLabel->setBuddy(checksumLineEdit);

    pageLayout()->addWidget(confirmationLabel);
    pageLayout()->addSpacing(10);
    pageLayout()->addWidget(checksumLabel);
    pageLayout()->addWidget(checksumLineEdit);
    pageLayout()->addStretch();
}

ConfirmationPage::~ConfirmationPage() = default;

// QWizard calls this on arrival by Next, so going back and choosing another image refreshes both
// versions and the checksum.
void ConfirmationPage::initializePage()
{
    const SPDevice& device = data->device;
    // All arguments go into a single arg() call, which replaces the markers in one pass; with
    // chained calls, a device label containing "%2" would itself be filled in. Without a device
    // the label is empty and the current version 0.
    confirmationLabel->setText(
        tr("You are about to update Quorlin \"%1\" firmware. The current firmware version is %2. The new firmware "
           "version is %3. If this information is correct, press \"%4\" button to continue or press \"%5\" button "
           "to define another parameters. To abort this dialog press \"%6\" button.")
            .arg(device ? device->label() : QString(),
                 QString::number(device ? device->deviceInfo()->firmware_version : 0u), QString::number(data->version),
                 tr("Next"), tr("Back"), tr("Cancel")));
    checksumLineEdit->setText(
        QString::fromLatin1(QCryptographicHash::hash(data->image, QCryptographicHash::Sha256).toHex()));
    // Shows the checksum from its first digit if the field is too narrow for it.
    checksumLineEdit->setCursorPosition(0);
}

}  // namespace NS_UpdateFirmwareDialogPages

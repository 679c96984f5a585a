/*
 * Puts the outcome text in a word-wrapped label on the wizard's last page.
 */
#include "provisioning/UpdateFirmwareConclusionPage.h"

#include <QLabel>
#include <QVBoxLayout>

namespace NS_UpdateFirmwareDialogPages {

ConclusionPage::ConclusionPage(SharedData* data, QWidget* parent) : BasePage(data, tr("Conclusion"), parent)
{
    // Lets the wizard offer Finish on this page.
    setFinalPage(true);
    statusMessageLabel = new QLabel(this);
    statusMessageLabel->setObjectName(QStringLiteral("statusMessageLabel"));
    // Messages carry device texts.
    statusMessageLabel->setTextFormat(Qt::PlainText);
    statusMessageLabel->setWordWrap(true);
    pageLayout()->addWidget(statusMessageLabel);
    pageLayout()->addStretch();
}

ConclusionPage::~ConclusionPage() = default;

void ConclusionPage::setStatusMessage(const QString& statusMessage)
{
    statusMessageLabel->setText(statusMessage);
}

// The label is the only place the text is kept; before setStatusMessage() this returns an empty
// string.
QString ConclusionPage::statusMessage() const
{
    return statusMessageLabel->text();
}

}  // namespace NS_UpdateFirmwareDialogPages

/*
 * Greets the user with a text that tells how to go on, leave or start the wizard again; it takes
 * no input and leaves the shared data alone.
 */
#include "provisioning/UpdateFirmwareIntroPage.h"

#include <QLabel>
#include <QVBoxLayout>

namespace NS_UpdateFirmwareDialogPages {

IntroPage::IntroPage(SharedData* data, QWidget* parent) : BasePage(data, tr("Quorlin firmware update wizard"), parent)
{
    auto* introLabel = new QLabel(
        tr("This wizard will help you to update your Quorlin firmware. Click \"Next\" to continue or \"Cancel\" to "
           "exit the wizard. To run the wizard again click on the \"Update firmware\" in the main menu of "
           "<b>Actions</b> entry."),
        this);
    introLabel->setObjectName(QStringLiteral("introLabel"));
    // The text marks the menu's name with a bold tag, which must be rendered.
    introLabel->setTextFormat(Qt::RichText);
    introLabel->setWordWrap(true);
    pageLayout()->addWidget(introLabel);
    pageLayout()->addStretch();
}

IntroPage::~IntroPage() = default;

}  // namespace NS_UpdateFirmwareDialogPages

/*
 * Shows the wizard's introduction, one label of fixed text, with nothing to enter or to store in
 * the shared data.
 */
#include "provisioning/InitializeDeviceIntroPage.h"

#include <QLabel>
#include <QVBoxLayout>

namespace NS_InitializeDeviceDialogPages {

IntroPage::IntroPage(SharedData* data, QWidget* parent) : BasePage(data, tr("Quorlin initialization wizard"), parent)
{
    auto* introLabel =
        new QLabel(tr("This wizard will help you to initialize your Quorlin. Click \"Next\" to continue or "
                      "\"Cancel\" to exit the wizard. To run the wizard again click on the \"Initialize device\" "
                      "in the main menu of <b>Actions</b> entry."),
                   this);
    introLabel->setObjectName(QStringLiteral("introLabel"));
    // The translated text carries bold tags, which would show literally as plain text.
    introLabel->setTextFormat(Qt::RichText);
    introLabel->setWordWrap(true);
    pageLayout()->addWidget(introLabel);
    // The stretch takes the spare height, which keeps the label at the top.
    pageLayout()->addStretch();
}

IntroPage::~IntroPage() = default;

}  // namespace NS_InitializeDeviceDialogPages

/*
 * Builds the frame that the wizard's pages share, a banner above a layout to which derived
 * constructors add their widgets, with defaults for stopping and for being shown.
 */
#include "provisioning/UpdateFirmwareBasePage.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace NS_UpdateFirmwareDialogPages {

BasePage::BasePage(SharedData* data_, const QString& title, QWidget* parent) : QWizardPage(parent), data(data_)
{
    setTitle(title);
    bannerLabel = new QLabel(this);
    bannerLabel->setObjectName(QStringLiteral("bannerLabel"));
    bannerLabel->setPixmap(QPixmap(QStringLiteral(":/images/banner/nimbrelbanner.png")));
    layout_ = new QVBoxLayout(this);
    layout_->addWidget(bannerLabel);
    layout_->addSpacing(10);
}

BasePage::~BasePage() = default;

void BasePage::abort()
{
    // With no work to stop, the page agrees at once.
    emit readyForAbort();
}

void BasePage::init()
{
    runOnce = false;
}

}  // namespace NS_UpdateFirmwareDialogPages

/*
 * Builds what the initialization wizard's pages have in common: the title, the banner and a
 * vertical layout, to which derived pages append their own widgets through pageLayout after
 * calling this constructor.
 */
#include "provisioning/InitializeDeviceBasePage.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace NS_InitializeDeviceDialogPages {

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

}  // namespace NS_InitializeDeviceDialogPages

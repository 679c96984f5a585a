/*
 * Builds the initialization wizard and steers it from page to page. The pages share one SharedData
 * object owned by the dialog and fill it on the way forward. Each page's init() runs once the page
 * has become current; on the initialization page it does the whole job and ends by emitting
 * finish. That signal sets the jumped flag and the closing message, after which nextId() sends the
 * wizard to the conclusion page.
 */
#include "provisioning/InitializeDeviceDialog.h"

#include <QAbstractButton>

#include <utility>

#include "pin/MessageBox.h"
#include "pin/WindowPlacement.h"
#include "provisioning/InitializeDeviceAdminPINSetPage.h"
#include "provisioning/InitializeDeviceAlarmPINSetPage.h"
#include "provisioning/InitializeDeviceConclusionPage.h"
#include "provisioning/InitializeDeviceConfirmationPage.h"
#include "provisioning/InitializeDeviceCryptographicKeySourcePage.h"
#include "provisioning/InitializeDeviceDeviceInitializationPage.h"
#include "provisioning/InitializeDeviceDeviceLabelPage.h"
#include "provisioning/InitializeDeviceIntroPage.h"
#include "provisioning/InitializeDeviceSharedData.h"
#include "provisioning/InitializeDeviceUserPINSetPage.h"

namespace NS_InitializeDeviceDialog {

using namespace NS_InitializeDeviceDialogPages;

InitializeDeviceDialog::InitializeDeviceDialog(SPDevice device, QWidget* parent)
    : QWizard(parent), data(new SharedData(std::move(device)))
{
    conclusionPage = new ConclusionPage(data.get(), this);
    setWizardPage(IntroPageId, new IntroPage(data.get(), this));
    setWizardPage(CryptographicKeySourcePageId, new CryptographicKeySourcePage(data.get(), this));
    setWizardPage(AdminPINSetPageId, new AdminPINSetPage(data.get(), this));
    setWizardPage(UserPINSetPageId, new UserPINSetPage(data.get(), this));
    setWizardPage(AlarmPINSetPageId, new AlarmPINSetPage(data.get(), this));
    setWizardPage(DeviceLabelPageId, new DeviceLabelPage(data.get(), this));
    setWizardPage(ConfirmationPageId, new ConfirmationPage(data.get(), this));
    setWizardPage(DeviceInitializationPageId, new DeviceInitializationPage(data.get(), this));
    setWizardPage(ConclusionPageId, conclusionPage);

    setStartId(IntroPageId);
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    setOption(QWizard::NoBackButtonOnLastPage, true);
    setWindowTitle(tr("Quorlin initialization wizard"));
    connect(this, &QWizard::currentIdChanged, this, &InitializeDeviceDialog::currentPageChanged);
    WindowPlacement::keepOnScreen(this);
}

// The pages, children of the wizard, go after the shared data; none uses it on the way.
InitializeDeviceDialog::~InitializeDeviceDialog() = default;

void InitializeDeviceDialog::setWizardPage(int id, BasePage* page)
{
    setPage(id, page);
    // Connected for each page, so a finish signal from an earlier page would also go straight to
    // the conclusion.
    connect(page, &BasePage::finish, this, &InitializeDeviceDialog::jumpToConclusionPage);
}

int InitializeDeviceDialog::nextId() const
{
    const int id = currentId();
    if (id == ConclusionPageId || id < 0)
        return -1;
    // Page ids are consecutive, so page 2 leads to 3; once jumped is set, page 2 would lead to 8
    // instead. A page inserted in the middle needs the ids renumbered without a gap.
    return jumped ? int(ConclusionPageId) : id + 1;
}

QString InitializeDeviceDialog::statusMessage() const
{
    return conclusionPage->statusMessage();
}

void InitializeDeviceDialog::currentPageChanged(int id)
{
    if (id == DeviceInitializationPageId) {
        button(QWizard::BackButton)->hide();
        // The hidden button is also the state reject() tests, so hiding it blocks Escape and
        // closing the window as well.
        button(QWizard::CancelButton)->hide();
    } else if (id == ConclusionPageId) {
        button(QWizard::CancelButton)->hide();
    }
    if (auto* current = qobject_cast<BasePage*>(page(id)))
        current->init();
}

void InitializeDeviceDialog::jumpToConclusionPage(const QString& statusMessage)
{
    // Must be set before next(), which asks nextId() for the target. QWizard::next() does not
    // consult isComplete(), so the never complete initialization page can still be left this way.
    jumped = true;
    conclusionPage->setStatusMessage(statusMessage);
    next();
}

void InitializeDeviceDialog::reject()
{
    // From the initialization page on, the work cannot be abandoned halfway.
    const QAbstractButton* cancel = button(QWizard::CancelButton);
    if (cancel->isHidden() || !cancel->isEnabled())
        return;
    if (MessageBox::question(this, tr("Quorlin initialization wizard"), tr("Would you like to cancel?"),
                             QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes)
        QWizard::reject();
}

}  // namespace NS_InitializeDeviceDialog

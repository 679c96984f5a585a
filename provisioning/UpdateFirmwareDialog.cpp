/*
 * Leads the user through a firmware update, from introduction to conclusion, with pages that share
 * one SharedData. Pages steer the wizard by two signals: finish jumps to the conclusion with a
 * text and a status, and readyForAbort closes the wizard. A cancel goes the other way: reject()
 * asks the user, then tells the current page to abort and waits for its readyForAbort.
 */
#include "provisioning/UpdateFirmwareDialog.h"

#include <QAbstractButton>

#include <utility>

#include "pin/MessageBox.h"
#include "pin/WindowPlacement.h"
#include "provisioning/UpdateFirmwareConclusionPage.h"
#include "provisioning/UpdateFirmwareConfirmationPage.h"
#include "provisioning/UpdateFirmwareFirmwareSourcePage.h"
#include "provisioning/UpdateFirmwareFirmwareUpdatePage.h"
#include "provisioning/UpdateFirmwareIntroPage.h"
#include "provisioning/UpdateFirmwareSharedData.h"

namespace NS_UpdateFirmwareDialog {

using namespace NS_UpdateFirmwareDialogPages;

UpdateFirmwareDialog::UpdateFirmwareDialog(SPDevice device, QWidget* parent)
    : QWizard(parent), data(new SharedData(std::move(device)))
{
    // Kept in a member as well, since its status text is set and read from here.
    conclusionPage = new ConclusionPage(data.get(), this);
    setWizardPage(IntroPageId, new IntroPage(data.get(), this));
    setWizardPage(FirmwareSourcePageId, new FirmwareSourcePage(data.get(), this));
    setWizardPage(ConfirmationPageId, new ConfirmationPage(data.get(), this));
    setWizardPage(FirmwareUpdatePageId, new FirmwareUpdatePage(data.get(), this));
    setWizardPage(ConclusionPageId, conclusionPage);

    setStartId(IntroPageId);
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    setOption(QWizard::NoBackButtonOnLastPage, true);
    setWindowTitle(tr("Quorlin firmware update wizard"));
    WindowPlacement::keepOnScreen(this);
    connect(this, &QWizard::currentIdChanged, this, &UpdateFirmwareDialog::currentPageChanged);
}

// The pages, children of the wizard, go after the shared data; none uses it on the way.
UpdateFirmwareDialog::~UpdateFirmwareDialog() = default;

void UpdateFirmwareDialog::setWizardPage(int id, BasePage* page)
{
    setPage(id, page);
    connect(page, &BasePage::readyForAbort, this, &UpdateFirmwareDialog::abort);
    connect(page, &BasePage::finish, this, &UpdateFirmwareDialog::jumpToConclusionPage);
}

// Takes the page ids as consecutive in the order of the visit. After a jump, the conclusion
// follows whatever page is current; -1 ends the wizard.
int UpdateFirmwareDialog::nextId() const
{
    const int id = currentId();
    if (id == ConclusionPageId || id < 0)
        return -1;
    return jumped ? int(ConclusionPageId) : id + 1;
}

QString UpdateFirmwareDialog::statusMessage() const
{
    return conclusionPage->statusMessage();
}

void UpdateFirmwareDialog::currentPageChanged(int id)
{
    currentPageId = id;
    if (id == FirmwareUpdatePageId) {
        button(QWizard::BackButton)->hide();
        // Hiding Cancel also blocks Escape and the close button, as reject() tests for it.
        button(QWizard::CancelButton)->hide();
    } else if (id == ConclusionPageId) {
        button(QWizard::CancelButton)->hide();
    }
    if (auto* current = qobject_cast<BasePage*>(page(id)))
        current->init();
}

void UpdateFirmwareDialog::jumpToConclusionPage(const QString& statusMessage, int status)
{
    // Flag, status and text must be set before next(), which asks nextId() for the target and
    // shows the page.
    jumped = true;
    finalStatus = status;
    conclusionPage->setStatusMessage(statusMessage);
    next();
}

// Finish leads here even after a failed update; a status other than 0 then closes the wizard as
// rejected, so the caller can tell.
void UpdateFirmwareDialog::accept()
{
    if (finalStatus != 0)
        QWizard::done(QDialog::Rejected);
    else
        QWizard::accept();
}

void UpdateFirmwareDialog::reject()
{
    // From the update page on, the device must not be left halfway.
    const QAbstractButton* cancel = button(QWizard::CancelButton);
    if (cancel->isHidden() || !cancel->isEnabled())
        return;
    if (MessageBox::question(this, tr("Quorlin firmware update wizard"), tr("Would you like to cancel?"),
                             QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    button(QWizard::BackButton)->hide();
    button(QWizard::NextButton)->hide();
    // Disabled so that a further reject() returns at its first check while the page is still
    // stopping.
    button(QWizard::CancelButton)->setEnabled(false);
    if (auto* current = qobject_cast<BasePage*>(page(currentPageId)))
        current->abort();
    else
        abort();
}

void UpdateFirmwareDialog::abort()
{
    // Calls the base class directly: this class's reject() would return at once, because Cancel is
    // disabled by now, or ask the user again.
    QWizard::reject();
}

}  // namespace NS_UpdateFirmwareDialog

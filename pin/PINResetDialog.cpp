/*
 * Sends a PIN change to the device when OK is pressed. accept() picks the change from the form's
 * type, sendNewCode() turns the typed bytes into device codes and runs a PinChangeWorkflow, and
 * finish() then closes the dialog, keeps it open for another try or reports the failure. finish()
 * reads the workflow that sendNewCode() leaves behind, so it must come after it.
 */
#include "pin/PINResetDialog.h"

#include "device/ByteHelpers.h"
#include "device/LibraryErrorText.h"
#include "device/SecureBuffer.h"
#include "pin/MessageBox.h"
#include "pin/PinWidget.h"

using namespace NS_PinDialog;

// The base is initialised before device, so device_ can still give its label here; it is moved
// from only afterwards.
PINResetDialog::PINResetDialog(SPDevice device_, PinDialogType type, int minLength, QWidget* parent)
    : PinDialog(device_ ? device_->label() : QString(), type, minLength, parent,
                QDialogButtonBox::Ok | QDialogButtonBox::Cancel),
      device(std::move(device_))
{
}

PINResetDialog::~PINResetDialog()
{
    pinWidget()->litterAndClearPINBytesArrays();
}

int PINResetDialog::exec()
{
    // A null device ends here too; acceptRefreshed() and reportFailure() use device without
    // testing it for null.
    if (!device || !device->valid())
        return 0;
    return PinDialog::exec();
}

int PINResetDialog::sendNewCode(PinChangeWorkflow::Change change)
{
    SecureBuffer currentCode(CODE_LENGTH);
    SecureBuffer newCode(CODE_LENGTH);
    formCode(curPIN(), currentCode.data(), CODE_LENGTH);
    formCode(newPIN(), newCode.data(), CODE_LENGTH);
    workflow = std::make_unique<PinChangeWorkflow>(device);
    workflow->change(change, currentCode.data(), newCode.data());
    // Both codes are littered as soon as the command has run, not left to the end of the scope.
    currentCode.litter();
    newCode.litter();
    return workflow->libraryResult();
}

int PINResetDialog::resetUserPINByAdmin()
{
    return sendNewCode(PinChangeWorkflow::UserPinByAdministrator);
}

int PINResetDialog::resetUserPINByUser()
{
    return sendNewCode(PinChangeWorkflow::UserPinByUser);
}

void PINResetDialog::accept()
{
    switch (type()) {
    case UserPINResetByAdminOrUser:
        if (login() == Administrator)
            finish(resetUserPINByAdmin());
        else if (login() == User)
            finish(resetUserPINByUser());
        else
            acceptRefreshed();
        return;
    case UserPINResetByAdmin:
        finish(resetUserPINByAdmin());
        return;
    case UserPINResetByUser:
        finish(resetUserPINByUser());
        return;
    case AdminPINReset:
        finish(sendNewCode(PinChangeWorkflow::AdministratorPin));
        return;
    case AlarmPINReset:
        // An empty alarm PIN leaves the device as it is.
        if (!newPIN() || newPIN()->isEmpty())
            acceptRefreshed();
        else
            finish(sendNewCode(PinChangeWorkflow::AlarmPin));
        return;
    default:
        acceptRefreshed();
        return;
    }
}

// r: the result of the last workflow's command.
void PINResetDialog::finish(int r)
{
    if (r == ERR_SUCCESS) {
        // The workflow read the security state again.
        pinWidget()->litterAndClearPINBytesArrays();
        // The base accept() is called by name, since this class's own accept() would send the
        // change again.
        PinDialog::accept();
        return;
    }
    // A refused PIN empties the fields and, while attempts remain, returns with the dialog still
    // open; with none left it goes on to the error message and closes.
    if (workflow->pinRefused()) {
        clear();
        if (workflow->mayTryAgain()) {
            showInvalidPINMessage(workflow->attemptsLeft());
            return;
        }
    }
    reportFailure(r);
    reject();
}

void PINResetDialog::acceptRefreshed()
{
    // Nobody reads the entry once the device has it.
    pinWidget()->litterAndClearPINBytesArrays();
    device->updateSecurityInfo();
    PinDialog::accept();
}

void PINResetDialog::reportFailure(int r)
{
    QString text;
    const QString error = libraryErrorText(r);
    // A blocked PIN gets the plain text, while other errors are worded as firmware or internal
    // ones. The administrator PIN change treats only ERR_PUK_BLOCKED as blocked and does not use
    // this flag.
    const bool pinBlocked = r == ERR_PIN_BLOCKED || r == ERR_PUK_BLOCKED;
    if (!device->valid() && device->isError()) {
        text = device->lastError();
    } else if (type() == AdminPINReset) {
        text = r == ERR_PUK_BLOCKED
                   ? tr("Failed to reset admin PIN: %1.").arg(error)
                   : tr("Quorlin firmware or internal error: failed to reset admin PIN: %1.").arg(error);
    } else if (type() == AlarmPINReset) {
        text = pinBlocked ? tr("Failed to reset alarm PIN: %1.").arg(error)
                          : tr("Quorlin firmware or internal error: failed to reset alarm PIN: %1.").arg(error);
    } else {
        text = pinBlocked ? tr("Failed to reset user PIN: %1.").arg(error)
                          : tr("Quorlin firmware or internal error: failed to reset user PIN: %1.").arg(error);
    }
    MessageBox::critical(this, tr("Error"), text, QMessageBox::Ok);
}

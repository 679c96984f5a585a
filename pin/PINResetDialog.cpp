#include "pin/PINResetDialog.h"

#include <QMessageBox>

#include "device/ByteHelpers.h"
#include "device/LibraryErrorText.h"
#include "pin/PinWidget.h"

using namespace NS_PinDialog;

namespace {

int setPINByAdmin(int descriptor, const unsigned char* newCode, const unsigned char* adminCode)
{
    return set_pin_code(descriptor, newCode, PINCODE_TYPE_ADMIN, adminCode);
}

int setPINByUser(int descriptor, const unsigned char* newCode, const unsigned char* userCode)
{
    return set_pin_code(descriptor, newCode, PINCODE_TYPE_USER, userCode);
}

} // namespace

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
    if (!device || !device->valid())
        return 0;
    return PinDialog::exec();
}

int PINResetDialog::sendNewCode(NewCodeCommand command)
{
    unsigned char currentCode[CODE_LENGTH];
    unsigned char newCode[CODE_LENGTH];
    formCode(curPIN(), currentCode, CODE_LENGTH);
    formCode(newPIN(), newCode, CODE_LENGTH);
    const int r = command(device->descriptor(), newCode, currentCode);
    mlitter(currentCode, CODE_LENGTH);
    mlitter(newCode, CODE_LENGTH);
    return r;
}

int PINResetDialog::resetUserPINByAdmin()
{
    return sendNewCode(setPINByAdmin);
}

int PINResetDialog::resetUserPINByUser()
{
    return sendNewCode(setPINByUser);
}

void PINResetDialog::accept()
{
    switch (type()) {
    case UserPINResetByAdminOrUser:
        if (login() == Administrator)
            finish(resetUserPINByAdmin(), Administrator);
        else if (login() == User)
            finish(resetUserPINByUser(), User);
        else
            acceptRefreshed();
        return;
    case UserPINResetByAdmin:
        finish(resetUserPINByAdmin(), Administrator);
        return;
    case UserPINResetByUser:
        finish(resetUserPINByUser(), User);
        return;
    case AdminPINReset:
        finish(sendNewCode(set_puk_code), Administrator);
        return;
    case AlarmPINReset:
        // An empty alarm PIN leaves the device as it is.
        if (!newPIN() || newPIN()->isEmpty())
            acceptRefreshed();
        else
            finish(sendNewCode(set_alarm_code), User);
        return;
    default:
        acceptRefreshed();
        return;
    }
}

// r: the result of a command authorised by the `authorisedBy` PIN.
void PINResetDialog::finish(int r, Login authorisedBy)
{
    if (r == ERR_SUCCESS) {
        // A cached old user PIN would now fail and cost the user an attempt.
        if (changesUserPIN() && device->upSet())
            device->clearUP();
        acceptRefreshed();
        return;
    }
    const bool byUser = authorisedBy == User;
    const int wrong = byUser ? ERR_WRONG_PIN : ERR_WRONG_PUK;
    const int blocked = byUser ? ERR_PIN_BLOCKED : ERR_PUK_BLOCKED;
    // The last wrong attempt comes back as either answer, depending on the device.
    if (r == wrong || r == blocked) {
        clear();
        const int attemptsLeft = device->updateAttemptsAfterRefusal(byUser ? PINCODE_TYPE_USER : PINCODE_TYPE_ADMIN);
        if (attemptsLeft > 0 && r == wrong) {
            showInvalidPINMessage(attemptsLeft);
            return;
        }
        if (attemptsLeft == 0)
            r = blocked;
    }
    reportFailure(r);
    reject();
}

bool PINResetDialog::changesUserPIN() const
{
    return type() == UserPINResetByAdmin || type() == UserPINResetByUser || type() == UserPINResetByAdminOrUser;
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
    const bool pinBlocked = r == ERR_PIN_BLOCKED || r == ERR_PUK_BLOCKED;
    if (!device->valid() && device->isError()) {
        text = device->lastError();
    } else if (type() == AdminPINReset) {
        text = r == ERR_PUK_BLOCKED ? tr("Failed to reset admin PIN: %1.").arg(error)
                                    : tr("Quorlin firmware or internal error: failed to reset admin PIN: %1.").arg(error);
    } else if (type() == AlarmPINReset) {
        text = pinBlocked ? tr("Failed to reset alarm PIN: %1.").arg(error)
                          : tr("Quorlin firmware or internal error: failed to reset alarm PIN: %1.").arg(error);
    } else {
        text = pinBlocked ? tr("Failed to reset user PIN: %1.").arg(error)
                          : tr("Quorlin firmware or internal error: failed to reset user PIN: %1.").arg(error);
    }
    QMessageBox::critical(this, tr("Error"), text, QMessageBox::Ok);
}

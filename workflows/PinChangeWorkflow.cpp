/*
 * Sends one code change to the device and turns its answer into state the caller can read
 * afterwards. change() picks the library call through send(), and on a refusal uses
 * authorisingPin() to decide which error codes and which attempt counter apply. pinRefused_,
 * attemptsLeft_ and mayTryAgain_ describe the latest call alone.
 */
#include "workflows/PinChangeWorkflow.h"

#include <QCoreApplication>

#include "device/LibraryErrorText.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("PinChangeWorkflow", text);
}

// The type passed to set_pin_code names the PIN that current holds, not the one being replaced, so
// the two user PIN changes differ only in it. A value outside the enum reaches the last line and
// is answered without touching the device.
int send(PinChangeWorkflow::Change change, int descriptor, const unsigned char* current,
         const unsigned char* replacement)
{
    switch (change) {
    case PinChangeWorkflow::UserPinByUser:
        return set_pin_code(descriptor, replacement, PINCODE_TYPE_USER, current);
    case PinChangeWorkflow::UserPinByAdministrator:
        return set_pin_code(descriptor, replacement, PINCODE_TYPE_ADMIN, current);
    case PinChangeWorkflow::AdministratorPin:
        return set_puk_code(descriptor, replacement, current);
    case PinChangeWorkflow::AlarmPin:
        return set_alarm_code(descriptor, replacement, current);
    }
    return ERR_WRONG_ARGUMENTS;
}

QString pinName(PinChangeWorkflow::Change change)
{
    switch (change) {
    case PinChangeWorkflow::AdministratorPin:
        return tr("administrator PIN");
    case PinChangeWorkflow::AlarmPin:
        return tr("alarm PIN");
    default:
        return tr("user PIN");
    }
}

}  // namespace

int PinChangeWorkflow::authorisingPin(Change change)
{
    return change == UserPinByUser || change == AlarmPin ? PINCODE_TYPE_USER : PINCODE_TYPE_ADMIN;
}

bool PinChangeWorkflow::change(Change change, const unsigned char* current, const unsigned char* replacement)
{
    // Reset before begin(), so that an early return cannot leave the previous call's refusal in
    // the getters.
    pinRefused_ = false;
    attemptsLeft_ = -1;
    mayTryAgain_ = false;
    if (!begin())
        return false;
    if (!current || !replacement)
        return fail(tr("no PIN was given"), ERR_WRONG_ARGUMENTS);
    int r = send(change, device()->descriptor(), current, replacement);
    if (r == ERR_SUCCESS) {
        // A cached old user PIN would now fail and cost the user an attempt.
        if ((change == UserPinByUser || change == UserPinByAdministrator) && device()->upSet())
            device()->clearUP();
        // By now the new code holds, so a false result from here does not mean the PIN is
        // unchanged.
        if (!device()->updateSecurityInfo())
            return fail(device()->lastError());
        return true;
    }

    const bool byUser = authorisingPin(change) == PINCODE_TYPE_USER;
    const int wrong = byUser ? ERR_WRONG_PIN : ERR_WRONG_PUK;
    const int blocked = byUser ? ERR_PIN_BLOCKED : ERR_PUK_BLOCKED;
    const QString authorising = byUser ? tr("user PIN") : tr("administrator PIN");
    // The last wrong attempt comes back as either answer, depending on the device.
    if (r == wrong || r == blocked) {
        pinRefused_ = true;
        attemptsLeft_ = device()->updateAttemptsAfterRefusal(byUser ? PINCODE_TYPE_USER : PINCODE_TYPE_ADMIN);
        if (attemptsLeft_ < 0)
            return fail(device()->lastError(), r);
        // A wrong answer with no attempts left is reported as blocked: ERR_WRONG_PIN with 0 left
        // becomes ERR_PIN_BLOCKED and mayTryAgain_ stays false, while 2 left leads on to the wrong
        // PIN text.
        if (attemptsLeft_ == 0)
            r = blocked;
        if (r == blocked)
            return fail(tr("the %1 is blocked").arg(authorising), r);
        mayTryAgain_ = true;
        return fail(
            QCoreApplication::translate("PinChangeWorkflow", "wrong %1, %n attempt(s) left", nullptr, attemptsLeft_)
                .arg(authorising),
            r);
    }
    return fail(tr("failed to change the %1: %2").arg(pinName(change), libraryErrorText(r)), r);
}

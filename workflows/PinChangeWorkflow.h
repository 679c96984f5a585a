#pragma once

#include "workflows/Workflow.h"

// Changes one of the device's codes: the user PIN (authorised by the current user PIN, or
// by the administrator PIN, which also unblocks a blocked user PIN), the administrator PIN
// (by itself) or the alarm PIN (by the user PIN). The codes come from the caller, who
// asked for them: the PIN reset dialog shows its own fields, quorlin asks on the terminal.
class PinChangeWorkflow : public Workflow {
public:
    enum Change { UserPinByUser, UserPinByAdministrator, AdministratorPin, AlarmPin };

    using Workflow::Workflow;

    // `current` is the 16-byte code of the authorising PIN, `replacement` the new code.
    // On success a cached user PIN that no longer holds is forgotten and the security
    // state read again.
    bool change(Change change, const unsigned char* current, const unsigned char* replacement);

    // Whether the authorising PIN was refused as wrong or blocked, and the attempts it has
    // left after that (0: blocked now; -1 when they could not be read).
    bool pinRefused() const { return pinRefused_; }
    int attemptsLeft() const { return attemptsLeft_; }
    // The PIN was wrong and may be given again.
    bool mayTryAgain() const { return mayTryAgain_; }

    // The PIN that authorises `change`: PINCODE_TYPE_USER or PINCODE_TYPE_ADMIN.
    static int authorisingPin(Change change);

private:
    bool pinRefused_ = false;
    int attemptsLeft_ = -1;
    bool mayTryAgain_ = false;
};

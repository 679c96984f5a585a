#pragma once

#include <QMetaType>

namespace NS_PinDialog {

// The form of a PIN entry; the values are bits (48 = 16 | 32).
enum PinDialogType {
    UserPINEnter = 1,
    AdminPINEnter = 2,
    UserPINSet = 4,
    AdminPINSet = 8,
    UserPINResetByAdmin = 16,
    UserPINResetByUser = 32,
    UserPINResetByAdminOrUser = 48,
    AdminPINReset = 64,
    AlarmPINSet = 128,
    AlarmPINReset = 256
};

// Which stored PIN authorizes the entry.
enum Login { Administrator = 0, User = 1 };

}  // namespace NS_PinDialog

Q_DECLARE_METATYPE(NS_PinDialog::PinDialogType)
Q_DECLARE_METATYPE(NS_PinDialog::Login)

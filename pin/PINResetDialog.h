#pragma once

#include <QWidget>

#include "device/Device.h"
#include "pin/PinDialog.h"
#include "workflows/PinChangeWorkflow.h"

#include <memory>

// Changes one of a device's codes: the user PIN (authorised by the administrator PIN or
// the current user PIN), the administrator PIN or the alarm PIN (authorised by the user
// PIN). Sends the command itself on OK and asks again after a wrong current PIN while
// the device has attempts left.
class PINResetDialog : public NS_PinDialog::PinDialog {
    Q_OBJECT
public:
    // type: UserPINResetByAdmin, UserPINResetByUser, UserPINResetByAdminOrUser,
    // AdminPINReset or AlarmPINReset.
    PINResetDialog(SPDevice device, NS_PinDialog::PinDialogType type, int minLength, QWidget* parent = nullptr);
    ~PINResetDialog() override;

    // 0 without showing anything when the device is no longer valid.
    int exec() override;

    // The library's error code.
    int resetUserPINByAdmin();
    int resetUserPINByUser();

public slots:
    void accept() override;

private:
    // The library's error code of the change.
    int sendNewCode(PinChangeWorkflow::Change change);
    void finish(int r);
    void acceptRefreshed();
    void reportFailure(int r);

    SPDevice device;
    std::unique_ptr<PinChangeWorkflow> workflow;  // the last change sent
};

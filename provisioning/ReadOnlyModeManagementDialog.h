#pragma once

#include <QDialog>

#include "device/Device.h"

class QCheckBox;
class QDialogButtonBox;

namespace NS_ReadOnlyModeManagementDialog {

// The administrator's settings of read-only mode: whether the user may switch it, and
// whether it is on; applied with the administrator PIN.
class ReadOnlyModeManagementDialog : public QDialog {
    Q_OBJECT
public:
    ReadOnlyModeManagementDialog(SPDevice device, QWidget* parent = nullptr);
    ~ReadOnlyModeManagementDialog() override;

    // 0 without showing anything when the device has left the device list.
    int exec() override;
    void updateForm();

public slots:
    void accept() override;

private:
    SPDevice device;
    QCheckBox* mayChangeCheckBox;
    QCheckBox* readOnlyCheckBox;
    QDialogButtonBox* buttonBox;
};

}  // namespace NS_ReadOnlyModeManagementDialog

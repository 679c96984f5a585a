/*
 * Shows and changes two settings of a device: whether it is in read-only mode and whether the user
 * may change that mode. exec() loads both boxes from the device at each opening, and accept()
 * passes both values to ReadOnlyModeWorkflow in one call. Only a successful change closes the
 * dialog as accepted.
 */
#include "provisioning/ReadOnlyModeManagementDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QVBoxLayout>

#include "device/DeviceList.h"
#include "device/LibraryErrorText.h"
#include "device/PinPrompt.h"
#include "pin/MessageBox.h"
#include "pin/WindowPlacement.h"
#include "workflows/ReadOnlyModeWorkflow.h"

namespace NS_ReadOnlyModeManagementDialog {

ReadOnlyModeManagementDialog::ReadOnlyModeManagementDialog(SPDevice device_, QWidget* parent)
    : QDialog(parent), device(std::move(device_))
{
    setWindowTitle(tr("Read only mode management"));
    mayChangeCheckBox = new QCheckBox(tr("allow the user to change read only mode"), this);
    mayChangeCheckBox->setObjectName(QStringLiteral("mayChangeCheckBox"));
    readOnlyCheckBox = new QCheckBox(tr("read only mode"), this);
    readOnlyCheckBox->setObjectName(QStringLiteral("readOnlyCheckBox"));
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    connect(buttonBox, &QDialogButtonBox::accepted, this, &ReadOnlyModeManagementDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &ReadOnlyModeManagementDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mayChangeCheckBox);
    layout->addWidget(readOnlyCheckBox);
    layout->addSpacing(10);
    layout->addWidget(buttonBox);
    WindowPlacement::keepOnScreen(this);
}

ReadOnlyModeManagementDialog::~ReadOnlyModeManagementDialog() = default;

int ReadOnlyModeManagementDialog::exec()
{
    // Returns 0, the same as QDialog::Rejected, and keeps a null device away from updateForm(),
    // which does not check for one.
    if (!device || !SingleDeviceListPointer::get()->contains(device))
        return 0;
    updateForm();
    return QDialog::exec();
}

void ReadOnlyModeManagementDialog::updateForm()
{
    const read_only_state* state = device->readOnlyInfo();
    // Any nonzero value counts as set.
    mayChangeCheckBox->setChecked(state->may_change != 0);
    readOnlyCheckBox->setChecked(state->read_only != 0);
}

void ReadOnlyModeManagementDialog::accept()
{
    // Has to stay in scope until manage() returns, hence a named local.
    const PinPurpose purpose(tr("to change the read-only mode"));
    ReadOnlyModeWorkflow workflow(device);
    if (workflow.manage(mayChangeCheckBox->isChecked(), readOnlyCheckBox->isChecked())) {
        QDialog::accept();
        return;
    }
    // A library error is shown by its code's text and another failure by the workflow's own
    // message; a cancelled PIN entry closes without a message.
    if (workflow.libraryResult() != ERR_SUCCESS)
        MessageBox::critical(
            this, tr("Error"),
            tr("Failed to change read only mode settings: %1.").arg(libraryErrorText(workflow.libraryResult())));
    else if (!workflow.cancelled())
        MessageBox::critical(this, tr("Error"), workflow.lastError());
    // A failure closes the dialog too, so another attempt goes through exec() and starts from the
    // device's state instead of the rejected choices.
    reject();
}

}  // namespace NS_ReadOnlyModeManagementDialog

#include "provisioning/ReadOnlyModeManagementDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QVBoxLayout>

#include "device/DeviceList.h"
#include "device/LibraryErrorText.h"
#include "device/PinPrompt.h"
#include "device/SecureBuffer.h"
#include "pin/WindowPlacement.h"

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
    if (!device || !SingleDeviceListPointer::get()->contains(device))
        return 0;
    updateForm();
    return QDialog::exec();
}

void ReadOnlyModeManagementDialog::updateForm()
{
    const read_only_state* state = device->readOnlyInfo();
    mayChangeCheckBox->setChecked(state->may_change != 0);
    readOnlyCheckBox->setChecked(state->read_only != 0);
}

void ReadOnlyModeManagementDialog::accept()
{
    SecureBuffer code(CODE_LENGTH);
    const PinPurpose purpose(tr("to change the read-only mode"));
    if (!device->requestAP(code.data())) {
        if (device->isError())
            QMessageBox::critical(this, tr("Error"), device->lastError());
        reject();
        return;
    }
    const int r = manage_read_only(device->descriptor(), mayChangeCheckBox->isChecked() ? 1 : 0,
                                   readOnlyCheckBox->isChecked() ? 1 : 0, PINCODE_TYPE_ADMIN, code.data());
    code.litter();

    if (r == ERR_SUCCESS) {
        device->updateReadOnlyInfo();
        QDialog::accept();
        return;
    }
    QMessageBox::critical(this, tr("Error"),
                          tr("Failed to change read only mode settings: %1.").arg(libraryErrorText(r)));
    reject();
}

} // namespace NS_ReadOnlyModeManagementDialog

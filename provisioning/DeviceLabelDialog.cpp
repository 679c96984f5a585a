/*
 * Lets the user edit a device's label and stores it through DeviceLabelWorkflow when OK is
 * pressed. The label widget reports whether its text is usable, which switches the OK button.
 * accept does the writing and closes the dialog either way: accepted on success, otherwise
 * rejected, after a message unless the workflow merely reports a cancellation.
 */
#include "provisioning/DeviceLabelDialog.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "device/LibraryErrorText.h"
#include "device/PinPrompt.h"
#include "pin/MessageBox.h"
#include "pin/WindowPlacement.h"
#include "provisioning/DeviceLabelWidget.h"
#include "workflows/DeviceLabelWorkflow.h"

namespace NS_DeviceLabelDialog {

namespace {

// The device reads a whole name field: a larger limit could not be stored and a
// missing one would let the text outgrow it.
int fieldLimit(int maximumBytes)
{
    // Zero and negative values also become DEVICE_NAME_LENGTH; the widget would take them as "no
    // limit".
    return maximumBytes > 0 && maximumBytes <= DEVICE_NAME_LENGTH ? maximumBytes : DEVICE_NAME_LENGTH;
}

}  // namespace

DeviceLabelDialog::DeviceLabelDialog(SPDevice device_, int maximumBytes, QWidget* parent)
    : QDialog(parent), device(std::move(device_))
{
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    connect(buttonBox, &QDialogButtonBox::accepted, this, &DeviceLabelDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &DeviceLabelDialog::reject);

    labelWidget = new DeviceLabelWidget(device ? device->label() : QString(), fieldLimit(maximumBytes), this);
    labelWidget->setObjectName(QStringLiteral("labelWidget"));
    connect(labelWidget, &DeviceLabelWidget::completeChaged, this, &DeviceLabelDialog::deviceLabelComplete);
    // The widget sent its first completeness signal inside its constructor, before the connection
    // above existed, so the button's initial state is set here.
    deviceLabelComplete(!labelWidget->label().isEmpty());

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(labelWidget);
    layout->addSpacing(10);
    layout->addStretch();
    layout->addWidget(buttonBox);
    WindowPlacement::keepOnScreen(this);
}

DeviceLabelDialog::~DeviceLabelDialog() = default;

QString DeviceLabelDialog::label() const
{
    return labelWidget->label();
}

int DeviceLabelDialog::exec()
{
    if (!device)
        return 0;
    return QDialog::exec();
}

void DeviceLabelDialog::deviceLabelComplete(bool complete)
{
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(complete);
}

void DeviceLabelDialog::accept()
{
    const PinPurpose purpose(tr("to change its label"));
    DeviceLabelWorkflow workflow(device);
    if (workflow.setLabel(labelWidget->label(), labelWidget->maximumBytes())) {
        QDialog::accept();
        return;
    }
    // A library error is reported ahead of anything else; cancellation is looked at only when the
    // library result is success.
    if (workflow.libraryResult() != ERR_SUCCESS)
        MessageBox::critical(this, tr("Error"),
                             tr("Failed to reset Quorlin label: %1.").arg(libraryErrorText(workflow.libraryResult())));
    else if (!workflow.cancelled())
        MessageBox::critical(this, tr("Error"), workflow.lastError());
    // The dialog does not stay open for another try after a failure.
    reject();
}

}  // namespace NS_DeviceLabelDialog

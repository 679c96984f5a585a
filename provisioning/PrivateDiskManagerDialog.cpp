/*
 * Lets the user choose the storages whose private disks are mounted or unmounted, then runs the
 * operation. exec() turns away a device that has left the device list, and updateForm() translates
 * the device's storage info into the text and state of two check boxes. Toggling a box
 * re-evaluates the OK button. accept() packs the boxes into a bit mask for PrivateDiskWorkflow and
 * reports a failure before closing.
 */
#include "provisioning/PrivateDiskManagerDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "device/ByteHelpers.h"
#include "device/DeviceList.h"
#include "device/LibraryErrorText.h"
#include "device/PinPrompt.h"
#include "pin/MessageBox.h"
#include "pin/WindowPlacement.h"
#include "workflows/PrivateDiskWorkflow.h"

namespace NS_PrivateDiskManagerDialog {

namespace {

// Changes only the pointer's type; the bytes are not copied and still belong to the storage info.
const unsigned char* bytesOf(const char* field)
{
    return reinterpret_cast<const unsigned char*>(field);
}

}  // namespace

PrivateDiskManagerDialog::PrivateDiskManagerDialog(SPDevice device_, PrivateDiskManagerAction action_, QWidget* parent)
    : QDialog(parent), device(std::move(device_)), action(action_)
{
    promptLabel = new QLabel(this);
    promptLabel->setObjectName(QStringLiteral("promptLabel"));
    promptLabel->setWordWrap(true);
    promptLabel->setTextFormat(Qt::PlainText);  // it names the device by its label
    usbCheckBox = new QCheckBox(this);
    usbCheckBox->setObjectName(QStringLiteral("usbCheckBox"));
    sdCheckBox = new QCheckBox(this);
    sdCheckBox->setObjectName(QStringLiteral("sdCheckBox"));
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));

    connect(usbCheckBox, &QCheckBox::stateChanged, this, &PrivateDiskManagerDialog::storageCheckBoxStateChenged);
    connect(sdCheckBox, &QCheckBox::stateChanged, this, &PrivateDiskManagerDialog::storageCheckBoxStateChenged);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &PrivateDiskManagerDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &PrivateDiskManagerDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(promptLabel);
    layout->addWidget(usbCheckBox);
    layout->addWidget(sdCheckBox);
    layout->addSpacing(10);
    layout->addWidget(buttonBox);
    WindowPlacement::keepOnScreen(this);
}

PrivateDiskManagerDialog::~PrivateDiskManagerDialog() = default;

int PrivateDiskManagerDialog::exec()
{
    // Returns 0, the value of QDialog::Rejected. The test has to come before updateForm(), which
    // uses the device without a null check.
    if (!device || !SingleDeviceListPointer::get()->contains(device))
        return 0;
    updateForm();
    return QDialog::exec();
}

void PrivateDiskManagerDialog::updateForm()
{
    promptLabel->setText(action == MountPrivateDisks
                             ? tr("Select storages on Quorlin \"%1\" to mount").arg(device->label())
                             : tr("Select storages on Quorlin \"%1\" to unmount").arg(device->label()));
    // Disabled before the boxes are filled: the slot that enables it runs only when a box changes
    // state, so it cannot be relied on to reset the button.
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);

    const storage_info* info = device->storageInfo();
    // A null label stands for a storage that is not connected. The USB flash uses flag bits 0
    // (connected) and 3 (mounted), the SD card bits 1 and 2, so the pairs are not in the same
    // order. Flags of 9 mean a mounted USB disk and no card.
    updateStorageCheckBox(usbCheckBox, bitSet(info->flags, 0) ? bytesOf(info->usb_private_label) : nullptr,
                          info->usb_state, bitSet(info->flags, 3), tr("USB falsh"));
    updateStorageCheckBox(sdCheckBox, bitSet(info->flags, 1) ? bytesOf(info->sd_private_label) : nullptr,
                          info->sd_state, bitSet(info->flags, 2), tr("SD card"));
}

void PrivateDiskManagerDialog::updateStorageCheckBox(QCheckBox* checkBox, const unsigned char* privateLabel,
                                                     unsigned char state, unsigned char mounted, const QString& name)
{
    QString text;
    bool enabled = false;
    bool checked = false;
    if (!privateLabel) {
        text = tr("%1: not connected").arg(name);
    } else if (bitCleared(state, 0)) {
        text = tr("%1: not initialized (no private disk)").arg(name);
    } else if (bitCleared(state, 1)) {
        text = tr("%1: initialized by another set of keys").arg(name);
    } else {
        const QString label = labelStringFromUtf8(privateLabel, STORAGE_LABEL_LENGTH);
        if (action == MountPrivateDisks && mounted) {
            text = tr("%1: already mounted").arg(label);
            checked = true;
        } else if (action == UnmountPrivateDisks && !mounted) {
            text = tr("%1: not mounted").arg(label);
        } else {
            text = label;
            enabled = true;
        }
    }
    checkBox->setText(text);
    // Set before setChecked(), whose signal runs the slot at once: the slot must already see a
    // mounted disk's box as disabled, or it would enable OK for it.
    checkBox->setEnabled(enabled);
    checkBox->setChecked(checked);
}

void PrivateDiskManagerDialog::storageCheckBoxStateChenged(int)
{
    // A disabled box does not count, so a disk that is already mounted cannot enable OK by itself.
    const bool chosen =
        (usbCheckBox->isEnabled() && usbCheckBox->isChecked()) || (sdCheckBox->isEnabled() && sdCheckBox->isChecked());
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(chosen);
}

// Bit 0 is the USB flash and bit 1 the SD card. When mounting, an already mounted USB disk plus a
// newly chosen card gives 3, not 2. When unmounting, a disk that is not mounted has an unchecked
// box and stays out of the mask.
unsigned char PrivateDiskManagerDialog::storageMask() const
{
    unsigned char mask = 0;
    // An already mounted disk is checked though disabled, and is sent again.
    if (usbCheckBox->isChecked())
        mask = setBit(mask, 0);
    if (sdCheckBox->isChecked())
        mask = setBit(mask, 1);
    return mask;
}

void PrivateDiskManagerDialog::accept()
{
    PrivateDiskWorkflow workflow(device);
    bool done = false;
    if (action == MountPrivateDisks) {
        // A named object, so that it lasts through the mount() call; an unnamed temporary would be
        // destroyed before it.
        const PinPurpose purpose(tr("to mount the private disk"));
        done = workflow.mount(storageMask());
    } else {
        done = workflow.unmount(storageMask());
    }
    // The library result separates two kinds of failure: with ERR_SUCCESS the explanation is in
    // lastError(), while another code is turned into text further down.
    if (!done && workflow.libraryResult() == ERR_SUCCESS) {
        // No PIN: cancelled, or the device could not be asked.
        if (!workflow.cancelled())
            MessageBox::critical(this, tr("Error"), workflow.lastError());
        // The caller gets Rejected here, unlike after a library error.
        reject();
        return;
    }
    if (!done) {
        const int r = workflow.libraryResult();
        MessageBox::critical(this, tr("Error"),
                             action == MountPrivateDisks
                                 ? tr("Failed to mount storage: %1.").arg(libraryErrorText(r))
                                 : tr("Failed to unmount storage: %1.").arg(libraryErrorText(r)));
    }
    // Accepted after a failure too: the caller then shows the storages' state afresh.
    QDialog::accept();
}

}  // namespace NS_PrivateDiskManagerDialog

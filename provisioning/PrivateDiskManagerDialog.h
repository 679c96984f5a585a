#pragma once

#include <QDialog>
#include <QString>

#include "device/Device.h"

class QCheckBox;
class QDialogButtonBox;
class QLabel;

namespace NS_PrivateDiskManagerDialog {

enum PrivateDiskManagerAction { MountPrivateDisks = 1, UnmountPrivateDisks = 2 };

// Mounts (with the user PIN) or unmounts the private disks of a device's USB flash and
// SD card, one check box per storage.
class PrivateDiskManagerDialog : public QDialog {
    Q_OBJECT
public:
    PrivateDiskManagerDialog(SPDevice device, PrivateDiskManagerAction action, QWidget* parent = nullptr);
    ~PrivateDiskManagerDialog() override;

    // 0 without showing anything when the device has left the device list.
    int exec() override;

    void updateForm();
    void updateStorageCheckBox(QCheckBox* checkBox, const unsigned char* privateLabel, unsigned char state,
                               unsigned char mounted, const QString& name);

public slots:
    void storageCheckBoxStateChenged(int state);
    void accept() override;

private:
    unsigned char storageMask() const;

    SPDevice device;
    PrivateDiskManagerAction action;
    QLabel* promptLabel;
    QCheckBox* usbCheckBox;
    QCheckBox* sdCheckBox;
    QDialogButtonBox* buttonBox;
};

}  // namespace NS_PrivateDiskManagerDialog

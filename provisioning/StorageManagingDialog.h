#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include "device/Device.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;
class LineEdit;
class QProgressBar;
class QSlider;
class QSpinBox;

namespace NS_StorageManagingDialog {

// The action codes of initialize_storage, as the action list carries them.
typedef unsigned char init_parameter_typedef;

// Initializes one of a device's storages into a public and a private disk, formats its
// private disk or renames both disks, with the device's progress on a bar.
class StorageManagingDialog : public QDialog {
    Q_OBJECT
public:
    // storages: bit 0 offers the USB flash, bit 1 the SD card.
    StorageManagingDialog(SPDevice device, unsigned char storages, QWidget* parent = nullptr);
    ~StorageManagingDialog() override;

    // 0 without showing anything when the form cannot be filled (no usable device, none
    // of the offered storages present).
    int exec() override;
    bool updateForm();

    // The progress callback's work: the device's progress value onto the bar.
    static void initializeStorageProgress(void* dialog, unsigned int value);
    // What the accepted dialog did ("the SD card was initialized"); empty before.
    QString doneText() const { return doneText_; }

public slots:
    void onStorageComboBoxCurrentIndexChanged(int index);
    void onActionComboBoxCurrentIndexChanged(int index);
    void onPublicSizeSpinBoxValueChanged(int value);
    void onPrivateSizeSpinBoxValueChanged(int value);
    void updateState(const QString& text = QString());
    void accept() override;
    // Ignored while the device works: the command cannot be called back.
    void reject() override;

private:
    unsigned char currentStorage() const;
    int currentAction() const;
    void setLabelRowsVisible(bool visible);
    void setSizeRowsVisible(bool visible);
    void setSizes(int publicSize, int privateSize);
    void setWorking(bool working);
    QString failureText(int action, int code) const;
    // Asks before an action that erases data; true for one that erases nothing.
    bool erasureConfirmed();
    QString doneTextFor(unsigned char storage, int action) const;

    SPDevice device;
    unsigned char storages;
    int totalSize = 0;  // megabytes of the chosen storage
    bool working = false;
    QString doneText_;

    QComboBox* storageComboBox;
    QComboBox* actionComboBox;
    LineEdit* publicLabelLineEdit;
    QSpinBox* publicSizeSpinBox;
    QSlider* publicSizeSlider;
    LineEdit* privateLabelLineEdit;
    QSpinBox* privateSizeSpinBox;
    QSlider* privateSizeSlider;
    QProgressBar* progressBar;
    QDialogButtonBox* buttonBox;
    QList<QWidget*> labelRow[2];  // public, private: caption and field
    QList<QWidget*> sizeRow[2];   // public, private: caption, spin box and slider
    QList<QWidget*> form;
};

}  // namespace NS_StorageManagingDialog

#pragma once

#include <QDialog>
#include <QString>

#include "device/Device.h"

class QDialogButtonBox;

namespace NS_DeviceLabelDialog {

class DeviceLabelWidget;

// Changes the label stored on a device; authorised by the administrator PIN.
class DeviceLabelDialog : public QDialog {
    Q_OBJECT
public:
    // maximumBytes: the byte limit of the label, at most the device's field size (the
    // main window passes 256).
    DeviceLabelDialog(SPDevice device, int maximumBytes, QWidget* parent = nullptr);
    ~DeviceLabelDialog() override;

    QString label() const;

    // 0 without showing anything when no device was given.
    int exec() override;

public slots:
    void accept() override;
    void deviceLabelComplete(bool complete);

private:
    SPDevice device;
    DeviceLabelWidget* labelWidget;
    QDialogButtonBox* buttonBox;
};

}  // namespace NS_DeviceLabelDialog

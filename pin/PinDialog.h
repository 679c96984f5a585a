#pragma once

#include <QByteArray>
#include <QDialog>
#include <QDialogButtonBox>
#include <QString>

#include "pin/PinDialogType.h"

class QLabel;

namespace NS_PinDialog {

class PinWidget;

// Modal dialog around one PinWidget. It may be executed several times: every exec()
// starts from empty fields, and the wrong-PIN message stays until hidden.
class PinDialog : public QDialog {
    Q_OBJECT
public:
    // label: the window title (the device's label); the text above the fields names the
    // PIN and the device.
    PinDialog(QString label, PinDialogType type, int minLength, QWidget* parent = nullptr,
              QDialogButtonBox::StandardButtons buttons = QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ~PinDialog() override;

    // Clears the entry, then runs modally: QDialog::Accepted (1) or Rejected (0).
    int exec() override;

    PinDialogType type() const;
    // The typed bytes of the current / new PIN (nullptr when the form has no such row).
    // Owned by the dialog and wiped on clear() and destruction; turn them into a device
    // code right away and wipe that copy, never keep another.
    const QByteArray* curPIN() const;
    const QByteArray* newPIN() const;
    Login login() const;
    void clear();
    void showInvalidPINMessage(unsigned char attemptsLeft);
    void hideInvalidPINMessage();
    // Words that end the request ("to encrypt files"); empty for none.
    void setPurpose(const QString& words);

    // "Enter the user PIN of Quorlin "Travel" to encrypt files" and the like.
    static QString requestText(PinDialogType type, const QString& deviceLabel, const QString& purpose);

public slots:
    void pinComplete(QDialogButtonBox::StandardButtons button);

protected:
    PinWidget* pinWidget() const { return widget; }

private:
    PinWidget* widget;
    QLabel* requestLabel;
    QString deviceLabel;
};

}  // namespace NS_PinDialog

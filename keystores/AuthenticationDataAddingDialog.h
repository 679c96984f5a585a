#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>

#include "keystores/AuthenticationDataGroup.h"

class LineEdit;
class QComboBox;
class QDialogButtonBox;
class VirtualKeyboard;

namespace NS_AuthenticationDataStorageDialog {

// The form of one login entry: its group, description, website, login and password. The
// password and its confirmation are typed on the on-screen keyboard only and live in byte
// arrays of their own, overwritten with random bytes when the dialog goes.
class AuthenticationDataAddingDialog : public QDialog {
    Q_OBJECT
public:
    // groupNumber: the group preselected, GeneralGroupNumber for none.
    AuthenticationDataAddingDialog(const GroupHash& groups, unsigned int groupNumber, QWidget* parent = nullptr);
    ~AuthenticationDataAddingDialog() override;

    unsigned int groupId() const;
    QString groupName() const;
    QString desc() const;
    QString url() const;
    QString login() const;
    // The typed password bytes; owned by the dialog, valid while it lives.
    const QByteArray* passw() const { return &passwordBytes; }

public slots:
    void updateState(const QString& text);
    void updateState();
    void lineEditDeselet();
    void keyPress(char c);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void initGroupComboBox(const GroupHash& groups, unsigned int groupNumber);
    void tabKeyPress();
    // Fills the password and its confirmation from a 128-byte field (up to its first zero
    // byte), overwriting each source byte once it is copied.
    void takePassword(unsigned char* password);

    QComboBox* groupComboBox = nullptr;
    LineEdit* descLineEdit = nullptr;
    LineEdit* urlLineEdit = nullptr;
    LineEdit* loginLineEdit = nullptr;
    LineEdit* passwordLineEdit = nullptr;
    LineEdit* confirmationLineEdit = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    VirtualKeyboard* keyboard = nullptr;

private:
    void setTarget(LineEdit* edit);
    LineEdit* createLineEdit(int minimum, int maximum, const char* name);
    QByteArray* bytesOf(const LineEdit* edit);

    QByteArray passwordBytes;
    QByteArray confirmationBytes;
    LineEdit* target = nullptr;  // receives the on-screen keys
    QString lineEditStyleSheet;
};

// The same form for an existing entry, starting filled in.
class AuthenticationDataEditingDialog : public AuthenticationDataAddingDialog {
    Q_OBJECT
public:
    // password: the entry's 128-byte password field; its bytes are overwritten once read.
    AuthenticationDataEditingDialog(const GroupHash& groups, unsigned int groupNumber, const QString& description,
                                    const QString& website, const QString& login, unsigned char* password,
                                    QWidget* parent = nullptr);
    ~AuthenticationDataEditingDialog() override;
};

}  // namespace NS_AuthenticationDataStorageDialog

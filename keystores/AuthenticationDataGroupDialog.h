#pragma once

#include <QDialog>
#include <QString>

class LineEdit;
class QDialogButtonBox;

namespace NS_AuthenticationDataStorageDialog {

// Asks for the label of a new login-entry group; OK only while the label is not empty,
// and the label always fits the device's 256-byte field.
class AuthenticationGroupAddingDialog : public QDialog {
    Q_OBJECT
public:
    explicit AuthenticationGroupAddingDialog(QWidget* parent = nullptr);
    ~AuthenticationGroupAddingDialog() override;

    QString label() const;

public slots:
    void labelChanged(const QString& text);

protected:
    LineEdit* labelLineEdit = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
};

// The same form, starting with a group's current label.
class AuthenticationGroupEditingDialog : public AuthenticationGroupAddingDialog {
    Q_OBJECT
public:
    AuthenticationGroupEditingDialog(const QString& label, QWidget* parent = nullptr);
    ~AuthenticationGroupEditingDialog() override;
};

}  // namespace NS_AuthenticationDataStorageDialog

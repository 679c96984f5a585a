#pragma once

// The user in front of the corporate key manager: a script of answers, one for each modal
// window in the order they open (PIN dialogs, group dialogs, file dialogs, message
// boxes), and the log of what each of them said (support/ModalDriver.h).

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <deque>
#include <functional>
#include <vector>

#include "pin/PinDialog.h"
#include "pin/VirtualKeyboardButton.h"
#include "support/ModalDriver.h"
#include "support/PinTyper.h"

// One step for each modal window, message boxes included, in the order they open, on
// the real windows (the keyboard answers the boxes). A window left open by its step
// stays open.
class ModalScript : public ModalDriver {
public:
    ModalScript() : ModalDriver(false) { closeAfterStep = false; }
};

namespace answer {

// Types the PIN on the on-screen keyboard and confirms; an empty PIN cancels.
inline ModalScript::Step pin(const QByteArray& pin)
{
    return [pin](QWidget* window) {
        auto* dialog = qobject_cast<NS_PinDialog::PinDialog*>(window);
        QVERIFY2(dialog, qPrintable(window->windowTitle()));
        typePin(dialog, pin);
    };
}

inline ModalScript::Step button(QMessageBox::StandardButton which)
{
    return [which](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        QVERIFY2(box, qPrintable(window->windowTitle()));
        QAbstractButton* button = box->button(which);
        QVERIFY(button);
        button->click();
    };
}

// Return, as a hurried user presses it: the box's default button answers. The box must
// have `expected` as its default.
inline ModalScript::Step returnKey(QMessageBox::StandardButton expected)
{
    return [expected](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        QVERIFY2(box, qPrintable(window->windowTitle()));
        const QMessageBox::StandardButton shown = box->standardButton(box->defaultButton());
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(shown, expected);
    };
}

inline ModalScript::Step ok()
{
    return button(QMessageBox::Ok);
}

// A group adding or editing dialog: the name typed over the old one, the key count set
// (when above 0), then OK; with `reset` the Reset button is pressed instead of typing.
inline ModalScript::Step group(const QString& name, int keyCount = 0, bool reset = false)
{
    return [=](QWidget* window) {
        auto* dialog = qobject_cast<QDialog*>(window);
        QVERIFY(dialog);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("nameLineEdit"));
        QVERIFY(edit);
        if (reset) {
            auto* resetButton = dialog->findChild<QToolButton*>(QStringLiteral("resetToolButton"));
            QVERIFY(resetButton && !resetButton->isHidden());
            resetButton->click();
        } else {
            edit->setText(name);
        }
        if (keyCount > 0)
            dialog->findChild<QSpinBox*>(QStringLiteral("keyCountSpinBox"))->setValue(keyCount);
        auto* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        QVERIFY(ok->isEnabled());
        ok->click();
    };
}

inline ModalScript::Step cancel()
{
    return [](QWidget* window) {
        if (auto* dialog = qobject_cast<QDialog*>(window))
            dialog->reject();
    };
}

// A file dialog: the name typed as a user would (selectFile() races the dialog's
// directory loading), then accepted.
inline ModalScript::Step file(const QString& path)
{
    return [path](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        QVERIFY2(dialog, qPrintable(window->windowTitle()));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(path);
        QMetaObject::invokeMethod(dialog, "accept");
    };
}

}  // namespace answer

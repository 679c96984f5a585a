#pragma once
// The person in front of the screen for the end-to-end tests: each modal window that
// opens gets the next step, which must be meant for its kind of window (the modal-window
// driver, support/ModalDriver.h). Plus the clicks such a person makes.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "pin/PinDialog.h"
#include "pin/VirtualKeyboardButton.h"
#include "support/ModalDriver.h"

namespace scripted {

// Real windows, message boxes included; each window is closed after its step.
class User : public ModalDriver {
public:
    User() : ModalDriver(false, 10) {}
};

// The on-screen keyboard takes clicks only in the active window. activateWindow() asks
// the window system (without it no window becomes active under xvfb); setActiveWindow()
// tells Qt at once.
inline void activate(QWidget* window)
{
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// Clicks the on-screen keys of `keys` ('\t' is the keyboard's Tab key).
inline void typeKeys(QWidget* keyboardOwner, const QByteArray& keys)
{
    activate(keyboardOwner->window());
    const auto buttons = keyboardOwner->findChildren<VirtualKeyboardButton*>();
    for (char c : keys) {
        auto key = std::find_if(buttons.begin(), buttons.end(),
                                [c](VirtualKeyboardButton* button) { return button->character() == c; });
        QVERIFY2(key != buttons.end(), "no such key");
        QTest::mouseClick(*key, Qt::LeftButton);
    }
}

inline void clickOk(QWidget* dialog)
{
    QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

// Check boxes react to clicks on their indicator, which need not be a wide box's middle.
inline void clickIndicator(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
}

inline std::function<void(NS_PinDialog::PinDialog*)> enterPIN(const QByteArray& pin)
{
    return [pin](NS_PinDialog::PinDialog* dialog) {
        typeKeys(dialog, pin);
        clickOk(dialog);
    };
}

}  // namespace scripted

#pragma once

// Fills the synchro key adding dialog as a user would: the label on the physical
// keyboard, the key sentence and its confirmation on the on-screen keyboard.

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QtTest>

#include "keystores/SynchrKeyAddingDialog.h"
#include "pin/VirtualKeyboardButton.h"

namespace synchro_typing {

inline void activate(QWidget* window)
{
    window->show();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
}

inline QLineEdit* edit(QWidget* dialog, const char* name)
{
    return dialog->findChild<QLineEdit*>(QLatin1String(name));
}

// Clicks the on-screen keys of `keys` into the field `field`, which gets the focus first.
inline void typeInto(QWidget* dialog, const char* field, const QByteArray& keys)
{
    QLineEdit* target = edit(dialog, field);
    QVERIFY(target);
    target->setFocus();
    QVERIFY(target->hasFocus());
    const auto buttons = dialog->findChildren<VirtualKeyboardButton*>();
    for (char c : keys) {
        VirtualKeyboardButton* key = nullptr;
        for (VirtualKeyboardButton* button : buttons)
            if (button->character() == c)
                key = button;
        QVERIFY2(key, "no such key");
        QTest::mouseClick(key, Qt::LeftButton);
    }
}

// Lower-case letters and digits, `length` of them, all on the on-screen keyboard.
inline QByteArray sentence(int length)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray bytes;
    for (int i = 0; i < length; ++i)
        bytes.append(alphabet[(i * 7) % 36]);
    return bytes;
}

inline void fill(NS_SynchroKeyManager::SynchrKeyAddingDialog* dialog, const QString& label, const QByteArray& key,
                 int algorithm = 0)
{
    activate(dialog);
    dialog->findChild<QComboBox*>(QStringLiteral("algorithmComboBox"))->setCurrentIndex(algorithm);
    edit(dialog, "labelLineEdit")->setText(label);
    typeInto(dialog, "keySentenceLineEdit", key);
    typeInto(dialog, "confirmationLineEdit", key);
}

}  // namespace synchro_typing

#pragma once

// Plays the user in front of the PIN dialogs: each dialog that opens gets the next
// answer, typed on the on-screen keyboard and confirmed with OK (an empty answer
// cancels). A dialog beyond the answers is cancelled and counted.

#include <QApplication>
#include <QByteArray>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "pin/PinDialog.h"
#include "pin/VirtualKeyboardButton.h"

class PinTyper : public QObject {
public:
    explicit PinTyper(QList<QByteArray> answers_) : answers(std::move(answers_))
    {
        connect(&timer, &QTimer::timeout, this, &PinTyper::answer);
        timer.start(10);
    }

    int asked = 0;
    int unexpected = 0;
    QStringList messages;  // the wrong-PIN message as each dialog opened ("" when hidden)

private:
    void answer()
    {
        auto* dialog = qobject_cast<NS_PinDialog::PinDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        ++asked;
        auto* message = dialog->findChild<QLabel*>(QStringLiteral("invalidPINLabel"));
        messages << (message && message->isVisible() ? message->text() : QString());
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        if (answers.isEmpty()) {
            ++unexpected;
            QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            return;
        }
        const QByteArray pin = answers.takeFirst();
        if (pin.isEmpty()) {
            QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            return;
        }
        QApplication::setActiveWindow(dialog);
        if (!QTest::qWaitForWindowActive(dialog))
            qWarning("PIN dialog not active: keys will not reach the field");
        const auto keys = dialog->findChildren<VirtualKeyboardButton*>();
        for (char c : pin)
            for (auto* key : keys)
                if (key->character() == c) {
                    QTest::mouseClick(key, Qt::LeftButton);
                    break;
                }
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    }

    QList<QByteArray> answers;
    QTimer timer;
};

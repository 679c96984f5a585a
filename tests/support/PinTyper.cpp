/*
 * Feeds scripted answers to PIN dialogs. The constructor registers a handler with `driver`; for a
 * PinDialog it counts the dialog, records its message and passes the next answer to typePin(),
 * which clicks the on-screen keys and a button. The handler captures `this`, so it reads and
 * changes the object's counters and answer queue directly.
 */
#include "support/PinTyper.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "pin/PinDialog.h"
#include "pin/VirtualKeyboardButton.h"

PinTyper::PinTyper(QList<QByteArray> answers_) : answers(std::move(answers_))
{
    driver.leaveAlone = [](QWidget* window) { return !qobject_cast<NS_PinDialog::PinDialog*>(window); };
    driver.always<NS_PinDialog::PinDialog>([this](NS_PinDialog::PinDialog* dialog) {
        ++asked;
        auto* message = dialog->findChild<QLabel*>(QStringLiteral("invalidPINLabel"));
        messages << (message && message->isVisible() ? message->text() : QString());
        if (answers.isEmpty()) {
            ++unexpected;
            // An empty PIN makes typePin() press Cancel, so an unplanned dialog gets closed
            // instead of keeping the test waiting.
            typePin(dialog, QByteArray());
            return;
        }
        typePin(dialog, answers.takeFirst());
    });
}

void typePin(NS_PinDialog::PinDialog* dialog, const QByteArray& pin)
{
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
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

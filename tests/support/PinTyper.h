#pragma once

// Plays the user in front of the PIN dialogs: each one that opens gets the next answer,
// typed on the on-screen keyboard and confirmed with OK (an empty answer cancels). A
// dialog beyond the answers is cancelled and counted. Other windows are left to the
// test (or its ModalDriver). support/ScriptedPinPrompt.h plays the same part without
// widgets.

#include <QByteArray>
#include <QLabel>
#include <QList>
#include <QStringList>

#include "pin/PinDialog.h"
#include "pin/VirtualKeyboardButton.h"
#include "support/ModalDriver.h"

class PinTyper {
public:
    explicit PinTyper(QList<QByteArray> answers);

    int asked = 0;
    int unexpected = 0;
    QStringList messages;  // the wrong-PIN message as each dialog opened ("" when hidden)

private:
    QList<QByteArray> answers;
    ModalDriver driver{false};
};

// Types `pin` on the dialog's on-screen keyboard and presses OK; an empty PIN presses
// Cancel.
void typePin(NS_PinDialog::PinDialog* dialog, const QByteArray& pin);

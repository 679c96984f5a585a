#pragma once

#include "device/PinPrompt.h"

namespace NS_PinDialog {

// The window's way of asking for a PIN: a modal PIN dialog per question, shown again
// with the wrong-PIN message after a refused code.
class PinDialogPrompt : public PinPrompt {
public:
    std::unique_ptr<Entry> open(const QString& label, PinDialogType type, int minLength) override;
};

// Makes the PIN dialog the process's prompt (the program and the tests of its windows
// call this once, before any device asks for a PIN).
void installPinDialogPrompt();

}  // namespace NS_PinDialog

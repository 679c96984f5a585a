#pragma once

#include <QString>

#include "device/PinPrompt.h"

// Asks for PINs on the terminal (/dev/tty, without echo), or reads them from a file
// descriptor, one line each, for scripts. A PIN never comes from the command line or the
// environment. A refused PIN is asked again on the terminal; from a descriptor it ends
// the question, since a script would only send the same PIN again.
class TerminalPinPrompt : public PinPrompt {
public:
    // `pinDescriptor` -1: the terminal.
    explicit TerminalPinPrompt(int pinDescriptor) : descriptor(pinDescriptor) {}

    std::unique_ptr<Entry> open(const QString& label, NS_PinDialog::PinDialogType type, int minLength) override;

    // A secret that is no PIN (a key sentence, a password) where PINs come from: the next
    // line of the descriptor, or typed twice on the terminal without echo after
    // `question`. Its bytes go to `secret` (zero-filled after them), their count to
    // `length`. False with the reason in `error`.
    bool readSecret(const QString& question, SecureBuffer& secret, int* length, QString* error);

    // Why the last question ended without a PIN (empty when it did not).
    QString failure() const { return failureText; }
    void setFailure(const QString& text) { failureText = text; }

private:
    int descriptor;
    QString failureText;
};

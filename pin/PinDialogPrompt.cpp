/*
 * Answers PIN questions with a PinDialog that lives as long as its entry, so a retry shows the
 * same dialog again.
 */
#include "pin/PinDialogPrompt.h"

#include "device/ByteHelpers.h"
#include "device/SecureBuffer.h"
#include "pin/PinDialog.h"

namespace NS_PinDialog {

namespace {

class DialogEntry : public PinPrompt::Entry {
public:
    DialogEntry(const QString& label, PinDialogType type, int minLength)
        : dialog(label, type, minLength, nullptr, QDialogButtonBox::Ok | QDialogButtonBox::Cancel)
    {
    }

    bool ask(SecureBuffer& code) override
    {
        if (dialog.exec() != QDialog::Accepted)
            return false;
        // The code is formed before clear() wipes the typed bytes it is made from.
        formCode(dialog.curPIN(), code.data(), code.size());
        dialog.clear();
        return true;
    }

    void refused(int attemptsLeft) override
    {
        // Bounded before the cast: 300 shows as 255 instead of wrapping to 44.
        dialog.showInvalidPINMessage(static_cast<unsigned char>(qBound(0, attemptsLeft, 255)));
    }

private:
    PinDialog dialog;
};

}  // namespace

std::unique_ptr<PinPrompt::Entry> PinDialogPrompt::open(const QString& label, PinDialogType type, int minLength)
{
    return std::make_unique<DialogEntry>(label, type, minLength);
}

void installPinDialogPrompt()
{
    // Static, because install() is given its address.
    static PinDialogPrompt prompt;
    PinPrompt::install(&prompt);
}

}  // namespace NS_PinDialog

// Linked into every test of the widget layers: their devices ask for PINs through the
// PIN dialog, as in the program (which installs it in main()).

#include "pin/PinDialogPrompt.h"

namespace {

// Stores a pointer only: safe before QApplication exists.
[[maybe_unused]] const bool installed = (NS_PinDialog::installPinDialogPrompt(), true);

}  // namespace

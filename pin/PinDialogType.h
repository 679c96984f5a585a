#pragma once

// The forms of PIN entry belong to the device model, which asks for PINs through its
// prompt; the dialogs share them.
#include "device/PinDialogType.h"

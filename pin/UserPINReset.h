#pragma once

#include "device/Device.h"

class QWidget;

// Opens the user PIN change that the device's attempts allow: authorised by the
// administrator PIN or the user PIN when both have attempts left, otherwise by the one
// that has. Returns the dialog's result; 0 without a dialog for an invalid device or
// when both PINs are blocked.
int execUserPINReset(SPDevice device, QWidget* parent);

#pragma once

#include <QString>

#include "device/Device.h"
#include "device/SecureBuffer.h"

// Asks for the administrator PIN of `device` and checks it; its 16-byte code goes to
// `code`. False with the reason in `error`. Never cached: each command asks again.
bool administratorPin(const SPDevice& device, SecureBuffer& code, QString* error);

// The device as messages name it: its unique id, with the label after it when it has one.
QString deviceName(const SPDevice& device);

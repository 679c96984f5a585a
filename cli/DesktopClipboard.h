#pragma once

#include <QString>

class SecureBuffer;

// Puts a value on the desktop's clipboard through quorlin-clipboard, the package's helper
// that holds it there and clears it after `milliseconds` (unless another program took the
// clipboard first), so that quorlin links no display library. The value goes to the
// helper through a pipe, never in its arguments or environment; the call returns once the
// helper says the clipboard holds it. `secret`: a password (`length` bytes, one character
// each, marked as a secret for clipboard managers); otherwise UTF-8 text. False with the
// reason in `error` (no desktop, no helper, the helper could not take the clipboard).
bool copyToDesktopClipboard(const SecureBuffer& value, int length, bool secret, int milliseconds, QString* error);

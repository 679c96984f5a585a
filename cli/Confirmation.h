#pragma once

#include <QString>

// Asks `question` on the terminal (/dev/tty) with No as the default: true only for "y" or
// "yes". `assumeYes` (--yes) answers it without asking. Without a terminal the answer is
// No, with the reason in `error`; a No gives its own text there too.
bool confirmOnTerminal(const QString& question, bool assumeYes, QString* error);

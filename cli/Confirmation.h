#pragma once

#include <QString>

// Asks `question` on the terminal before a destructive action: only "y" or "yes" goes on,
// anything else (Return alone too) does not. `yes` (the --yes option) answers it without
// asking. Without a terminal and without --yes it refuses, with the reason in `error`;
// a No leaves `error` saying so.
bool confirmOnTerminal(const QString& question, bool yes, QString* error);

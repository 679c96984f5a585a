#pragma once

class QWidget;

// The warning that the desktop has no system tray, until the user ticks "Do not show
// again" in it (kept in the program's settings). True when the warning was shown.
bool warnOfMissingTray(QWidget* parent = nullptr);

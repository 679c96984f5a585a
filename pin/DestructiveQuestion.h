#pragma once

class QString;
class QWidget;

// Asks before something is erased or deleted: Yes and No, with No the default button and
// the answer of Escape, so that a hurried Return destroys nothing.
// The text is shown as plain text.
bool confirmDestruction(QWidget* parent, const QString& title, const QString& text);

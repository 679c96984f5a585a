/*
 * Keeps two byte limits, sorted so that the constructor arguments may come in either order, and
 * cuts text to fit the upper one.
 */
#include "pin/LineEdit.h"

#include <algorithm>

LineEdit::LineEdit(int a, int b, QWidget* parent)
    : QLineEdit(parent), minimumBytes(std::min(a, b)), maximumBytes(std::max(a, b))
{
}

LineEdit::LineEdit(const QString& text, int a, int b, QWidget* parent)
    : QLineEdit(text, parent), minimumBytes(std::min(a, b)), maximumBytes(std::max(a, b))
{
}

LineEdit::~LineEdit() = default;

QString LineEdit::cutToUtf8Bytes(const QString& text, int maximumBytes)
{
    QString cut = text;
    // With a maximum of 5, "abcde" is 5 bytes and loses its "e", which leaves 4. A maximum of 0 or
    // less empties the text.
    while (!cut.isEmpty() && cut.toUtf8().size() >= maximumBytes) {
        int last = cut.size() - 1;
        if (last > 0 && cut.at(last).isLowSurrogate() && cut.at(last - 1).isHighSurrogate())
            --last;
        cut.truncate(last);
    }
    return cut;
}

bool LineEdit::cutToMaximum()
{
    const QString current = text();
    const QString cut = cutToUtf8Bytes(current, maximumBytes);
    if (cut.size() == current.size())
        return false;
    setText(cut);
    return true;
}

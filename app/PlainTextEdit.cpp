/*
 * Keeps the latest copyAvailable signal as a state that can be asked for later, and turns each
 * clipboard change into a fresh answer on pasting.
 */
#include "app/PlainTextEdit.h"

#include <QApplication>
#include <QClipboard>

PlainTextEdit::PlainTextEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    connect(this, &QPlainTextEdit::copyAvailable, this, &PlainTextEdit::onCopyAvailable);
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, &PlainTextEdit::onClipboardDataChanged);
}

bool PlainTextEdit::isPasteAvailable() const
{
    // canPaste() is false for a read-only editor, whatever the clipboard holds.
    return canPaste() && !QApplication::clipboard()->text().isEmpty();
}

QSize PlainTextEdit::sizeHint() const
{
    return QSize(300, 200);
}

void PlainTextEdit::onCopyAvailable(bool b)
{
    copyAvailable = b;
}

void PlainTextEdit::onClipboardDataChanged()
{
    emit pasteAvailable(isPasteAvailable());
}

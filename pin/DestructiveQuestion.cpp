/*
 * Fills a MessageBox request for a Yes/No warning and turns the answer into a bool: only Yes gives
 * true, so No, Escape and any other result count as a refusal.
 */
#include "pin/DestructiveQuestion.h"

#include "pin/MessageBox.h"

bool confirmDestruction(QWidget* parent, const QString& title, const QString& text)
{
    MessageBox::Request request;
    request.parent = parent;
    request.icon = QMessageBox::Warning;
    request.title = title;
    request.text = text;
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    // The text names the user's labels and keys: never markup.
    request.textFormat = Qt::PlainText;
    request.defaultButton = QMessageBox::No;
    request.escapeButton = QMessageBox::No;
    return MessageBox::show(request) == QMessageBox::Yes;
}

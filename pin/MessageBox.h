#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// The one way the windows show a message box: questions, warnings, information, errors.
// The functions take what QMessageBox's own take and show the same box; a test sets an
// answerer, which then gets every box instead of the screen.
namespace MessageBox {

using Button = QMessageBox::StandardButton;
using Buttons = QMessageBox::StandardButtons;

// What a box shows. defaultButton and escapeButton are NoButton when the box leaves
// them to Qt; show() passes the answerer the ones the shown box would have.
struct Request {
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QString informativeText;
    Buttons buttons = QMessageBox::Ok;
    Button defaultButton = QMessageBox::NoButton;  // what Return answers
    Button escapeButton = QMessageBox::NoButton;   // what Escape answers
    Qt::TextFormat textFormat = Qt::AutoText;
};

// Shows the box modally and returns the button that closed it (Escape answers the
// escape button, and NoButton where there is none).
Button show(Request request);

Button question(QWidget* parent, const QString& title, const QString& text,
                Buttons buttons = Buttons(QMessageBox::Yes | QMessageBox::No),
                Button defaultButton = QMessageBox::NoButton);
Button information(QWidget* parent, const QString& title, const QString& text, Buttons buttons = QMessageBox::Ok,
                   Button defaultButton = QMessageBox::NoButton);
Button warning(QWidget* parent, const QString& title, const QString& text, Buttons buttons = QMessageBox::Ok,
               Button defaultButton = QMessageBox::NoButton);
Button critical(QWidget* parent, const QString& title, const QString& text, Buttons buttons = QMessageBox::Ok,
                Button defaultButton = QMessageBox::NoButton);
// The program's About box (QMessageBox::about: the application's icon, OK).
void about(QWidget* parent, const QString& title, const QString& text);

// The test hook: while an answerer is set, each box goes to it instead of the screen and
// its answer is what the box returns. An empty function shows the real boxes again.
// Returns the answerer set before.
using Answerer = std::function<Button(const Request&)>;
Answerer setAnswerer(Answerer answerer);

}  // namespace MessageBox

/*
 * Turns a Request into a modal QMessageBox, or hands it to the answerer when one is set.
 * question(), information(), warning() and critical() fill a Request through ask() and go to
 * show(), while about() has its own path because its real box comes from QMessageBox::about.
 * show() settles the default button first, then either asks the answerer or builds the box and
 * returns the button that closed it. The answerer is one process-wide function.
 */
#include "pin/MessageBox.h"

#include <QDialogButtonBox>
#include <QPushButton>

#include <utility>

namespace MessageBox {

namespace {

Answerer& answerer()
{
    // Made on first use, so it does not depend on the order in which static objects are built. An
    // empty function tests as false and means real boxes.
    static Answerer hook;
    return hook;
}

QDialogButtonBox::ButtonRole roleOf(Button button)
{
    // Yes and No have roles apart from accept and reject, which is why defaultOf() finds nothing
    // in a Yes|No box and escapeOf() looks for a "no" separately.
    switch (button) {
    case QMessageBox::Ok:
    case QMessageBox::Save:
    case QMessageBox::SaveAll:
    case QMessageBox::Open:
    case QMessageBox::Retry:
    case QMessageBox::Ignore:
        return QDialogButtonBox::AcceptRole;
    case QMessageBox::Yes:
    case QMessageBox::YesToAll:
        return QDialogButtonBox::YesRole;
    case QMessageBox::No:
    case QMessageBox::NoToAll:
        return QDialogButtonBox::NoRole;
    case QMessageBox::Abort:
    case QMessageBox::Close:
    case QMessageBox::Cancel:
        return QDialogButtonBox::RejectRole;
    case QMessageBox::Discard:
        return QDialogButtonBox::DestructiveRole;
    case QMessageBox::Help:
        return QDialogButtonBox::HelpRole;
    case QMessageBox::Apply:
        return QDialogButtonBox::ApplyRole;
    case QMessageBox::Reset:
    case QMessageBox::RestoreDefaults:
        return QDialogButtonBox::ResetRole;
    default:
        return QDialogButtonBox::InvalidRole;
    }
}

QList<Button> buttonsOf(Buttons buttons)
{
    QList<Button> list;
    // Walks the single bits from FirstButton to LastButton, so the list is in order of bit value:
    // Yes|No gives Yes, then No.
    for (uint mask = QMessageBox::FirstButton; mask <= QMessageBox::LastButton; mask <<= 1)
        if (buttons & mask)
            list << Button(mask);
    return list;
}

// The default button as QMessageBox's own functions choose it: the given one, else the
// first that accepts.
Button defaultOf(const Request& request)
{
    if (request.defaultButton != QMessageBox::NoButton)
        return request.defaultButton;
    for (Button button : buttonsOf(request.buttons))
        if (roleOf(button) == QDialogButtonBox::AcceptRole)
            return button;
    return QMessageBox::NoButton;
}

// The button the box gives Escape, found as QMessageBox finds it: the given one, else
// Cancel, else the only button, else the only one that rejects, else the only "no".
Button escapeOf(const Request& request)
{
    if (request.escapeButton != QMessageBox::NoButton)
        return request.escapeButton;
    const QList<Button> buttons = buttonsOf(request.buttons);
    if (buttons.contains(QMessageBox::Cancel))
        return QMessageBox::Cancel;
    if (buttons.size() == 1)
        return buttons.first();
    // A button must be the only one of its role to count: Abort|Retry|Ignore gives Abort, Yes|No
    // gives No, and No|NoToAll gives NoButton.
    for (QDialogButtonBox::ButtonRole role : {QDialogButtonBox::RejectRole, QDialogButtonBox::NoRole}) {
        Button found = QMessageBox::NoButton;
        int count = 0;
        for (Button button : buttons)
            if (roleOf(button) == role) {
                found = button;
                ++count;
            }
        if (count == 1)
            return found;
    }
    return QMessageBox::NoButton;
}

Button ask(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text, Buttons buttons,
           Button defaultButton)
{
    Request request;
    request.parent = parent;
    request.icon = icon;
    request.title = title;
    request.text = text;
    request.buttons = buttons;
    request.defaultButton = defaultButton;
    return show(std::move(request));
}

}  // namespace

Button show(Request request)
{
    request.defaultButton = defaultOf(request);
    if (answerer()) {
        request.escapeButton = escapeOf(request);
        return answerer()(request);
    }
    QMessageBox box(request.icon, request.title, request.text, QMessageBox::NoButton, request.parent);
    box.setTextFormat(request.textFormat);
    if (!request.informativeText.isEmpty())
        box.setInformativeText(request.informativeText);
    // Buttons are added one by one because setDefaultButton() is given the button object that
    // addButton() returns. When the default is NoButton none matches, and the choice is left to
    // Qt.
    for (Button button : buttonsOf(request.buttons)) {
        QPushButton* added = box.addButton(button);
        if (button == request.defaultButton)
            box.setDefaultButton(added);
    }
    if (request.escapeButton != QMessageBox::NoButton)
        box.setEscapeButton(request.escapeButton);
    // -1 is reported as Cancel even if the box has no such button, so a caller that compares with
    // Yes takes it as a refusal.
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

Button question(QWidget* parent, const QString& title, const QString& text, Buttons buttons, Button defaultButton)
{
    return ask(parent, QMessageBox::Question, title, text, buttons, defaultButton);
}

Button information(QWidget* parent, const QString& title, const QString& text, Buttons buttons, Button defaultButton)
{
    return ask(parent, QMessageBox::Information, title, text, buttons, defaultButton);
}

Button warning(QWidget* parent, const QString& title, const QString& text, Buttons buttons, Button defaultButton)
{
    return ask(parent, QMessageBox::Warning, title, text, buttons, defaultButton);
}

Button critical(QWidget* parent, const QString& title, const QString& text, Buttons buttons, Button defaultButton)
{
    return ask(parent, QMessageBox::Critical, title, text, buttons, defaultButton);
}

void about(QWidget* parent, const QString& title, const QString& text)
{
    if (answerer()) {
        Request request;
        request.parent = parent;
        request.title = title;
        request.text = text;
        // buttons keeps its initial value, Ok, so the answerer sees a one-button box. Its answer
        // is dropped, since about() returns nothing.
        request.defaultButton = request.escapeButton = QMessageBox::Ok;
        answerer()(request);
        return;
    }
    QMessageBox::about(parent, title, text);
}

Answerer setAnswerer(Answerer hook)
{
    // The old hook is moved out before the new one goes in, so a test can put it back by passing
    // the result to another call.
    Answerer before = std::move(answerer());
    answerer() = std::move(hook);
    return before;
}

}  // namespace MessageBox

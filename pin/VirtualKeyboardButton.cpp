#include "pin/VirtualKeyboardButton.h"

#include <QSizePolicy>

VirtualKeyboardButton::VirtualKeyboardButton(char code, QString text, QWidget* parent)
    : QToolButton(parent), code(code)
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setText(text.isEmpty() ? QString(QLatin1Char(code)) : text);
}

VirtualKeyboardButton::~VirtualKeyboardButton() = default;

QSize VirtualKeyboardButton::sizeHint() const
{
    QSize size = QToolButton::sizeHint();
    size.rheight() += 20;
    if (size.width() < size.height())
        size.setWidth(size.height());
    return size;
}

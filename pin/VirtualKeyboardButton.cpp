#include "pin/VirtualKeyboardButton.h"

#include <QEvent>
#include <QPainter>
#include <QSizePolicy>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include <algorithm>

VirtualKeyboardButton::VirtualKeyboardButton(char code, QString text, QWidget* parent) : QToolButton(parent), code(code)
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setText(text.isEmpty() ? QString(QLatin1Char(code)) : text);
}

VirtualKeyboardButton::~VirtualKeyboardButton() = default;

QSize VirtualKeyboardButton::sizeHint() const
{
    QSize size = QToolButton::sizeHint();
    const int natural = size.height() + 20;
    // A small screen gets smaller keys, but never smaller than their text.
    const int height = limit > 0 && limit < natural ? std::max(limit, size.height()) : natural;
    size.setHeight(height);
    if (size.width() < height)
        size.setWidth(height);
    return size;
}

void VirtualKeyboardButton::setExtentLimit(int pixels)
{
    if (limit == pixels)
        return;
    limit = pixels;
    updateGeometry();
}

void VirtualKeyboardButton::setSymbolIcon(QChar symbol_, const QIcon& icon)
{
    symbol = symbol_;
    symbolIcon = icon;
    update();
}

QString VirtualKeyboardButton::shownText() const
{
    QString shown = text();
    if (!symbol.isNull())
        shown.remove(symbol);
    return shown.trimmed();
}

// The symbol takes the colour of the key's text, so that it reads on any theme.
QIcon VirtualKeyboardButton::tintedIcon(const QColor& colour) const
{
    const int side = fontMetrics().height();
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap = symbolIcon.pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    painter.end();
    return QIcon(pixmap);
}

void VirtualKeyboardButton::paintEvent(QPaintEvent* event)
{
    paintKey(event);
    if (hasFocus()) {
        // The key that Space or Enter would press, plain to see on any theme and style.
        QPainter painter(this);
        const int width = std::max(2, fontMetrics().height() / 6);
        QPen pen(palette().color(QPalette::Highlight), width);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.drawRect(QRectF(rect()).adjusted(width / 2.0, width / 2.0, -width / 2.0, -width / 2.0));
    }
}

void VirtualKeyboardButton::paintKey(QPaintEvent* event)
{
    const bool symbolShown = !symbol.isNull() && !symbolIcon.isNull() && text().contains(symbol);
    if (!symbolShown && !isChecked()) {
        QToolButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    if (isChecked()) {
        // A modifier that is on stands out in the highlight colour: a sunken bevel alone
        // hardly shows on some themes.
        option.palette.setColor(QPalette::Button, option.palette.color(QPalette::Highlight));
        option.palette.setColor(QPalette::ButtonText, option.palette.color(QPalette::HighlightedText));
    }
    if (symbolShown) {
        option.text = shownText();
        option.icon =
            tintedIcon(option.palette.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        const int side = fontMetrics().height();
        option.iconSize = QSize(side, side);
        option.toolButtonStyle = Qt::ToolButtonTextBesideIcon;
        // The icon stands where the symbol stands in the text: before or after the word.
        if (!text().startsWith(symbol))
            option.direction = option.direction == Qt::LeftToRight ? Qt::RightToLeft : Qt::LeftToRight;
    }
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

void VirtualKeyboardButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        update();
    QToolButton::changeEvent(event);
}

#include "pin/VirtualKeyboard.h"

#include <QGridLayout>
#include <QIcon>

#include <algorithm>

#include "pin/VirtualKeyboardButton.h"
#include "pin/WindowPlacement.h"

namespace {

const QChar lowerCaseShiftSymbol(0xE4B7);
const QChar upperCaseShiftSymbol(0xE4B8);

constexpr int kColumns = 15;
constexpr int kRows = 4;
// Room that the window around the keyboard takes: its frame and the margins of the
// dialog and of the PIN widget.
constexpr int kWindowChrome = 96;
// The keyboard takes at most this part of the screen's height, so that the PIN rows, the
// buttons and a wizard's header fit beside it.
constexpr int kScreenHeightShare = 4;
constexpr qreal kSmallestFontPoints = 6;

} // namespace

VirtualKeyboard::VirtualKeyboard(QWidget* parent) : QWidget(parent)
{
    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setSizeConstraint(QLayout::SetFixedSize);

    auto connectCharacterKey = [this](VirtualKeyboardButton* key) {
        connect(key, &QToolButton::clicked, this, &VirtualKeyboard::buttonClicked);
        return key;
    };

    connectCharacterKey(addKey('`', QString(), 0, 0));
    for (int i = 0; i < 10; ++i)
        digitButtons[i] = connectCharacterKey(addKey(char('0' + i), QString(), 0, 1 + i));
    connectCharacterKey(addKey('-', QString(), 0, 11));
    connectCharacterKey(addKey('=', QString(), 0, 12));
    connectCharacterKey(addKey(8, tr("Bksp"), 0, 13, 2));

    static const char row1[] = "qwertyuiop";
    static const char row2[] = "asdfghjkl";
    static const char row3[] = "zxcvbnm";
    auto addLetters = [&](const char* letters, int row, int firstColumn) {
        for (int i = 0; letters[i]; ++i)
            letterButtons[letters[i] - 'a'] =
                connectCharacterKey(addKey(letters[i], QString(), row, firstColumn + i));
    };

    connectCharacterKey(addKey(9, tr("Tab"), 1, 0));
    addLetters(row1, 1, 1);
    connectCharacterKey(addKey('[', QString(), 1, 11));
    connectCharacterKey(addKey(']', QString(), 1, 12));
    connectCharacterKey(addKey('/', QString(), 1, 13));
    connectCharacterKey(addKey(24, tr("Clr"), 1, 14));

    capsButton = addKey(0, tr("Caps"), 2, 0, 2);
    connect(capsButton, &QToolButton::clicked, this, &VirtualKeyboard::capsButtonClicked);
    addLetters(row2, 2, 2);
    connectCharacterKey(addKey(';', QString(), 2, 11));
    enterButton = connectCharacterKey(addKey(10, tr("Enter"), 2, 12, 3));

    leftShiftButton = addKey(0, shiftText(true), 3, 0, 3);
    addLetters(row3, 3, 3);
    connectCharacterKey(addKey(',', QString(), 3, 10));
    connectCharacterKey(addKey('.', QString(), 3, 11));
    rightShiftButton = addKey(0, shiftText(false), 3, 12, 3);
    connect(leftShiftButton, &QToolButton::clicked, this, &VirtualKeyboard::shiftButtonClicked);
    connect(rightShiftButton, &QToolButton::clicked, this, &VirtualKeyboard::shiftButtonClicked);

    // Names for screen readers: the words on the keys are abbreviations.
    const struct {
        char code;
        QString name;
    } names[] = {{8, tr("Backspace")}, {9, tr("Tab")}, {10, tr("Enter")}, {24, tr("Clear")}};
    for (auto* key : findChildren<VirtualKeyboardButton*>()) {
        key->setAccessibleName(key->text());
        for (const auto& entry : names)
            if (key->character() == entry.code)
                key->setAccessibleName(entry.name);
    }
    capsButton->setAccessibleName(tr("Caps Lock"));
    QIcon shiftIcon;
    shiftIcon.addFile(QStringLiteral(":/images/keys/shift.png"));
    QIcon capitalShiftIcon;
    capitalShiftIcon.addFile(QStringLiteral(":/images/keys/shift_capital.png"));
    for (auto* shift : {leftShiftButton, rightShiftButton}) {
        shift->setAccessibleName(tr("Shift"));
        shift->setSymbolIcon(lowerCaseShiftSymbol, shiftIcon);
    }
    // Both symbols are drawn; which one shows follows the text.
    shiftSymbolIcons[0] = shiftIcon;
    shiftSymbolIcons[1] = capitalShiftIcon;
    for (auto* modifier : {capsButton, leftShiftButton, rightShiftButton})
        modifier->setCheckable(true);
    showModifierState();

    const QRect area = WindowPlacement::availableArea(this);
    if (!area.isEmpty())
        fitInto(QSize(area.width() - kWindowChrome, area.height() / kScreenHeightShare));
}

void VirtualKeyboard::fitInto(const QSize& space)
{
    const auto keys = findChildren<VirtualKeyboardButton*>();
    for (auto* key : keys)
        key->setExtentLimit(0);
    setFont(QFont());
    const QSize natural = digitButtons[0]->sizeHint();
    const QMargins margins = layout()->contentsMargins();
    const int side = std::min((space.width() - margins.left() - margins.right()) / kColumns,
                              (space.height() - margins.top() - margins.bottom()) / kRows);
    if (side >= natural.height() && side >= natural.width())
        return;
    // The font shrinks while a key's text would not fit its cells; the margins around
    // the texts do not shrink with it, hence a few steps.
    const auto* grid = static_cast<QGridLayout*>(layout());
    for (int step = 0; step < 8; ++step) {
        qreal excess = 0;
        for (auto* key : keys) {
            int row, column, rowSpan, columnSpan;
            grid->getItemPosition(grid->indexOf(key), &row, &column, &rowSpan, &columnSpan);
            const QSize own = key->QToolButton::sizeHint();
            excess = std::max({excess, qreal(own.width()) / (columnSpan * side), qreal(own.height()) / side});
        }
        QFont smaller = font();
        if (excess <= 1 || smaller.pointSizeF() <= kSmallestFontPoints)
            break;
        smaller.setPointSizeF(std::max(kSmallestFontPoints, smaller.pointSizeF() * 0.95 / excess));
        setFont(smaller);
    }
    for (auto* key : keys)
        key->setExtentLimit(std::max(side, 1));
}

VirtualKeyboardButton* VirtualKeyboard::addKey(char code, const QString& text, int row, int column, int columnSpan)
{
    auto* key = new VirtualKeyboardButton(code, text, this);
    static_cast<QGridLayout*>(layout())->addWidget(key, row, column, 1, columnSpan);
    return key;
}

QString VirtualKeyboard::shiftText(bool left) const
{
    const QChar symbol = capital ? upperCaseShiftSymbol : lowerCaseShiftSymbol;
    return left ? QStringLiteral("%1 %2").arg(symbol).arg(tr("Shift"))
                : QStringLiteral("%1 %2").arg(tr("Shift")).arg(symbol);
}

void VirtualKeyboard::setEnterButtonEnabled(bool on)
{
    enterButton->setEnabled(on);
}

void VirtualKeyboard::buttonClicked()
{
    auto* key = qobject_cast<VirtualKeyboardButton*>(sender());
    if (!key)
        return;
    char code = key->character();
    if (capital && code >= 'a' && code <= 'z')
        code = char(code - 'a' + 'A');
    emit keyPressed(code);
    if (shiftOnce) {
        chageLetterCapital();
        shiftOnce = false;
        showModifierState();
    }
}

void VirtualKeyboard::capsButtonClicked()
{
    chageLetterCapital();
    shiftOnce = false;
    showModifierState();
}

void VirtualKeyboard::shiftButtonClicked()
{
    chageLetterCapital();
    shiftOnce = true;
    showModifierState();
}

// Caps looks pressed while the letters stay upper case after a Shift, Shift while it
// lasts for the next key.
void VirtualKeyboard::showModifierState()
{
    capsButton->setChecked(capital != shiftOnce);
    leftShiftButton->setChecked(shiftOnce);
    rightShiftButton->setChecked(shiftOnce);
}

void VirtualKeyboard::chageLetterCapital()
{
    capital = !capital;
    for (int i = 0; i < 26; ++i) {
        letterButtons[i]->setText(QString(QLatin1Char(char((capital ? 'A' : 'a') + i))));
        letterButtons[i]->setAccessibleName(letterButtons[i]->text());
    }
    const QChar symbol = capital ? upperCaseShiftSymbol : lowerCaseShiftSymbol;
    for (auto* shift : {leftShiftButton, rightShiftButton})
        shift->setSymbolIcon(symbol, shiftSymbolIcons[capital ? 1 : 0]);
    leftShiftButton->setText(shiftText(true));
    rightShiftButton->setText(shiftText(false));
}

#include "pin/VirtualKeyboard.h"

#include <QGridLayout>

#include "pin/VirtualKeyboardButton.h"

namespace {
const QChar lowerCaseShiftSymbol(0xE4B7);
const QChar upperCaseShiftSymbol(0xE4B8);
}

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

    auto* caps = addKey(0, tr("Caps"), 2, 0, 2);
    connect(caps, &QToolButton::clicked, this, &VirtualKeyboard::capsButtonClicked);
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
    }
}

void VirtualKeyboard::capsButtonClicked()
{
    chageLetterCapital();
    shiftOnce = false;
}

void VirtualKeyboard::shiftButtonClicked()
{
    chageLetterCapital();
    shiftOnce = true;
}

void VirtualKeyboard::chageLetterCapital()
{
    capital = !capital;
    for (int i = 0; i < 26; ++i)
        letterButtons[i]->setText(QString(QLatin1Char(char((capital ? 'A' : 'a') + i))));
    leftShiftButton->setText(shiftText(true));
    rightShiftButton->setText(shiftText(false));
}

/*
 * Builds an on-screen keyboard on a grid of 15 columns and reports each typed key as one character
 * code through keyPressed. Letter keys keep their lower-case code; the case and symbol flags
 * translate it at the click, and the key texts are redrawn from the same flags. An event filter on
 * the keys handles Tab, the arrows and Enter, which makes the keyboard one stop in the tab chain
 * with arrow movement inside it. The constructor also shrinks the keys when the screen has too
 * little room.
 */
#include "pin/VirtualKeyboard.h"

#include <QFocusEvent>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>

#include <algorithm>

#include "pin/VirtualKeyboardButton.h"
#include "pin/WindowPlacement.h"

namespace {

const QChar lowerCaseShiftSymbol(0xE4B7);
const QChar upperCaseShiftSymbol(0xE4B8);

constexpr int kColumns = 15;

constexpr char kLetterRows[3][11] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
// The symbol layer over the letter rows: the printable ASCII symbols that have no key of
// their own, in the order of the letters above; a zero leaves the key without a symbol.
constexpr char kSymbolRows[3][11] = {"!@#$%^&*()", "_+{}|~:\"'", {'<', '>', '?', '\\', 0, 0, 0}};

// Looks the letter up in the layout rows and takes the symbol at the same position: 'w' is index 1
// of the first row and gives '@', 'b' gives 0. A character that is not in the rows also gives 0.
char symbolOf(char letter)
{
    for (int row = 0; row < 3; ++row)
        for (int i = 0; kLetterRows[row][i]; ++i)
            if (kLetterRows[row][i] == letter)
                return kSymbolRows[row][i];
    return 0;
}
// Room that the window around the keyboard takes: its frame and the margins of the
// dialog and of the PIN widget.
constexpr int kWindowChrome = 96;
// The keyboard takes at most this part of the screen's height, so that the PIN rows, the
// buttons and a wizard's header fit beside it.
constexpr int kScreenHeightShare = 4;
constexpr qreal kSmallestFontPoints = 6;

}  // namespace

VirtualKeyboard::VirtualKeyboard(QWidget* parent, Keys keys) : QWidget(parent)
{
    setFocusPolicy(Qt::TabFocus);
    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    // The layout holds the widget at its size hint, so the keyboard's size follows the size of its
    // keys.
    grid->setSizeConstraint(QLayout::SetFixedSize);

    auto connectCharacterKey = [this](VirtualKeyboardButton* key) {
        connect(key, &QToolButton::clicked, this, &VirtualKeyboard::buttonClicked);
        return key;
    };

    // The keys of each row together span columns 0 to 14 without a gap; here 1 + 10 + 2 single
    // keys and a Bksp two columns wide. A new key must take its columns from others in the row, as
    // kColumns sets the width for fitInto() and neighbour().
    connectCharacterKey(addKey('`', QString(), 0, 0));
    for (int i = 0; i < 10; ++i)
        digitButtons[i] = connectCharacterKey(addKey(char('0' + i), QString(), 0, 1 + i));
    connectCharacterKey(addKey('-', QString(), 0, 11));
    connectCharacterKey(addKey('=', QString(), 0, 12));
    connectCharacterKey(addKey(8, tr("Bksp"), 0, 13, 2));

    // The keys are placed in layout order but stored alphabetically, so 'q' goes to index 16.
    // showLetterTexts() relies on that.
    auto addLetters = [&](const char* letters, int row, int firstColumn) {
        for (int i = 0; letters[i]; ++i)
            letterButtons[letters[i] - 'a'] = connectCharacterKey(addKey(letters[i], QString(), row, firstColumn + i));
    };

    connectCharacterKey(addKey(9, tr("Tab"), 1, 0));
    addLetters(kLetterRows[0], 1, 1);
    connectCharacterKey(addKey('[', QString(), 1, 11));
    connectCharacterKey(addKey(']', QString(), 1, 12));
    connectCharacterKey(addKey('/', QString(), 1, 13));
    connectCharacterKey(addKey(24, tr("Clr"), 1, 14));

    // Code 0 marks a key that types nothing; such keys are connected to their own slots instead of
    // buttonClicked().
    capsButton = addKey(0, tr("Caps"), 2, 0, 2);
    connect(capsButton, &QToolButton::clicked, this, &VirtualKeyboard::capsButtonClicked);
    addLetters(kLetterRows[1], 2, 2);
    connectCharacterKey(addKey(';', QString(), 2, 11));
    enterButton = connectCharacterKey(addKey(10, tr("Enter"), 2, 12, 3));

    leftShiftButton = addKey(0, shiftText(true), 3, 0, 3);
    addLetters(kLetterRows[2], 3, 3);
    connectCharacterKey(addKey(',', QString(), 3, 10));
    connectCharacterKey(addKey('.', QString(), 3, 11));
    rightShiftButton = addKey(0, shiftText(false), 3, 12, 3);
    connect(leftShiftButton, &QToolButton::clicked, this, &VirtualKeyboard::shiftButtonClicked);
    connect(rightShiftButton, &QToolButton::clicked, this, &VirtualKeyboard::shiftButtonClicked);

    // For other key sets symbolButton stays null and the grid has four rows instead of five, so
    // code that uses the button or the row count must allow for both.
    if (keys == Keys::Text) {
        symbolButton = addKey(0, tr("!#$"), 4, 0, 3);
        symbolButton->setCheckable(true);
        connect(symbolButton, &QToolButton::clicked, this, &VirtualKeyboard::symbolButtonClicked);
        connectCharacterKey(addKey(' ', tr("Space"), 4, 3, 12));
    }

    // Names for screen readers: the words on the keys are abbreviations.
    const struct {
        char code;
        QString name;
    } names[] = {{8, tr("Backspace")}, {9, tr("Tab")}, {10, tr("Enter")}, {24, tr("Clear")}, {' ', tr("Space")}};
    // This loop has to come after the last addKey(): a key added later would get neither a name
    // nor the event filter. Keys with code 0 match no entry and are named below.
    for (auto* key : findChildren<VirtualKeyboardButton*>()) {
        key->setAccessibleName(key->text());
        for (const auto& entry : names)
            if (key->character() == entry.code)
                key->setAccessibleName(entry.name);
        key->installEventFilter(this);
    }
    if (symbolButton)
        symbolButton->setAccessibleName(tr("Symbols"));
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
    // Qt ignores setChecked() on a button that is not checkable, so this precedes
    // showModifierState().
    for (auto* modifier : {capsButton, leftShiftButton, rightShiftButton})
        modifier->setCheckable(true);
    showModifierState();

    const QRect area = WindowPlacement::availableArea(this);
    // With an empty area the keys keep their natural size. A 1920 x 1080 area gives a space of
    // 1824 x 270.
    if (!area.isEmpty())
        fitInto(QSize(area.width() - kWindowChrome, area.height() / kScreenHeightShare));
}

// Leaves the keys alone if a square cell of the space holds a digit key at its natural size;
// otherwise shrinks the font first and then limits the keys to the cell's side.
void VirtualKeyboard::fitInto(const QSize& space)
{
    const auto keys = findChildren<VirtualKeyboardButton*>();
    // The limit and the font of an earlier call are dropped first, so that the natural size is
    // measured afresh.
    for (auto* key : keys)
        key->setExtentLimit(0);
    setFont(QFont());
    const QSize natural = digitButtons[0]->sizeHint();
    const QMargins margins = layout()->contentsMargins();
    const int rows = static_cast<QGridLayout*>(layout())->rowCount();
    // The tighter direction decides: with margins of 9 and five rows, 1824 x 270 gives min(1806 /
    // 15, 252 / 5) = 50.
    const int side = std::min((space.width() - margins.left() - margins.right()) / kColumns,
                              (space.height() - margins.top() - margins.bottom()) / rows);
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
            // The qualified call bypasses any override in the key class and measures the plain
            // button with its current font.
            const QSize own = key->QToolButton::sizeHint();
            excess = std::max({excess, qreal(own.width()) / (columnSpan * side), qreal(own.height()) / side});
        }
        QFont smaller = font();
        // A font set in pixels reports a point size of -1 and also stops here.
        if (excess <= 1 || smaller.pointSizeF() <= kSmallestFontPoints)
            break;
        // The worst key sets the pace, and 0.95 goes slightly below the exact ratio: 10 points
        // with an excess of 1.25 become 7.6.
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

// The symbol stands on the outer side of each Shift key. The result depends on the current case,
// so chageLetterCapital() flips the flag before calling this.
QString VirtualKeyboard::shiftText(bool left) const
{
    const QChar symbol = capital ? upperCaseShiftSymbol : lowerCaseShiftSymbol;
    return left ? QStringLiteral("%1 %2").arg(symbol).arg(tr("Shift"))
                : QStringLiteral("%1 %2").arg(tr("Shift")).arg(symbol);
}

// While disabled, Enter is also passed over by neighbour() and focusInEvent().
void VirtualKeyboard::setEnterButtonEnabled(bool on)
{
    enterButton->setEnabled(on);
}

void VirtualKeyboard::buttonClicked()
{
    // The key is known only through sender(), so this works as a slot and does nothing when called
    // directly.
    auto* key = qobject_cast<VirtualKeyboardButton*>(sender());
    if (!key)
        return;
    char code = key->character();
    // The symbol layer wins over the case: 'q' gives '!' there even with Caps on, otherwise 'Q' or
    // 'q'.
    if (code >= 'a' && code <= 'z') {
        if (symbols)
            code = symbolOf(code);
        else if (capital)
            code = char(code - 'a' + 'A');
    }
    if (code == 0)
        return;
    emit keyPressed(code);
    // The code has gone out in the shifted case; now the flip is undone. Any key that emits a code
    // uses up the Shift, digits and Bksp included.
    if (shiftOnce) {
        chageLetterCapital();
        shiftOnce = false;
        showModifierState();
    }
}

void VirtualKeyboard::capsButtonClicked()
{
    chageLetterCapital();
    // The new case is meant to last, so the next key must not flip it back.
    shiftOnce = false;
    showModifierState();
}

void VirtualKeyboard::symbolButtonClicked()
{
    symbols = !symbols;
    symbolButton->setText(symbols ? tr("abc") : tr("!#$"));
    symbolButton->setAccessibleName(symbols ? tr("Letters") : tr("Symbols"));
    showLetterTexts();
    showModifierState();
}

// Flips the case rather than setting upper case: with Caps on, the next letter comes out in lower
// case, and buttonClicked() then restores the capitals.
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
    // Shift alone makes both flags true, so Caps stays up; Shift with Caps on makes capital false
    // and shiftOnce true, so Caps stays down. Setting the states here also overrides the toggle
    // that a checkable button makes by itself on a click.
    capsButton->setChecked(capital != shiftOnce);
    leftShiftButton->setChecked(shiftOnce);
    rightShiftButton->setChecked(shiftOnce);
    if (symbolButton)
        symbolButton->setChecked(symbols);
}

// The letter keys show their letter in the current case, or their symbol on the symbol
// layer; a letter key without a symbol is disabled there.
void VirtualKeyboard::showLetterTexts()
{
    for (int i = 0; i < 26; ++i) {
        VirtualKeyboardButton* key = letterButtons[i];
        const char letter = char('a' + i);
        const char shown = symbols ? symbolOf(letter) : capital ? char('A' + i) : letter;
        key->setText(shown ? QString(QLatin1Char(shown)) : QString());
        key->setAccessibleName(key->text());
        // Qt moves the focus away from a widget that gets disabled, possibly out of the keyboard,
        // so it is moved beforehand. A letter has nothing to show only on the symbol layer, which
        // symbolButton switches, so the pointer is set here.
        if (!shown && key->hasFocus())
            symbolButton->setFocus(Qt::OtherFocusReason);
        key->setEnabled(shown != 0);
    }
}

// Leaves shiftOnce and the pressed states to the callers, which update the flag and then call
// showModifierState().
void VirtualKeyboard::chageLetterCapital()
{
    capital = !capital;
    showLetterTexts();
    const QChar symbol = capital ? upperCaseShiftSymbol : lowerCaseShiftSymbol;
    for (auto* shift : {leftShiftButton, rightShiftButton})
        shift->setSymbolIcon(symbol, shiftSymbolIcons[capital ? 1 : 0]);
    leftShiftButton->setText(shiftText(true));
    rightShiftButton->setText(shiftText(false));
}

void VirtualKeyboard::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The keyboard is one stop in the tab chain; the focus goes on to a key.
    VirtualKeyboardButton* key = lastFocusedKey && lastFocusedKey->isEnabled() ? lastFocusedKey : digitButtons[1];
    key->setFocus(event->reason());
    // The signal comes after a key was given the focus: the last one used, or '1' if there is none
    // yet or it is disabled, as Enter can be.
    emit keysFocused();
}

void VirtualKeyboard::leave(bool forward)
{
    // The next stop of the tab chain past all the keys; the focus goes there straight, so
    // that nothing in between is announced.
    auto takesTab = [this](QWidget* widget) {
        return widget != this && !isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled()
               && widget->isVisible() && widget->window() == window();
    };
    QWidget* next = forward ? nextInFocusChain() : previousInFocusChain();
    // The focus chain is a ring, so the walk ends at this widget if nothing else qualifies, and
    // the focus then stays on the key. The keyboard itself must not qualify, because
    // focusInEvent() would send the focus back to a key.
    while (next != this && !takesTab(next))
        next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
    if (next != this)
        next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool VirtualKeyboard::eventFilter(QObject* watched, QEvent* event)
{
    auto* key = qobject_cast<VirtualKeyboardButton*>(watched);
    if (!key)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::FocusIn) {
        // Remembered however the key got the focus, so that focusInEvent() can return to it.
        lastFocusedKey = key;
    } else if (event->type() == QEvent::KeyPress) {
        auto* press = static_cast<QKeyEvent*>(event);
        // Keypad keys, and arrow keys on macOS, carry this modifier and would otherwise not count
        // as unmodified.
        const auto modifiers = press->modifiers() & ~(Qt::KeypadModifier);
        switch (press->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            if (modifiers & (Qt::ControlModifier | Qt::AltModifier))
                break;
            // Shift+Tab may arrive as Key_Backtab or as Key_Tab with Shift; both go backwards.
            leave(press->key() == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier));
            return true;
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (modifiers != Qt::NoModifier)
                break;
            if (VirtualKeyboardButton* next = neighbour(key, press->key(), verticalColumn))
                next->setFocus(Qt::OtherFocusReason);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (modifiers != Qt::NoModifier)
                break;
            // Like Space: the focused key, not the dialog's default button.
            if (!press->isAutoRepeat())
                key->click();
            // Auto-repeats are swallowed too, so a held Enter clicks once and does not reach the
            // dialog.
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

VirtualKeyboardButton* VirtualKeyboard::neighbour(VirtualKeyboardButton* key, int arrow, int& verticalColumn) const
{
    auto* grid = static_cast<QGridLayout*>(layout());
    int row, column, rowSpan, columnSpan;
    grid->getItemPosition(grid->indexOf(key), &row, &column, &rowSpan, &columnSpan);
    const int rows = grid->rowCount();
    const bool vertical = arrow == Qt::Key_Up || arrow == Qt::Key_Down;
    // Up and Down keep to the column where the run began, as long as the key covers it: from 'v'
    // in column 6 down to Space and up again leads back to 'v', not to 'z' in column 3, where
    // Space begins. Left and Right store -1, which no key covers, so the next vertical move starts
    // from the key's own column.
    if (!vertical || verticalColumn < column || verticalColumn >= column + columnSpan)
        verticalColumn = vertical ? column : -1;
    const int step = (arrow == Qt::Key_Left || arrow == Qt::Key_Up) ? -1 : 1;
    // Walks cell by cell, wrapping around the row or the column, until another enabled key.
    int r = row;
    // Moving right starts at the last cell of a wide key: Bksp covers 13 and 14, so the next cell
    // is (14 + 1) % 15 = 0.
    int c = vertical ? verticalColumn : (step > 0 ? column + columnSpan - 1 : column);
    for (int tries = 0; tries < kColumns * rows; ++tries) {
        if (vertical)
            r = (r + step + rows) % rows;
        else
            c = (c + step + kColumns) % kColumns;
        // A wide key is found from every cell it covers, hence the check below that the candidate
        // is another key.
        QLayoutItem* item = grid->itemAtPosition(r, c);
        auto* candidate = item ? qobject_cast<VirtualKeyboardButton*>(item->widget()) : nullptr;
        if (candidate && candidate != key && candidate->isEnabled())
            return candidate;
    }
    // No other enabled key lies in this row or column; eventFilter() then leaves the focus where
    // it is.
    return nullptr;
}

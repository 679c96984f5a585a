#pragma once

#include <QIcon>
#include <QWidget>

class VirtualKeyboardButton;

// On-screen keyboard for every secret the program takes. Emits the printable character
// itself, 8 for Bksp, 9 for Tab, 10 for Enter and 24 for Clr.
//
// It can be worked from the computer's keyboard without taking typed characters: Tab
// moves into it and out again, the arrow keys move between its keys, Space or Enter
// presses the key that has the focus.
class VirtualKeyboard : public QWidget {
    Q_OBJECT
public:
    enum class Keys {
        Pin,   // digits, letters and the punctuation of the four rows
        Text,  // besides: a symbol layer over the letters and a space key
    };

    explicit VirtualKeyboard(QWidget* parent = nullptr, Keys keys = Keys::Pin);

    void setEnterButtonEnabled(bool on);

    // Makes the keys smaller, down to the size of their texts and a smaller font, until
    // the keyboard fits `space`; a large space leaves the keys at their own size. The
    // constructor fits the keyboard to its screen.
    void fitInto(const QSize& space);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void keyPressed(char c);
    // The focus came into the keyboard from outside.
    void keysFocused();

public slots:
    void buttonClicked();
    void capsButtonClicked();
    void shiftButtonClicked();
    void symbolButtonClicked();

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    void chageLetterCapital();
    void showLetterTexts();
    void showModifierState();
    QString shiftText(bool left) const;
    VirtualKeyboardButton* addKey(char code, const QString& text, int row, int column, int columnSpan = 1);
    // The next enabled key in the direction of the arrow key, wrapping around the row or
    // column. `verticalColumn` keeps the column of a run of up and down moves.
    VirtualKeyboardButton* neighbour(VirtualKeyboardButton* key, int arrow, int& verticalColumn) const;
    void leave(bool forward);

    VirtualKeyboardButton* digitButtons[10] = {};
    VirtualKeyboardButton* letterButtons[26] = {};
    VirtualKeyboardButton* leftShiftButton = nullptr;
    VirtualKeyboardButton* rightShiftButton = nullptr;
    VirtualKeyboardButton* enterButton = nullptr;
    VirtualKeyboardButton* capsButton = nullptr;
    VirtualKeyboardButton* symbolButton = nullptr;
    VirtualKeyboardButton* lastFocusedKey = nullptr;
    QIcon shiftSymbolIcons[2];  // lower-case, upper-case
    bool capital = false;
    bool shiftOnce = false;
    bool symbols = false;
    // The column an up or down move started from, so that passing a wide key keeps it.
    int verticalColumn = -1;
};

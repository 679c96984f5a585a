#pragma once

#include <QIcon>
#include <QWidget>

class VirtualKeyboardButton;

// On-screen keyboard for every secret the program takes. Emits the printable character
// itself, 8 for Bksp, 9 for Tab, 10 for Enter and 24 for Clr.
class VirtualKeyboard : public QWidget {
    Q_OBJECT
public:
    explicit VirtualKeyboard(QWidget* parent = nullptr);

    void setEnterButtonEnabled(bool on);

    // Makes the keys smaller, down to the size of their texts and a smaller font, until
    // the keyboard fits `space`; a large space leaves the keys at their own size. The
    // constructor fits the keyboard to its screen.
    void fitInto(const QSize& space);

signals:
    void keyPressed(char c);

public slots:
    void buttonClicked();
    void capsButtonClicked();
    void shiftButtonClicked();

private:
    void chageLetterCapital();
    void showModifierState();
    QString shiftText(bool left) const;
    VirtualKeyboardButton* addKey(char code, const QString& text, int row, int column, int columnSpan = 1);

    VirtualKeyboardButton* digitButtons[10] = {};
    VirtualKeyboardButton* letterButtons[26] = {};
    VirtualKeyboardButton* leftShiftButton = nullptr;
    VirtualKeyboardButton* rightShiftButton = nullptr;
    VirtualKeyboardButton* enterButton = nullptr;
    VirtualKeyboardButton* capsButton = nullptr;
    QIcon shiftSymbolIcons[2];  // lower-case, upper-case
    bool capital = false;
    bool shiftOnce = false;
};

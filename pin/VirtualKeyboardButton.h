#pragma once

#include <QString>
#include <QToolButton>

// One key of the on-screen keyboard; it never takes the focus, so the PIN field keeps it.
class VirtualKeyboardButton : public QToolButton {
    Q_OBJECT
public:
    // code: the character the key sends (0 for Caps and Shift); an empty text shows it.
    VirtualKeyboardButton(char code, QString text, QWidget* parent = nullptr);
    ~VirtualKeyboardButton() override;

    char character() const { return code; }
    QSize sizeHint() const override;

private:
    char code;
};

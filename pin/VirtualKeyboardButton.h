#pragma once

#include <QIcon>
#include <QString>
#include <QToolButton>

// One key of the on-screen keyboard. A click never takes the focus, so the PIN field keeps
// it; the keyboard gives a key the focus when it is worked from the computer's keyboard.
class VirtualKeyboardButton : public QToolButton {
    Q_OBJECT
public:
    // code: the character the key sends (0 for Caps and Shift); an empty text shows it.
    VirtualKeyboardButton(char code, QString text, QWidget* parent = nullptr);
    ~VirtualKeyboardButton() override;

    char character() const { return code; }
    QSize sizeHint() const override;

    // The largest side of a key on a small screen (0: the key's own size).
    void setExtentLimit(int pixels);
    int extentLimit() const { return limit; }

    // Draws `symbol` wherever it stands in the text as `icon`: the font may have no glyph
    // for it. text() keeps the symbol.
    void setSymbolIcon(QChar symbol, const QIcon& icon);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void paintKey(QPaintEvent* event);
    QString shownText() const;
    QIcon tintedIcon(const QColor& colour) const;

    char code;
    int limit = 0;
    QChar symbol;
    QIcon symbolIcon;
};

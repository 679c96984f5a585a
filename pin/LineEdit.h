#pragma once

#include <QLineEdit>
#include <QString>

// A text field for the device's fixed UTF-8 fields: it carries a minimum and a maximum
// length in bytes of the text's UTF-8 form. The field does not enforce them by itself:
// the dialog calls cutToMaximum() on each text change and reads the minimum to decide
// whether the text is long enough.
class LineEdit : public QLineEdit {
    Q_OBJECT
public:
    // The smaller of a and b is the minimum, the larger the maximum.
    LineEdit(int a, int b, QWidget* parent = nullptr);
    LineEdit(const QString& text, int a, int b, QWidget* parent = nullptr);
    ~LineEdit() override;

    int minimumTextLengthInBytes() const { return minimumBytes; }
    int maximumTextLengthInBytes() const { return maximumBytes; }

    // Removes characters from the end while the text's UTF-8 form is not shorter than the
    // maximum (a field of N bytes holds at most N - 1 bytes of text), and puts the
    // shortened text back. True when something was removed.
    bool cutToMaximum();

    // `text` cut from the end until its UTF-8 form is shorter than `maximumBytes`; a
    // surrogate pair goes as one character.
    static QString cutToUtf8Bytes(const QString& text, int maximumBytes);

private:
    int minimumBytes;
    int maximumBytes;
};

#pragma once

#include <QByteArray>
#include <QDialogButtonBox>
#include <QList>
#include <QString>
#include <QWidget>

#include "pin/PinDialogType.h"

class QAbstractButton;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class VirtualKeyboard;

namespace NS_PinDialog {

// PIN entry on the on-screen keyboard. The line edits only ever hold asterisks; the typed
// bytes live in the widget's own buffers, which are overwritten with random bytes on
// clear() and at destruction.
class PinWidget : public QWidget {
    Q_OBJECT
public:
    PinWidget(PinDialogType type, int minLength, QWidget* parent = nullptr,
              QDialogButtonBox::StandardButtons buttons = QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ~PinWidget() override;

    // nullptr when the row does not exist. Callers must not keep copies.
    const QByteArray* curPIN() const { return currentPIN; }
    const QByteArray* newPIN() const { return newPINBuffer; }

    PinDialogType type() const { return type_; }
    Login login() const;
    bool isPINReady() const;

    void clear();
    void showInvalidPINMessage(unsigned char attemptsLeft);
    void hideInvalidPINMessage();
    void litterAndClearPINBytesArrays();

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void pinCompleteChaged(bool ready);
    void completed(QDialogButtonBox::StandardButtons button);

public slots:
    void keyPress(char c);
    void loginChange(int index);
    void standardButtonClick(QAbstractButton* button);
    void lineEditDeselet();
    void keyboardFocused();

private:
    void createPINEnterEntity(const QString& text, QLabel*& label, QLineEdit*& lineEdit, QHBoxLayout*& layout,
                              QByteArray*& buffer, int maxLength, bool alarmRow);
    QString toolTipSuffix(int maxLength, bool alarmRow) const;
    void isPINReady_();
    int maxLengthOf(const QByteArray* buffer) const;
    void removeLastCharacter(QLineEdit* lineEdit, QByteArray* buffer);
    bool isAlarmType() const;
    QList<QLineEdit*> rows() const;
    QByteArray* bufferOf(const QLineEdit* lineEdit) const;
    // The field that takes the on-screen keys (none: null), drawn highlighted.
    void activate(QLineEdit* lineEdit);
    void describeCount(QLineEdit* lineEdit);

    PinDialogType type_;
    int minLength;
    int currentMaxLength = 16;
    int newMaxLength = 16;

    QLabel* loginLabel = nullptr;
    QComboBox* loginComboBox = nullptr;
    QHBoxLayout* loginLayout = nullptr;

    QLabel* currentLabel = nullptr;
    QLineEdit* currentLineEdit = nullptr;
    QHBoxLayout* currentLayout = nullptr;
    QByteArray* currentPIN = nullptr;

    QLabel* newLabel = nullptr;
    QLineEdit* newLineEdit = nullptr;
    QHBoxLayout* newLayout = nullptr;
    QByteArray* newPINBuffer = nullptr;

    QLabel* confirmLabel = nullptr;
    QLineEdit* confirmLineEdit = nullptr;
    QHBoxLayout* confirmLayout = nullptr;
    QByteArray* confirmPIN = nullptr;

    QDialogButtonBox* buttonBox = nullptr;
    VirtualKeyboard* keyboard = nullptr;
    QLabel* invalidPINLabel = nullptr;
    QLabel* keyboardHintLabel = nullptr;

    QLineEdit* activeLineEdit = nullptr;
    QByteArray* activeBuffer = nullptr;
    QLineEdit* lastActiveLineEdit = nullptr;

    QString lineEditStyleSheet;
    QString comboBoxStyleSheet;
    // The text colour goes with the background: a dark theme's light text on aqua would
    // hide the PIN's dots.
    const QString focusedLineEditStyleSheet = QStringLiteral("QLineEdit { background-color: aqua; color: black; }");
    const QString focusedComboBoxStyleSheet = QStringLiteral("QComboBox { background-color: aqua; color: black; }");
};

}  // namespace NS_PinDialog

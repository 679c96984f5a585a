/*
 * Drives a PIN entry widget mainly through its on-screen keys and checks the stored bytes, the
 * masked field text and the enabled state of OK and Enter. Fixture shows and activates the widget
 * and looks up its fields, labels and keys by object name, key code or key text. A typical test
 * verifies that activation worked, puts the focus in a field and clicks keys, which then act on
 * that field. Keys are addressed by character, with 8 for Bksp, 9 for Tab, 10 for Enter and 24 for
 * Clr. Functions ending in _data fill the tables that the test of the same name reads with QFETCH.
 */
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "pin/PinWidget.h"
#include "pin/VirtualKeyboard.h"
#include "pin/VirtualKeyboardButton.h"

using namespace NS_PinDialog;

namespace {

// A PIN widget in an active window, driven through its on-screen keys.
class Fixture {
public:
    // The 4 passed to the widget is the minimum PIN length that the expected tool tips and the
    // length tests count on.
    explicit Fixture(PinDialogType type,
                     QDialogButtonBox::StandardButtons buttons = QDialogButtonBox::Ok | QDialogButtonBox::Cancel)
        : widget(type, 4, nullptr, buttons)
    {
        // Showing comes first, because a hidden window cannot become active, and a field reports
        // hasFocus() only in the active window.
        widget.show();
        QApplication::setActiveWindow(&widget);
        // The result is stored instead of verified here, since a failing QVERIFY would only return
        // from the constructor and the test would carry on.
        activated = QTest::qWaitForWindowActive(&widget);
        // Run after activation, so the test starts with empty entries and the focus on the first
        // row.
        widget.clear();
    }

    // Gives null when the widget type has no such row, which confirmation() uses to skip the
    // current PIN.
    QLineEdit* lineEdit(const char* name) { return widget.findChild<QLineEdit*>(QLatin1String(name)); }
    QLabel* label(const char* name) { return widget.findChild<QLabel*>(QLatin1String(name)); }

    // Finds a key by the character it holds. Code 0 matches no key, so keys that send no character
    // have to be found by their text. Letters are looked up in lower case even while Shift is on,
    // as confirmation() does.
    VirtualKeyboardButton* key(char code)
    {
        for (auto* button : widget.findChildren<VirtualKeyboardButton*>())
            if (button->character() == code && code != 0)
                return button;
        return nullptr;
    }
    // Matches part of the text, so "Shift" fits both Shift keys and the first one found is
    // returned.
    VirtualKeyboardButton* keyWithText(const QString& text)
    {
        for (auto* button : widget.findChildren<VirtualKeyboardButton*>())
            if (button->text().contains(text))
                return button;
        return nullptr;
    }

    void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Looks up every key again just before its click. Each character needs a key on the keyboard,
    // as key() gives null for others.
    void type(const QByteArray& keys)
    {
        for (char c : keys)
            click(key(c));
    }
    void focus(const char* name)
    {
        lineEdit(name)->setFocus();
        // Handles pending events, so that the focus change has taken effect before the next key is
        // clicked.
        QCoreApplication::processEvents();
    }
    // With an empty string this only moves the focus, which several tests rely on.
    void typeInto(const char* name, const QByteArray& keys)
    {
        focus(name);
        type(keys);
    }

    // Needs a widget built with an OK button: button() gives null for a standard button the box
    // lacks. Without one, ask enterEnabled() instead.
    bool okEnabled() { return widget.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled(); }
    bool enterEnabled() { return key(10)->isEnabled(); }

    PinWidget widget;
    // Stays false when the window did not become active in time; tests that depend on the focus
    // verify it first.
    bool activated = false;
};

}  // namespace

// Qt Test runs each private slot as a test. A slot with the suffix _data runs before its partner,
// which is then called once for each table row.
class TestPinWidget : public QObject {
    Q_OBJECT
private slots:
    void physicalKeysChangeNothing();
    void userPINLength();
    void confirmation_data();
    void confirmation();
    void alarmPINMayBeEmpty_data();
    void alarmPINMayBeEmpty();
    void backspaceAndClear();
    void tabMovesToNextField();
    void loginChoice();
    void invalidPINMessage_data();
    void invalidPINMessage();
    void toolTips_data();
    void toolTips();
    void clearWipesBytesAndFocusesFirstRow();
    void rowsOfEachType_data();
    void rowsOfEachType();
    void noButtonsHidesBoxAndEnterCompletes();
    void keyboardInTheTabChain();
};

void TestPinWidget::physicalKeysChangeNothing()
{
    Fixture f(UserPINEnter);
    QVERIFY(f.activated);
    QLineEdit* edit = f.lineEdit("currentLineEdit");
    QVERIFY(edit->hasFocus());
    // The events go straight to the focused field, so it is the field that has to ignore them.
    QTest::keyClicks(edit, "1234");
    // Without text on the clipboard, a paste that worked would also leave the field empty and the
    // check would prove nothing.
    QApplication::clipboard()->setText(QStringLiteral("5678"));
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    // Shift+Insert is a second common paste shortcut beside Ctrl+V.
    QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
    QVERIFY(edit->text().isEmpty());
    // The field text and the PIN bytes are held separately, so both are checked.
    QVERIFY(f.widget.curPIN()->isEmpty());
    QVERIFY(!f.okEnabled());
}

void TestPinWidget::userPINLength()
{
    Fixture f(UserPINEnter);
    QVERIFY(f.activated);
    QSignalSpy ready(&f.widget, &PinWidget::pinCompleteChaged);
    // Three characters are one short of the minimum of 4.
    f.type("abc");
    QVERIFY(!f.okEnabled());
    QVERIFY(!f.enterEnabled());
    // last() needs at least one recorded signal, so this also requires the widget to report an
    // entry that is still too short.
    QCOMPARE(ready.last().at(0).toBool(), false);
    f.type("d");
    QVERIFY(f.okEnabled());
    QVERIFY(f.enterEnabled());
    QCOMPARE(ready.last().at(0).toBool(), true);
    // Adds 12 characters to the 4 already there, which reaches the maximum of 16.
    f.type("efghijklmnop");
    QCOMPARE(*f.widget.curPIN(), QByteArray("abcdefghijklmnop"));
    // The 17th character is dropped: the bytes keep their first 16 and do not shift.
    f.type("q");
    QCOMPARE(*f.widget.curPIN(), QByteArray("abcdefghijklmnop"));
    // text() returns the field's real content, not its echo, so the field itself holds asterisks
    // and the PIN is only in curPIN().
    QCOMPARE(f.lineEdit("currentLineEdit")->text(), QString(16, QLatin1Char('*')));
    // A type without a new PIN row gives a null pointer, not an empty array.
    QVERIFY(f.widget.newPIN() == nullptr);
}

void TestPinWidget::confirmation_data()
{
    QTest::addColumn<PinDialogType>("type");
    QTest::addColumn<QByteArray>("newPIN");
    QTest::addColumn<QByteArray>("confirmPIN");
    QTest::addColumn<bool>("ready");
    QTest::newRow("set: equal") << UserPINSet << QByteArray("1234") << QByteArray("1234") << true;
    QTest::newRow("set: one character differs") << UserPINSet << QByteArray("1234") << QByteArray("1235") << false;
    // The new PIN is a prefix of the confirmation here, and the next row has it the other way
    // round, so comparing only the shared length would not pass.
    QTest::newRow("set: confirmation longer") << UserPINSet << QByteArray("1234") << QByteArray("12345") << false;
    QTest::newRow("set: confirmation shorter") << AdminPINSet << QByteArray("12345") << QByteArray("1234") << false;
    // Equal entries are not enough: 3 characters stay below the minimum of 4.
    QTest::newRow("set: both too short") << AdminPINSet << QByteArray("123") << QByteArray("123") << false;
    QTest::newRow("reset: equal") << AdminPINReset << QByteArray("abcde") << QByteArray("abcde") << true;
    // Only the last letter may be upper case, because the test retypes just that one with Shift.
    QTest::newRow("reset: case differs") << UserPINResetByUser << QByteArray("abcde") << QByteArray("abcdE") << false;
}

void TestPinWidget::confirmation()
{
    QFETCH(PinDialogType, type);
    QFETCH(QByteArray, newPIN);
    QFETCH(QByteArray, confirmPIN);
    QFETCH(bool, ready);
    Fixture f(type);
    QVERIFY(f.activated);
    // Reset types also ask for the current PIN. Filling it in leaves the result to depend on the
    // new PIN and its confirmation alone.
    if (f.lineEdit("currentLineEdit"))
        f.typeInto("currentLineEdit", "0000");
    // Lower case is needed for the key lookup. The new PINs in the table have no capitals, so the
    // later comparison with newPIN still holds.
    f.typeInto("newLineEdit", newPIN.toLower());
    f.typeInto("confirmLineEdit", confirmPIN.toLower());
    // Upper-case letters come from Shift, as a user would type them.
    if (confirmPIN != confirmPIN.toLower()) {
        // For "abcdE" the field first gets "abcde"; Bksp cuts it to "abcd", then Shift and the e
        // key add "E".
        f.click(f.key(8));
        f.click(f.keyWithText(QStringLiteral("Shift")));
        f.type(confirmPIN.right(1).toLower());
    }
    QCOMPARE(*f.widget.newPIN(), newPIN);
    QCOMPARE(f.okEnabled(), ready);
    // The OK button and isPINReady() must give the same answer.
    QCOMPARE(f.widget.isPINReady(), ready);
}

void TestPinWidget::alarmPINMayBeEmpty_data()
{
    QTest::addColumn<PinDialogType>("type");
    QTest::addColumn<QByteArray>("pin");
    QTest::addColumn<bool>("ready");
    QTest::newRow("set: empty") << AlarmPINSet << QByteArray() << true;
    // An alarm PIN is either left out or at least 4 characters long, so lengths 1 to 3 are refused
    // even when both fields agree.
    QTest::newRow("set: 1") << AlarmPINSet << QByteArray("1") << false;
    QTest::newRow("set: 3") << AlarmPINSet << QByteArray("123") << false;
    QTest::newRow("set: 4") << AlarmPINSet << QByteArray("1234") << true;
    // Ready only because the test fills in the user PIN before looking.
    QTest::newRow("reset: empty") << AlarmPINReset << QByteArray() << true;
    QTest::newRow("reset: 2") << AlarmPINReset << QByteArray("12") << false;
    QTest::newRow("reset: 4") << AlarmPINReset << QByteArray("1234") << true;
}

void TestPinWidget::alarmPINMayBeEmpty()
{
    QFETCH(PinDialogType, type);
    QFETCH(QByteArray, pin);
    QFETCH(bool, ready);
    Fixture f(type);
    QVERIFY(f.activated);
    if (type == AlarmPINReset) {
        QVERIFY(!f.widget.isPINReady());  // the user PIN is always required
        f.typeInto("currentLineEdit", "0000");
    }
    // For an empty PIN these two calls type nothing and just visit the fields.
    f.typeInto("newLineEdit", pin);
    f.typeInto("confirmLineEdit", pin);
    QCOMPARE(f.okEnabled(), ready);
    QCOMPARE(f.enterEnabled(), ready);

    // A confirmation typed without a new alarm PIN is never ready.
    f.focus("newLineEdit");
    // Clr empties the new PIN only. With "1234" the confirmation keeps its four characters and no
    // longer matches.
    f.click(f.key(24));
    // In the empty rows both fields are still empty, which counts as a ready entry, so nothing is
    // checked for them.
    if (!pin.isEmpty())
        QVERIFY(!f.okEnabled());
}

void TestPinWidget::backspaceAndClear()
{
    Fixture f(UserPINSet);
    QVERIFY(f.activated);
    f.typeInto("newLineEdit", "12345");
    // Moves the focus without typing, so the next Bksp meets an empty field.
    f.typeInto("confirmLineEdit", "");
    f.click(f.key(8));
    QVERIFY(f.lineEdit("confirmLineEdit")->text().isEmpty());
    // Bksp in an empty field must not reach over to the field before it.
    QCOMPARE(*f.widget.newPIN(), QByteArray("12345"));

    f.typeInto("confirmLineEdit", "123");
    f.focus("newLineEdit");
    f.click(f.key(8));
    // One Bksp turns "12345" into "1234" although the confirmation was typed last: the focus
    // decides, not the order of typing.
    QCOMPARE(*f.widget.newPIN(), QByteArray("1234"));
    QCOMPARE(f.lineEdit("newLineEdit")->text(), QStringLiteral("****"));

    f.click(f.key(24));
    QVERIFY(f.widget.newPIN()->isEmpty());
    QVERIFY(f.lineEdit("newLineEdit")->text().isEmpty());
    // Clr wiped only the focused field, so the three characters of the confirmation remain.
    QCOMPARE(f.lineEdit("confirmLineEdit")->text(), QStringLiteral("***"));

    // Keys reach only the focused field, which is highlighted, with dark text whatever the
    // theme's text colour.
    QCOMPARE(f.lineEdit("newLineEdit")->styleSheet(),
             QStringLiteral("QLineEdit { background-color: aqua; color: black; }"));
    QVERIFY(f.lineEdit("confirmLineEdit")->styleSheet().isEmpty());
}

void TestPinWidget::tabMovesToNextField()
{
    Fixture f(UserPINResetByUser);
    QVERIFY(f.activated);
    QVERIFY(f.lineEdit("currentLineEdit")->hasFocus());
    f.type("1111");
    // A mouse click leaves the focus in the field, so the on-screen Tab moves the real focus here.
    // keyboardInTheTabChain() covers the case where the key itself has the focus.
    f.click(f.key(9));
    QVERIFY(f.lineEdit("newLineEdit")->hasFocus());
    f.type("2222");
    f.click(f.key(9));
    QVERIFY(f.lineEdit("confirmLineEdit")->hasFocus());
    f.type("2222");
    // The two PINs differ, so a key delivered to the wrong field would show up here.
    QCOMPARE(*f.widget.curPIN(), QByteArray("1111"));
    QCOMPARE(*f.widget.newPIN(), QByteArray("2222"));
    QVERIFY(f.okEnabled());
}

void TestPinWidget::loginChoice()
{
    Fixture f(UserPINResetByAdminOrUser);
    QVERIFY(f.activated);
    auto* combo = f.widget.findChild<QComboBox*>(QStringLiteral("loginComboBox"));
    // For this type the login choice is the first row and takes the initial focus in place of a
    // PIN field.
    QVERIFY(combo->hasFocus());
    QCOMPARE(combo->toolTip(), QStringLiteral("Select login"));
    QCOMPARE(f.label("loginLabel")->buddy(), combo);
    QCOMPARE(combo->styleSheet(), QStringLiteral("QComboBox { background-color: aqua; color: black; }"));
    QCOMPARE(f.label("currentLabel")->text(), QStringLiteral("Current administrator PIN"));
    QCOMPARE(f.widget.login(), Administrator);

    // Keys other than Tab and Enter do nothing while the choice has the focus.
    f.type("12");
    QVERIFY(f.widget.curPIN()->isEmpty());

    // Uses all 16 characters, so the switch of login is tested on a full entry.
    f.typeInto("currentLineEdit", "0123456789abcdef");
    // Changing the login renames the PIN asked for but keeps what was typed, both the bytes and
    // the asterisks.
    combo->setCurrentIndex(combo->findText(QStringLiteral("user")));
    QCOMPARE(f.label("currentLabel")->text(), QStringLiteral("Current user PIN"));
    QCOMPARE(f.widget.login(), User);
    QCOMPARE(*f.widget.curPIN(), QByteArray("0123456789abcdef"));
    QCOMPARE(f.lineEdit("currentLineEdit")->text(), QString(16, QLatin1Char('*')));

    combo->setCurrentIndex(combo->findText(QStringLiteral("administrator")));
    QCOMPARE(f.label("currentLabel")->text(), QStringLiteral("Current administrator PIN"));
    QCOMPARE(f.widget.login(), Administrator);
}

void TestPinWidget::invalidPINMessage_data()
{
    QTest::addColumn<PinDialogType>("type");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QString>("text");
    QTest::newRow("user") << UserPINEnter << 2 << QStringLiteral("Wrong user PIN entered;\nnumber of attempts left: 2");
    QTest::newRow("administrator") << AdminPINEnter << 9
                                   << QStringLiteral("Wrong administrator PIN entered;\nnumber of attempts left: 9");
    // Zero attempts still gives the normal sentence with the number 0.
    QTest::newRow("user resets user PIN")
        << UserPINResetByUser << 0 << QStringLiteral("Wrong user PIN entered;\nnumber of attempts left: 0");
    // 255 is the largest value an unsigned char can hold; it has to appear as a number, neither
    // negative nor as a character.
    QTest::newRow("alarm reset asks the user PIN")
        << AlarmPINReset << 255 << QStringLiteral("Wrong user PIN entered;\nnumber of attempts left: 255");
}

void TestPinWidget::invalidPINMessage()
{
    QFETCH(PinDialogType, type);
    QFETCH(int, attempts);
    QFETCH(QString, text);
    // Activation is not verified, as nothing below depends on the focus. The widget must still be
    // shown, because isVisible() is false inside a hidden window.
    Fixture f(type);
    QLabel* message = f.label("invalidPINLabel");
    QVERIFY(!message->isVisible());
    // The table stores an int, and its values from 0 to 255 fit the cast without loss.
    f.widget.showInvalidPINMessage(static_cast<unsigned char>(attempts));
    QCOMPARE(message->text(), text);
    QVERIFY(message->isVisible());
    QCOMPARE(message->styleSheet(), QStringLiteral("color: rgb(255, 0, 0);"));
    // Clearing the entries leaves the message up; only hideInvalidPINMessage() takes it away.
    f.widget.clear();
    QVERIFY(message->isVisible());
    f.widget.hideInvalidPINMessage();
    QVERIFY(!message->isVisible());
}

void TestPinWidget::toolTips_data()
{
    QTest::addColumn<PinDialogType>("type");
    QTest::addColumn<QString>("lineEdit");
    QTest::addColumn<QString>("toolTip");
    QTest::newRow("enter") << UserPINEnter << "currentLineEdit"
                           << "User PIN (min. 4 and max. 16 characters)";
    // The limits belong to the row and not to the dialog type: in the same alarm reset, the new
    // PIN may be left unset while the user PIN may not.
    QTest::newRow("alarm new") << AlarmPINReset << "newLineEdit"
                               << "Alarm PIN (not set or min. 4 and max. 16 characters)";
    QTest::newRow("alarm confirmation") << AlarmPINSet << "confirmLineEdit"
                                        << "Alarm PIN confirmation (not set or min. 4 and max. 16 characters)";
    QTest::newRow("alarm current") << AlarmPINReset << "currentLineEdit"
                                   << "User PIN (min. 4 and max. 16 characters)";
    QTest::newRow("admin confirmation") << AdminPINReset << "confirmLineEdit"
                                        << "New administrator PIN confirmation (min. 4 and max. 16 characters)";
}

void TestPinWidget::toolTips()
{
    QFETCH(PinDialogType, type);
    QFETCH(QString, lineEdit);
    QFETCH(QString, toolTip);
    // The widget is never shown, so the tool tips must be in place once the constructor is done.
    PinWidget widget(type, 4, nullptr, QDialogButtonBox::Ok);
    QCOMPARE(widget.findChild<QLineEdit*>(lineEdit)->toolTip(), toolTip);
}

void TestPinWidget::clearWipesBytesAndFocusesFirstRow()
{
    Fixture f(AdminPINReset);
    QVERIFY(f.activated);
    f.typeInto("currentLineEdit", "98765432");
    f.typeInto("newLineEdit", "abcdefgh");
    // Both pointers are taken while the PINs are still there, and constData() does not detach the
    // array. The reads after clear() depend on that storage staying allocated.
    const char* currentBytes = f.widget.curPIN()->constData();
    const char* newBytes = f.widget.newPIN()->constData();
    f.widget.clear();
    QVERIFY(f.widget.curPIN()->isEmpty());
    QVERIFY(f.widget.newPIN()->isEmpty());
    // The buffers keep their storage, which must no longer hold the PINs (its first byte
    // is the terminator of the now empty array).
    QCOMPARE(f.widget.curPIN()->constData(), currentBytes);
    // Skipping the first of the 8 bytes of "98765432" leaves the 7 compared here.
    QVERIFY(QByteArray(currentBytes + 1, 7) != "8765432");
    QVERIFY(QByteArray(newBytes + 1, 7) != "bcdefgh");
    QVERIFY(f.lineEdit("currentLineEdit")->text().isEmpty());
    QVERIFY(f.lineEdit("newLineEdit")->text().isEmpty());
    // The focus was in the new PIN field, so clear() has moved it back to the first row.
    QVERIFY(f.lineEdit("currentLineEdit")->hasFocus());
    QVERIFY(!f.okEnabled());
}

void TestPinWidget::rowsOfEachType_data()
{
    QTest::addColumn<PinDialogType>("type");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("newText");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<int>("login");
    // An empty string means that this type has no such row.
    QTest::newRow("1") << UserPINEnter << "User PIN" << QString() << QString() << int(User);
    QTest::newRow("2") << AdminPINEnter << "Administrator PIN" << QString() << QString() << int(Administrator);
    QTest::newRow("4") << UserPINSet << QString() << "User PIN"
                       << "User PIN confirmation" << int(User);
    QTest::newRow("8") << AdminPINSet << QString() << "Administrator PIN"
                       << "Administrator PIN confirmation" << int(Administrator);
    // The login follows the PIN asked for, not the one being set: a new user PIN is entered here,
    // yet the login is Administrator.
    QTest::newRow("16") << UserPINResetByAdmin << "Current administrator PIN"
                        << "New user PIN"
                        << "New user PIN confirmation" << int(Administrator);
    QTest::newRow("32") << UserPINResetByUser << "Current user PIN"
                        << "New user PIN"
                        << "New user PIN confirmation" << int(User);
    QTest::newRow("64") << AdminPINReset << "Current administrator PIN"
                        << "New administrator PIN"
                        << "New administrator PIN confirmation" << int(Administrator);
    QTest::newRow("128") << AlarmPINSet << QString() << "Alarm PIN"
                         << "Alarm PIN confirmation" << int(User);
    QTest::newRow("256") << AlarmPINReset << "User PIN"
                         << "Alarm PIN"
                         << "Alarm PIN confirmation" << int(User);
}

void TestPinWidget::rowsOfEachType()
{
    QFETCH(PinDialogType, type);
    QFETCH(QString, current);
    QFETCH(QString, newText);
    QFETCH(QString, confirm);
    QFETCH(int, login);
    PinWidget widget(type, 4, nullptr, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // A missing label gives an empty string, which matches the empty table entry, so absent rows
    // need no special case.
    auto labelText = [&](const char* name) {
        auto* label = widget.findChild<QLabel*>(QLatin1String(name));
        return label ? label->text() : QString();
    };
    QCOMPARE(labelText("currentLabel"), current);
    QCOMPARE(labelText("newLabel"), newText);
    QCOMPARE(labelText("confirmLabel"), confirm);
    // The pointer is null exactly when the row is absent.
    QCOMPARE(widget.curPIN() != nullptr, !current.isEmpty());
    QCOMPARE(widget.newPIN() != nullptr, !newText.isEmpty());
    QCOMPARE(int(widget.login()), login);
    QCOMPARE(widget.type(), type);
    // The login choice belongs to UserPINResetByAdminOrUser, which has no row in this table and is
    // covered by loginChoice().
    QVERIFY(!widget.findChild<QComboBox*>());
    for (auto* edit : widget.findChildren<QLineEdit*>()) {
        QVERIFY(edit->isReadOnly());
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
    }

    // Screen readers name each field after its row's label and tell that typing is off.
    const QString hint = QStringLiteral("Typing on the computer keyboard is off here: use the keys below.");
    QCOMPARE(labelText("keyboardHintLabel"), hint);
    for (const char* row : {"current", "new", "confirm"}) {
        auto* edit = widget.findChild<QLineEdit*>(QLatin1String(row) + QLatin1String("LineEdit"));
        auto* label = widget.findChild<QLabel*>(QLatin1String(row) + QLatin1String("Label"));
        // A field and its label come together or not at all.
        QCOMPARE(edit != nullptr, label != nullptr);
        if (!edit)
            continue;
        // Qt takes the accessible name of a field from the label that has it as buddy, so this
        // link supports the name checked below.
        QCOMPARE(label->buddy(), edit);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(edit);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), label->text());
        // The description begins with the number of characters entered, which is 0 in an untouched
        // widget.
        QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("0 characters. ") + hint);
    }
}

void TestPinWidget::noButtonsHidesBoxAndEnterCompletes()
{
    Fixture f(UserPINSet, QDialogButtonBox::NoButton);
    QVERIFY(f.activated);
    // The box still exists as a child but is hidden, so the Enter key is the way to finish.
    QVERIFY(!f.widget.findChild<QDialogButtonBox*>()->isVisible());
    QSignalSpy completed(&f.widget, &PinWidget::completed);
    f.typeInto("newLineEdit", "4321");
    f.typeInto("confirmLineEdit", "4321");
    QVERIFY(f.enterEnabled());
    f.click(f.key(10));
    QCOMPARE(completed.count(), 1);
    // The signal reports OK even though the box has no such button.
    QCOMPARE(completed.at(0).at(0).value<QDialogButtonBox::StandardButtons>(),
             QDialogButtonBox::StandardButtons(QDialogButtonBox::Ok));
    // Enter is only reported for a complete entry, even when sent past the disabled key.
    f.click(f.key(8));
    // Bksp left the confirmation at "432" against "4321". Calling keyPress() directly shows that
    // the widget checks the entry itself and does not count on the key being disabled.
    f.widget.keyPress(10);
    QCOMPARE(completed.count(), 1);
}

// Tab goes through the fields into the keyboard and on to the buttons, Shift+Tab back;
// the field last left takes the keys and stays marked, and the on-screen Tab moves that
// target on while the focus stays on the key.
void TestPinWidget::keyboardInTheTabChain()
{
    Fixture f(UserPINResetByUser);
    QVERIFY(f.activated);
    // Asks the application again at each use, so press() follows the focus wherever it goes, also
    // into the second widget below.
    auto focus = [] { return QApplication::focusWidget(); };
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(focus(), key, modifiers);
    };
    const QString marked = QStringLiteral("QLineEdit { background-color: aqua; color: black; }");
    QCOMPARE(focus(), f.lineEdit("currentLineEdit"));
    // Two Tabs lead from the current PIN past the new one to the confirmation.
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    QCOMPARE(focus(), f.lineEdit("confirmLineEdit"));
    press(Qt::Key_Tab);
    QCOMPARE(focus(), f.key('1'));
    QCOMPARE(f.lineEdit("confirmLineEdit")->styleSheet(), marked);
    // Space presses the focused key, so a "1" goes to the confirmation, the field left last.
    press(Qt::Key_Space);
    QCOMPARE(f.lineEdit("confirmLineEdit")->text(), QStringLiteral("*"));

    // The keys 1 and w share column 2 of the layout, with q in column 1 and Tab in column 0, so
    // one Down and two Left end on Tab.
    press(Qt::Key_Down);  // w
    press(Qt::Key_Left);  // q
    press(Qt::Key_Left);  // the on-screen Tab
    QCOMPARE(focus(), f.key(9));
    // The confirmation is the last field, so the target wraps round to the current PIN.
    press(Qt::Key_Space);
    QCOMPARE(focus(), f.key(9));
    QCOMPARE(f.lineEdit("currentLineEdit")->styleSheet(), marked);
    QVERIFY(f.lineEdit("confirmLineEdit")->styleSheet() != marked);
    // Right leads from Tab to q, and Space then types into the new target field.
    press(Qt::Key_Right);
    press(Qt::Key_Space);
    QCOMPARE(f.lineEdit("currentLineEdit")->text(), QStringLiteral("*"));

    // One Tab leaves the whole keyboard instead of going to the next key. The entry is incomplete
    // and OK is disabled, so the test accepts any push button in the box.
    press(Qt::Key_Tab);
    QVERIFY(qobject_cast<QPushButton*>(focus()));
    QVERIFY(f.widget.findChild<QDialogButtonBox*>()->isAncestorOf(focus()));
    press(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(focus(), f.key('q'));  // back on the key last focused
    press(Qt::Key_Tab, Qt::ShiftModifier);
    // Going back follows the tab order to the last field, although the keys were last typing into
    // the current PIN.
    QCOMPARE(focus(), f.lineEdit("confirmLineEdit"));

    // A complete entry: Tab from the keys reaches OK.
    Fixture single(UserPINEnter);
    QVERIFY(single.activated);
    press(Qt::Key_Tab);
    // Pressing the same key four times is enough to reach the minimum length.
    for (int i = 0; i < 4; ++i)
        press(Qt::Key_Space);
    QVERIFY(single.okEnabled());
    press(Qt::Key_Tab);
    QCOMPARE(focus(), single.widget.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
}

// The .moc file has to be included below because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_MAIN(TestPinWidget)
#include "tst_pinwidget.moc"

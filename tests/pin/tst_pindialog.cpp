/*
 * Works PinDialog as a person would, with clicks on its on-screen keys or with key events, and
 * checks the PINs, texts and states that result. No device takes part: the test plays the caller,
 * for example by reporting a wrong PIN itself. Since exec() blocks in its own event loop, each
 * script is queued with whenShown() before exec(), and its findings come back through captured
 * locals that are compared afterwards. A QVERIFY inside a script would leave just the lambda and
 * could keep the dialog open.
 */
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include "device/PinPrompt.h"
#include "pin/PinDialog.h"
#include "pin/VirtualKeyboardButton.h"
#include "support/ModalDriver.h"

using namespace NS_PinDialog;

namespace {

// Finds the key by the character it enters; code 10 is the Enter key. A missing key marks the test
// as failed but returns from this helper alone, so the script goes on.
void clickKey(QWidget* dialog, char code)
{
    for (auto* key : dialog->findChildren<VirtualKeyboardButton*>())
        if (key->character() == code) {
            QTest::mouseClick(key, Qt::LeftButton);
            return;
        }
    QFAIL("no such key");
}

// Clicks one key per byte, in order, so the length of `keys` is the number of characters entered.
void typeKeys(QWidget* dialog, const QByteArray& keys)
{
    for (char c : keys)
        clickKey(dialog, c);
}

// Relies on the dialog having one button box. A button that was not asked for at construction
// comes back as null.
QPushButton* standardButton(QWidget* dialog, QDialogButtonBox::StandardButton which)
{
    return dialog->findChild<QDialogButtonBox*>()->button(which);
}

// Runs `user` once the dialog is up and active, as the person in front of it.
void whenShown(QDialog* dialog, std::function<void()> user)
{
    // The zero timer fires once exec() runs the event loop, so this must be called before exec().
    // With the dialog as context, the timer is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, dialog, [dialog, user] {
        QApplication::setActiveWindow(dialog);
        // A window that fails to become active only warns: the script still has to run, because it
        // is what closes the dialog.
        if (!QTest::qWaitForWindowActive(dialog))
            qWarning("dialog not active");
        user();
    });
}

}  // namespace

// Holds no state; each test builds its own dialog.
class TestPinDialog : public QObject {
    Q_OBJECT
private slots:
    void askAgainAfterWrongPIN();
    void enterKeyAccepts();
    void cancelWipes();
    void unsupportedButton();
    void keyboardAlone();
    void requestNamesPinAndPurpose_data();
    void requestNamesPinAndPurpose();
};

void TestPinDialog::askAgainAfterWrongPIN()
{
    PinDialog dialog(QStringLiteral("My device"), UserPINEnter, 4);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("My device"));
    QCOMPARE(dialog.type(), UserPINEnter);
    QCOMPARE(dialog.login(), User);

    whenShown(&dialog, [&] {
        typeKeys(&dialog, "1111");
        QTest::mouseClick(standardButton(&dialog, QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(*dialog.curPIN(), QByteArray("1111"));
    // A type that just asks for a PIN has no new PIN at all: the pointer is null, not an empty
    // array. cancelWipes() shows the other case.
    QVERIFY(dialog.newPIN() == nullptr);

    // The caller found the PIN wrong: message, then the same dialog again from empty fields.
    dialog.showInvalidPINMessage(2);
    auto* message = dialog.findChild<QLabel*>(QStringLiteral("invalidPINLabel"));
    bool emptyOnSecondRun = false;
    bool messageShown = false;
    whenShown(&dialog, [&] {
        // Must be read before the first key is clicked, since typing fills the field and can
        // enable OK.
        emptyOnSecondRun = dialog.curPIN()->isEmpty() && dialog.findChild<QLineEdit*>()->text().isEmpty()
                           && !standardButton(&dialog, QDialogButtonBox::Ok)->isEnabled();
        messageShown = message->isVisible();
        typeKeys(&dialog, "2222");
        QTest::mouseClick(standardButton(&dialog, QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(emptyOnSecondRun);
    QVERIFY(messageShown);
    QCOMPARE(message->text(), QStringLiteral("Wrong user PIN entered;\nnumber of attempts left: 2"));
    // The second entry replaces the first; a leftover would give "11112222".
    QCOMPARE(*dialog.curPIN(), QByteArray("2222"));
}

void TestPinDialog::enterKeyAccepts()
{
    // The 4 is the shortest PIN taken: after "abc" Enter is still disabled, and the fourth
    // character enables it.
    PinDialog dialog(QStringLiteral("d"), AdminPINEnter, 4);
    QCOMPARE(dialog.login(), Administrator);
    whenShown(&dialog, [&] {
        typeKeys(&dialog, "abc");
        clickKey(&dialog, 10);  // disabled: nothing happens
        typeKeys(&dialog, "d");
        clickKey(&dialog, 10);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(*dialog.curPIN(), QByteArray("abcd"));
}

void TestPinDialog::cancelWipes()
{
    PinDialog dialog(QStringLiteral("d"), UserPINSet, 4);
    const char* bytes = nullptr;
    whenShown(&dialog, [&] {
        typeKeys(&dialog, "56789012");
        // Taken after the last key, because a growing QByteArray may move its buffer and leave an
        // earlier pointer stale.
        bytes = dialog.newPIN()->constData();
        QTest::mouseClick(standardButton(&dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(dialog.newPIN()->isEmpty());
    // Fails the test if the script did not get as far as taking the pointer, before it is read
    // below.
    QVERIFY(bytes);
    QVERIFY(QByteArray(bytes + 1, 7) != "6789012");  // byte 0 is the terminator
}

void TestPinDialog::unsupportedButton()
{
    // Adds a Help button, which the dialog has no action for, to the usual two.
    PinDialog dialog(QStringLiteral("d"), UserPINEnter, 4, nullptr,
                     QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help);
    // The error box is modal and opens during the click on Help. Without a driver to answer it,
    // the click would not return and the script would hang.
    ModalDriver boxes;
    boxes.answerAllBoxes();
    bool stillOpen = false;
    whenShown(&dialog, [&] {
        QTest::mouseClick(standardButton(&dialog, QDialogButtonBox::Help), Qt::LeftButton);
        // Recorded before reject(), which is what ends exec() here: the unsupported button must
        // leave the dialog open.
        stillOpen = dialog.isVisible();
        dialog.reject();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(stillOpen);
    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Internal error")});
    QCOMPARE(boxes.texts(),
             QStringList{QStringLiteral("Unsupported action: standardButton %1").arg(int(QDialogButtonBox::Help))});
    QCOMPARE(boxes.icons(), QList<QMessageBox::Icon>{QMessageBox::Critical});
}

// A PIN entered with key events alone: Tab into the on-screen keyboard, arrows between its
// keys (wrapping round a row), Space and Enter to press them; typed digits never count.
void TestPinDialog::keyboardAlone()
{
    PinDialog dialog(QStringLiteral("My device"), UserPINEnter, 4);
    QStringList names;
    QString count;
    whenShown(&dialog, [&] {
        auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("currentLineEdit"));
        // Asks for the focus afresh at each call, because Tab and the arrows move it. The dialog
        // stands in when nothing has focus, since keyClick needs a widget.
        auto focused = [&dialog]() -> QWidget* {
            QWidget* widget = QApplication::focusWidget();
            return widget ? widget : &dialog;
        };
        auto press = [&](int key, int times = 1) {
            for (int i = 0; i < times; ++i)
                QTest::keyClick(focused(), Qt::Key(key));
        };
        auto pressed = [&](int key) {
            // The name is noted before the press, because Enter closes the dialog and the focus is
            // lost with it.
            names << focused()->accessibleName();
            press(key);
        };
        // Typed straight into the field and expected to be ignored; the final PIN holds none of
        // this sequence.
        QTest::keyClicks(field, QStringLiteral("4321"));
        press(Qt::Key_Tab);
        pressed(Qt::Key_Space);  // 1
        press(Qt::Key_Right);
        pressed(Qt::Key_Space);  // 2
        // Passes 1 and stops on 0, which lies to the left of 1 in this row.
        press(Qt::Key_Left, 2);
        pressed(Qt::Key_Return);  // 0
        press(Qt::Key_Left, 5);   // `, Bksp, =, -, 9
        // Digits typed while a key has the focus must neither enter anything nor move the focus:
        // the next key noted is still 9.
        QTest::keyClicks(focused(), QStringLiteral("77"));
        pressed(Qt::Key_Space);  // 9
        // Read after four presses and before Enter, so the description has to speak of 4
        // characters.
        count = QAccessible::queryAccessibleInterface(field)->text(QAccessible::Description);
        press(Qt::Key_Down, 2);   // p, l
        press(Qt::Key_Right, 2);  // ;, Enter
        pressed(Qt::Key_Return);
        // A key path gone wrong must not leave the dialog waiting.
        QTimer::singleShot(2000, &dialog, &QDialog::reject);
    });
    const int result = dialog.exec();
    // Compared before the result, so that a wrong turn on the keyboard is reported as the key it
    // reached and not merely as a rejected dialog.
    QCOMPARE(names, QStringList({"1", "2", "0", "9", "Enter"}));
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(*dialog.curPIN(), QByteArray("1209"));
    QVERIFY2(count.startsWith(QStringLiteral("4 characters")), qPrintable(count));
}

void TestPinDialog::requestNamesPinAndPurpose_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("purpose");
    QTest::addColumn<QString>("text");
    QTest::newRow("user PIN") << int(UserPINEnter) << "to encrypt files"
                              << "Enter the user PIN of Quorlin \"Travel\" to encrypt files";
    QTest::newRow("administrator PIN") << int(AdminPINEnter) << "to read the event log"
                                       << "Enter the administrator PIN of Quorlin \"Travel\" to read the event log";
    // Without a purpose the sentence ends after the device name, with no trailing space.
    QTest::newRow("no purpose") << int(UserPINEnter) << ""
                                << "Enter the user PIN of Quorlin \"Travel\"";
    // A change also names the PIN that authorizes it when that is the administrator's.
    QTest::newRow("change by administrator") << int(UserPINResetByAdmin) << ""
                                             << "Change the user PIN of Quorlin \"Travel\" with the administrator PIN";
    QTest::newRow("alarm") << int(AlarmPINReset) << ""
                           << "Change the alarm PIN of Quorlin \"Travel\"";
}

// The title stays the device's label; the text names the PIN, the device and what for,
// taken from the purpose alive when the dialog is made.
void TestPinDialog::requestNamesPinAndPurpose()
{
    QFETCH(int, type);
    QFETCH(QString, purpose);
    QFETCH(QString, text);
    // Held by pointer so that the purpose can be ended by hand between making the dialog and
    // reading its text.
    std::unique_ptr<PinPurpose> scope;
    if (!purpose.isEmpty())
        scope = std::make_unique<PinPurpose>(purpose);
    PinDialog dialog(QStringLiteral("Travel"), PinDialogType(type), 4);
    // Ending the purpose first proves that the dialog took its text at construction, and that
    // current() falls back to empty.
    scope.reset();
    QCOMPARE(PinPurpose::current(), QString());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Travel"));
    auto* request = dialog.findChild<QLabel*>(QStringLiteral("requestLabel"));
    QVERIFY(request);
    QCOMPARE(request->text(), text);
    // The text contains the device's label, so markup in a label must show as typed.
    QCOMPARE(request->textFormat(), Qt::PlainText);
}

QTEST_MAIN(TestPinDialog)
#include "tst_pindialog.moc"

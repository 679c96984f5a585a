// The main window's actions that work on the device directly: the lock button, the
// read-only check box, the choice of the user-PIN reset form, what a PIN blocked in use
// does to the window, and re-initialization with the administrator PIN blocked.
#include <QCheckBox>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "TestMainWindow.h"
#include "pin/PINResetDialog.h"
#include "support/EmulatedQuorlin.h"
#include "support/ModalDriver.h"
#include "support/PinTyper.h"
#include "support/TestPins.h"

namespace {

// Triggers actions of the main window on an emulated device and checks what becomes of the device
// and the window. The dialogs are modal, so a PinTyper for PIN requests or a ModalDriver for other
// dialogs must be in place before the action starts; control returns to the test when the dialog
// is over. TestMainWindow keeps the errors, questions and dialogs of the window in lists that are
// compared afterwards. Its active() count shows whether the window is marked busy and has to be
// back at 0 after an action. The lock button's state is read from the two tool tips below.
const QString kLocked = QStringLiteral("Quorlin user PIN is locked. Press to unlock.");
const QString kUnlocked = QStringLiteral("Quorlin user PIN is unlocked. Press to lock.");

}  // namespace

class tst_MainWindowActions : public QObject {
    Q_OBJECT
private slots:
    void lockButton();
    void readOnlyCheckBoxCancelled_data();
    void readOnlyCheckBoxCancelled();
    void userPINResetForm_data();
    void userPINResetForm();
    void pinBlockedInUseShowsAtOnce_data();
    void pinBlockedInUseShowsAtOnce();
    void corporateKeyManagerMarksWindowBusy();
    void windowQuestionsDefaultToNo();
    void initializeAsksAdminPINWhileItHasAttempts_data();
    void initializeAsksAdminPINWhileItHasAttempts();
};

// Takes the button through its three outcomes in order: a cancelled request, the right PIN, and
// locking again. Each step starts from the state the one before has left.
void tst_MainWindowActions::lockButton()
{
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window;
    window.show();
    window.updateDeviceList();
    const SPDevice device = window.currentDevice();
    QVERIFY(device);
    auto* button = window.child<QToolButton>("lockUnlockUPToolButton");
    QCOMPARE(button->toolTip(), kLocked);

    {
        // An empty entry makes the typist cancel the dialog instead of typing a PIN.
        PinTyper cancel({QByteArray()});
        button->click();
        QCOMPARE(cancel.asked, 1);
    }
    QVERIFY(!device->upSet());
    // Cancelling is the user's choice and must not bring up an error message.
    QVERIFY(window.errors.isEmpty());
    QCOMPARE(button->toolTip(), kLocked);

    {
        PinTyper user({QByteArray(test_pins::User)});
        button->click();
        QCOMPARE(user.asked, 1);
    }
    QVERIFY(device->upSet());
    QCOMPARE(button->toolTip(), kUnlocked);
    // The busy mark set for the PIN dialog has to be taken back, or later device questions would
    // be held up.
    QCOMPARE(window.active(), 0u);

    // No PinTyper is alive at this point, so a PIN request would find nobody to answer it.
    button->click();  // locks again without asking
    QVERIFY(!device->upSet());
    QCOMPARE(button->toolTip(), kLocked);
}

// Covers both states of the box with and without the right to switch it. The two rows without that
// right only check the display.
void tst_MainWindowActions::readOnlyCheckBoxCancelled_data()
{
    QTest::addColumn<bool>("mayChange");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("user may switch, off") << true << false;
    QTest::newRow("user may switch, on") << true << true;
    QTest::newRow("locked by the administrator, off") << false << false;
    QTest::newRow("locked by the administrator, on") << false << true;
}

// The box follows the device's flags; a cancelled PIN request leaves it as it was.
void tst_MainWindowActions::readOnlyCheckBoxCancelled()
{
    QFETCH(bool, mayChange);
    QFETCH(bool, readOnly);
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    setup.mayChangeReadOnly = mayChange;
    setup.readOnly = readOnly;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window;
    window.show();
    window.updateDeviceList();
    const SPDevice device = window.currentDevice();
    QVERIFY(device);
    // Checks first that the flags have reached the device object, so that a failure further down
    // points to the window.
    QCOMPARE(device->readOnlyInfo()->may_change != 0, mayChange);
    QCOMPARE(device->readOnlyInfo()->read_only != 0, readOnly);
    auto* box = window.child<QCheckBox>("tReadOnlyModeCheckBox");
    QCOMPARE(box->isEnabled(), mayChange);
    QCOMPARE(box->isChecked(), readOnly);
    // A disabled box takes no clicks, so there is no PIN request to cancel.
    if (!mayChange)
        return;

    PinTyper cancel({QByteArray()});
    // The click flips the box before the PIN is asked for, so the window has to set it back. With
    // readOnly on, the box goes from checked to unchecked and must be checked again after the
    // cancel.
    box->click();
    // Exactly one request: setting the box back must not count as another click and ask again.
    QCOMPARE(cancel.asked, 1);
    QCOMPARE(box->isChecked(), readOnly);
    QVERIFY(window.errors.isEmpty());
}

// The form depends on which PINs still have attempts. A blocked PIN cannot authorize the reset, so
// with one blocked the other is the only choice, and with both blocked no form opens.
void tst_MainWindowActions::userPINResetForm_data()
{
    QTest::addColumn<int>("userAttempts");
    QTest::addColumn<int>("adminAttempts");
    QTest::addColumn<int>("type");  // 0: no dialog
    QTest::newRow("both PINs usable") << 5 << 5 << int(NS_PinDialog::UserPINResetByAdminOrUser);
    QTest::newRow("user PIN blocked") << 0 << 5 << int(NS_PinDialog::UserPINResetByAdmin);
    QTest::newRow("admin PIN blocked") << 5 << 0 << int(NS_PinDialog::UserPINResetByUser);
    QTest::newRow("both blocked") << 0 << 0 << 0;
}

void tst_MainWindowActions::userPINResetForm()
{
    QFETCH(int, userAttempts);
    QFETCH(int, adminAttempts);
    QFETCH(int, type);
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    setup.userAttempts = userAttempts;
    setup.adminAttempts = adminAttempts;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window;
    window.updateDeviceList();
    QVERIFY(window.currentDevice());

    // Stays 0 if no dialog appears, which is the value the last row expects.
    int shownType = 0;
    ModalDriver user;
    user.always<PINResetDialog>([&](PINResetDialog* dialog) {
        shownType = dialog->type();
        // The form is only looked at. Rejecting it leaves the PIN as it was, and resetUserPIN then
        // returns 0.
        dialog->reject();
    });
    // The qualified name runs MainWindow's own function even where TestMainWindow overrides it.
    QCOMPARE(window.MainWindow::resetUserPIN(window.currentDevice()), 0);
    QCOMPARE(shownType, type);
    QVERIFY2(user.unexpected.isEmpty(), qPrintable(user.trouble()));
}

void tst_MainWindowActions::pinBlockedInUseShowsAtOnce_data()
{
    QTest::addColumn<QString>("trigger");   // an action's name, or the lock button's
    QTest::addColumn<QByteArray>("typed");  // '\t' moves to the next field
    QTest::addColumn<bool>("adminPIN");     // the PIN that ends blocked; else the user PIN
    QTest::addColumn<bool>("lastAnswersBlocked");

    // Three fields: the wrong PIN, then the new PIN twice. The new PINs match, so the device has
    // only the first field to refuse.
    const QByteArray change("0000\t5678\t5678");
    // Two answers to the last wrong attempt times three triggers make six rows. The window must
    // end up the same whether the device calls the PIN wrong or already blocked.
    for (bool answersBlocked : {false, true}) {
        const QString answer =
            answersBlocked ? QStringLiteral(", answered blocked") : QStringLiteral(", answered wrong");
        QTest::newRow(qPrintable("Change admin PIN" + answer))
            << "actionReset_admin_PIN" << change << true << answersBlocked;
        QTest::newRow(qPrintable("Change alarm PIN" + answer))
            << "actionChange_alarm_PIN" << change << false << answersBlocked;
        QTest::newRow(qPrintable("lock button" + answer))
            << "lockUnlockUPToolButton" << QByteArray("0000") << false << answersBlocked;
    }
}

// One attempt left and a wrong PIN typed: the window shows the blocked PIN as soon as the
// dialog is over, and asks the question a device plugged in with it blocked gets.
void tst_MainWindowActions::pinBlockedInUseShowsAtOnce()
{
    QFETCH(QString, trigger);
    QFETCH(QByteArray, typed);
    QFETCH(bool, adminPIN);
    QFETCH(bool, lastAnswersBlocked);
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    setup.config.last_wrong_attempt_answers_blocked = lastAnswersBlocked;
    // Only the PIN under test is down to its last attempt. The other has 10, so whatever gets
    // disabled is due to the one that was blocked.
    setup.userAttempts = adminPIN ? 10 : 1;
    setup.adminAttempts = adminPIN ? 1 : 10;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window;
    window.show();
    window.updateDeviceList();
    const SPDevice device = window.currentDevice();
    QVERIFY(device);
    // Questions that come up merely because the device was plugged in are used up and cleared
    // here, so that the count at the end holds only the new one.
    window.checkRequestForUser();  // the questions of the plug-in
    window.questions.clear();
    auto* lockButton = window.child<QToolButton>("lockUnlockUPToolButton");
    auto* initialize = window.child<QAction>("actionInitialize_device");
    auto* changeAdminPIN = window.child<QAction>("actionReset_admin_PIN");
    auto* changeAlarmPIN = window.child<QAction>("actionChange_alarm_PIN");
    // isHidden tells whether the button itself was hidden, regardless of its parents.
    QVERIFY(!lockButton->isHidden());
    QVERIFY(changeAdminPIN->isEnabled() && changeAlarmPIN->isEnabled());

    {
        PinTyper user({typed});
        ModalDriver boxes;
        boxes.answerAllBoxes();
        // The lock button is no QAction, so the lookup by its name finds nothing and the click is
        // used instead.
        if (auto* action = window.child<QAction>(qPrintable(trigger)))
            action->trigger();
        else
            lockButton->click();
        QCOMPARE(user.asked, 1);
        // The dialog must close after the last attempt and not ask for another PIN.
        QCOMPARE(user.unexpected, 0);
    }
    // From here to the checks below the test calls neither updateDeviceList nor deviceChanged: the
    // window has to refresh itself when the dialog ends.
    QCOMPARE(window.active(), 0u);
    const security_info* security = device->securityInfo();
    QCOMPARE(int(adminPIN ? security->admin_attempts : security->user_attempts), 0);
    // Only what needs the blocked PIN may go. With the administrator PIN blocked the alarm PIN can
    // still be changed and the lock button stays; with the user PIN blocked it is the other way
    // round.
    if (adminPIN) {
        QVERIFY(!changeAdminPIN->isEnabled());
        QVERIFY(initialize->isEnabled());
        QVERIFY(changeAlarmPIN->isEnabled());
        QVERIFY(!lockButton->isHidden());
    } else {
        QVERIFY(lockButton->isHidden());
        QVERIFY(!changeAlarmPIN->isEnabled());
        QVERIFY(changeAdminPIN->isEnabled());
    }

    window.checkRequestForUser();
    window.checkRequestForUser();  // asked once, however often the check runs
    const QString label = device->label();
    QCOMPARE(window.questions.size(), 1);
    // Only the beginning is compared, which names the device and the blocked PIN; the rest of the
    // question is free to change.
    QVERIFY2(window.questions[0].startsWith(
                 adminPIN ? QStringLiteral("Quorlin \"%1\": administrator PIN is blocked.").arg(label)
                          : QStringLiteral("Quorlin \"%1\": user PIN is blocked.").arg(label)),
             qPrintable(window.questions[0]));
}

void tst_MainWindowActions::initializeAsksAdminPINWhileItHasAttempts_data()
{
    QTest::addColumn<int>("adminAttempts");
    QTest::addColumn<int>("asked");
    QTest::addColumn<QStringList>("dialogsRun");
    // The PIN dialog is cancelled: the wizard opens only when no PIN is needed.
    QTest::newRow("administrator PIN usable") << 3 << 1 << QStringList();
    // With 0 attempts no PIN could be accepted, so none is asked for and the wizard runs straight
    // after the question.
    QTest::newRow("administrator PIN blocked") << 0 << 0 << QStringList{QStringLiteral("initialize")};
}

// The question before the erase comes in both rows; only the PIN request depends on the attempts
// left.
void tst_MainWindowActions::initializeAsksAdminPINWhileItHasAttempts()
{
    QFETCH(int, adminAttempts);
    QFETCH(int, asked);
    QFETCH(QStringList, dialogsRun);
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    setup.userAttempts = 10;
    setup.adminAttempts = adminAttempts;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window;
    window.updateDeviceList();
    QVERIFY(window.currentDevice());
    auto* initialize = window.child<QAction>("actionInitialize_device");
    QVERIFY(initialize->isEnabled());

    // In place for the blocked row too, where its count has to stay at 0.
    PinTyper cancel({QByteArray()});
    window.answerYes = true;  // to the question before the erase
    initialize->trigger();
    QCOMPARE(window.questions.size(), 1);
    QCOMPARE(cancel.asked, asked);
    QCOMPARE(window.dialogsRun, dialogsRun);
    QVERIFY(window.errors.isEmpty());
    QCOMPARE(window.active(), 0u);
}

// Like every dialog the user opens, the corporate key manager keeps the device questions
// from coming up over it (and over its PIN dialog) while it is open.
void tst_MainWindowActions::corporateKeyManagerMarksWindowBusy()
{
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window;
    window.updateDeviceList();
    QVERIFY(window.child<QAction>("actionCorporate_key_managing")->isEnabled());
    QList<unsigned> marks;
    // Every dialog that opens (the PIN dialog, the manager) is closed at once.
    ModalDriver user;
    // Notes the busy count while the dialog is open, since it is back at 0 once the action has
    // returned.
    user.always<QDialog>([&](QDialog* dialog) {
        marks << window.active();
        dialog->done(QDialog::Rejected);
    });
    window.child<QAction>("actionCorporate_key_managing")->trigger();
    // Without a dialog the list would be empty and the next check would pass with nothing tested.
    QVERIFY(!marks.isEmpty());
    QVERIFY2(!marks.contains(0u), "a dialog open while the window was not marked busy");
    QCOMPARE(window.active(), 0u);
}

// The window's own questions (re-initialization, initializing a storage, quitting with
// tasks running) are answered No by Return.
void tst_MainWindowActions::windowQuestionsDefaultToNo()
{
    // Gives the test a way to MainWindow's askUser. The qualified call skips any override in
    // TestMainWindow, so the real message box opens.
    struct Window : TestMainWindow {
        bool ask(const QString& question) { return MainWindow::askUser(question); }
    };
    emulated::Bus bus;
    QVERIFY(bus.start());
    Window window;
    ModalDriver boxes;
    boxes.answerAllBoxes();
    QVERIFY(!window.ask(QStringLiteral("Erase?")));
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Erase?")});
    // The result above shows that the answer counts as No; this shows that No is the button Return
    // presses.
    QCOMPARE(boxes.defaults(), QList<QMessageBox::StandardButton>{QMessageBox::No});
}

QTEST_MAIN(tst_MainWindowActions)
#include "tst_MainWindowActions.moc"

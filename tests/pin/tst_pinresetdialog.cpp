/*
 * Runs PINResetDialog against an emulated device: clicks enter the PINs, the dialog sends the
 * change, and the outcome is read from the dialog, from the boxes a ModalDriver answers and from
 * the device itself. The fixture is built anew for each data row, with an empty bus trace, so
 * commands found later were caused by the test. Attempt counters and faults have to be set before
 * OK is clicked. As exec() blocks, user scripts are queued beforehand and report through captured
 * locals.
 */
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "pin/PINResetDialog.h"
#include "pin/UserPINReset.h"
#include "pin/VirtualKeyboardButton.h"
#include "support/EmulatorStates.h"
#include "support/ModalDriver.h"
#include "support/PinTyper.h"

using namespace NS_PinDialog;
using namespace initialized;

namespace {

// Clicks the on-screen keys for `keys` ('\t' is the keyboard's Tab key).
void typeKeys(QWidget* dialog, const QByteArray& keys)
{
    const auto buttons = dialog->findChildren<VirtualKeyboardButton*>();
    for (char c : keys) {
        auto key =
            std::find_if(buttons.begin(), buttons.end(), [c](VirtualKeyboardButton* b) { return b->character() == c; });
        // Returns before the end iterator would be dereferenced. It leaves this helper alone, so
        // the calling script continues.
        QVERIFY2(key != buttons.end(), "no such key");
        QTest::mouseClick(*key, Qt::LeftButton);
    }
}

// The click is handled before this returns, so scripts can look at the dialog's state on the next
// line.
void clickOk(QWidget* dialog)
{
    QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

// Runs `user` once the dialog is up, as the person in front of it. A dialog still open
// afterwards ends with -1, so that a failing case does not hang.
void whenShown(QDialog* dialog, std::function<void()> user)
{
    // Has to be called before exec(), whose event loop fires the timer.
    QTimer::singleShot(0, dialog, [dialog, user] {
        QApplication::setActiveWindow(dialog);
        if (!QTest::qWaitForWindowActive(dialog))
            qWarning("dialog not active");
        user();
        // The -1 is neither Accepted (1) nor Rejected (0), so the caller's comparison of the
        // exec() result fails visibly.
        if (dialog->isVisible())
            dialog->done(-1);
    });
}

// The entry for a change: current PIN, then the new one twice.
QByteArray entry(const QByteArray& current, const QByteArray& fresh)
{
    // For "0000" and "5678" this gives 0000, Tab, 5678, Tab, 5678: each Tab moves to the next
    // field, and the repeat fills the confirmation.
    return current + '\t' + fresh + '\t' + fresh;
}

bool fieldsEmpty(QWidget* dialog)
{
    for (auto* field : dialog->findChildren<QLineEdit*>())
        if (!field->text().isEmpty())
            return false;
    return true;
}

// A hidden label counts as no message, so a text that is set but not visible does not pass.
QString shownMessage(QWidget* dialog)
{
    auto* label = dialog->findChild<QLabel*>(QStringLiteral("invalidPINLabel"));
    return label && label->isVisible() ? label->text() : QString();
}

// Reads a 32-bit value from bytes 8 to 11 of the command, lowest byte first: 02 01 00 00 gives 2 +
// 256 = 258.
uint32_t pincodeTypeOf(const quorlin_emu::TraceEntry& entry)
{
    return uint32_t(entry.cdb[8]) | uint32_t(entry.cdb[9]) << 8 | uint32_t(entry.cdb[10]) << 16
           | uint32_t(entry.cdb[11]) << 24;
}

}  // namespace

class TestPINResetDialog : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void wrongCurrentPINAsksAgain_data();
    void wrongCurrentPINAsksAgain();
    void failuresAreReported_data();
    void failuresAreReported();
    void adminOrUserFollowsLogin_data();
    void adminOrUserFollowsLogin();
    void emptyAlarmPINSendsNothing();
    void unpluggedDeviceShowsNothing();
    void userPINResetFollowsAttempts_data();
    void userPINResetFollowsAttempts();

private:
    // The plugged device with its handle and firmware. init() assigns it and cleanup() empties it,
    // so changed counters and faults do not reach the next row.
    Quorlin q;
};

void TestPINResetDialog::init()
{
    q = plugInitialized();
    // When this fails, QtTest skips the test function, so the tests can use q.device without
    // checking it.
    QVERIFY(q.device);
    // Drops the commands sent while the device was being set up; emptyAlarmPINSendsNothing()
    // examines whatever is in the trace.
    emulated::bus().clear_trace();
}

void TestPINResetDialog::cleanup()
{
    // The device is released before the emulator behind it is stopped.
    q = Quorlin();
    emulated::stop();
}

void TestPINResetDialog::wrongCurrentPINAsksAgain_data()
{
    QTest::addColumn<PinDialogType>("type");
    // The PIN that authorizes the change, which need not be the one being changed: the user PIN
    // can be reset with the administrator PIN, and the alarm PIN is changed with the user PIN.
    QTest::addColumn<QByteArray>("rightPIN");
    QTest::addColumn<bool>("userAttempts");  // else the administrator's
    QTest::addColumn<QString>("message");

    const QString admin = QStringLiteral("Wrong administrator PIN entered;\nnumber of attempts left: 2");
    const QString user = QStringLiteral("Wrong user PIN entered;\nnumber of attempts left: 2");
    QTest::newRow("user PIN by admin") << UserPINResetByAdmin << AdminPin << false << admin;
    QTest::newRow("user PIN by user") << UserPINResetByUser << UserPin << true << user;
    QTest::newRow("admin PIN") << AdminPINReset << AdminPin << false << admin;
    QTest::newRow("alarm PIN") << AlarmPINReset << UserPin << true << user;
}

void TestPINResetDialog::wrongCurrentPINAsksAgain()
{
    QFETCH(PinDialogType, type);
    QFETCH(QByteArray, rightPIN);
    QFETCH(bool, userAttempts);
    QFETCH(QString, message);
    // The arguments are user attempts, then administrator attempts. One wrong entry takes the
    // authorizing counter from 3 to 2; had the other been used, the message would not say 2.
    if (userAttempts)
        q.firmware()->set_remaining_attempts(3, 10);
    else
        q.firmware()->set_remaining_attempts(10, 3);

    PINResetDialog dialog(q.device, type, 4, nullptr);
    QCOMPARE(dialog.windowTitle(), q.device->label());
    // Collects any box that opens. None is expected: a wrong PIN with attempts left is reported
    // inside the dialog.
    ModalDriver boxes;
    boxes.answerAllBoxes();
    const QByteArray fresh("5678");
    bool stillOpen = false;
    bool emptied = false;
    QString messageAfterWrongPIN;
    whenShown(&dialog, [&] {
        typeKeys(&dialog, entry("0000", fresh));
        clickOk(&dialog);
        // The state has to be captured here, between the two entries, because the second one
        // changes it.
        stillOpen = dialog.isVisible();
        emptied = fieldsEmpty(&dialog) && dialog.curPIN()->isEmpty() && dialog.newPIN()->isEmpty();
        messageAfterWrongPIN = shownMessage(&dialog);
        // Starts with the current PIN again, which works only if the dialog has put the focus back
        // on its first field.
        typeKeys(&dialog, entry(rightPIN, fresh));
        clickOk(&dialog);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(stillOpen);
    QVERIFY(emptied);
    QCOMPARE(messageAfterWrongPIN, message);
    QCOMPARE(boxes.texts(), QStringList());
    // The entry does not outlive the change.
    QVERIFY(dialog.curPIN()->isEmpty() && dialog.newPIN()->isEmpty());

    // Attempts are back to the maximum after the right PIN, and the record says so.
    QCOMPARE(int(userAttempts ? q.device->securityInfo()->user_attempts : q.device->securityInfo()->admin_attempts),
             10);
    const int d = q.descriptor();
    // Asks the device whether the new PIN is in force, so an Accepted result alone is not enough.
    switch (type) {
    case UserPINResetByAdmin:
    case UserPINResetByUser:
        QCOMPARE(check_pin(d, code(fresh).data()), 0);
        break;
    case AdminPINReset:
        QCOMPARE(check_puk(d, code(fresh).data()), 0);
        break;
    default: {
        // The alarm PIN is judged by the commands sent. Two are expected, one for each click on
        // OK: the last one succeeded and carried the new PIN.
        const auto sent = commands(0xDF);
        QCOMPARE(int(sent.size()), 2);
        QCOMPARE(sent.back().result, 0);
        QCOMPARE(sent.back().data_out, code(fresh));
        QCOMPARE(check_pin(d, code(UserPin).data()), 0);  // the user PIN itself is unchanged
    }
    }
}

void TestPINResetDialog::failuresAreReported_data()
{
    QTest::addColumn<PinDialogType>("type");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("refusedOpcode");        // -1: the device answers for itself
    QTest::addColumn<bool>("lastAnswersBlocked");  // the device's answer to the last wrong PIN
    QTest::addColumn<int>("blockedByte");          // the attempts byte that ends at 0, or -1
    QTest::addColumn<QString>("text");

    // One attempt left and a wrong PIN typed: the PIN is blocked now, whichever way the
    // device answers the last wrong attempt.
    const struct {
        const char* name;
        PinDialogType type;
        int blockedByte;
        const char* text;
    } blocking[] = {
        {"last user PIN, user PIN by user", UserPINResetByUser, 4, "Failed to reset user PIN: pin code is blocked."},
        {"last admin PIN, user PIN by admin", UserPINResetByAdmin, 5, "Failed to reset user PIN: puk code is blocked."},
        {"last admin PIN, admin PIN", AdminPINReset, 5, "Failed to reset admin PIN: puk code is blocked."},
        {"last user PIN, alarm PIN", AlarmPINReset, 4, "Failed to reset alarm PIN: pin code is blocked."},
    };
    // Crosses the four rows with both ways of answering, which makes eight cases; the expected
    // text is the same for both answers.
    for (bool answersBlocked : {false, true})
        for (const auto& row : blocking)
            QTest::newRow(qPrintable(
                QStringLiteral("%1, answered %2").arg(QLatin1String(row.name), answersBlocked ? "blocked" : "wrong")))
                << row.type << entry("0000", "5678") << -1 << answersBlocked << row.blockedByte
                << QString::fromLatin1(row.text);
    // Refusals other than a wrong PIN.
    QTest::newRow("admin PIN refused")
        << AdminPINReset << entry(AdminPin, "5678") << 0xDE << false << -1
        << QStringLiteral("Quorlin firmware or internal error: failed to reset admin PIN: illegal parameters.");
    // The right PIN is typed, so the failure comes from the refused command, and the text is the
    // internal error and not a blocked PIN.
    QTest::newRow("user PIN refused")
        << UserPINResetByUser << entry(UserPin, "5678") << 0xDD << false << -1
        << QStringLiteral("Quorlin firmware or internal error: failed to reset user PIN: illegal parameters.");
    // No fault is injected here: the emulated device itself turns down an alarm PIN equal to the
    // user PIN.
    QTest::newRow("alarm PIN equal to the user PIN")
        << AlarmPINReset << entry(UserPin, UserPin) << -1 << false << -1
        << QStringLiteral("Quorlin firmware or internal error: failed to reset alarm PIN: illegal parameters.");
}

void TestPINResetDialog::failuresAreReported()
{
    QFETCH(PinDialogType, type);
    QFETCH(QByteArray, typed);
    QFETCH(int, refusedOpcode);
    QFETCH(bool, lastAnswersBlocked);
    QFETCH(int, blockedByte);
    QFETCH(QString, text);
    // With one attempt left on each counter, a single wrong PIN is enough to block.
    q.firmware()->set_remaining_attempts(1, 1);
    q.firmware()->set_last_wrong_attempt_answers_blocked(lastAnswersBlocked);
    // A row with -1 leaves the firmware without a fault.
    if (refusedOpcode >= 0) {
        q.firmware()->faults().refuse_opcode = refusedOpcode;
        q.firmware()->faults().refuse_status = 8;  // illegal parameters
    }

    PINResetDialog dialog(q.device, type, 4, nullptr);
    ModalDriver boxes;
    boxes.answerAllBoxes();
    // Connected before exec(), because the signal comes while the dialog runs.
    QSignalSpy blocked(q.device.data(), &Device::pinBlocked);
    whenShown(&dialog, [&] {
        typeKeys(&dialog, typed);
        clickOk(&dialog);
    });
    // Unlike a wrong PIN with attempts left, these failures close the dialog, after exactly one
    // box.
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QCOMPARE(boxes.texts(), QStringList{text});
    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Error")});
    QCOMPARE(boxes.icons().value(0), QMessageBox::Critical);
    QVERIFY(dialog.curPIN()->isEmpty() && dialog.newPIN()->isEmpty());
    // The window learns of a blocked PIN from the device's record and signal.
    QCOMPARE(blocked.count(), blockedByte >= 0 ? 1 : 0);
    if (blockedByte >= 0) {
        const security_info* security = q.device->securityInfo();
        // Only the counter of the PIN typed wrong falls to 0. For "last admin PIN, admin PIN" that
        // is byte 5, so user attempts must still be 1.
        QCOMPARE(int(security->user_attempts), blockedByte == 4 ? 0 : 1);
        QCOMPARE(int(security->admin_attempts), blockedByte == 5 ? 0 : 1);
    }
}

void TestPINResetDialog::adminOrUserFollowsLogin_data()
{
    // Index in the login combo box: 0 for the administrator, 1 for the user.
    QTest::addColumn<int>("loginIndex");
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<uint32_t>("pincodeType");

    QTest::newRow("administrator") << 0 << AdminPin << uint32_t(PINCODE_TYPE_ADMIN);
    QTest::newRow("user") << 1 << UserPin << uint32_t(PINCODE_TYPE_USER);
}

void TestPINResetDialog::adminOrUserFollowsLogin()
{
    QFETCH(int, loginIndex);
    QFETCH(QByteArray, current);
    QFETCH(uint32_t, pincodeType);

    {
        // The typer answers the PIN request made by requestUP() and is gone at the closing brace,
        // before the reset dialog opens.
        PinTyper user({UserPin});
        QVERIFY(q.device->requestUP());
    }
    // Confirms that a user PIN is cached at this point; otherwise the last check of the test would
    // prove nothing.
    QVERIFY(q.device->upSet());
    // Removes the commands of the login, so that what is examined below belongs to the dialog.
    emulated::bus().clear_trace();

    PINResetDialog dialog(q.device, UserPINResetByAdminOrUser, 4, nullptr);
    auto* login = dialog.findChild<QComboBox*>(QStringLiteral("loginComboBox"));
    QVERIFY(login);
    whenShown(&dialog, [&] {
        login->setCurrentIndex(loginIndex);
        // One Tab more than entry() gives: this type also has the login choice, and the focus has
        // to move on to the current PIN first.
        typeKeys(&dialog, '\t' + entry(current, "5678"));
        clickOk(&dialog);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    const auto sent = commands(0xDD);
    QCOMPARE(int(sent.size()), 1);
    // The command itself must say whose PIN authorizes it, as the new user PIN is the same in both
    // rows.
    QCOMPARE(pincodeTypeOf(sent.front()), pincodeType);
    QCOMPARE(check_pin(q.descriptor(), code("5678").data()), 0);
    QVERIFY(!q.device->upSet());  // the old PIN is no longer cached
}

void TestPINResetDialog::emptyAlarmPINSendsNothing()
{
    PINResetDialog dialog(q.device, AlarmPINReset, 4, nullptr);
    whenShown(&dialog, [&] {
        // Enters the current PIN and leaves both fields for the new one empty. The dialog accepts
        // this without changing anything.
        typeKeys(&dialog, UserPin);
        clickOk(&dialog);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    for (const quorlin_emu::TraceEntry& sent : emulated::bus().trace())
        QCOMPARE(int(sent.cdb[0]), 0xC2);  // only the security record is read back
}

void TestPINResetDialog::unpluggedDeviceShowsNothing()
{
    // Set up before unplugging, so that the removal cannot be missed.
    QSignalSpy removed(emulated::list(), &DeviceList::deviceRemoved);
    emulated::bus().unplug(q.handle);
    // The removal arrives through the event loop, so events are pumped until it has been reported.
    // The dialog is then made for a device already gone.
    QVERIFY(emulated::pumpUntil([&] { return removed.count() == 1; }));

    PINResetDialog dialog(q.device, UserPINResetByUser, 4, nullptr);
    bool shown = false;
    // whenShown() would wait for an active window, which is not expected here. The reject() ends
    // exec() should the dialog open after all.
    QTimer::singleShot(0, &dialog, [&] {
        shown = dialog.isVisible();
        dialog.reject();
    });
    QCOMPARE(dialog.exec(), 0);
    // If exec() returned at once, the timer is still pending. It runs here, while the dialog and
    // `shown` exist, so the check below rests on a real reading.
    QCoreApplication::processEvents();
    QVERIFY(!shown);
    QVERIFY(!dialog.isVisible());
}

void TestPINResetDialog::userPINResetFollowsAttempts_data()
{
    QTest::addColumn<int>("userAttempts");
    QTest::addColumn<int>("adminAttempts");
    QTest::addColumn<int>("type");  // 0: no dialog

    // With attempts left on both PINs the person may choose; with one blocked, the other has to
    // authorize the reset; with both blocked no dialog opens.
    QTest::newRow("both") << 10 << 10 << int(UserPINResetByAdminOrUser);
    QTest::newRow("user PIN blocked") << 0 << 10 << int(UserPINResetByAdmin);
    QTest::newRow("admin PIN blocked") << 10 << 0 << int(UserPINResetByUser);
    QTest::newRow("both blocked") << 0 << 0 << 0;
}

void TestPINResetDialog::userPINResetFollowsAttempts()
{
    QFETCH(int, userAttempts);
    QFETCH(int, adminAttempts);
    QFETCH(int, type);
    q.firmware()->set_remaining_attempts(uint8_t(userAttempts), uint8_t(adminAttempts));
    // The firmware's counters were set directly, so the device object has to read its security
    // record again to know of them.
    QVERIFY(q.device->updateSecurityInfo());

    // Stays 0 when no dialog opens, which is what the "both blocked" row expects.
    int shownType = 0;
    ModalDriver user;
    // Notes the type and closes the dialog at once, as execUserPINReset() blocks while it is open.
    user.always<PINResetDialog>([&](PINResetDialog* dialog) {
        shownType = dialog->type();
        dialog->reject();
    });
    // A rejected dialog also gives 0, so this result cannot tell it from no dialog; shownType
    // does.
    QCOMPARE(execUserPINReset(q.device, nullptr), 0);
    QCOMPARE(shownType, type);
    // Anything else that opened, such as a message box, would be listed here and fail the row.
    QVERIFY2(user.unexpected.isEmpty(), qPrintable(user.trouble()));
}

QTEST_MAIN(TestPINResetDialog)
#include "tst_pinresetdialog.moc"

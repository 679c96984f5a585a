// Changing the device's codes: each change reaches the device and holds afterwards, and a
// wrong, blocked or missing authorising PIN or a refusing device changes nothing.

#include <QtTest>

#include "support/EmulatorStates.h"
#include "support/ScriptedPinPrompt.h"
#include "workflows/PinChangeWorkflow.h"

using namespace initialized;

namespace {

// Has to differ from the user and the administrator PIN, or changes() could not see the old one
// refused.
const QByteArray NewPin("24682468");

}  // namespace

class tst_PinChangeWorkflow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void changes_data();
    void changes();
    void cachedUserPinForgotten();
    void wrongPin_data();
    void wrongPin();
    void refusedOrGone();

private:
    // Filled by init() before each test function and data row, and emptied by cleanup() after it,
    // so no changed PIN or used-up attempt is carried over.
    Quorlin q;
};

// If the check fails, Qt Test doesn't run the test function, so the tests use q.device without
// checking it again.
void tst_PinChangeWorkflow::init()
{
    q = plugInitialized();
    QVERIFY(q.device);
}

// The order counts: the cached PIN is cleared while the device object is still held, then q lets
// go of it, and the emulator stops last.
void tst_PinChangeWorkflow::cleanup()
{
    if (q.device)
        q.device->clearUP();
    q = Quorlin();
    emulated::stop();
}

// The change is carried as an int, which QTest columns know already, and is cast back in
// changes(). The second column is the PIN that authorises it: the alarm PIN is changed with the
// user PIN, not the administrator's.
void tst_PinChangeWorkflow::changes_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<QByteArray>("authorising");
    QTest::newRow("user PIN by the user") << int(PinChangeWorkflow::UserPinByUser) << UserPin;
    QTest::newRow("user PIN by the administrator") << int(PinChangeWorkflow::UserPinByAdministrator) << AdminPin;
    QTest::newRow("administrator PIN") << int(PinChangeWorkflow::AdministratorPin) << AdminPin;
    QTest::newRow("alarm PIN") << int(PinChangeWorkflow::AlarmPin) << UserPin;
}

void tst_PinChangeWorkflow::changes()
{
    QFETCH(int, change);
    QFETCH(QByteArray, authorising);
    PinChangeWorkflow workflow(q.device);
    QVERIFY2(workflow.change(PinChangeWorkflow::Change(change), code(authorising).data(), code(NewPin).data()),
             qPrintable(workflow.lastError()));
    QVERIFY(!workflow.pinRefused());

    // The new code works where the changed PIN is asked; the old one no longer does.
    const int d = q.descriptor();
    const uint8_t other[DEVICE_NAME_LENGTH] = {};
    switch (PinChangeWorkflow::Change(change)) {
    case PinChangeWorkflow::UserPinByUser:
    case PinChangeWorkflow::UserPinByAdministrator:
        // Setting an alarm code needs the user PIN, so it serves as the probe: 0 for the new PIN
        // and ERR_WRONG_PIN for the old one prove the change on the device itself.
        QCOMPARE(set_alarm_code(d, code("5555").data(), code(NewPin).data()), 0);
        QCOMPARE(set_alarm_code(d, code("5555").data(), code(UserPin).data()), int(ERR_WRONG_PIN));
        break;
    case PinChangeWorkflow::AdministratorPin:
        // Same probe for the administrator PIN, with a command that asks for that one. The library
        // reports it wrong as ERR_WRONG_PUK, not ERR_WRONG_PIN.
        QCOMPARE(set_device_name(d, other, code(NewPin).data()), 0);
        QCOMPARE(set_device_name(d, other, code(AdminPin).data()), int(ERR_WRONG_PUK));
        break;
    case PinChangeWorkflow::AlarmPin:
        // The user PIN stays as it was.
        QCOMPARE(set_alarm_code(d, code("5555").data(), code(UserPin).data()), 0);
        break;
    }
}

void tst_PinChangeWorkflow::cachedUserPinForgotten()
{
    ScriptedPinPrompt prompt({UserPin});
    PinPrompt* before = PinPrompt::installed();
    // Puts the user PIN into the device object's cache; without it the two upSet() checks below
    // would have nothing to tell apart.
    QVERIFY(q.device->requestUP());
    PinPrompt::install(before);
    PinChangeWorkflow workflow(q.device);
    // The alarm PIN leaves the user PIN, and the cache, as they are.
    QVERIFY2(workflow.change(PinChangeWorkflow::AlarmPin, code(UserPin).data(), code("5555").data()),
             qPrintable(workflow.lastError()));
    QVERIFY(q.device->upSet());
    // The old cached user PIN would fail the next command and cost an attempt.
    QVERIFY2(workflow.change(PinChangeWorkflow::UserPinByUser, code(UserPin).data(), code(NewPin).data()),
             qPrintable(workflow.lastError()));
    QVERIFY(!q.device->upSet());
}

void tst_PinChangeWorkflow::wrongPin_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("byUser");
    QTest::newRow("user PIN by the user") << int(PinChangeWorkflow::UserPinByUser) << true;
    QTest::newRow("alarm PIN") << int(PinChangeWorkflow::AlarmPin) << true;
    QTest::newRow("user PIN by the administrator") << int(PinChangeWorkflow::UserPinByAdministrator) << false;
    QTest::newRow("administrator PIN") << int(PinChangeWorkflow::AdministratorPin) << false;
}

// Wrong until none is left: the attempts count down, the last refusal says blocked, and
// the right PIN changes nothing after that.
void tst_PinChangeWorkflow::wrongPin()
{
    QFETCH(int, change);
    QFETCH(bool, byUser);
    // security is kept as a pointer and read again after each attempt, so the count in it has to
    // follow the device. The starting count is copied to attempts because the loop uses it up.
    const security_info* security = q.device->securityInfo();
    const int attempts = byUser ? security->user_attempts : security->admin_attempts;
    // With a single attempt the loop would go straight to blocked and never see the "wrong"
    // answer.
    QVERIFY(attempts > 1);
    PinChangeWorkflow workflow(q.device);
    // left is what should remain after the attempt. Starting from 3, it runs 2, 1, 0: the first
    // two answers are "wrong" and allow another try, the third says blocked and doesn't.
    for (int left = attempts - 1; left >= 0; --left) {
        QVERIFY(!workflow.change(PinChangeWorkflow::Change(change), code("00000000").data(), code(NewPin).data()));
        QVERIFY(workflow.pinRefused());
        QCOMPARE(workflow.attemptsLeft(), left);
        QCOMPARE(workflow.mayTryAgain(), left > 0);
        QCOMPARE(workflow.libraryResult(), left > 0 ? int(byUser ? ERR_WRONG_PIN : ERR_WRONG_PUK)
                                                    : int(byUser ? ERR_PIN_BLOCKED : ERR_PUK_BLOCKED));
        QCOMPARE(int(byUser ? security->user_attempts : security->admin_attempts), left);
        if (left > 0)
            QVERIFY2(workflow.lastError().startsWith(QStringLiteral("wrong ")), qPrintable(workflow.lastError()));
        else
            QVERIFY2(workflow.lastError().endsWith(QStringLiteral(" is blocked")), qPrintable(workflow.lastError()));
    }
    // Correct PIN this time; it fails because no attempt is left.
    QVERIFY(!workflow.change(PinChangeWorkflow::Change(change), code(byUser ? UserPin : AdminPin).data(),
                             code(NewPin).data()));
    QVERIFY(!workflow.mayTryAgain());
}

void tst_PinChangeWorkflow::refusedOrGone()
{
    // The device refuses for another reason: not a PIN to ask again.
    q.firmware()->faults().refuse_opcode = 0xDE;
    // Status 8 comes back from the library as ERR_ILLEGAL_PARAMETERS, which has nothing to do with
    // the PIN, so the workflow must not offer to ask for it again.
    q.firmware()->faults().refuse_status = 8;
    PinChangeWorkflow workflow(q.device);
    QVERIFY(!workflow.change(PinChangeWorkflow::AdministratorPin, code(AdminPin).data(), code(NewPin).data()));
    QVERIFY(!workflow.pinRefused());
    QVERIFY(!workflow.mayTryAgain());
    QCOMPARE(workflow.libraryResult(), int(ERR_ILLEGAL_PARAMETERS));
    QVERIFY2(workflow.lastError().startsWith(QStringLiteral("failed to change the administrator PIN: ")),
             qPrintable(workflow.lastError()));
    // The administrator PIN is the old one still.
    const uint8_t name[DEVICE_NAME_LENGTH] = {};
    // Accepted with the old PIN, so the refused change left it in force.
    QCOMPARE(set_device_name(q.descriptor(), name, code(AdminPin).data()), 0);

    // The same workflow goes on after the device is pulled, so its error and state have to be
    // those of the latest call.
    emulated::bus().unplug(q.handle);
    QVERIFY(!workflow.change(PinChangeWorkflow::UserPinByUser, code(UserPin).data(), code(NewPin).data()));
    QVERIFY(!workflow.lastError().isEmpty());
    QVERIFY(!workflow.mayTryAgain());

    // A null device is answered with an error code. The braces matter: with parentheses this line
    // would declare a function.
    PinChangeWorkflow none{SPDevice()};
    QVERIFY(!none.change(PinChangeWorkflow::UserPinByUser, code(UserPin).data(), code(NewPin).data()));
    QCOMPARE(none.libraryResult(), int(ERR_INVALID_DEVICE));
}

QTEST_GUILESS_MAIN(tst_PinChangeWorkflow)
#include "tst_PinChangeWorkflow.moc"

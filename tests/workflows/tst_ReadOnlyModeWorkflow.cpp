// Read-only mode: the administrator's setting of both flags and the user's switch, what
// reaches the device and every way they end without a change.

#include <QtTest>

#include "support/EmulatorStates.h"
#include "support/ScriptedPinPrompt.h"
#include "workflows/ReadOnlyModeWorkflow.h"

using namespace initialized;

namespace {

// Used both to find the command in the bus trace and to make the firmware refuse it, so the two
// always mean the same command.
constexpr uint8_t ManageOpcode = 0xE3;

// Reads both flags from the device, past the model. They start at 0xFF, which is neither 0 nor 1,
// so a read that fills in nothing fails the comparisons.
read_only_state deviceState(int descriptor)
{
    read_only_state state{0xFF, 0xFF};
    get_read_only_state(descriptor, &state.may_change, &state.read_only);
    return state;
}

}  // namespace

// Every test first brings the device into a known state with setFlags(), then runs the workflow
// and compares three things: the commands on the bus, the flags on the device and the flags in the
// device model.
class tst_ReadOnlyModeWorkflow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void administratorSetsBoth_data();
    void administratorSetsBoth();
    void userSwitches();
    void endsWithoutAChange_data();
    void endsWithoutAChange();
    void deviceGone();

private:
    void setFlags(bool mayChange, bool readOnly);
    Quorlin q;
    // Put back by cleanup(), since the scripted prompts live only as long as a test body.
    PinPrompt* before = nullptr;
};

void tst_ReadOnlyModeWorkflow::init()
{
    before = PinPrompt::installed();
    q = plugInitialized();
    QVERIFY(q.device);
}

void tst_ReadOnlyModeWorkflow::cleanup()
{
    PinPrompt::install(before);
    // Drops the user PIN cached in the device, which userSwitches() relies on within one test but
    // which must not outlive it.
    if (q.device)
        q.device->clearUP();
    q = Quorlin();
    emulated::stop();
}

// Sets the starting flags with the administrator PIN directly through the library, without the
// workflow or a prompt. The model is refreshed because the change went past it.
void tst_ReadOnlyModeWorkflow::setFlags(bool mayChange, bool readOnly)
{
    QCOMPARE(manage_read_only(q.descriptor(), mayChange, readOnly, PINCODE_TYPE_ADMIN, code(AdminPin).data()), 0);
    QVERIFY(q.device->updateReadOnlyInfo());
    // The setup's own traffic is wiped, so that commands(ManageOpcode) later counts only what the
    // workflow sent.
    emulated::bus().clear_trace();
}

void tst_ReadOnlyModeWorkflow::administratorSetsBoth_data()
{
    QTest::addColumn<bool>("mayChange");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("allowed, off") << true << false;
    QTest::newRow("forbidden, on") << false << true;
    QTest::newRow("allowed, on") << true << true;
}

void tst_ReadOnlyModeWorkflow::administratorSetsBoth()
{
    QFETCH(bool, mayChange);
    QFETCH(bool, readOnly);
    // Starts from the opposite of both flags, so each must really change. For "allowed, off" the
    // device begins as forbidden and on; a workflow that sent nothing would be caught.
    setFlags(!mayChange, !readOnly);
    ScriptedPinPrompt prompt({AdminPin});
    ReadOnlyModeWorkflow workflow(q.device);
    QVERIFY2(workflow.manage(mayChange, readOnly), qPrintable(workflow.lastError()));
    // The first thing recorded is the opening of the dialog, with the device's label and the
    // administrator's PIN type, which shows that the user PIN was not the one asked for.
    QCOMPARE(prompt.calls.first(),
             QStringLiteral("open %1 %2 4").arg(q.device->label()).arg(int(NS_PinDialog::AdminPINEnter)));
    // One change is one command: both flags travel together and not in two steps.
    const auto sent = commands(ManageOpcode);
    QCOMPARE(int(sent.size()), 1);
    // Byte 8 of the command carries the type of the PIN that authorizes it.
    QCOMPARE(int(sent.front().cdb[8]), int(PINCODE_TYPE_ADMIN));
    QCOMPARE(int(deviceState(q.descriptor()).may_change), int(mayChange));
    QCOMPARE(int(deviceState(q.descriptor()).read_only), int(readOnly));
    // The model must follow the device without the test calling updateReadOnlyInfo() again.
    QCOMPARE(int(q.device->readOnlyInfo()->may_change), int(mayChange));
    QCOMPARE(int(q.device->readOnlyInfo()->read_only), int(readOnly));
}

void tst_ReadOnlyModeWorkflow::userSwitches()
{
    // The user may switch only while the may-change flag is set, and read-only starts off so that
    // the first switch is a real change.
    setFlags(true, false);
    ScriptedPinPrompt prompt({UserPin});
    ReadOnlyModeWorkflow workflow(q.device);
    QVERIFY2(workflow.switchMode(true), qPrintable(workflow.lastError()));
    // Back again on the cached user PIN: asked once.
    QVERIFY2(workflow.switchMode(false), qPrintable(workflow.lastError()));
    QVERIFY2(workflow.switchMode(true), qPrintable(workflow.lastError()));
    QCOMPARE(prompt.calls.filter(QStringLiteral("ask")).size(), 1);
    // Three switches give three commands although the PIN was asked once: the cache saves the
    // question, not the command.
    const auto sent = commands(ManageOpcode);
    QCOMPARE(int(sent.size()), 3);
    for (const auto& command : sent) {
        QCOMPARE(int(command.cdb[8]), int(PINCODE_TYPE_USER));
        QCOMPARE(int(command.cdb[9]), 1);  // the may-change flag passed on unchanged
    }
    // On, off, on ends at 1. The may-change flag is still 1, as the user's switch must not touch
    // the administrator's setting.
    QCOMPARE(int(deviceState(q.descriptor()).read_only), 1);
    QCOMPARE(int(deviceState(q.descriptor()).may_change), 1);
    QCOMPARE(int(q.device->readOnlyInfo()->read_only), 1);
}

void tst_ReadOnlyModeWorkflow::endsWithoutAChange_data()
{
    QTest::addColumn<bool>("asAdministrator");
    QTest::addColumn<bool>("mayChange");
    QTest::addColumn<QList<QByteArray>>("answers");  // "" cancels
    QTest::addColumn<int>("refuseStatus");           // 0: the device accepts the command
    // How many times the prompt is asked: 2 for a wrong PIN followed by a cancel, 0 where the
    // workflow stops before any question.
    QTest::addColumn<int>("asked");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<int>("libraryResult");
    QTest::addColumn<QString>("error");

    QTest::newRow("administrator cancels")
        << true << true << QList<QByteArray>{QByteArray()} << 0 << 1 << true << 0 << QString();
    QTest::newRow("administrator: wrong PIN, then cancelled")
        << true << true << QList<QByteArray>{"00000000", QByteArray()} << 0 << 2 << true << 0 << QString();
    // The PIN is right and the command goes out, so the failure is the device's: not a cancel, but
    // a library result with an error text.
    QTest::newRow("administrator: the device refuses")
        << true << true << QList<QByteArray>{AdminPin} << 8 << 1 << false << int(ERR_ILLEGAL_PARAMETERS)
        << QStringLiteral("failed to change read only mode: ");
    QTest::newRow("user cancels") << false << true << QList<QByteArray>{QByteArray()} << 0 << 1 << true << 0
                                  << QString();
    QTest::newRow("user: wrong PIN, then cancelled")
        << false << true << QList<QByteArray>{"9999", QByteArray()} << 0 << 2 << true << 0 << QString();
    QTest::newRow("user: the device refuses")
        << false << true << QList<QByteArray>{UserPin} << 8 << 1 << false << int(ERR_ILLEGAL_PARAMETERS)
        << QStringLiteral("failed to change read only mode: ");
    // The administrator's setting holds: no PIN is asked, nothing is sent.
    QTest::newRow("user, not allowed") << false << false << QList<QByteArray>{UserPin} << 0 << 0 << false << 0
                                       << QStringLiteral(
                                              "the administrator does not let the user switch read only mode");
}

void tst_ReadOnlyModeWorkflow::endsWithoutAChange()
{
    QFETCH(bool, asAdministrator);
    QFETCH(bool, mayChange);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(int, refuseStatus);
    QFETCH(int, asked);
    QFETCH(bool, cancelled);
    QFETCH(int, libraryResult);
    QFETCH(QString, error);
    // Read-only starts off in every row while the workflow below tries to turn it on, so a change
    // that slipped through would show.
    setFlags(mayChange, false);
    // Armed only after setFlags(), whose own change of the flags has to get through.
    if (refuseStatus) {
        q.firmware()->faults().refuse_opcode = ManageOpcode;
        q.firmware()->faults().refuse_status = uint8_t(refuseStatus);
    }
    ScriptedPinPrompt prompt(answers);

    ReadOnlyModeWorkflow workflow(q.device);
    // The administrator sets both flags in one call; the user can only ask for the mode.
    QVERIFY(!(asAdministrator ? workflow.manage(true, true) : workflow.switchMode(true)));
    QCOMPARE(prompt.calls.filter(QStringLiteral("ask")).size(), asked);
    QCOMPARE(workflow.cancelled(), cancelled);
    QCOMPARE(workflow.libraryResult(), libraryResult);
    // startsWith() would accept any message for an empty expectation, so "no error" is checked
    // separately.
    if (error.isEmpty())
        QVERIFY(workflow.lastError().isEmpty());
    else
        QVERIFY2(workflow.lastError().startsWith(error), qPrintable(workflow.lastError()));
    QCOMPARE(int(deviceState(q.descriptor()).read_only), 0);
    QCOMPARE(int(deviceState(q.descriptor()).may_change), int(mayChange));
    QCOMPARE(int(q.device->readOnlyInfo()->read_only), 0);
    // A refused command was still sent, so an empty trace is demanded only of the rows that must
    // stop earlier.
    if (refuseStatus == 0)
        QCOMPARE(int(commands(ManageOpcode).size()), 0);
}

void tst_ReadOnlyModeWorkflow::deviceGone()
{
    setFlags(true, false);
    // Both PINs are on hand, so neither call can fail for want of an answer.
    ScriptedPinPrompt prompt({AdminPin, UserPin});
    // Must come after setFlags(), which needs the device. The model still holds may-change as
    // true, so switchMode() below is not turned down for lack of permission.
    emulated::bus().unplug(q.handle);
    ReadOnlyModeWorkflow workflow(q.device);
    QVERIFY(!workflow.manage(true, true));
    QVERIFY(!workflow.cancelled());
    QVERIFY(!workflow.lastError().isEmpty());
    // The same workflow object is used again after a failure and has to report this one too.
    QVERIFY(!workflow.switchMode(true));
    QVERIFY(!workflow.cancelled());
    QVERIFY(!workflow.lastError().isEmpty());
}

QTEST_GUILESS_MAIN(tst_ReadOnlyModeWorkflow)
#include "tst_ReadOnlyModeWorkflow.moc"

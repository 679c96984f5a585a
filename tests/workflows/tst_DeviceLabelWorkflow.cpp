// Setting the device's label: what reaches the device, and every way it can end
// without a new label.

#include <QtTest>

#include "support/EmulatorStates.h"
#include "support/ScriptedPinPrompt.h"
#include "workflows/DeviceLabelWorkflow.h"

using namespace initialized;

namespace {

// Each test drives DeviceLabelWorkflow::setLabel against a freshly plugged emulated device, with
// the PIN answers scripted. The outcome is read from three places: the workflow's own result, the
// label in the device object, and the name the device returns over its descriptor. init() empties
// the bus trace after plugging, so a test counts only its own commands. SetNameOpcode selects the
// same command for that count and for the injected refusal.
constexpr uint8_t SetNameOpcode = 0xCA;

// Asks the device itself, past the device object, so a label that changed in only one of the two
// places is noticed. Any non-zero result reads as "(not set)", which keeps before and after
// comparable on a device without a name.
QString deviceName(int descriptor)
{
    uint8_t name[DEVICE_NAME_LENGTH] = {};
    if (get_device_name(descriptor, name) != 0)
        return QStringLiteral("(not set)");
    return labelStringFromUtf8(name, DEVICE_NAME_LENGTH);
}

}  // namespace

class tst_DeviceLabelWorkflow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void setsAndReadsBack_data();
    void setsAndReadsBack();
    void endsWithoutANewLabel_data();
    void endsWithoutANewLabel();
    void deviceGone();

private:
    Quorlin q;
    PinPrompt* before = nullptr;
};

// QtTest calls this before each data row too, so no row sees a label left by the one before. The
// installed prompt is saved first, for cleanup() to put back.
void tst_DeviceLabelWorkflow::init()
{
    before = PinPrompt::installed();
    q = plugInitialized();
    QVERIFY(q.device);
    emulated::bus().clear_trace();
}

// Runs after failed tests as well. The device reference in q is dropped before the emulator stops.
void tst_DeviceLabelWorkflow::cleanup()
{
    PinPrompt::install(before);
    q = Quorlin();
    emulated::stop();
}

void tst_DeviceLabelWorkflow::setsAndReadsBack_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("fieldBytes");
    QTest::newRow("plain") << QStringLiteral("Office 12") << DEVICE_NAME_LENGTH;
    // Seven characters but twelve bytes: five Cyrillic letters of two bytes each, then "-7".
    QTest::newRow("two-byte letters") << QStringLiteral("Отдел-7") << DEVICE_NAME_LENGTH;
    // The last byte of the field stays its terminating zero.
    QTest::newRow("fills the whole field") << QString(DEVICE_NAME_LENGTH - 1, QLatin1Char('n')) << DEVICE_NAME_LENGTH;
    QTest::newRow("a field limit beyond the device's is the device's") << QStringLiteral("Q") << 100000;
}

void tst_DeviceLabelWorkflow::setsAndReadsBack()
{
    QFETCH(QString, label);
    QFETCH(int, fieldBytes);
    ScriptedPinPrompt prompt({AdminPin});
    DeviceLabelWorkflow workflow(q.device);
    QVERIFY2(workflow.setLabel(label, fieldBytes), qPrintable(workflow.lastError()));
    QVERIFY(!workflow.cancelled());
    QCOMPARE(workflow.libraryResult(), int(ERR_SUCCESS));
    QCOMPARE(q.device->label(), label);
    QCOMPARE(deviceName(q.descriptor()), label);
    // Exactly one command: the label is neither sent twice nor retried.
    QCOMPARE(int(commands(SetNameOpcode).size()), 1);
}

void tst_DeviceLabelWorkflow::endsWithoutANewLabel_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("fieldBytes");
    QTest::addColumn<QList<QByteArray>>("answers");  // "" cancels
    QTest::addColumn<int>("refuseStatus");           // 0: the device accepts the command
    QTest::addColumn<int>("asked");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<int>("libraryResult");
    QTest::addColumn<QString>("error");

    const QList<QByteArray> admin{AdminPin};
    // A cancel leaves the library result at 0 and the error empty, so only cancelled() tells it
    // from success.
    QTest::newRow("cancelled") << QStringLiteral("New") << DEVICE_NAME_LENGTH << QList<QByteArray>{QByteArray()} << 0
                               << 1 << true << 0 << QString();
    // The wrong PIN leads to a second question, and the empty answer to that one cancels: two
    // questions in all.
    QTest::newRow("wrong PIN, then cancelled")
        << QStringLiteral("New") << DEVICE_NAME_LENGTH << QList<QByteArray>{"00000000", QByteArray()} << 0 << 2 << true
        << 0 << QString();
    // Refused before the PIN is asked: nothing would fit the field.
    QTest::newRow("empty") << QString() << DEVICE_NAME_LENGTH << admin << 0 << 0 << false << int(ERR_WRONG_ARGUMENTS)
                           << QStringLiteral("the label is empty");
    // The limit is one byte less than the field, for the terminating zero. The valid PIN in the
    // list stays unused, as asked is 0.
    QTest::newRow("one byte too long for the device")
        << QString(DEVICE_NAME_LENGTH, QLatin1Char('n')) << DEVICE_NAME_LENGTH << admin << 0 << 0 << false
        << int(ERR_WRONG_ARGUMENTS) << QStringLiteral("the label takes more than 255 bytes");
    // Bytes count, not characters: "abcЖ" has four characters but takes 3 + 2 = 5 bytes, and a
    // field of 5 leaves room for 4.
    QTest::newRow("a two-byte letter over a short field")
        << QStringLiteral("abcЖ") << 5 << admin << 0 << 0 << false << int(ERR_WRONG_ARGUMENTS)
        << QStringLiteral("the label takes more than 4 bytes");
    // The PIN is accepted and only the set-name command is refused, so one question is expected.
    // The error is given as a prefix, because more text follows the colon.
    QTest::newRow("the device refuses") << QStringLiteral("New") << DEVICE_NAME_LENGTH << admin << 8 << 1 << false
                                        << int(ERR_ILLEGAL_PARAMETERS) << QStringLiteral("failed to set the label: ");
}

void tst_DeviceLabelWorkflow::endsWithoutANewLabel()
{
    QFETCH(QString, label);
    QFETCH(int, fieldBytes);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(int, refuseStatus);
    QFETCH(int, asked);
    QFETCH(bool, cancelled);
    QFETCH(int, libraryResult);
    QFETCH(QString, error);
    // Both readings are taken before the fault is set, to show at the end that neither the object
    // nor the device changed.
    const QString labelBefore = q.device->label();
    const QString nameBefore = deviceName(q.descriptor());
    if (refuseStatus) {
        q.firmware()->faults().refuse_opcode = SetNameOpcode;
        q.firmware()->faults().refuse_status = uint8_t(refuseStatus);
    }
    ScriptedPinPrompt prompt(answers);

    DeviceLabelWorkflow workflow(q.device);
    QVERIFY(!workflow.setLabel(label, fieldBytes));
    QCOMPARE(prompt.calls.filter(QStringLiteral("ask")).size(), asked);
    QCOMPARE(workflow.cancelled(), cancelled);
    QCOMPARE(workflow.libraryResult(), libraryResult);
    // startsWith() is true for an empty prefix, so an expected empty error needs a check of its
    // own.
    if (error.isEmpty())
        QVERIFY(workflow.lastError().isEmpty());
    else
        QVERIFY2(workflow.lastError().startsWith(error), qPrintable(workflow.lastError()));
    QCOMPARE(q.device->label(), labelBefore);
    QCOMPARE(deviceName(q.descriptor()), nameBefore);
    QVERIFY(q.device->valid());
}

void tst_DeviceLabelWorkflow::deviceGone()
{
    ScriptedPinPrompt prompt({AdminPin});
    // The device object is still held in q, so the workflow starts with a non-null device that has
    // left the bus.
    emulated::bus().unplug(q.handle);
    DeviceLabelWorkflow workflow(q.device);
    QVERIFY(!workflow.setLabel(QStringLiteral("New")));
    QVERIFY(!workflow.cancelled());
    QVERIFY(!workflow.lastError().isEmpty());

    // The braces matter: with parentheses this line would declare a function. A null device gets a
    // fixed message, compared in full.
    DeviceLabelWorkflow none{SPDevice()};
    QVERIFY(!none.setLabel(QStringLiteral("New")));
    QCOMPARE(none.lastError(), QStringLiteral("the device is not available"));
}

QTEST_GUILESS_MAIN(tst_DeviceLabelWorkflow)
#include "tst_DeviceLabelWorkflow.moc"

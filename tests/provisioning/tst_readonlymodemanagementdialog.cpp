// The administrator's read-only mode dialog on an emulated device: the form, what it
// sends with the administrator PIN, and its failures.
#include <QCheckBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "provisioning/ReadOnlyModeManagementDialog.h"
#include "support/EmulatorStates.h"
#include "support/ModalDriver.h"
#include "support/PinTyper.h"

using namespace NS_ReadOnlyModeManagementDialog;
using namespace initialized;

namespace {

// Looks the box up by its object name at the time of the call, so the tests depend on the names
// given in the form and not on pointers kept from an earlier state.
QCheckBox* checkBox(QDialog& dialog, const char* name)
{
    return dialog.findChild<QCheckBox*>(QLatin1String(name));
}

// Brings a box to the wanted state with a mouse click, so the dialog meets the same events as from
// a user. A click toggles, so a box that already has the wanted state must be left alone.
void setChecked(QDialog& dialog, const char* name, bool checked)
{
    QCheckBox* box = checkBox(dialog, name);
    if (box->isChecked() == checked)
        return;
    // The style is asked where the indicator lies, because a check box stretched by its layout can
    // be wider than the part that reacts to a click, and the centre of the widget could miss it.
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, indicator.center());
}

QPushButton* okButton(QDialog& dialog)
{
    return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

// Must be called before exec(): the zero timer fires inside the event loop that exec() starts.
// Whatever the lambda captures by reference has to live until exec() returns. A dialog that the
// actions leave open is ended with -1, which is neither Accepted nor Rejected, so the test fails
// on its result instead of hanging.
void whenShown(QDialog* dialog, std::function<void()> user)
{
    QTimer::singleShot(0, dialog, [dialog, user] {
        user();
        if (dialog->isVisible())
            dialog->done(-1);
    });
}

// Asks the device itself, not the copy in the device model. The return code is dropped; both flags
// start at 0xFF, so a read that fills in nothing shows up as 255 and cannot pass for 0 or 1.
read_only_state deviceState(int descriptor)
{
    read_only_state state{0xFF, 0xFF};
    get_read_only_state(descriptor, &state.may_change, &state.read_only);
    return state;
}

}  // namespace

// Every test goes the same way: plug() prepares a device, whenShown() queues the user's clicks,
// exec() runs them, and afterwards the dialog's result, the commands traced on the bus, the
// device's flags and the device model's copy are compared.
class TestReadOnlyModeManagementDialog : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void setsBothFlags_data();
    void setsBothFlags();
    void administratorPIN_data();
    void administratorPIN();
    void refusedChangeIsReported();
    void removedDeviceShowsNothing();

private:
    // A device with these flags, as the device model has read them.
    void plug(bool mayChange, bool readOnly);
    Quorlin q;
};

// Qt Test calls this after every test function and every data row, also after a failed one, so no
// device or injected fault is carried into the next. The device is let go before the emulator
// stops.
void TestReadOnlyModeManagementDialog::cleanup()
{
    q = Quorlin();
    emulated::stop();
}

// A QVERIFY in here would leave just this helper and let the test run on, so a failure is reported
// as a null q.device, which the tests check right after the call.
void TestReadOnlyModeManagementDialog::plug(bool mayChange, bool readOnly)
{
    q = plugInitialized(emulated::config(DEVICE_MODE_FIRMWARE, 0x70));
    if (!q.device)
        return;
    // The flags are set on the device directly, past the model, so the model has to read them
    // again before a dialog is built on it.
    if (manage_read_only(q.descriptor(), mayChange, readOnly, PINCODE_TYPE_ADMIN, code(AdminPin).data()) != 0
        || !q.device->updateReadOnlyInfo())
        q.device.reset();
    // Forgets the commands of the setup, so that the tests count what the dialog sends and nothing
    // else.
    emulated::bus().clear_trace();
}

// The first two columns are the flags before, the last two those after. The last row changes
// neither box and still expects one command, since OK sends both flags whatever was clicked.
void TestReadOnlyModeManagementDialog::setsBothFlags_data()
{
    QTest::addColumn<bool>("mayChange");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("newMayChange");
    QTest::addColumn<bool>("newReadOnly");
    QTest::newRow("allowed and off, to forbidden and on") << true << false << false << true;
    QTest::newRow("forbidden and on, to allowed and off") << false << true << true << false;
    QTest::newRow("allowed and on, to forbidden and off") << true << true << false << false;
    QTest::newRow("forbidden and off, unchanged") << false << false << false << false;
}

void TestReadOnlyModeManagementDialog::setsBothFlags()
{
    QFETCH(bool, mayChange);
    QFETCH(bool, readOnly);
    QFETCH(bool, newMayChange);
    QFETCH(bool, newReadOnly);
    plug(mayChange, readOnly);
    QVERIFY(q.device);

    ReadOnlyModeManagementDialog dialog(q.device, nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Read only mode management"));
    PinTyper admin({AdminPin});
    // Both start as the opposite of the expected value, so the comparisons below fail if the
    // queued actions did not run.
    bool shownMayChange = !mayChange;
    bool shownReadOnly = !readOnly;
    whenShown(&dialog, [&] {
        shownMayChange = checkBox(dialog, "mayChangeCheckBox")->isChecked();
        shownReadOnly = checkBox(dialog, "readOnlyCheckBox")->isChecked();
        setChecked(dialog, "mayChangeCheckBox", newMayChange);
        setChecked(dialog, "readOnlyCheckBox", newReadOnly);
        QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(shownMayChange, mayChange);
    QCOMPARE(shownReadOnly, readOnly);
    QCOMPARE(checkBox(dialog, "mayChangeCheckBox")->text(), QStringLiteral("allow the user to change read only mode"));
    QCOMPARE(checkBox(dialog, "readOnlyCheckBox")->text(), QStringLiteral("read only mode"));
    QCOMPARE(admin.asked, 1);

    // One command carries both flags: byte 8 is the kind of PIN, byte 9 whether the user may
    // change the mode, byte 10 the mode itself. The first row gives 0 and 1 there.
    const auto sent = commands(0xE3);
    QCOMPARE(int(sent.size()), 1);
    QCOMPARE(int(sent.front().cdb[8]), int(PINCODE_TYPE_ADMIN));
    QCOMPARE(int(sent.front().cdb[9]), int(newMayChange));
    QCOMPARE(int(sent.front().cdb[10]), int(newReadOnly));
    QCOMPARE(int(deviceState(q.descriptor()).may_change), int(newMayChange));
    QCOMPARE(int(deviceState(q.descriptor()).read_only), int(newReadOnly));
    // The device model read them back.
    QCOMPARE(int(q.device->readOnlyInfo()->may_change), int(newMayChange));
    QCOMPARE(int(q.device->readOnlyInfo()->read_only), int(newReadOnly));
}

void TestReadOnlyModeManagementDialog::administratorPIN_data()
{
    QTest::addColumn<QList<QByteArray>>("answers");  // "" cancels
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("asked");
    QTest::addColumn<bool>("changed");
    // A wrong PIN is asked again, and nothing changes until the right one.
    QTest::newRow("wrong, then right") << QList<QByteArray>{"00000000", AdminPin} << int(QDialog::Accepted) << 2
                                       << true;
    // The count of prompts includes the one that is cancelled, hence 2 here and 1 in the next row.
    QTest::newRow("wrong, then cancelled")
        << QList<QByteArray>{"00000000", QByteArray()} << int(QDialog::Rejected) << 2 << false;
    QTest::newRow("cancelled") << QList<QByteArray>{QByteArray()} << int(QDialog::Rejected) << 1 << false;
}

void TestReadOnlyModeManagementDialog::administratorPIN()
{
    QFETCH(QList<QByteArray>, answers);
    QFETCH(int, result);
    QFETCH(int, asked);
    QFETCH(bool, changed);
    plug(true, false);
    QVERIFY(q.device);

    ReadOnlyModeManagementDialog dialog(q.device, nullptr);
    PinTyper admin(answers);
    ModalDriver boxes;
    boxes.answerAllBoxes();
    whenShown(&dialog, [&] {
        setChecked(dialog, "readOnlyCheckBox", true);
        QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), result);
    QCOMPARE(admin.asked, asked);
    QVERIFY(boxes.texts().isEmpty());
    // In "wrong, then right" two prompts lead to a single command, so a wrong PIN is turned down
    // before any change is sent.
    QCOMPARE(int(commands(0xE3).size()), changed ? 1 : 0);
    QCOMPARE(int(deviceState(q.descriptor()).read_only), int(changed));
    QCOMPARE(int(q.device->readOnlyInfo()->read_only), int(changed));
}

void TestReadOnlyModeManagementDialog::refusedChangeIsReported()
{
    plug(true, false);
    QVERIFY(q.device);
    // The fault is set after plug(), which changes the flags itself and would otherwise be refused
    // and leave no device.
    q.firmware()->faults().refuse_opcode = 0xE3;
    q.firmware()->faults().refuse_status = 8;  // illegal parameters

    ReadOnlyModeManagementDialog dialog(q.device, nullptr);
    PinTyper admin({AdminPin});
    ModalDriver boxes;
    boxes.answerAllBoxes();
    whenShown(&dialog, [&] {
        setChecked(dialog, "mayChangeCheckBox", false);
        QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QCOMPARE(boxes.texts(),
             QStringList{QStringLiteral("Failed to change read only mode settings: illegal parameters.")});
    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Error")});
    // After a refusal the device and its model must both still hold the old flag; the model may
    // not take over what the form showed.
    QCOMPARE(int(deviceState(q.descriptor()).may_change), 1);
    QCOMPARE(int(q.device->readOnlyInfo()->may_change), 1);
}

void TestReadOnlyModeManagementDialog::removedDeviceShowsNothing()
{
    plug(true, false);
    QVERIFY(q.device);
    // The spy has to exist before the device is unplugged, or the signal could be missed; the test
    // then turns the event loop until the removal has been noticed.
    QSignalSpy removed(emulated::list(), &DeviceList::deviceRemoved);
    emulated::bus().unplug(q.handle);
    QVERIFY(emulated::pumpUntil([&] { return removed.count() == 1; }));

    ReadOnlyModeManagementDialog dialog(q.device, nullptr);
    bool shown = false;
    // exec() should return at once, before this timer fires; processEvents() below then runs it
    // and finds the dialog hidden. Had the dialog come up, the timer would record that and close
    // it. Since reject() also gives 0, it is the flag and not the result that tells the two cases
    // apart.
    QTimer::singleShot(0, &dialog, [&] {
        shown = dialog.isVisible();
        dialog.reject();
    });
    QCOMPARE(dialog.exec(), 0);
    QCoreApplication::processEvents();
    QVERIFY(!shown);
}

QTEST_MAIN(TestReadOnlyModeManagementDialog)
#include "tst_readonlymodemanagementdialog.moc"

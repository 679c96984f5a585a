/*
 * Drives the dialog that changes a device's label against an emulated device, as a user would. A
 * fresh initialized device is plugged before each test and released before the emulator stops.
 * Since exec() blocks, the user's actions are queued with whenShown() first, while PinTyper and
 * ModalDriver answer the PIN dialog and message boxes opening on top. The outcome is then compared
 * in the dialog's result, in the label held by the device object and in the name read back from
 * the device.
 */
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "provisioning/DeviceLabelDialog.h"
#include "support/EmulatorStates.h"
#include "support/ModalDriver.h"
#include "support/PinTyper.h"

using NS_DeviceLabelDialog::DeviceLabelDialog;
using namespace initialized;

namespace {

QLineEdit* edit(QDialog& dialog)
{
    return dialog.findChild<QLineEdit*>(QStringLiteral("labelLineEdit"));
}

QPushButton* okButton(QDialog& dialog)
{
    return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

// Runs `user` once the dialog is up; a dialog still open afterwards ends with -1.
void whenShown(QDialog* dialog, std::function<void()> user)
{
    // The function is captured by value, as the timer fires after whenShown() has returned.
    QTimer::singleShot(0, dialog, [dialog, user] {
        user();
        // -1 is neither Accepted nor Rejected, so a dialog that failed to close fails the test's
        // comparison instead of blocking it for good.
        if (dialog->isVisible())
            dialog->done(-1);
    });
}

QByteArray storedName(int descriptor)
{
    uint8_t name[DEVICE_NAME_LENGTH] = {};
    // A failed read gives an empty array, which can't be mistaken for a stored name: that has the
    // full DEVICE_NAME_LENGTH.
    if (get_device_name(descriptor, name) != 0)
        return QByteArray();
    // The explicit length keeps the zero bytes after the text, so comparisons cover the whole
    // field.
    return QByteArray(reinterpret_cast<const char*>(name), DEVICE_NAME_LENGTH);
}

}  // namespace

class TestDeviceLabelDialog : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void newLabelIsStored();
    void emptyLabelCannotBeConfirmed();
    void outcomes_data();
    void outcomes();
    void noDeviceShowsNothing();

private:
    Quorlin q;
};

void TestDeviceLabelDialog::init()
{
    q = plugInitialized();
    QVERIFY(q.device);
    emulated::bus().clear_trace();
}

void TestDeviceLabelDialog::cleanup()
{
    // The device is released first, then the emulator that serves it is stopped.
    q = Quorlin();
    emulated::stop();
}

void TestDeviceLabelDialog::newLabelIsStored()
{
    DeviceLabelDialog dialog(q.device, 256, nullptr);
    // The field starts out with the current label, which is why the user's part below clears it
    // first.
    QCOMPARE(edit(dialog)->text(), q.device->label());
    PinTyper user({AdminPin});
    ModalDriver boxes;
    boxes.answerAllBoxes();
    whenShown(&dialog, [&] {
        edit(dialog)->clear();
        QTest::keyClicks(edit(dialog), QStringLiteral("Qrl 5"));
        QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(user.asked, 1);
    QCOMPARE(boxes.texts(), QStringList());
    QCOMPARE(dialog.label(), QStringLiteral("Qrl 5"));
    QCOMPARE(q.device->label(), QStringLiteral("Qrl 5"));
    // 5 bytes of text and 251 zeros make up the 256-byte field, so nothing of the former name is
    // left behind the new one.
    QCOMPARE(storedName(q.descriptor()), QByteArray("Qrl 5") + QByteArray(251, '\0'));
}

void TestDeviceLabelDialog::emptyLabelCannotBeConfirmed()
{
    DeviceLabelDialog dialog(q.device, 256, nullptr);
    QVERIFY(okButton(dialog)->isEnabled());
    edit(dialog)->selectAll();
    QTest::keyClick(edit(dialog), Qt::Key_Delete);
    QVERIFY(!okButton(dialog)->isEnabled());
    QTest::keyClicks(edit(dialog), QStringLiteral("a"));
    QVERIFY(okButton(dialog)->isEnabled());
}

void TestDeviceLabelDialog::outcomes_data()
{
    QTest::addColumn<QList<QByteArray>>("answers");  // to the administrator PIN dialog; "" cancels
    QTest::addColumn<bool>("refuseName");
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("PIN dialog cancelled") << QList<QByteArray>{QByteArray()} << false << QStringList();
    QTest::newRow("administrator PIN blocked")
        << QList<QByteArray>{"00000000"} << false
        << QStringList{QStringLiteral("Failed to check administrator PIN: puk code is blocked")};
    QTest::newRow("name refused") << QList<QByteArray>{AdminPin} << true
                                  << QStringList{QStringLiteral("Failed to reset Quorlin label: illegal parameters.")};
}

void TestDeviceLabelDialog::outcomes()
{
    QFETCH(QList<QByteArray>, answers);
    QFETCH(bool, refuseName);
    QFETCH(QStringList, texts);
    // Leaves a single administrator attempt, so the one wrong PIN in the "blocked" row uses it up
    // at once.
    q.firmware()->set_remaining_attempts(10, 1);
    if (refuseName) {
        // 0xCA is the command that stores the label. The PIN check before it still succeeds, and
        // only the last step fails.
        q.firmware()->faults().refuse_opcode = 0xCA;
        q.firmware()->faults().refuse_status = 8;  // illegal parameters
    }
    const QString before = q.device->label();
    const QByteArray storedBefore = storedName(q.descriptor());

    DeviceLabelDialog dialog(q.device, 256, nullptr);
    PinTyper user(answers);
    ModalDriver boxes;
    boxes.answerAllBoxes();
    whenShown(&dialog, [&] {
        // Changes the text, so a label stored by mistake would show up in the comparisons with the
        // earlier values.
        QTest::keyClicks(edit(dialog), QStringLiteral(" new"));
        QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QCOMPARE(boxes.texts(), texts);
    for (const QString& title : boxes.titles())
        QCOMPARE(title, QStringLiteral("Error"));
    QCOMPARE(q.device->label(), before);
    QCOMPARE(storedName(q.descriptor()), storedBefore);
}

void TestDeviceLabelDialog::noDeviceShowsNothing()
{
    DeviceLabelDialog dialog(SPDevice(), 256, nullptr);
    bool shown = false;
    // Fires in exec() if that runs an event loop, otherwise in processEvents() below. reject() is
    // there so that a dialog that did open ends and fails the test instead of hanging it.
    QTimer::singleShot(0, &dialog, [&] {
        shown = dialog.isVisible();
        dialog.reject();
    });
    // 0 is also QDialog::Rejected, so this alone doesn't tell an unopened dialog from a dismissed
    // one; `shown` does.
    QCOMPARE(dialog.exec(), 0);
    QCoreApplication::processEvents();
    QVERIFY(!shown);
}

QTEST_MAIN(TestDeviceLabelDialog)
#include "tst_devicelabeldialog.moc"

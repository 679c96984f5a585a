/*
 * Drives the private disk dialog against an emulated Quorlin, checking both what it shows and
 * which commands it sends. A test plugs a device in, brings its storages into a starting state
 * with prepare(), builds the dialog from the device's refreshed records and, in most tests,
 * schedules the user's clicks before entering exec(). Afterwards it compares the result code, the
 * emulated bus's command trace and the device's storage flags. The plugged device is kept in the
 * fixture and dropped after each test or data row.
 */
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "provisioning/PrivateDiskManagerDialog.h"
#include "support/EmulatorStates.h"
#include "support/ModalDriver.h"
#include "support/PinTyper.h"

using namespace NS_PrivateDiskManagerDialog;
using namespace initialized;

// QTest keeps data cells by metatype, so the enum has to be declared to serve as a column; the
// macro must stand at global scope.
Q_DECLARE_METATYPE(NS_PrivateDiskManagerDialog::PrivateDiskManagerAction)

namespace {

struct Box {
    QString text;
    bool enabled;
    bool checked;
};

// A box that isn't found comes back as disabled, unchecked and with the text "missing", so a
// comparison fails with a readable value instead of following a null pointer.
Box boxOf(QDialog& dialog, const char* name)
{
    auto* box = dialog.findChild<QCheckBox*>(QLatin1String(name));
    return box ? Box{box->text(), box->isEnabled(), box->isChecked()} : Box{QStringLiteral("missing"), false, false};
}

QCheckBox* checkBox(QDialog& dialog, const char* name)
{
    return dialog.findChild<QCheckBox*>(QLatin1String(name));
}

// Clicks the box's indicator: only the indicator and the text react to the mouse.
void clickCheckBox(QDialog& dialog, const char* name)
{
    QCheckBox* box = checkBox(dialog, name);
    QStyleOptionButton option;
    // The style computes the indicator's place from the box's current rectangle and state, so
    // these are copied in first. The result is in the box's own coordinates, which mouseClick()
    // expects.
    option.initFrom(box);
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, indicator.center());
}

QPushButton* okButton(QDialog& dialog)
{
    return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

// Runs `user` once the dialog is up; a dialog still open afterwards ends with -1.
void whenShown(QDialog* dialog, std::function<void()> user)
{
    // Call this before exec(): the zero timer fires once the dialog's event loop runs. Locals
    // captured by reference in `user` stay alive because exec() blocks in the same scope.
    QTimer::singleShot(0, dialog, [dialog, user] {
        user();
        // Accepting or rejecting hides the dialog, so one still visible was not closed by the
        // clicks. -1 differs from both Accepted (1) and Rejected (0), so the test fails on the
        // result instead of hanging in exec().
        if (dialog->isVisible())
            dialog->done(-1);
    });
}

// The storages' state before the dialog opens.
enum Setup { Fresh, Partitioned, OtherKeys, UsbMounted, BothMounted };

// Brings the storages into the wanted state, stopping with false at the first step that fails.
// Setups build on each other: every one but Fresh first gets private disks on both storages, so
// UsbMounted also leaves an unmounted SD disk.
bool prepare(const Quorlin& q, Setup setup)
{
    const int d = q.descriptor();
    if (setup != Fresh
        && !(initializeStorage(d, STORAGE_USB, QStringLiteral("PRIV"))
             && initializeStorage(d, STORAGE_SD, QStringLiteral("SDPRIV"))))
        return false;
    if (setup == OtherKeys) {
        // A new key array: the private disks stay, made with keys this device no longer has.
        if (reset_security_information(d, nullptr, ignoreProgress) != 0 || !setUpSecurity(d))
            return false;
    }
    if (setup == UsbMounted && mount_private(d, code(UserPin).data(), STORAGE_MASK_USB) != 0)
        return false;
    if (setup == BothMounted && mount_private(d, code(UserPin).data(), STORAGE_MASK_USB | STORAGE_MASK_SD) != 0)
        return false;
    // The steps above work through the descriptor, so the device object's own records are read
    // again before a dialog is built from them.
    return q.device->updateSecurityInfo() && q.device->updateStorageInfo();
}

}  // namespace

// Placed here because the macro needs both global scope and the enum already defined.
Q_DECLARE_METATYPE(Setup)

class TestPrivateDiskManagerDialog : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void checkBoxes_data();
    void checkBoxes();
    void mountWithOneDiskAlreadyMounted();
    void unmountAsksNoPIN();
    void mountOutcomes_data();
    void mountOutcomes();
    void removedDeviceShowsNothing();

private:
    Quorlin plug(bool sdPresent = true);
    Quorlin q;
};

// Keeps the device in `q` for the test and for cleanup(), and returns a copy so that callers can
// check `.device` in the same statement.
Quorlin TestPrivateDiskManagerDialog::plug(bool sdPresent)
{
    quorlin_emu::Config config = emulated::config(DEVICE_MODE_FIRMWARE, 0x50);
    config.sd.present = sdPresent;
    q = plugInitialized(config);
    return q;
}

void TestPrivateDiskManagerDialog::cleanup()
{
    q = Quorlin();
    emulated::stop();
}

void TestPrivateDiskManagerDialog::checkBoxes_data()
{
    QTest::addColumn<bool>("sdPresent");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<PrivateDiskManagerAction>("action");
    QTest::addColumn<QString>("usbText");
    QTest::addColumn<bool>("usbEnabled");
    QTest::addColumn<bool>("usbChecked");
    QTest::addColumn<QString>("sdText");
    // There is no sdChecked column: no row starts with the SD disk mounted, and checkBoxes()
    // expects that box unchecked throughout.
    QTest::addColumn<bool>("sdEnabled");

    const QString sdNotInitialized = QStringLiteral("SD card: not initialized (no private disk)");
    QTest::newRow("not connected, not initialized")
        << false << Fresh << MountPrivateDisks << QStringLiteral("USB falsh: not initialized (no private disk)")
        << false << false << QStringLiteral("SD card: not connected") << false;
    QTest::newRow("other keys") << true << OtherKeys << MountPrivateDisks
                                << QStringLiteral("USB falsh: initialized by another set of keys") << false << false
                                << QStringLiteral("SD card: initialized by another set of keys") << false;
    // The same UsbMounted state reads differently by action: for mounting, the USB box is checked
    // but locked, while for unmounting it is free and unchecked.
    QTest::newRow("mount, already mounted")
        << true << UsbMounted << MountPrivateDisks << QStringLiteral("PRIV: already mounted") << false << true
        << QStringLiteral("SDPRIV") << true;
    QTest::newRow("mount") << true << Partitioned << MountPrivateDisks << QStringLiteral("PRIV") << true << false
                           << QStringLiteral("SDPRIV") << true;
    QTest::newRow("unmount") << true << UsbMounted << UnmountPrivateDisks << QStringLiteral("PRIV") << true << false
                             << QStringLiteral("SDPRIV: not mounted") << false;
    QTest::newRow("unmount, nothing mounted")
        << true << Partitioned << UnmountPrivateDisks << QStringLiteral("PRIV: not mounted") << false << false
        << QStringLiteral("SDPRIV: not mounted") << false;
}

void TestPrivateDiskManagerDialog::checkBoxes()
{
    QFETCH(bool, sdPresent);
    QFETCH(Setup, setup);
    QFETCH(PrivateDiskManagerAction, action);
    QFETCH(QString, usbText);
    QFETCH(bool, usbEnabled);
    QFETCH(bool, usbChecked);
    QFETCH(QString, sdText);
    QFETCH(bool, sdEnabled);
    QVERIFY(plug(sdPresent).device);
    QVERIFY(prepare(q, setup));

    PrivateDiskManagerDialog dialog(q.device, action, nullptr);
    dialog.updateForm();
    const Box usb = boxOf(dialog, "usbCheckBox");
    QCOMPARE(usb.text, usbText);
    QCOMPARE(usb.enabled, usbEnabled);
    QCOMPARE(usb.checked, usbChecked);
    const Box sd = boxOf(dialog, "sdCheckBox");
    QCOMPARE(sd.text, sdText);
    QCOMPARE(sd.enabled, sdEnabled);
    QCOMPARE(sd.checked, false);
    // OK stays disabled even in the row where the USB box is already checked, since a locked box
    // is not a choice by the user.
    QVERIFY(!okButton(dialog)->isEnabled());
    const QString verb = action == MountPrivateDisks ? QStringLiteral("mount") : QStringLiteral("unmount");
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("promptLabel"))->text(),
             QStringLiteral("Select storages on Quorlin \"%1\" to %2").arg(q.device->label(), verb));
}

void TestPrivateDiskManagerDialog::mountWithOneDiskAlreadyMounted()
{
    QVERIFY(plug().device);
    QVERIFY(prepare(q, UsbMounted));
    // prepare() has already mounted the USB disk, so the trace is emptied to leave just the
    // dialog's own commands to count.
    emulated::bus().clear_trace();

    PrivateDiskManagerDialog dialog(q.device, MountPrivateDisks, nullptr);
    PinTyper user({UserPin});
    // Both flags start opposite to what is expected, so the checks fail if the lambda never runs.
    bool okAtFirst = true;
    bool okAfterChoice = false;
    whenShown(&dialog, [&] {
        okAtFirst = okButton(dialog)->isEnabled();
        clickCheckBox(dialog, "sdCheckBox");
        okAfterChoice = okButton(dialog)->isEnabled();
        QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(!okAtFirst);
    QVERIFY(okAfterChoice);
    QCOMPARE(user.asked, 1);
    const auto sent = commands(0xCE);
    QCOMPARE(int(sent.size()), 1);
    // Just the SD box was clicked, yet the mask names both storages: the disk already mounted is
    // included in the mount request.
    QCOMPARE(int(sent.front().cdb[8]), STORAGE_MASK_USB | STORAGE_MASK_SD);
    // The record was read back: both disks show as mounted.
    QCOMPARE(q.device->storageInfo()->flags & (STORAGE_FLAG_USB_MOUNTED | STORAGE_FLAG_SD_MOUNTED),
             STORAGE_FLAG_USB_MOUNTED | STORAGE_FLAG_SD_MOUNTED);
    // Asked once, the user PIN stays cached for the next command.
    QVERIFY(q.device->upSet());
}

void TestPrivateDiskManagerDialog::unmountAsksNoPIN()
{
    QVERIFY(plug().device);
    QVERIFY(prepare(q, BothMounted));
    emulated::bus().clear_trace();

    PrivateDiskManagerDialog dialog(q.device, UnmountPrivateDisks, nullptr);
    // No PIN is supplied; the typer is here to count prompts, and the count must stay 0.
    PinTyper user({});
    whenShown(&dialog, [&] {
        clickCheckBox(dialog, "usbCheckBox");
        QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(user.asked, 0);
    const auto sent = commands(0xCF);
    QCOMPARE(int(sent.size()), 1);
    // Unlike mounting, the mask here holds just the chosen storage, so the SD disk stays mounted,
    // as the flags below confirm.
    QCOMPARE(int(sent.front().cdb[4]), STORAGE_MASK_USB);
    QCOMPARE(q.device->storageInfo()->flags & (STORAGE_FLAG_USB_MOUNTED | STORAGE_FLAG_SD_MOUNTED),
             STORAGE_FLAG_SD_MOUNTED);
}

void TestPrivateDiskManagerDialog::mountOutcomes_data()
{
    QTest::addColumn<QByteArray>("answer");  // to the user PIN dialog; "" cancels
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("mountCommands");

    QTest::newRow("PIN dialog cancelled") << QByteArray() << int(QDialog::Rejected) << QStringList() << 0;
    // The user is told, and the caller still refreshes what it shows.
    QTest::newRow("mount refused") << UserPin << int(QDialog::Accepted)
                                   << QStringList{QStringLiteral("Failed to mount storage: illegal parameters.")} << 1;
}

void TestPrivateDiskManagerDialog::mountOutcomes()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, result);
    QFETCH(QStringList, texts);
    QFETCH(int, mountCommands);
    QVERIFY(plug().device);
    QVERIFY(prepare(q, Partitioned));
    // Set after prepare(), so the refusal meets the dialog's mount command. In the cancelled row
    // it is never reached, as no such command is sent.
    q.firmware()->faults().refuse_opcode = 0xCE;
    q.firmware()->faults().refuse_status = 8;  // illegal parameters
    emulated::bus().clear_trace();

    PrivateDiskManagerDialog dialog(q.device, MountPrivateDisks, nullptr);
    PinTyper user({answer});
    ModalDriver boxes;
    // The error box is modal and would otherwise hold up exec() until somebody closed it.
    boxes.answerAllBoxes();
    whenShown(&dialog, [&] {
        clickCheckBox(dialog, "usbCheckBox");
        QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), result);
    QCOMPARE(boxes.texts(), texts);
    for (const QString& title : boxes.titles())
        QCOMPARE(title, QStringLiteral("Error"));
    QCOMPARE(int(commands(0xCE).size()), mountCommands);
    QVERIFY(!bitSet(q.device->storageInfo()->flags, 3));
}

void TestPrivateDiskManagerDialog::removedDeviceShowsNothing()
{
    QVERIFY(plug().device);
    // The spy has to exist before the unplugging, or the removal signal could be missed.
    // `q.device` still holds the removed device, which the dialog is then given.
    QSignalSpy removed(emulated::list(), &DeviceList::deviceRemoved);
    emulated::bus().unplug(q.handle);
    QVERIFY(emulated::pumpUntil([&] { return removed.count() == 1; }));

    PrivateDiskManagerDialog dialog(q.device, UnmountPrivateDisks, nullptr);
    bool shown = false;
    QTimer::singleShot(0, &dialog, [&] {
        shown = dialog.isVisible();
        dialog.reject();
    });
    QCOMPARE(dialog.exec(), 0);
    // exec() may return without running an event loop, leaving the timer pending; this lets it
    // fire. The result 0 alone proves little, since reject() on an opened dialog gives 0 too, so
    // `shown` decides.
    QCoreApplication::processEvents();
    QVERIFY(!shown);
}

QTEST_MAIN(TestPrivateDiskManagerDialog)
#include "tst_privatediskmanagerdialog.moc"

// First use of a new Quorlin, end to end on the real Linux transport: run under
// quorlin-emulator, which serves one new emulated device behind mocked SCSI generic nodes.
// The main window polls on its own timers; a scripted user answers each modal window
// that opens, on its buttons and on-screen keyboards.
//   e2e_first_use [--screenshots DIRECTORY] [Qt Test options]
// With --screenshots a picture of every wizard page and of the main window is saved too.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "ScriptedUser.h"
#include "app/MainWindow.h"
#include "device/ByteHelpers.h"
#include "device/DeviceList.h"
#include "pin/PINResetDialog.h"
#include "pin/PinDialog.h"
#include "pin/VirtualKeyboardButton.h"
#include "protocol/quorlin_protocol.h"
#include "provisioning/DeviceLabelDialog.h"
#include "provisioning/InitializeDeviceDialog.h"
#include "provisioning/PrivateDiskManagerDialog.h"
#include "provisioning/StorageManagingDialog.h"
#include "resources/Resources.h"
#include "support/TestPins.h"

using NS_InitializeDeviceDialog::InitializeDeviceDialog;

namespace {

const QByteArray AdminPIN(test_pins::Admin);
const QByteArray UserPIN(test_pins::User);
const QByteArray AlarmPIN("5678");
// Has to differ from UserPIN: changeUserPIN expects the old PIN to be refused once this one is
// set.
const QByteArray NewUserPIN("4321");

QString screenshotDirectory;  // empty: no pictures

// A picture that cannot be saved fails the test but does not cut the current step short. The step
// loop in newDeviceFromPlugInToRenaming then stops before the next step.
void screenshot(QWidget* window, const QString& name)
{
    if (screenshotDirectory.isEmpty())
        return;
    const QString file = QDir(screenshotDirectory).filePath(name + QStringLiteral(".png"));
    if (!window->grab().save(file))
        QTest::qFail(qPrintable(QStringLiteral("could not save ") + file), __FILE__, __LINE__);
}

// The main window resizes itself to its contents on a pending layout request.
void settledScreenshot(QWidget* window, const QString& name)
{
    if (screenshotDirectory.isEmpty())
        return;
    // qWait runs the event loop, so the pending layout request is handled before the window is
    // grabbed.
    QTest::qWait(50);
    screenshot(window, name);
}

using namespace scripted;

// Pads the PIN into a zero-filled block of CODE_LENGTH bytes, the form check_pin and check_puk are
// given. formCode writes through data(), so the array must already have that size.
QByteArray code(const QByteArray& pin)
{
    QByteArray bytes(CODE_LENGTH, '\0');
    formCode(&pin, reinterpret_cast<unsigned char*>(bytes.data()), CODE_LENGTH);
    return bytes;
}

// The pointer is valid only as long as the array. Passing a temporary from code() straight into a
// call is fine, as it lives until that full expression ends.
const uint8_t* bytes(const QByteArray& array)
{
    return reinterpret_cast<const uint8_t*>(array.constData());
}

// Processes events between checks of the condition, so the window's timers and modal dialogs keep
// working. Gives false if the condition does not hold within the time limit.
bool waitUntil(const std::function<bool()>& done, int milliseconds = 30000)
{
    return QTest::qWaitFor(done, milliseconds);
}

}  // namespace

class tst_FirstUse : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void newDeviceFromPlugInToRenaming();

private:
    // These are plain methods, not slots, so Qt Test does not run them by itself.
    // newDeviceFromPlugInToRenaming calls the steps in order, while walkWizard, nextPage and
    // typeNewPIN serve the first of them.
    void answerInitializationQuestion();
    void walkWizard(InitializeDeviceDialog* wizard);
    void nextPage(InitializeDeviceDialog* wizard, int expectedId, const char* picture);
    void typeNewPIN(InitializeDeviceDialog* wizard, const QByteArray& pin);
    void unlockAndLock();
    void initializeUSBFlashStorage();
    void mountUSBPrivateDisk();
    void changeUserPIN();
    void changeLabel();

    // Looks the label up by object name on every call and dereferences the result, so the name
    // must exist in the window.
    QString text(const char* label) const { return window->findChild<QLabel*>(QLatin1String(label))->text(); }
    QAction* action(const char* name) const { return window->findChild<QAction*>(QLatin1String(name)); }
    QToolButton* lockButton() const
    {
        return window->findChild<QToolButton*>(QStringLiteral("lockUnlockUPToolButton"));
    }
    QComboBox* combo() const { return window->findChild<QComboBox*>(QStringLiteral("deviceComboBox")); }

    MainWindow* window = nullptr;
    User* user = nullptr;
    // Set by answerInitializationQuestion and used by every later step, so no other step can run
    // before that one.
    SPDevice device;
    QTemporaryDir directory;
    // Path of the key backup inside the temporary directory, which is removed together with the
    // test object.
    QString backup;
};

void tst_FirstUse::initTestCase()
{
    registerResources();
    // Static storage keeps the callback table valid after this function returns, for as long as
    // the library may use the pointer.
    static const lib_events callbacks = {deviceConnected, deviceDisconnected};
    QCOMPARE(initialize(&callbacks), 0);
    QVERIFY(directory.isValid());
    // Only the path is made here. The wizard writes the file, and answerInitializationQuestion
    // checks its size and permissions.
    backup = directory.filePath(QStringLiteral("keys.bin"));
}

void tst_FirstUse::cleanupTestCase()
{
    delete user;
    delete window;
    // Drops the test's own reference once the window is gone and before the library shuts down, so
    // that the test holds no device past deinitialize.
    device.reset();
    deinitialize();
}

void tst_FirstUse::newDeviceFromPlugInToRenaming()
{
    user = new User;
    // Without a tray the window shows its device events in the status bar.
    window = new MainWindow(false);
    window->show();
    activate(window);

    // Each step starts from where the one before left the device.
    for (void (tst_FirstUse::*step)() : {&tst_FirstUse::answerInitializationQuestion, &tst_FirstUse::unlockAndLock,
                                         &tst_FirstUse::initializeUSBFlashStorage, &tst_FirstUse::mountUSBPrivateDisk,
                                         &tst_FirstUse::changeUserPIN, &tst_FirstUse::changeLabel}) {
        (this->*step)();
        // A failed check inside a step returns from that step alone. Without this test the
        // following steps would run on a device in the wrong state, or on a null device if the
        // first step failed.
        if (QTest::currentTestFailed())
            return;
    }
    settledScreenshot(window, QStringLiteral("main-window-2-after"));
}

// 1 and 2: the poll finds the device and asks; Yes opens the wizard, walked to its end.
void tst_FirstUse::answerInitializationQuestion()
{
    QString question;
    QString statusWhenAsked;
    // Handlers are queued in the order the windows open: first the question, then the wizard that
    // Yes brings up. The locals captured by reference stay alive because this function waits below
    // until both are done.
    user->expect<QMessageBox>([&](QMessageBox* box) {
        question = box->windowTitle() + QLatin1Char('|') + box->text();
        // Sampled while the question is still open; once the wizard has finished, the label reads
        // "ready to use".
        statusWhenAsked = text("dStatusLabel");
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    });
    user->expect<InitializeDeviceDialog>([this](InitializeDeviceDialog* wizard) { walkWizard(wizard); });
    // Nothing here triggers the first window: it appears when the window's own poll finds the
    // device. The limit is longer than the default because it also covers the whole wizard,
    // including the initialization sequence.
    QVERIFY2(waitUntil([&] { return user->done(); }, 120000), qPrintable(user->trouble()));
    QVERIFY2(user->unexpected.isEmpty(), qPrintable(user->trouble()));
    QCOMPARE(combo()->count(), 1);
    device = combo()->itemData(0).value<SPDevice>();
    QVERIFY(device);
    // Title and text were joined with '|', so one prefix check covers both. The device name
    // between the quotes is left unchecked, hence a start and an end comparison.
    QVERIFY(question.startsWith(QStringLiteral("Quorlin manager|You plugged in uninitialized Quorlin \"")));
    QVERIFY(question.endsWith(QStringLiteral("\". Would you like to initialize it?")));
    QCOMPARE(statusWhenAsked, QStringLiteral("not initialized"));

    // Asks the device itself instead of trusting the window: it must report being initialized and
    // accept both PINs typed in the wizard.
    security_info security{};
    QCOMPARE(get_security_info(device->descriptor(), &security), 0);
    QCOMPARE(int(security.initialized), 1);
    QCOMPARE(check_puk(device->descriptor(), bytes(code(AdminPIN))), 0);
    QCOMPARE(check_pin(device->descriptor(), bytes(code(UserPIN))), 0);
    QFile keys(backup);
    QCOMPARE(keys.size(), qint64(KEYS_ARRAY_LENGTH));
    // Owner read and write only, mode 0600. Qt also reports the rights of the current user, who
    // owns the file here, so the same two rights appear twice.
    QCOMPARE(keys.permissions(),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

    QCOMPARE(combo()->currentText(), QStringLiteral("Travel"));
    QCOMPARE(text("dDeviceLabelLabel"), QStringLiteral("Travel"));
    QCOMPARE(text("dStatusLabel"), QStringLiteral("ready to use"));
    // The wizard sets up keys, PINs and label but leaves the flash unpartitioned;
    // initializeUSBFlashStorage does that later.
    QCOMPARE(text("dUSBStatusLabel"), QStringLiteral("connected, but uninitialized"));
    QVERIFY(lockButton()->isVisible());
    QCOMPARE(lockButton()->toolTip(), QStringLiteral("Quorlin user PIN is locked. Press to unlock."));
    settledScreenshot(window, QStringLiteral("main-window-1-initialized"));
}

// Clicks Next, waits for expectedId and only then takes the picture. On a timeout the macro
// returns first, so no picture of a wrong page is saved under this name.
void tst_FirstUse::nextPage(InitializeDeviceDialog* wizard, int expectedId, const char* picture)
{
    QAbstractButton* next = wizard->button(QWizard::NextButton);
    QVERIFY2(next->isEnabled(), qPrintable(QStringLiteral("Next disabled on page %1").arg(wizard->currentId())));
    QTest::mouseClick(next, Qt::LeftButton);
    // The initialization page's sequence polls the device for seconds.
    QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), expectedId, 60000);
    screenshot(wizard, QLatin1String(picture));
}

void tst_FirstUse::typeNewPIN(InitializeDeviceDialog* wizard, const QByteArray& pin)
{
    QWizardPage* page = wizard->currentPage();
    for (const char* field : {"newLineEdit", "confirmLineEdit"}) {
        // The click puts the focus into the field. typeKeys is given the whole page, not the
        // field, so the focus decides where the PIN lands.
        QTest::mouseClick(page->findChild<QLineEdit*>(QLatin1String(field)), Qt::LeftButton);
        typeKeys(page, pin);
    }
}

void tst_FirstUse::walkWizard(InitializeDeviceDialog* wizard)
{
    activate(wizard);
    QCOMPARE(wizard->currentId(), int(InitializeDeviceDialog::IntroPageId));
    screenshot(wizard, QStringLiteral("wizard-0-intro"));
    nextPage(wizard, InitializeDeviceDialog::CryptographicKeySourcePageId, "wizard-1-key-source");

    // Generated keys, backed up into the test's directory.
    QWizardPage* page = wizard->currentPage();
    // The walk relies on these two defaults and never sets them: without generated keys and a
    // saved copy there would be no backup file to check afterwards.
    QVERIFY(page->findChild<QRadioButton*>(QStringLiteral("generateRadioButton"))->isChecked());
    QVERIFY(page->findChild<QCheckBox*>(QStringLiteral("saveCheckBox"))->isChecked());
    auto* path = page->findChild<QLineEdit*>(QStringLiteral("savePathLineEdit"));
    // keyClicks adds to what the field already holds, so a suggested path has to go first.
    path->clear();
    QTest::keyClicks(path, backup);
    screenshot(wizard, QStringLiteral("wizard-1-key-source-filled"));

    nextPage(wizard, InitializeDeviceDialog::AdminPINSetPageId, "wizard-2-admin-pin");
    typeNewPIN(wizard, AdminPIN);
    screenshot(wizard, QStringLiteral("wizard-2-admin-pin-typed"));
    nextPage(wizard, InitializeDeviceDialog::UserPINSetPageId, "wizard-3-user-pin");
    typeNewPIN(wizard, UserPIN);
    screenshot(wizard, QStringLiteral("wizard-3-user-pin-typed"));
    nextPage(wizard, InitializeDeviceDialog::AlarmPINSetPageId, "wizard-4-alarm-pin");
    typeNewPIN(wizard, AlarmPIN);
    screenshot(wizard, QStringLiteral("wizard-4-alarm-pin-typed"));
    nextPage(wizard, InitializeDeviceDialog::DeviceLabelPageId, "wizard-5-label");

    auto* label = wizard->currentPage()->findChild<QLineEdit*>(QStringLiteral("labelLineEdit"));
    // Removes the suggested label with key events, as a user would, before the new one is typed.
    label->selectAll();
    QTest::keyClick(label, Qt::Key_Delete);
    QTest::keyClicks(label, QStringLiteral("Travel"));
    screenshot(wizard, QStringLiteral("wizard-5-label-typed"));
    nextPage(wizard, InitializeDeviceDialog::ConfirmationPageId, "wizard-6-confirmation");

    // The initialization page is seen only while its sequence runs.
    QWizardPage* running = wizard->page(InitializeDeviceDialog::DeviceInitializationPageId);
    auto* status = running->findChild<QLabel*>(QStringLiteral("statusLabel"));
    bool pictured = false;
    // Takes one picture in the middle of the sequence. The bar can move several times under the
    // same status text, so pictured lets only the first match through. The text is read at the
    // moment the bar moves.
    const QMetaObject::Connection picture =
        connect(running->findChild<QProgressBar*>(QStringLiteral("progressBar")), &QProgressBar::valueChanged, running,
                [&pictured, wizard, status](int) {
                    if (!pictured && status->text() == QStringLiteral("Administrator PIN setting ...")) {
                        pictured = true;
                        screenshot(wizard, QStringLiteral("wizard-7-initialization"));
                    }
                });
    // Expects the conclusion page directly: the initialization page moves on by itself when its
    // sequence ends, and nextPage waits through it.
    nextPage(wizard, InitializeDeviceDialog::ConclusionPageId, "wizard-8-conclusion");
    // The lambda refers to the local pictured, so the connection must not outlive this function.
    // This line is reached even if nextPage timed out, as its macro returns only from nextPage.
    disconnect(picture);
    // Read before Finish closes the wizard.
    QCOMPARE(wizard->statusMessage(), QStringLiteral("Quorlin was successfully initialized."));
    QTest::mouseClick(wizard->button(QWizard::FinishButton), Qt::LeftButton);
}

// 3: the lock button asks for the user PIN and keeps it; pressed again it forgets it.
void tst_FirstUse::unlockAndLock()
{
    // The answer is queued before the click because the PIN dialog is modal: mouseClick returns
    // only after it has closed. The result can therefore be checked at once, without waitUntil.
    user->expect<NS_PinDialog::PinDialog>(enterPIN(UserPIN));
    QTest::mouseClick(lockButton(), Qt::LeftButton);
    QVERIFY2(user->done() && user->unexpected.isEmpty(), qPrintable(user->trouble()));
    QVERIFY(device->upSet());
    QCOMPARE(lockButton()->toolTip(), QStringLiteral("Quorlin user PIN is unlocked. Press to lock."));

    // Locking needs no PIN, so no window is queued for the second press.
    QTest::mouseClick(lockButton(), Qt::LeftButton);
    QVERIFY(!device->upSet());
    QCOMPARE(lockButton()->toolTip(), QStringLiteral("Quorlin user PIN is locked. Press to unlock."));
}

// 3b: a new device's storages carry no private disk: "Storage management" partitions the
// USB flash into 64 MB public and 32 MB private, with the user PIN.
void tst_FirstUse::initializeUSBFlashStorage()
{
    // Mounting has to be unavailable at first; mountUSBPrivateDisk later checks that partitioning
    // has enabled it.
    QVERIFY(!action("actionMount_private_disk")->isEnabled());
    QVERIFY(action("actionStorage_managing")->isEnabled());
    // Three windows follow each other here: the storage dialog, a confirmation box and the PIN
    // dialog. They are queued in that order, ahead of the trigger that opens the first.
    user->expect<NS_StorageManagingDialog::StorageManagingDialog>([](QDialog* dialog) {
        activate(dialog);
        auto* storage = dialog->findChild<QComboBox*>(QStringLiteral("storageComboBox"));
        QCOMPARE(storage->currentText(), QStringLiteral("USB flash"));
        // These sizes come back in the main window: 64 as "Public / 64.00MBytes" below, and 32 as
        // "Private / 32.00MBytes" once the disk is mounted.
        dialog->findChild<QSpinBox*>(QStringLiteral("privateSizeSpinBox"))->setValue(32);
        dialog->findChild<QSpinBox*>(QStringLiteral("publicSizeSpinBox"))->setValue(64);
        // Each pair holds a field's object name and the label to type into it. The old text is
        // deleted first, since typing would otherwise add to it.
        for (const auto& field :
             {std::make_pair("publicLabelLineEdit", "Public"), std::make_pair("privateLabelLineEdit", "Private")}) {
            auto* edit = dialog->findChild<QLineEdit*>(QLatin1String(field.first));
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Delete);
            QTest::keyClicks(edit, QLatin1String(field.second));
        }
        clickOk(dialog);
    });
    user->expect<QMessageBox>(
        [](QMessageBox* box) { QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton); });
    user->expect<NS_PinDialog::PinDialog>(enterPIN(UserPIN));
    action("actionStorage_managing")->trigger();
    QVERIFY2(user->done() && user->unexpected.isEmpty(), qPrintable(user->trouble()));
    QCOMPARE(text("dUSBStatusLabel"), QStringLiteral("connected"));
    QCOMPARE(text("dUSBPublicDiskLabel"), QStringLiteral("Public / 64.00MBytes"));
    // The private partition exists by now, but its label and size are shown only after mounting.
    QCOMPARE(text("dUSBPrivateDiskLabel"), QStringLiteral("not mounted"));
    // Locked again, so that mounting asks for the PIN.
    QVERIFY(device->upSet());
    QTest::mouseClick(lockButton(), Qt::LeftButton);
    QVERIFY(!device->upSet());
}

// 4: "Mount private disk", the USB flash ticked, the user PIN asked for.
void tst_FirstUse::mountUSBPrivateDisk()
{
    QVERIFY(action("actionMount_private_disk")->isEnabled());
    user->expect<NS_PrivateDiskManagerDialog::PrivateDiskManagerDialog>([](QDialog* dialog) {
        auto* usb = dialog->findChild<QCheckBox*>(QStringLiteral("usbCheckBox"));
        QCOMPARE(usb->text(), QStringLiteral("Private"));
        QVERIFY(usb->isEnabled());
        // Only the USB flash was partitioned, so the SD box must not offer a private disk.
        QVERIFY(!dialog->findChild<QCheckBox*>(QStringLiteral("sdCheckBox"))->isEnabled());
        clickIndicator(usb);
        clickOk(dialog);
    });
    user->expect<NS_PinDialog::PinDialog>(enterPIN(UserPIN));
    action("actionMount_private_disk")->trigger();
    QVERIFY2(user->done() && user->unexpected.isEmpty(), qPrintable(user->trouble()));

    // Checked twice: first in the state the application keeps, then in a fresh answer from the
    // device.
    QVERIFY(device->storageInfo()->flags & STORAGE_FLAG_USB_MOUNTED);
    QVERIFY(!(device->storageInfo()->flags & STORAGE_FLAG_SD_MOUNTED));
    storage_info storage{};
    QCOMPARE(get_storage_info(device->descriptor(), &storage), 0);
    // The mask keeps just the two mount bits, so a single comparison requires USB to be set and SD
    // to be clear.
    QCOMPARE(storage.flags & (STORAGE_FLAG_USB_MOUNTED | STORAGE_FLAG_SD_MOUNTED), STORAGE_FLAG_USB_MOUNTED);
    QCOMPARE(text("dUSBPrivateDiskLabel"), QStringLiteral("Private / 32.00MBytes"));
    // Mount and unmount swap over: with the only private disk mounted there is nothing left to
    // mount.
    QVERIFY(!action("actionMount_private_disk")->isEnabled());
    QVERIFY(action("actionUnmountPrivate_disk")->isEnabled());
    // Mounting kept the user PIN for a while.
    QCOMPARE(lockButton()->toolTip(), QStringLiteral("Quorlin user PIN is unlocked. Press to lock."));
}

// 5: "Change user PIN" as the user; the cached old PIN is dropped and the new one unlocks.
void tst_FirstUse::changeUserPIN()
{
    user->expect<PINResetDialog>([](PINResetDialog* dialog) {
        auto* login = dialog->findChild<QComboBox*>(QStringLiteral("loginComboBox"));
        QVERIFY(login);
        // Choosing "user" makes the current user PIN the one that authorises the change. The combo
        // box must contain that entry, as findText gives -1 otherwise and the selection would be
        // cleared.
        login->setCurrentIndex(login->findText(QStringLiteral("user")));
        // One Tab goes ahead of each entry: the current PIN, then the new one twice.
        typeKeys(dialog, '\t' + UserPIN + '\t' + NewUserPIN + '\t' + NewUserPIN);
        clickOk(dialog);
    });
    action("actionReset_user_PIN")->trigger();
    QVERIFY2(user->done() && user->unexpected.isEmpty(), qPrintable(user->trouble()));
    // Mounting left the user PIN cached, so a cleared cache here shows that the change itself
    // dropped it.
    QVERIFY(!device->upSet());
    QCOMPARE(lockButton()->toolTip(), QStringLiteral("Quorlin user PIN is locked. Press to unlock."));

    user->expect<NS_PinDialog::PinDialog>(enterPIN(NewUserPIN));
    QTest::mouseClick(lockButton(), Qt::LeftButton);
    QVERIFY2(user->done() && user->unexpected.isEmpty(), qPrintable(user->trouble()));
    QVERIFY(device->upSet());
    QCOMPARE(lockButton()->toolTip(), QStringLiteral("Quorlin user PIN is unlocked. Press to lock."));
    // Goes past the application's cache to show that the device itself now refuses the old PIN.
    // The cast gives both sides of QCOMPARE the same type.
    QCOMPARE(check_pin(device->descriptor(), bytes(code(UserPIN))), int(ERR_WRONG_PIN));
    QTest::mouseClick(lockButton(), Qt::LeftButton);
    QVERIFY(!device->upSet());
}

// 6: "Change Quorlin Label", authorised by the administrator PIN.
void tst_FirstUse::changeLabel()
{
    user->expect<NS_DeviceLabelDialog::DeviceLabelDialog>([](QDialog* dialog) {
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("labelLineEdit"));
        // The dialog must start from the label given in the wizard, which shows that it was
        // stored.
        QCOMPARE(edit->text(), QStringLiteral("Travel"));
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QStringLiteral("Desk"));
        clickOk(dialog);
    });
    user->expect<NS_PinDialog::PinDialog>(enterPIN(AdminPIN));
    action("actionReset_Quorlin_Label")->trigger();
    QVERIFY2(user->done() && user->unexpected.isEmpty(), qPrintable(user->trouble()));

    QCOMPARE(combo()->count(), 1);
    // The new label has to reach the device list, the details label and the device object, and
    // finally the device itself, which is read directly.
    QCOMPARE(combo()->itemText(0), QStringLiteral("Desk"));
    QCOMPARE(text("dDeviceLabelLabel"), QStringLiteral("Desk"));
    QCOMPARE(device->label(), QStringLiteral("Desk"));
    uint8_t name[DEVICE_NAME_LENGTH] = {};
    QCOMPARE(get_device_name(device->descriptor(), name), 0);
    // The name is a fixed-length field padded with zeros, so all DEVICE_NAME_LENGTH bytes are
    // compared: the 4 of "Desk" and zeros for the rest. A plain string comparison would miss
    // leftovers of the longer "Travel".
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(name), DEVICE_NAME_LENGTH),
             QByteArray("Desk") + QByteArray(DEVICE_NAME_LENGTH - 4, '\0'));
}

// Written out instead of QTEST_MAIN because Qt Test would reject an option it does not know.
int main(int argc, char** argv)
{
    // --screenshots DIRECTORY is ours; the rest goes to Qt Test.
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        // Takes the option and its value out of the list: {test, --screenshots, out, -v2} becomes
        // {test, -v2}. As the last argument, without a value, the option is passed on to Qt Test.
        if (std::strcmp(argv[i], "--screenshots") == 0 && i + 1 < argc) {
            screenshotDirectory = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        arguments.push_back(argv[i]);
    }
    // Counted before the closing null pointer is added, so that argv[argc] is null as in an
    // ordinary main.
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    // QApplication keeps a reference to count and may strip its own options from the list. Both
    // variables must therefore outlive app, and qExec below sees what is left.
    QApplication app(count, arguments.data());
    // mkpath also succeeds if the directory already exists. Otherwise the program ends here,
    // before any device is touched.
    if (!screenshotDirectory.isEmpty() && !QDir().mkpath(screenshotDirectory))
        return 1;
    tst_FirstUse test;
    return QTest::qExec(&test, count, arguments.data());
}

#include "e2e_first_use.moc"

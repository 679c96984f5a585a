// Storage management and read-only mode end to end on the real Linux transport: run
// under quorlin-emulator, which serves one emulated device behind mocked SCSI generic
// nodes. The device is given its keys and PINs through the library first; then the main
// window polls on its own timers and a scripted user works its menus and dialogs:
// partition the SD card, format its private disk, rename its disks, set read-only mode as
// the administrator, switch it as the user, and withdraw the user's switch.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QToolButton>
#include <QtTest>

#include <vector>

#include "ScriptedUser.h"
#include "app/MainWindow.h"
#include "device/ByteHelpers.h"
#include "device/DeviceList.h"
#include "protocol/quorlin_protocol.h"
#include "provisioning/ReadOnlyModeManagementDialog.h"
#include "provisioning/StorageManagingDialog.h"
#include "resources/Resources.h"
#include "support/TestPins.h"

using NS_ReadOnlyModeManagementDialog::ReadOnlyModeManagementDialog;
using NS_StorageManagingDialog::StorageManagingDialog;
using namespace scripted;

namespace {

const QByteArray AdminPIN(test_pins::Admin);
const QByteArray UserPIN(test_pins::User);

// Gives the PIN in the fixed-length form that the library calls take: CODE_LENGTH bytes, allocated
// first and then filled by formCode through the raw pointer.
QByteArray code(const QByteArray& pin)
{
    QByteArray bytes(CODE_LENGTH, '\0');
    formCode(&pin, reinterpret_cast<unsigned char*>(bytes.data()), CODE_LENGTH);
    return bytes;
}

// The pointer is valid only as long as the array. In a call such as bytes(code(UserPIN)) the
// temporary lives until the full expression ends, which covers the library call; the result must
// not be kept in a variable there.
const uint8_t* bytes(const QByteArray& array)
{
    return reinterpret_cast<const uint8_t*>(array.constData());
}

// Descriptors reported through rememberNode. The callback has no context argument, so the list has
// to be reachable from namespace scope.
std::vector<int> openedNodes;
void rememberNode(int descriptor)
{
    openedNodes.push_back(descriptor);
}
void forgetNode(int) {}

// Keys and both PINs, as the initialization wizard leaves a device, through a library
// session of its own that is closed again.
bool provisionDevice()
{
    // Static, because the library is given the address of the table and not its contents.
    static const lib_events recorder = {rememberNode, forgetNode};
    openedNodes.clear();
    // The list is looked at last, after both calls have had their chance to report a node. An
    // empty list has to be caught here, since front() on it is undefined.
    if (initialize(&recorder) != 0 || events_loop(nullptr) != 0 || openedNodes.empty())
        return false;
    const int descriptor = openedNodes.front();
    std::vector<uint8_t> keys(KEYS_ARRAY_LENGTH);
    // A fixed pattern, so each run writes the same keys. The cast keeps the low eight bits: i = 0
    // gives 5, i = 1 gives 18, and i = 20 gives 265 - 256 = 9.
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = static_cast<uint8_t>(i * 13 + 5);
    // The chain stops at the first call that fails. The order matters: the user PIN is set under
    // the authority of the administrator code, which therefore has to be stored before it.
    const bool ok = write_keys_array(descriptor, keys.data(), KEYS_ARRAY_LENGTH) == 0
                    && set_puk_code(descriptor, bytes(code(AdminPIN)), bytes(code(AdminPIN))) == 0
                    && set_pin_code(descriptor, bytes(code(UserPIN)), PINCODE_TYPE_ADMIN, bytes(code(AdminPIN))) == 0;
    // Reached whether or not the writes succeeded, so that initTestCase can open its own session
    // with the callbacks of the device list.
    deinitialize();
    return ok;
}

// Replaces the text by key events, as a user would, so the field treats it as an edit and not as a
// setText. Deleting separately also covers an empty `text`, for which keyClicks would send nothing
// and the old content would stay.
void retype(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

void choose(QComboBox* combo, const QString& text)
{
    // A missing entry gives -1, which is caught here with the wanted text as message.
    // setCurrentIndex emits currentIndexChanged but not activated, so only slots tied to the
    // former react.
    const int index = combo->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    combo->setCurrentIndex(index);
}

bool waitUntil(const std::function<bool()>& done, int milliseconds = 30000)
{
    // qWaitFor processes events between its checks, so the window's timers keep running; it
    // returns false when the time is up.
    return QTest::qWaitFor(done, milliseconds);
}

}  // namespace

class tst_StorageEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void storagesAndReadOnlyMode();

private:
    // Plain private methods, not slots, so Qt Test does not run them by itself.
    // storagesAndReadOnlyMode calls them in this order, and each builds on what the one before
    // left on the device: disk sizes, labels, the cached user PIN, the read-only state.
    void partitionSDCard();
    void formatSDPrivateDisk();
    void renameSDDisks();
    void setReadOnlyModeAsAdministrator();
    void switchReadOnlyModeAsUser();
    void withdrawTheUsersSwitch();

    void runStorageDialog(const std::function<void(StorageManagingDialog*)>& fill, bool erases, bool asksPIN);
    void runReadOnlyDialog(bool mayChange, bool readOnly);
    storage_info deviceStorage() const;
    read_only_state deviceReadOnly() const;

    // The lookup goes by object name and the result is dereferenced at once, so the label must
    // exist in the window.
    QString text(const char* label) const { return window->findChild<QLabel*>(QLatin1String(label))->text(); }
    QAction* action(const char* name) const { return window->findChild<QAction*>(QLatin1String(name)); }
    QCheckBox* readOnlyBox() const { return window->findChild<QCheckBox*>(QStringLiteral("tReadOnlyModeCheckBox")); }

    MainWindow* window = nullptr;
    User* user = nullptr;
    // Taken from the window's device box once the device is ready, and reset in cleanupTestCase
    // before the library session closes.
    SPDevice device;
};

void tst_StorageEndToEnd::initTestCase()
{
    registerResources();
    // Has to come before the second initialize: provisioning opens and closes a session of its
    // own, and the window is to find a device that already has its keys and PINs.
    QVERIFY(provisionDevice());
    static const lib_events callbacks = {deviceConnected, deviceDisconnected};
    QCOMPARE(initialize(&callbacks), 0);
}

void tst_StorageEndToEnd::cleanupTestCase()
{
    delete user;
    delete window;
    // The reference is dropped after the window is gone and while the library is still
    // initialized.
    device.reset();
    deinitialize();
}

void tst_StorageEndToEnd::storagesAndReadOnlyMode()
{
    user = new User;
    window = new MainWindow(false);
    window->show();
    activate(window);
    auto* combo = window->findChild<QComboBox*>(QStringLiteral("deviceComboBox"));
    // Both conditions are needed: the device may be listed before its status has reached "ready to
    // use".
    QVERIFY(waitUntil([&] { return combo->count() == 1 && text("dStatusLabel") == QStringLiteral("ready to use"); }));
    device = combo->itemData(0).value<SPDevice>();
    QVERIFY(device);
    // The partition step starts from a card without disks, so a device with an already prepared
    // card is rejected here.
    QCOMPARE(text("dSDStatusLabel"), QStringLiteral("connected, but uninitialized"));

    for (void (tst_StorageEndToEnd::*step)() :
         {&tst_StorageEndToEnd::partitionSDCard, &tst_StorageEndToEnd::formatSDPrivateDisk,
          &tst_StorageEndToEnd::renameSDDisks, &tst_StorageEndToEnd::setReadOnlyModeAsAdministrator,
          &tst_StorageEndToEnd::switchReadOnlyModeAsUser, &tst_StorageEndToEnd::withdrawTheUsersSwitch}) {
        (this->*step)();
        // A failed QVERIFY or QCOMPARE returns only from the step itself. Without this check the
        // next steps would run on a device in the wrong state and bury the first failure under
        // their own.
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY2(user->unexpected.isEmpty(), qPrintable(user->trouble()));
}

storage_info tst_StorageEndToEnd::deviceStorage() const
{
    // QVERIFY cannot be used in a function that returns a value, so a failure is only logged. The
    // zeroed structure then fails the callers' size checks, since 0 is not 256 MB.
    storage_info storage{};
    if (get_storage_info(device->descriptor(), &storage) != 0)
        qWarning("get_storage_info failed");
    return storage;
}

read_only_state tst_StorageEndToEnd::deviceReadOnly() const
{
    // Preset to a value that is neither 0 nor 1, so a failed read cannot pass for a real state in
    // the comparisons.
    read_only_state state{0xFF, 0xFF};
    if (get_read_only_state(device->descriptor(), &state.may_change, &state.read_only) != 0)
        qWarning("get_read_only_state failed");
    return state;
}

// "Storage management" from the menu, filled by `fill`, confirmed with Ok (and with Yes to
// the question before an erase); the user PIN is typed when it is not cached.
void tst_StorageEndToEnd::runStorageDialog(const std::function<void(StorageManagingDialog*)>& fill, bool erases,
                                           bool asksPIN)
{
    QVERIFY(action("actionStorage_managing")->isEnabled());
    // Expectations are registered in the order in which the windows appear: the dialog, the
    // question before an erase, the PIN. `fill` is captured by value and runs after "SD card" is
    // chosen and before Ok is clicked.
    user->expect<StorageManagingDialog>([fill](StorageManagingDialog* dialog) {
        activate(dialog);
        choose(dialog->findChild<QComboBox*>(QStringLiteral("storageComboBox")), QStringLiteral("SD card"));
        fill(dialog);
        clickOk(dialog);
    });
    if (erases)
        user->expect<QMessageBox>([](QMessageBox* box) {
            // The question must offer No as its default, so that a stray Enter does not erase the
            // disk.
            QCOMPARE(box->standardButton(box->defaultButton()), QMessageBox::No);
            QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
        });
    // Callers pass !device->upSet() where an earlier step may have left the PIN cached.
    if (asksPIN)
        user->expect<NS_PinDialog::PinDialog>(enterPIN(UserPIN));
    // The dialogs run inside trigger(), so everything expected must have happened by the time it
    // returns.
    action("actionStorage_managing")->trigger();
    QVERIFY2(user->done() && user->unexpected.isEmpty(), qPrintable(user->trouble()));
}

// The SD card becomes a public disk of 256 MB and a private disk of 64 MB; the dialog
// shows the device's progress while it works.
void tst_StorageEndToEnd::partitionSDCard()
{
    QList<int> progress;
    runStorageDialog(
        [&progress](StorageManagingDialog* dialog) {
            choose(dialog->findChild<QComboBox*>(QStringLiteral("actionComboBox")),
                   QStringLiteral("Initialize storage"));
            dialog->findChild<QSpinBox*>(QStringLiteral("privateSizeSpinBox"))->setValue(64);
            dialog->findChild<QSpinBox*>(QStringLiteral("publicSizeSpinBox"))->setValue(256);
            retype(dialog->findChild<QLineEdit*>(QStringLiteral("publicLabelLineEdit")), QStringLiteral("Photos"));
            retype(dialog->findChild<QLineEdit*>(QStringLiteral("privateLabelLineEdit")), QStringLiteral("Vault"));
            auto* bar = dialog->findChild<QProgressBar*>(QStringLiteral("progressBar"));
            // The dialog is the context object, so the connection ends with it. `progress` is held
            // by reference and outlives the dialog, because runStorageDialog returns only after it
            // has closed.
            QObject::connect(bar, &QProgressBar::valueChanged, dialog, [&progress, bar](int value) {
                // Values set while the bar is hidden are not shown to the user and do not count.
                if (bar->isVisible())
                    progress << value;
            });
        },
        true, true);
    // Asks for at least one value strictly between the ends; 0 and 100 alone would not show that
    // progress was reported during the work.
    QVERIFY2(std::any_of(progress.begin(), progress.end(), [](int value) { return value > 0 && value < 100; }),
             qPrintable(QStringLiteral("progress seen: %1").arg(progress.size())));

    const storage_info storage = deviceStorage();
    QCOMPARE(int(storage.sd_state), 3);
    // The device gives sizes in blocks, so they are multiplied by the block size. With blocks of
    // 512 bytes, 256 MB would be 524288 blocks, or 268435456 bytes. The cast before the product
    // makes it a 64-bit one.
    QCOMPARE(quint64(storage.sd_public_size) * storage.sd_block_size, quint64(256) * 1048576);
    QCOMPARE(quint64(storage.sd_private_size) * storage.sd_block_size, quint64(64) * 1048576);
    QCOMPARE(QByteArray(storage.sd_public_label), QByteArray("Photos"));
    QCOMPARE(QByteArray(storage.sd_private_label), QByteArray("Vault"));
    QCOMPARE(text("dSDStatusLabel"), QStringLiteral("connected"));
    QCOMPARE(text("dSDPublicDiskLabel"), QStringLiteral("Photos / 256.00MBytes"));
    QCOMPARE(text("dSDPrivateDiskLabel"), QStringLiteral("not mounted"));
}

// A mounted private disk is formatted: it comes back unmounted, its size and label kept.
void tst_StorageEndToEnd::formatSDPrivateDisk()
{
    // Mounted through the library, behind the window's back. The device object therefore has to
    // read its storage state again, and the window has to be told, before the label can show the
    // disk.
    QCOMPARE(mount_private(device->descriptor(), bytes(code(UserPIN)), STORAGE_MASK_SD), 0);
    QVERIFY(device->updateStorageInfo());
    window->deviceChanged(0);
    QCOMPARE(text("dSDPrivateDiskLabel"), QStringLiteral("Vault / 64.00MBytes"));

    bool sizesHidden = false;
    // The user PIN is still cached from the partitioning.
    runStorageDialog(
        [&sizesHidden](StorageManagingDialog* dialog) {
            choose(dialog->findChild<QComboBox*>(QStringLiteral("actionComboBox")),
                   QStringLiteral("Format private disk"));
            // isHidden tells whether the widget itself was hidden, regardless of whether its
            // parents are on screen. The result is stored and checked after the dialog has closed;
            // it stays false if the callback never runs.
            sizesHidden = dialog->findChild<QSpinBox*>(QStringLiteral("publicSizeSpinBox"))->isHidden()
                          && dialog->findChild<QLineEdit*>(QStringLiteral("privateLabelLineEdit"))->isHidden();
        },
        true, !device->upSet());
    QVERIFY(sizesHidden);

    const storage_info storage = deviceStorage();
    // Only the bit for the mounted SD disk is tested; other flags may have any value.
    QCOMPARE(storage.flags & STORAGE_FLAG_SD_MOUNTED, 0);
    QCOMPARE(quint64(storage.sd_private_size) * storage.sd_block_size, quint64(64) * 1048576);
    QCOMPARE(QByteArray(storage.sd_private_label), QByteArray("Vault"));
    QCOMPARE(text("dSDPrivateDiskLabel"), QStringLiteral("not mounted"));
}

void tst_StorageEndToEnd::renameSDDisks()
{
    runStorageDialog(
        [](StorageManagingDialog* dialog) {
            choose(dialog->findChild<QComboBox*>(QStringLiteral("actionComboBox")),
                   QStringLiteral("Change disk labels"));
            // Both labels differ from those of the partition step ("Photos", "Vault"), so a rename
            // that did nothing would be noticed.
            retype(dialog->findChild<QLineEdit*>(QStringLiteral("publicLabelLineEdit")), QStringLiteral("Pictures"));
            retype(dialog->findChild<QLineEdit*>(QStringLiteral("privateLabelLineEdit")), QStringLiteral("Safe"));
        },
        false, !device->upSet());

    const storage_info storage = deviceStorage();
    QCOMPARE(QByteArray(storage.sd_public_label), QByteArray("Pictures"));
    QCOMPARE(QByteArray(storage.sd_private_label), QByteArray("Safe"));
    // Renaming must leave the size as the partition step set it.
    QCOMPARE(quint64(storage.sd_public_size) * storage.sd_block_size, quint64(256) * 1048576);
    QCOMPARE(text("dSDPublicDiskLabel"), QStringLiteral("Pictures / 256.00MBytes"));
}

// "Read only mode management", authorised by the administrator PIN.
void tst_StorageEndToEnd::runReadOnlyDialog(bool mayChange, bool readOnly)
{
    QVERIFY(action("actionRead_only_mode_management")->isEnabled());
    user->expect<ReadOnlyModeManagementDialog>([mayChange, readOnly](ReadOnlyModeManagementDialog* dialog) {
        activate(dialog);
        auto* allow = dialog->findChild<QCheckBox*>(QStringLiteral("mayChangeCheckBox"));
        auto* on = dialog->findChild<QCheckBox*>(QStringLiteral("readOnlyCheckBox"));
        // A click toggles the box, so it is made only when the present state differs from the
        // wanted one. The dialog may open with either state.
        if (allow->isChecked() != mayChange)
            clickIndicator(allow);
        if (on->isChecked() != readOnly)
            clickIndicator(on);
        QCOMPARE(allow->isChecked(), mayChange);
        QCOMPARE(on->isChecked(), readOnly);
        clickOk(dialog);
    });
    // Expected on each call, unlike the user PIN, which is asked for only when it is not cached.
    user->expect<NS_PinDialog::PinDialog>(enterPIN(AdminPIN));
    action("actionRead_only_mode_management")->trigger();
    QVERIFY2(user->done() && user->unexpected.isEmpty(), qPrintable(user->trouble()));
}

void tst_StorageEndToEnd::setReadOnlyModeAsAdministrator()
{
    QVERIFY(readOnlyBox()->isEnabled());
    QVERIFY(!readOnlyBox()->isChecked());
    runReadOnlyDialog(true, true);
    // Read from the device itself; the check box below shows whether the window has followed.
    QCOMPARE(int(deviceReadOnly().may_change), 1);
    QCOMPARE(int(deviceReadOnly().read_only), 1);
    QVERIFY(readOnlyBox()->isChecked());
    QVERIFY(readOnlyBox()->isEnabled());
}

// The user switches it off with the user PIN, which the lock button made them type.
void tst_StorageEndToEnd::switchReadOnlyModeAsUser()
{
    auto* lock = window->findChild<QToolButton*>(QStringLiteral("lockUnlockUPToolButton"));
    // The earlier storage steps may have left the user PIN cached. In that case the lock button is
    // clicked to drop it, so that the next switch has to ask again.
    if (device->upSet())
        QTest::mouseClick(lock, Qt::LeftButton);
    QVERIFY(!device->upSet());

    user->expect<NS_PinDialog::PinDialog>(enterPIN(UserPIN));
    clickIndicator(readOnlyBox());
    QVERIFY(waitUntil([&] { return user->done(); }));
    QVERIFY2(user->unexpected.isEmpty(), qPrintable(user->trouble()));
    QCOMPARE(int(deviceReadOnly().read_only), 0);
    // Switching the mode as the user must not take away the right to switch it.
    QCOMPARE(int(deviceReadOnly().may_change), 1);
    QVERIFY(!readOnlyBox()->isChecked());

    // Cached now: switching on again asks nothing.
    clickIndicator(readOnlyBox());
    QVERIFY(waitUntil([&] { return user->done(); }));
    QCOMPARE(int(deviceReadOnly().read_only), 1);
    QVERIFY(readOnlyBox()->isChecked());
}

void tst_StorageEndToEnd::withdrawTheUsersSwitch()
{
    // The step before left both values at 1, so only the first box is clicked: the right to change
    // goes, the mode stays on.
    runReadOnlyDialog(false, true);
    QCOMPARE(int(deviceReadOnly().may_change), 0);
    QVERIFY(!readOnlyBox()->isEnabled());
    // The box is disabled but still has to show that the mode is on.
    QVERIFY(readOnlyBox()->isChecked());
    // A write-protected storage refuses to be renamed, and says so.
    user->expect<StorageManagingDialog>([](StorageManagingDialog* dialog) {
        choose(dialog->findChild<QComboBox*>(QStringLiteral("storageComboBox")), QStringLiteral("SD card"));
        choose(dialog->findChild<QComboBox*>(QStringLiteral("actionComboBox")), QStringLiteral("Change disk labels"));
        clickOk(dialog);
    });
    // Registered between the dialog and the error box, because the PIN is asked for before the
    // device can refuse.
    if (!device->upSet())
        user->expect<NS_PinDialog::PinDialog>(enterPIN(UserPIN));
    QString refusal;
    user->expect<QMessageBox>([&refusal](QMessageBox* box) {
        // Title and text are joined with a bar, so the single comparison at the end covers both,
        // letter for letter.
        refusal = box->windowTitle() + QLatin1Char('|') + box->text();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    action("actionStorage_managing")->trigger();
    QVERIFY2(user->done() && user->unexpected.isEmpty(), qPrintable(user->trouble()));
    QCOMPARE(refusal, QStringLiteral("Error|Failed to rename disk labels: write pritected"));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    tst_StorageEndToEnd test;
    // The number of failed tests becomes the exit code, so 0 means that all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "e2e_storage.moc"

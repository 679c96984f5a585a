// The main window's storage management and read-only mode: the user's read-only switch
// with both flags, the administrator's dialog behind its action, the storage dialog's
// runner, and the poll while a long device command holds the device lock.
#include <QCheckBox>
#include <QComboBox>
#include <QtTest>

#include "TestMainWindow.h"
#include "device/LongDeviceCommand.h"
#include "provisioning/ReadOnlyModeManagementDialog.h"
#include "provisioning/StorageManagingDialog.h"
#include "support/EmulatedQuorlin.h"
#include "support/ModalDriver.h"
#include "support/PinTyper.h"
#include "support/TestPins.h"

namespace {

std::vector<quorlin_emu::TraceEntry> sent(uint8_t opcode)
{
    std::vector<quorlin_emu::TraceEntry> found;
    for (const quorlin_emu::TraceEntry& entry : quorlin_emu::EmulatorBus::instance().trace())
        if (entry.cdb[0] == opcode)
            found.push_back(entry);
    return found;
}

// Records activeRequest whenever a PIN dialog is up.
class PinDialogWatcher : public QObject {
public:
    explicit PinDialogWatcher(const TestMainWindow& window)
    {
        connect(&timer, &QTimer::timeout, [this, &window] {
            if (qobject_cast<NS_PinDialog::PinDialog*>(QApplication::activeModalWidget()))
                marks << window.active();
        });
        timer.start(5);
    }
    QList<unsigned> marks;

private:
    QTimer timer;
};

}  // namespace

class tst_MainWindowStorageAndReadOnly : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void userSwitch_data();
    void userSwitch();
    void userSwitchRefusedWhenNotAllowed();
    void administratorForbidsTheSwitch();
    void storageDialogOffersTheStoragesAsked_data();
    void storageDialogOffersTheStoragesAsked();
    void pollWaitsWhileALongCommandHoldsTheDevice();

private:
    // One initialized device with these read-only flags, shown in the window.
    SPDevice start(bool mayChange, bool readOnly, int userAttempts = -1);
    emulated::Bus* bus = nullptr;
    std::shared_ptr<quorlin_emu::Firmware> firmware;
    TestMainWindow* window = nullptr;
};

void tst_MainWindowStorageAndReadOnly::init()
{
    bus = new emulated::Bus;
}

void tst_MainWindowStorageAndReadOnly::cleanup()
{
    delete window;
    window = nullptr;
    firmware.reset();
    delete bus;
    bus = nullptr;
}

SPDevice tst_MainWindowStorageAndReadOnly::start(bool mayChange, bool readOnly, int userAttempts)
{
    emulated::Setup setup;
    setup.initialized = true;
    setup.userAttempts = userAttempts;
    setup.adminAttempts = userAttempts < 0 ? -1 : 10;
    setup.initializedStorages = STORAGE_MASK_USB;
    firmware = bus->plug(setup);
    if (!firmware || !bus->start())
        return SPDevice();
    window = new TestMainWindow;
    // The actions enabled below are those whose dialogs this build has.
    window->allDialogsBuilt = false;
    window->show();
    window->updateDeviceList();
    const SPDevice device = window->currentDevice();
    if (!device
        || manage_read_only(device->descriptor(), mayChange, readOnly, PINCODE_TYPE_ADMIN, emulated::adminPin.data())
               != 0
        || !device->updateReadOnlyInfo())
        return SPDevice();
    window->deviceChanged(window->combo()->currentIndex());
    quorlin_emu::EmulatorBus::instance().clear_trace();
    return device;
}

void tst_MainWindowStorageAndReadOnly::userSwitch_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QByteArray>("pin");    // "" cancels
    QTest::addColumn<int>("userAttempts");  // -1: as the device has them
    QTest::addColumn<int>("refuseStatus");  // 0: the device takes the change
    QTest::addColumn<bool>("readOnlyAfter");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QString>("announced");  // the balloon's end; empty: none
    QTest::newRow("switched on") << false << QByteArray(test_pins::User) << -1 << 0 << true << QStringList()
                                 << QStringLiteral("read only mode is on.");
    QTest::newRow("switched off") << true << QByteArray(test_pins::User) << -1 << 0 << false << QStringList()
                                  << QStringLiteral("read only mode is off.");
    QTest::newRow("PIN dialog cancelled") << false << QByteArray() << -1 << 0 << false << QStringList() << QString();
    QTest::newRow("last attempt wrong") << false << QByteArray("0000") << 1 << 0 << false
                                        << QStringList{QStringLiteral("Failed to check user PIN: pin code is blocked")}
                                        << QString();
    QTest::newRow("device refuses") << false << QByteArray(test_pins::User) << -1 << 8 << false
                                    << QStringList{QStringLiteral(
                                           "Failed to change read only mode state: illegal parameters")}
                                    << QString();
}

// Allowed by the administrator, the user switches with the user PIN and hands the
// may-change flag back unchanged; the box always ends showing the device's state.
void tst_MainWindowStorageAndReadOnly::userSwitch()
{
    QFETCH(bool, readOnly);
    QFETCH(QByteArray, pin);
    QFETCH(int, userAttempts);
    QFETCH(int, refuseStatus);
    QFETCH(bool, readOnlyAfter);
    QFETCH(QStringList, errors);
    QFETCH(QString, announced);
    const SPDevice device = start(true, readOnly, userAttempts);
    QVERIFY(device);
    if (refuseStatus) {
        firmware->faults().refuse_opcode = 0xE3;
        firmware->faults().refuse_status = static_cast<uint8_t>(refuseStatus);
    }
    auto* box = window->child<QCheckBox>("tReadOnlyModeCheckBox");
    QVERIFY(box->isEnabled());
    QCOMPARE(box->isChecked(), readOnly);

    PinTyper user({pin});
    PinDialogWatcher watcher(*window);
    window->balloons.clear();
    box->click();
    QCOMPARE(user.asked, 1);
    QCOMPARE(window->errors, errors);
    // A change that worked says so; one that did not says nothing of success.
    const QStringList told = window->balloons.filter(QStringLiteral("read only mode"));
    if (announced.isEmpty())
        QVERIFY2(told.isEmpty(), qPrintable(told.join('\n')));
    else
        QCOMPARE(told,
                 QStringList{QStringLiteral("Quorlin manager|Quorlin \"%1\": %2\n\n").arg(device->label(), announced)});
    QCOMPARE(box->isChecked(), readOnlyAfter);
    QVERIFY(box->isEnabled());
    QCOMPARE(int(device->readOnlyInfo()->read_only), int(readOnlyAfter));
    const auto changes = sent(0xE3);
    QCOMPARE(int(changes.size()), pin.isEmpty() || userAttempts == 1 ? 0 : 1);
    if (!changes.empty()) {
        QCOMPARE(int(changes.front().cdb[8]), int(PINCODE_TYPE_USER));
        QCOMPARE(int(changes.front().cdb[9]), 1);
        QCOMPARE(int(changes.front().cdb[10]), int(!readOnly));
    }
    // No question could come up over the PIN dialog, and none is kept from coming later.
    QVERIFY(!watcher.marks.isEmpty());
    QVERIFY(!watcher.marks.contains(0u));
    QCOMPARE(window->active(), 0u);
}

void tst_MainWindowStorageAndReadOnly::userSwitchRefusedWhenNotAllowed()
{
    const SPDevice device = start(false, true);
    QVERIFY(device);
    auto* box = window->child<QCheckBox>("tReadOnlyModeCheckBox");
    QVERIFY(!box->isEnabled());
    QVERIFY(box->isChecked());

    PinTyper user({QByteArray(test_pins::User)});
    box->click();                             // disabled: nothing happens
    window->deviceReadOnlyModeChange(false);  // and the slot itself refuses
    QCOMPARE(user.asked, 0);
    QVERIFY(sent(0xE3).empty());
    QVERIFY(box->isChecked());
    QVERIFY(!box->isEnabled());
    QVERIFY(window->errors.isEmpty());
}

// The administrator withdraws the user's switch: the box is disabled after the refresh.
void tst_MainWindowStorageAndReadOnly::administratorForbidsTheSwitch()
{
    const SPDevice device = start(true, false);
    QVERIFY(device);
    auto* box = window->child<QCheckBox>("tReadOnlyModeCheckBox");
    auto* action = window->child<QAction>("actionRead_only_mode_management");
    QVERIFY(box->isEnabled());
    QVERIFY(action->isEnabled());

    PinTyper admin({QByteArray(test_pins::Admin)});
    unsigned activeWhileOpen = 0;
    ModalDriver dialogUser;
    dialogUser.leaveAlone = [](QWidget* modal) { return qobject_cast<NS_PinDialog::PinDialog*>(modal) != nullptr; };
    using NS_ReadOnlyModeManagementDialog::ReadOnlyModeManagementDialog;
    dialogUser.expect<ReadOnlyModeManagementDialog>([&](ReadOnlyModeManagementDialog* dialog) {
        activeWhileOpen = window->active();
        dialog->findChild<QCheckBox*>(QStringLiteral("mayChangeCheckBox"))->setChecked(false);
        dialog->findChild<QCheckBox*>(QStringLiteral("readOnlyCheckBox"))->setChecked(true);
        dialog->accept();
    });
    action->trigger();
    QVERIFY2(dialogUser.finish(), qPrintable(dialogUser.trouble()));
    QCOMPARE(admin.asked, 1);
    QCOMPARE(activeWhileOpen, unsigned(UserOperation));
    QCOMPARE(window->active(), 0u);
    QVERIFY(!box->isEnabled());
    QVERIFY(box->isChecked());
    QCOMPARE(int(device->readOnlyInfo()->may_change), 0);
}

void tst_MainWindowStorageAndReadOnly::storageDialogOffersTheStoragesAsked_data()
{
    QTest::addColumn<int>("storages");
    QTest::addColumn<QStringList>("offered");
    QTest::newRow("both") << 3 << QStringList{QStringLiteral("USB flash"), QStringLiteral("SD card")};
    QTest::newRow("USB flash") << 1 << QStringList{QStringLiteral("USB flash")};
    QTest::newRow("SD card") << 2 << QStringList{QStringLiteral("SD card")};
}

void tst_MainWindowStorageAndReadOnly::storageDialogOffersTheStoragesAsked()
{
    QFETCH(int, storages);
    QFETCH(QStringList, offered);
    const SPDevice device = start(true, false);
    QVERIFY(device);
    QVERIFY(window->child<QAction>("actionStorage_managing")->isEnabled());

    QStringList shown;
    bool parentless = false;
    ModalDriver dialogUser;
    using NS_StorageManagingDialog::StorageManagingDialog;
    dialogUser.expect<StorageManagingDialog>([&](StorageManagingDialog* dialog) {
        parentless = dialog->parentWidget() == nullptr;
        auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("storageComboBox"));
        for (int i = 0; i < combo->count(); ++i)
            shown << combo->itemText(i);
        dialog->reject();
    });
    QCOMPARE(window->MainWindow::storageManaging(device, static_cast<unsigned char>(storages)), int(QDialog::Rejected));
    QVERIFY2(dialogUser.finish(), qPrintable(dialogUser.trouble()));
    QCOMPARE(shown, offered);
    QVERIFY(parentless);
}

// While a storage initialization polls the device, holding its device's lock, the
// poll reads nothing from any device: it would wait for the lock on this thread. The
// next poll after the command catches up.
void tst_MainWindowStorageAndReadOnly::pollWaitsWhileALongCommandHoldsTheDevice()
{
    const SPDevice device = start(true, false);
    QVERIFY(device);
    firmware->set_processing_polls(2);

    int pollsDuringCommand = 0;
    int readsDuringCommand = -1;
    QTimer poller;
    connect(&poller, &QTimer::timeout, [&] {
        if (!LongDeviceCommand::anyRunning() || pollsDuringCommand > 0)
            return;
        ++pollsDuringCommand;
        window->updateDeviceStatus();
        // Had the poll asked the device, its read would have waited for the command and
        // be in the trace by now.
        readsDuringCommand = int(sent(0xC1).size() + sent(0xC0).size());
    });
    poller.start(50);

    uint8_t publicLabel[STORAGE_LABEL_LENGTH] = {'P'};
    uint8_t privateLabel[STORAGE_LABEL_LENGTH] = {'Q'};
    const int descriptor = device->descriptor();
    LongDeviceCommand command;
    const int result = command.run([&](void* context, progress_callback callback) {
        return initialize_storage(descriptor, emulated::userPin.data(), STORAGE_SD, STORAGE_ACTION_INITIALIZE, 2048,
                                  2048, publicLabel, privateLabel, context, callback);
    });
    poller.stop();
    QCOMPARE(result, 0);
    QCOMPARE(pollsDuringCommand, 1);
    QCOMPARE(readsDuringCommand, 0);

    window->stopPolling();
    window->updateDeviceStatus();
    QVERIFY(!sent(0xC1).empty());
    QCOMPARE(int(device->storageInfo()->sd_state), 3);
}

QTEST_MAIN(tst_MainWindowStorageAndReadOnly)
#include "tst_MainWindowStorageAndReadOnly.moc"

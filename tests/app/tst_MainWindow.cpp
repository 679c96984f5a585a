// The main window's display of the selected device and the enabling of its actions.
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScreen>
#include <QToolButton>
#include <QtTest>

#include <iterator>

#include "TestMainWindow.h"
#include "support/EmulatedQuorlin.h"
#include "support/PinTyper.h"
#include "support/TestPins.h"

namespace {

// Checks what the main window shows and which actions it enables, by reading its labels, buttons
// and actions under their object names. The device tests fill an emulated::Setup, plug it into an
// emulated bus, start the bus and only then build the window and call updateDeviceList, which
// brings the device into the combo box and the display. Tests that alter a device afterwards call
// deviceChanged to have it drawn again. The bus is declared before the window, so it is destroyed
// after it. The table below fixes which actions count as device actions for the enabling tests.
const char* const kDeviceActions[] = {
    "actionUpdate_firmware",
    "actionInitialize_device",
    "actionReset_Quorlin_Label",
    "actionReset_admin_PIN",
    "actionReset_user_PIN",
    "actionMount_private_disk",
    "actionUnmountPrivate_disk",
    "actionEncrypt_files",
    "actionDecrypt_files",
    "actionSynchro_key_managing",
    "actionAuthentication_data_storage",
    "actionCorporate_key_managing",
    "actionStorage_managing",
    "actionChange_alarm_PIN",
    "actionRead_only_mode_management",
    "actionQuick_cryptographictransformation",
    "actionEvent_log",
};

// Reads the enabled state of the actions in kDeviceActions only. An action missing from that table
// goes unnoticed by the comparisons, so a new device action has to be added there as well.
QStringList enabledDeviceActions(const TestMainWindow& window)
{
    QStringList enabled;
    // Dropping the first six characters turns "actionEvent_log" into "Event_log", the form the
    // expected lists use.
    for (const char* name : kDeviceActions)
        if (window.child<QAction>(name)->isEnabled())
            enabled << QLatin1String(name).mid(6);  // without "action"
    // Sorted so that the comparison depends on which actions are enabled and not on the order of
    // the table.
    enabled.sort();
    return enabled;
}

// Works on its own copy, so an expected list can be put together from parts in whatever order
// reads best and still compare equal to the result of enabledDeviceActions.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

}  // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data is no test of
// its own: it fills the table for the slot of the same name, which then runs once for each row.
// The class has no members, so no state passes from one test to the next.
class tst_MainWindow : public QObject {
    Q_OBJECT
private slots:
    void noDevice();
    void loaderWithoutFirmware();
    void enablingByDeviceState_data();
    void enablingByDeviceState();
    void missingDialogsKeepActionsDisabled();
    void sizeAsString_data();
    void sizeAsString();
    void lastDisconnected_data();
    void lastDisconnected();
    void storageStates();
    void menusByKeyboard_data();
    void menusByKeyboard();
    void accessibleNames_data();
    void accessibleNames();
    void userPINStateInWords();
    void staysInsideSmallScreen();
    void deviceLabelIsText();
};

// The bus runs with nothing plugged in, so the window has to fall back to its message and hide the
// combo box, the group boxes and the lock button.
void tst_MainWindow::noDevice()
{
    emulated::Bus bus;
    QVERIFY(bus.start());
    TestMainWindow window;
    // A child of a window that is not shown is never visible. Without this call the checks for
    // hidden widgets below would pass whatever the window did.
    window.show();
    window.updateDeviceList();

    // Compared character by character, so a change to the wording in the window has to be made
    // here too.
    QCOMPARE(window.text("infoLabel"), QStringLiteral("Quorlin devices not found. Please pluge in Quorlin."));
    QVERIFY(window.child<QLabel>("infoLabel")->isVisible());
    QVERIFY(!window.combo()->isVisible());
    QVERIFY(!window.child<QGroupBox>("deviceStatusGroupBox")->isVisible());
    QVERIFY(!window.child<QGroupBox>("usbFlashStatusGroupBox")->isVisible());
    QVERIFY(!window.child<QToolButton>("lockUnlockUPToolButton")->isVisible());
    QCOMPARE(enabledDeviceActions(window), QStringList());
    // These two are not in kDeviceActions because they must work with no device present.
    QVERIFY(window.child<QAction>("actionAbout_Quorlin_manager")->isEnabled());
    QVERIFY(window.child<QAction>("action_Close")->isEnabled());
}

// A device with only its loader is still listed in the combo box, but the version labels and both
// storage boxes are hidden and a single device action is left.
void tst_MainWindow::loaderWithoutFirmware()
{
    emulated::Bus bus;
    emulated::Setup setup;
    setup.config = emulated::loaderConfig(0);
    bus.plug(setup);
    QVERIFY(bus.start());
    TestMainWindow window;
    window.show();
    window.updateDeviceList();

    QCOMPARE(window.combo()->count(), 1);
    QVERIFY(window.combo()->isVisible());
    QCOMPARE(window.text("dStatusLabel"), QStringLiteral("no firmvare installed"));
    QVERIFY(!window.child<QLabel>("dFirmwareVersionLabel")->isVisible());
    QVERIFY(!window.child<QLabel>("tFirmwareVersionLabel")->isVisible());
    QCOMPARE(window.text("dLastDeisconnectedLabel"), QStringLiteral("not defined"));
    QVERIFY(!window.child<QLabel>("infoLabel")->isVisible());
    QVERIFY(!window.child<QGroupBox>("usbFlashStatusGroupBox")->isVisible());
    QVERIFY(!window.child<QGroupBox>("sdCardStatusGroupBox")->isVisible());

    // One action serves for updating and for installing. Its text and its tool tip both have to
    // change, since they are set apart from each other once a tool tip has been given.
    auto* firmware = window.child<QAction>("actionUpdate_firmware");
    QCOMPARE(firmware->text(), QStringLiteral("Install firmware"));
    QCOMPARE(firmware->toolTip(), QStringLiteral("Install firmware"));
    QCOMPARE(enabledDeviceActions(window), QStringList{QStringLiteral("Update_firmware")});
}

// Each row gives a device state, the device actions enabled in it and whether the lock button is
// shown. On an initialized device, -1 attempts is expected to act like a PIN with attempts left;
// only 0 stands for blocked.
void tst_MainWindow::enablingByDeviceState_data()
{
    QTest::addColumn<bool>("initialized");
    QTest::addColumn<int>("userAttempts");
    QTest::addColumn<int>("adminAttempts");
    QTest::addColumn<int>("initializedStorages");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("lockButtonShown");

    // Storages present but not initialized: storage management only, nothing to mount.
    const QStringList user = {"Change_alarm_PIN",
                              "Storage_managing",
                              "Synchro_key_managing",
                              "Encrypt_files",
                              "Decrypt_files",
                              "Authentication_data_storage",
                              "Quick_cryptographictransformation"};
    // These go when the administrator PIN is blocked, except Initialize_device, which the blocked
    // rows add back by name: it is the way out when no PIN works. Together with the 7 user actions
    // these 8 make the 15 enabled when both PINs are usable.
    const QStringList admin = {"Read_only_mode_management", "Reset_Quorlin_Label", "Reset_admin_PIN",
                               "Corporate_key_managing",    "Event_log",           "Update_firmware",
                               "Initialize_device",         "Reset_user_PIN"};

    // Without initialization there is no user PIN to unlock, so the lock button is hidden too.
    QTest::newRow("not initialized") << false << -1 << -1 << 0 << false
                                     << sorted({"Update_firmware", "Initialize_device"}) << false;
    QTest::newRow("both PINs usable") << true << -1 << -1 << 0 << false << sorted(user + admin) << true;
    // The user's 7 actions and the lock button go together. Reset_user_PIN stays, as it is in the
    // administrator's list.
    QTest::newRow("user PIN blocked") << true << 0 << 5 << 0 << false << sorted(admin) << false;
    // Here 7 user actions and Initialize_device remain, 8 in all. The lock button depends on the
    // user PIN alone, so it is still shown.
    QTest::newRow("admin PIN blocked") << true << 5 << 0 << 0 << false
                                       << sorted(user + QStringList{"Initialize_device"}) << true;
    QTest::newRow("both PINs blocked") << true << 0 << 0 << 0 << false << QStringList{"Initialize_device"} << false;
    // The last attempt still counts as an attempt left.
    QTest::newRow("user PIN: 1 attempt left") << true << 1 << 5 << 0 << false << sorted(user + admin) << true;
    // Together with the row before, this holds the limit for both PINs at 0 and not at 1.
    QTest::newRow("admin PIN: 1 attempt left") << true << 5 << 1 << 0 << false << sorted(user + admin) << true;

    // Starts from the 15 actions of a device with both PINs usable and takes out the four that may
    // not start during background work, which leaves 11. The lock button is not affected.
    QStringList idle = user + admin;
    for (const char* blocked :
         {"Update_firmware", "Initialize_device", "Reset_user_PIN", "Quick_cryptographictransformation"})
        idle.removeAll(QLatin1String(blocked));
    QTest::newRow("background work running") << true << -1 << -1 << 0 << true << sorted(idle) << true;
    // An initialized storage adds Mount_private_disk and nothing else. Unmounting is not expected,
    // because the row has no mounted storage.
    QTest::newRow("USB flash initialized") << true << -1 << -1 << int(STORAGE_MASK_USB) << false
                                           << sorted(user + admin + QStringList{"Mount_private_disk"}) << true;
}

// Builds a device from the row and compares the whole set of enabled device actions, so an action
// enabled by mistake fails the row just as a missing one does.
void tst_MainWindow::enablingByDeviceState()
{
    QFETCH(bool, initialized);
    QFETCH(int, userAttempts);
    QFETCH(int, adminAttempts);
    QFETCH(int, initializedStorages);
    QFETCH(bool, busy);
    QFETCH(QStringList, expected);
    QFETCH(bool, lockButtonShown);

    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = initialized;
    setup.initializedStorages = initializedStorages;
    setup.userAttempts = userAttempts;
    setup.adminAttempts = adminAttempts;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window;
    // Set before updateDeviceList, because the actions are compared right after that call and
    // nothing later in the test refreshes them.
    window.busy = busy;
    window.show();
    window.updateDeviceList();
    QCOMPARE(window.combo()->count(), 1);

    QCOMPARE(enabledDeviceActions(window), expected);
    QCOMPARE(window.child<QToolButton>("lockUnlockUPToolButton")->isVisible(), lockButtonShown);
    // A blocked PIN is no state to be "ready to use" in.
    const QString status = !initialized         ? QStringLiteral("not initialized")
                           : adminAttempts == 0 ? QStringLiteral("administrator PIN is blocked")
                           : userAttempts == 0  ? QStringLiteral("user PIN is blocked")
                                                : QStringLiteral("ready to use");
    // The order of the choices above matters. With both PINs at 0 the administrator's message is
    // expected, and an uninitialized device says so whatever its attempts are.
    QCOMPARE(window.text("dStatusLabel"), status);
}

// An action whose dialog is not built stays disabled whatever its rule says.
void tst_MainWindow::missingDialogsKeepActionsDisabled()
{
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    setup.initializedStorages = STORAGE_MASK_USB;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window;
    window.updateDeviceList();
    QCOMPARE(window.combo()->count(), 1);
    const QStringList byRule = enabledDeviceActions(window);
    // Makes sure the first pass enabled 16 of the 17 actions. With few enabled, the second pass
    // would have little to prove.
    QCOMPARE(byRule.size(), int(std::size(kDeviceActions)) - 1);  // all but unmounting

    // The actions whose dialogs exist in this build; the rest wait for theirs.
    const QStringList built = {"Initialize_device",
                               "Reset_Quorlin_Label",
                               "Reset_admin_PIN",
                               "Reset_user_PIN",
                               "Change_alarm_PIN",
                               "Mount_private_disk",
                               "UnmountPrivate_disk",
                               "Update_firmware",
                               "Authentication_data_storage",
                               "Corporate_key_managing",
                               "Encrypt_files",
                               "Decrypt_files",
                               "Quick_cryptographictransformation",
                               "Synchro_key_managing",
                               "Event_log",
                               "Storage_managing",
                               "Read_only_mode_management"};
    window.allDialogsBuilt = false;
    // Has the enabling worked out again for the same device, so that allDialogsBuilt is the only
    // thing that differs from the first pass.
    window.deviceChanged(window.combo()->currentIndex());
    // An action must be enabled exactly when it is in both lists. As built names all 17 actions of
    // the table, the second pass has to match byRule; a name taken out of built would be expected
    // disabled even where its rule allows it.
    for (const char* name : kDeviceActions) {
        const QString action = QLatin1String(name).mid(6);
        QVERIFY2(window.child<QAction>(name)->isEnabled() == (byRule.contains(action) && built.contains(action)), name);
    }
    // Help, About and Quit are outside the table and must not be caught by the check for built
    // dialogs.
    QVERIFY(window.child<QAction>("actionTable_of_Contents")->isEnabled());
    QVERIFY(window.child<QAction>("actionAbout_Quorlin_manager")->isEnabled());
    QVERIFY(window.child<QAction>("actionQuit")->isEnabled());
}

// The size is blocks times blockSize. Units change at powers of 1024; plain bytes are written
// without decimals, the larger units with two.
void tst_MainWindow::sizeAsString_data()
{
    QTest::addColumn<unsigned>("blocks");
    QTest::addColumn<unsigned>("blockSize");
    QTest::addColumn<QString>("expected");
    QTest::newRow("1023 bytes") << 1023u << 1u << "1023Bytes";
    QTest::newRow("1 KiB") << 1024u << 1u << "1.00KBytes";
    // 3 x 512 = 1536 bytes, and 1536 / 1024 = 1.50.
    QTest::newRow("1.5 KiB") << 3u << 512u << "1.50KBytes";
    QTest::newRow("1 MiB") << 2048u << 512u << "1.00MBytes";
    // The unit is chosen before rounding: 1073741823 bytes are below 1 GiB, so MBytes it is, and
    // 1023.999999 then rounds to 1024.00.
    QTest::newRow("just below 1 GiB") << 1073741823u << 1u << "1024.00MBytes";
    QTest::newRow("1 GiB") << 1073741824u << 1u << "1.00GBytes";
    // 2^22 x 1024 = 2^32, which would wrap to 0 if the product were taken in 32 bits.
    QTest::newRow("4 GiB, more than 32 bits") << (1u << 22) << 1024u << "4.00GBytes";
    // (2^32 - 1)^2 = 2^64 - 2^33 + 1 still fits in 64 unsigned bits. Divided by 2^30 it gives 2^34
    // - 8 = 17179869176.
    QTest::newRow("largest") << 0xFFFFFFFFu << 0xFFFFFFFFu << "17179869176.00GBytes";
}

void tst_MainWindow::sizeAsString()
{
    QFETCH(unsigned, blocks);
    QFETCH(unsigned, blockSize);
    QFETCH(QString, expected);
    QCOMPARE(MainWindow::sizeAsString(blocks, blockSize), expected);
}

// Both ends of the range, 0 and 0xFFFFFFFF, mean that no time is known and must not be shown as a
// date.
void tst_MainWindow::lastDisconnected_data()
{
    QTest::addColumn<unsigned>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("never") << 0u << "not defined";
    QTest::newRow("unknown") << 0xFFFFFFFFu << "not defined";
    const unsigned time = 1700000000u;
    // The expected text is made with the same local time conversion, so the row holds in whatever
    // time zone the test runs.
    QTest::newRow("known") << time << QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

void tst_MainWindow::lastDisconnected()
{
    QFETCH(unsigned, seconds);
    QFETCH(QString, expected);
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window;
    window.updateDeviceList();
    QVERIFY(window.currentDevice());

    // The value is set on the device object the window already holds. The label was filled by
    // updateDeviceList, so deviceChanged is needed to have it written again.
    window.currentDevice()->setLastDisconnected(seconds);
    window.deviceChanged(window.combo()->currentIndex());
    QCOMPARE(window.text("dLastDeisconnectedLabel"), expected);
}

// Uninitialized, initialized and mounted storages, and an absent SD card.
void tst_MainWindow::storageStates()
{
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    setup.initializedStorages = STORAGE_MASK_USB;
    setup.mountedStorages = STORAGE_MASK_USB;
    setup.config.sd.block_count = 262144;  // 128 MiB in 512-byte sectors, all public while uninitialized
    QVERIFY(bus.plug(setup));
    emulated::Setup second;
    // The second device has neither an initialized storage nor an SD card, which gives the
    // contrast to the first in one window: switching between them must also hide and show rows
    // again.
    second.initialized = true;
    second.config.sd.present = false;
    QVERIFY(bus.plug(second));
    QVERIFY(bus.start());
    TestMainWindow window;
    window.show();
    window.updateDeviceList();
    QCOMPARE(window.combo()->count(), 2);

    for (int index = 0; index < 2; ++index) {
        // QComboBox signals an index change only when the index really changes. For the index that
        // is already current, the checks see the display left by updateDeviceList.
        window.combo()->setCurrentIndex(index);
        const SPDevice device = window.currentDevice();
        QVERIFY(device);
        const storage_info* s = device->storageInfo();
        // The devices are told apart by the mounted flag and not by their index, so the test does
        // not rely on the order in which they are listed.
        const bool first = (s->flags & STORAGE_FLAG_USB_MOUNTED) != 0;
        if (first) {
            QCOMPARE(window.text("dUSBStatusLabel"), QStringLiteral("connected"));
            QCOMPARE(window.text("dUSBPublicDiskLabel"), QStringLiteral("USB-PUBLIC / 64.00MBytes"));
            QCOMPARE(window.text("dUSBPrivateDiskLabel"), QStringLiteral("USB-PRIVATE / 32.00MBytes"));
            // The SD card is present but not initialized: no private disk, still its public disk.
            QCOMPARE(window.text("dSDStatusLabel"), QStringLiteral("connected, but uninitialized"));
            QCOMPARE(window.text("dSDPrivateDiskLabel"), QStringLiteral("not exist"));
            // The text is volume name, slash, size. The name is empty here, so it starts with the
            // space before the slash, and 262144 x 512 bytes make the 128 MiB.
            QCOMPARE(window.text("dSDPublicDiskLabel"), QStringLiteral(" / 128.00MBytes"));
            QVERIFY(window.child<QLabel>("dSDPublicDiskLabel")->isVisible());
            QVERIFY(window.child<QAction>("actionUnmountPrivate_disk")->isEnabled());
        } else {
            // With no card the status row stays to say so, while the disk rows, titles included,
            // are hidden.
            QCOMPARE(window.text("dSDStatusLabel"), QStringLiteral("not connected"));
            QVERIFY(!window.child<QLabel>("dSDPublicDiskLabel")->isVisible());
            QVERIFY(!window.child<QLabel>("tSDPrivateDiskLabel")->isVisible());
            QVERIFY(window.child<QLabel>("tSDStatusLabel")->isVisible());
            QCOMPARE(window.text("dUSBPrivateDiskLabel"), QStringLiteral("not exist"));
            QVERIFY(!window.child<QAction>("actionUnmountPrivate_disk")->isEnabled());
        }
    }
}

// Every menu opens from the keyboard, and Quit and Help have the desktop's usual keys.
void tst_MainWindow::menusByKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("menu");
    QTest::newRow("Alt+F") << int(Qt::Key_F) << "menuFile";
    QTest::newRow("Alt+A") << int(Qt::Key_A) << "menuActions";
    QTest::newRow("Alt+H") << int(Qt::Key_H) << "menuHelp";
}

// Needs no device: the menus have to open without one.
void tst_MainWindow::menusByKeyboard()
{
    QFETCH(int, key);
    QFETCH(QString, menu);
    TestMainWindow window;
    window.show();
    QApplication::setActiveWindow(&window);
    // Menu shortcuts only work in the active window, so the key may not be sent before this has
    // succeeded.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* opened = window.findChild<QMenu*>(menu);
    QVERIFY(opened);
    QVERIFY(!opened->isVisible());
    QTest::keyClick(&window, Qt::Key(key), Qt::AltModifier);
    QTRY_VERIFY(opened->isVisible());
    // An open popup menu takes the keyboard and mouse input, so it is closed before the test goes
    // on.
    opened->close();

    // Compared with the platform's standard keys and not with fixed ones, as these differ between
    // desktops.
    QCOMPARE(window.child<QAction>("actionQuit")->shortcut(), QKeySequence(QKeySequence::Quit));
    QCOMPARE(window.child<QAction>("actionTable_of_Contents")->shortcut(), QKeySequence(QKeySequence::HelpContents));
    // Only asks for some mnemonic in the title; the letter is left open.
    QVERIFY(window.findChild<QMenu*>(QStringLiteral("menuAdministration"))->title().contains(QLatin1Char('&')));
}

// What a screen reader says for the widgets that show no (or no telling) text.
void tst_MainWindow::accessibleNames_data()
{
    // The lock button is named after what a press would do. These rows see it with the user PIN
    // locked; userPINStateInWords checks the name after unlocking.
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("name");
    QTest::newRow("lock button") << "lockUnlockUPToolButton"
                                 << "Unlock the user PIN";
    QTest::newRow("read-only check box") << "tReadOnlyModeCheckBox"
                                         << "Read only mode";
}

void tst_MainWindow::accessibleNames()
{
    QFETCH(QString, widget);
    QFETCH(QString, name);
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window;
    window.show();
    window.updateDeviceList();
    auto* shown = window.findChild<QWidget*>(widget);
    // The widgets must really be shown for this device, or a correct name would be of no use.
    QVERIFY(shown && shown->isVisible());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(shown);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
    // The buddy ties the visible label to the check box, which has no telling text of its own.
    QCOMPARE(window.child<QLabel>("dReadOnlyModeLabel")->buddy(), window.child<QWidget>("tReadOnlyModeCheckBox"));
}

// The lock button's state in words beside it, counting down while the PIN is cached.
void tst_MainWindow::userPINStateInWords()
{
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window;
    window.show();
    window.updateDeviceList();
    auto* state = window.child<QLabel>("upStateLabel");
    auto* button = window.child<QToolButton>("lockUnlockUPToolButton");
    QVERIFY(state->isVisible());
    QCOMPARE(state->text(), QStringLiteral("User PIN: locked"));
    // The width is only worth measuring once the window is on screen; it is compared after the
    // longer text has come.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int width = window.width();

    {
        // Has to exist before the click, because the click returns only when the PIN dialog it
        // opens is over.
        PinTyper user({QByteArray(test_pins::User)});
        button->click();
        QCOMPARE(user.asked, 1);
    }
    QCOMPARE(state->text(), QStringLiteral("User PIN: unlocked, locks in 60 s"));
    // The longer words take a line of their own, not more of the screen.
    QTest::qWait(50);
    QCOMPARE(window.width(), width);
    // The window must not have kept its width by cutting the text off.
    QVERIFY(state->width() >= state->sizeHint().width());
    QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name),
             QStringLiteral("Lock the user PIN"));
    // Counting down (a loaded machine may skip a second).
    const QRegularExpression counting(QStringLiteral("^User PIN: unlocked, locks in (5[0-9]) s$"));
    QTRY_VERIFY_WITH_TIMEOUT(counting.match(state->text()).hasMatch(), 2500);

    button->click();
    QCOMPARE(state->text(), QStringLiteral("User PIN: locked"));
    // A timer still running would go on updating a countdown that has ended.
    QVERIFY(!window.findChild<QTimer*>(QStringLiteral("upStateTimer"))->isActive());

    // Gone with the lock button when the user PIN cannot be used.
    window.combo()->clear();
    // An empty combo box leaves no current device, so the button and the words beside it must both
    // disappear.
    QVERIFY(!button->isVisible());
    QVERIFY(!state->isVisible());
}

// With fonts too large for the screen the window still fits: its contents scroll and
// the menu bar stays on screen.
void tst_MainWindow::staysInsideSmallScreen()
{
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    // Both storages are initialized so that the two storage boxes are filled and the contents are
    // as tall as possible.
    setup.initializedStorages = STORAGE_MASK_USB | STORAGE_MASK_SD;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window;
    QFont large = window.font();
    large.setPointSizeF(large.pointSizeF() * 2);
    window.setFont(large);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.updateDeviceList();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QTRY_VERIFY(window.child<QWidget>("sdCardStatusGroupBox")->isVisible());
    // Lets the resizing that follows the new contents finish before the geometry is read.
    QTest::qWait(50);
    // Uses frameGeometry, which includes the title bar and borders, and the available area, which
    // leaves out the desktop's panels. A failure prints position and size.
    QVERIFY2(area.contains(window.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                   .arg(window.frameGeometry().x())
                                                                   .arg(window.frameGeometry().y())
                                                                   .arg(window.frameGeometry().width())
                                                                   .arg(window.frameGeometry().height())));
    // Proves that there is something to scroll: the contents are taller than the area showing
    // them. Otherwise the window might fit merely because its contents are small.
    QVERIFY(window.child<QWidget>("centralWidget")->height() > window.child<QWidget>("contentScrollArea")->height());
}

// A label with markup in it is the user's text: drawn as written, not as a red heading.
void tst_MainWindow::deviceLabelIsText()
{
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.updateDeviceList();
    const QString markup = QStringLiteral("<h1 style='color:#ff0000'>Boss</h1>");
    window.currentDevice()->setLabel(markup);
    // Index 0 is the only device; the call makes the window take over the label just set.
    window.deviceChanged(0);
    auto* label = window.child<QLabel>("dDeviceLabelLabel");
    QCOMPARE(label->text(), markup);
    // QLabel's default format guesses from the text and would draw this one as rich text.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // What it shows (a screen reader reads the same) is every character, none of them red.
    QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), markup);
    const QImage drawn = label->grab().toImage();
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            // Pure #ff0000 is 255, 0, 0 and falls within these limits; black, white and grey do
            // not, since their three values are equal.
            const QColor pixel = drawn.pixelColor(x, y);
            QVERIFY2(!(pixel.red() > 200 && pixel.green() < 80 && pixel.blue() < 80), "red pixel");
        }
}

// Supplies main() with a QApplication, which widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"

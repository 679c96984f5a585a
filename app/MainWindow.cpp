/*
 * Shows the connected devices, opens the dialogs that work on the selected one and keeps both in
 * step with the hardware. The combo box holds the devices: signals of the device list add and
 * remove entries, and deviceChanged repaints labels and action states from the selected one. A
 * single-shot timer and the hot-plug descriptor drive the polling, which steps aside during long
 * device commands. Questions about new devices queue up in requests and are asked one after
 * another once no user-started dialog is open. An accepted file dialog hands its transaction to a
 * manager created on first use.
 */
#include "app/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <utility>

#include "app/ApplicationVersion.h"
#include "app/ContentScrollArea.h"
#include "app/CryptographicTransformationFileDialog.h"
#include "app/DesktopNotifications.h"
#include "app/DeviceTransactionManager.h"
#include "app/EventLogViewer.h"
#include "app/Help.h"
#include "app/HelpKey.h"
#include "app/LazyIcon.h"
#include "app/QuickCryptographicTransformationDataDialog.h"
#include "app/SessionLockWatcher.h"
#include "app/TransactionWidget.h"
#include "device/ByteHelpers.h"
#include "device/DeviceList.h"
#include "device/LibraryErrorText.h"
#include "device/LongDeviceCommand.h"
#include "device/PinPrompt.h"
#include "keystores/AuthenticationDataStorageDialog.h"
#include "keystores/CorporateKeyManaging.h"
#include "keystores/SynchrKeyManager.h"
#include "pin/MessageBox.h"
#include "pin/PINResetDialog.h"
#include "pin/UserPINReset.h"
#include "pin/WindowPlacement.h"
#include "protocol/quorlin_protocol.h"
#include "provisioning/DeviceLabelDialog.h"
#include "provisioning/InitializeDeviceDialog.h"
#include "provisioning/PrivateDiskManagerDialog.h"
#include "provisioning/ReadOnlyModeManagementDialog.h"
#include "provisioning/StorageManagingDialog.h"
#include "provisioning/UpdateFirmwareDialog.h"
#include "transactions/Transaction.h"
#include "ui_MainWindow.h"
#include "workflows/FirmwareUpdateWorkflow.h"
#include "workflows/ReadOnlyModeWorkflow.h"

namespace {

constexpr int kFirstPollDelayMs = 100;
// Serves twice: as the least time between two storage refreshes, and as the sleep between polls
// when a hot-plug descriptor reports arrivals by itself.
constexpr int kPollIntervalMs = 2000;
// Taken off the interval when the storage clock is tested, so 1900 ms count as a full 2000 ms.
constexpr int kPollSlackMs = 100;
// Without a hot-plug descriptor to watch, polls ask the library without waiting; a device
// shows within this time.
constexpr int kHotplugPollMs = 200;
// Shorter than the regular poll delays on purpose: a poll that finds waiting questions restarts
// this timer, and a delay above 200 ms could be pushed back again and again.
constexpr int kRequestCheckDelayMs = 50;
constexpr int kBalloonMs = 10000;
constexpr int kBalloonOverDialogMs = 3000;
// Shown as "not defined", like a time of zero.
constexpr unsigned kUnknownTime = 0xFFFFFFFFu;
constexpr int kMinimumPINLength = 4;
constexpr int kUserPINStateUpdateMs = 1000;
constexpr int kSessionWatchDelayMs = 500;

// Dialogs that exist in this build. An action whose dialog is missing stays disabled and
// a question that would open it is not asked; switch a dialog on here once it is built.
bool dialogBuilt(MainWindow::Dialog dialog)
{
    // There is no default label, so a compiler can warn when a new Dialog value gets no case here;
    // until it has one, it counts as not built.
    switch (dialog) {
    case MainWindow::Dialog::None:
    case MainWindow::Dialog::DeviceLabel:
    case MainWindow::Dialog::PinReset:
    case MainWindow::Dialog::PrivateDisk:
    case MainWindow::Dialog::Initialization:
    case MainWindow::Dialog::EventLog:
    case MainWindow::Dialog::Help:
    case MainWindow::Dialog::AuthenticationData:
    case MainWindow::Dialog::CorporateKeys:
    case MainWindow::Dialog::FileTransformation:
    case MainWindow::Dialog::TransactionWindow:
    case MainWindow::Dialog::QuickTransformation:
    case MainWindow::Dialog::SynchroKeys:
    case MainWindow::Dialog::FirmwareUpdate:
    case MainWindow::Dialog::StorageManagement:
    case MainWindow::Dialog::ReadOnlyMode:
        return true;
    }
    return false;
}

// Names the dialog that a yes to the question would open, which lets handleRequest drop a question
// that could lead nowhere. UserOperation is a busy mark and no question, so it maps to None.
MainWindow::Dialog dialogFor(RequestForUser kind)
{
    switch (kind) {
    case MountPrivateDisk:
        return MainWindow::Dialog::PrivateDisk;
    case InitializeUSBFlash:
    case InitializeSDCard:
        return MainWindow::Dialog::StorageManagement;
    case UnblockUserPIN:
        return MainWindow::Dialog::PinReset;
    case UnblockAdminPIN:
    case InitializeDevice:
        return MainWindow::Dialog::Initialization;
    case InstallFirmware:
        return MainWindow::Dialog::FirmwareUpdate;
    case UserOperation:
        break;
    }
    return MainWindow::Dialog::None;
}

// Marks the window busy for the life of a user-started dialog, so that no question
// pops up over it, and clears the mark on every way out.
class BusyMark {
public:
    BusyMark(unsigned& active, unsigned kind) : active(active) { active = kind; }
    // Writes zero and does not restore an earlier value, so marks must not be nested: an inner one
    // would free the window while the outer dialog is still open. That is why the runners that
    // take a device as argument set no mark themselves.
    ~BusyMark() { active = 0; }
    // A copy would clear the mark a second time, possibly under another dialog.
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

private:
    unsigned& active;
};

// Accepts a null handle, so callers can pass currentDevice() straight in before they touch the
// device's info structures.
bool validDevice(const SPDevice& device)
{
    return device && device->valid();
}

// Presence and mounting are bits of one flags word shared by both storages, while initialization
// is a bit of each storage's own state.
bool usbPresent(const storage_info* s)
{
    return (s->flags & STORAGE_FLAG_USB_PRESENT) != 0;
}
bool sdPresent(const storage_info* s)
{
    return (s->flags & STORAGE_FLAG_SD_PRESENT) != 0;
}
bool usbInitialized(const storage_info* s)
{
    return (s->usb_state & STORAGE_STATE_INITIALIZED) != 0;
}
bool sdInitialized(const storage_info* s)
{
    return (s->sd_state & STORAGE_STATE_INITIALIZED) != 0;
}
bool usbMounted(const storage_info* s)
{
    return (s->flags & STORAGE_FLAG_USB_MOUNTED) != 0;
}
bool sdMounted(const storage_info* s)
{
    return (s->flags & STORAGE_FLAG_SD_MOUNTED) != 0;
}

QString fieldText(const char* field, int length)
{
    return labelStringFromUtf8(reinterpret_cast<const unsigned char*>(field), length);
}

QString usbName(const storage_info& s)
{
    // The length leaves out the last byte of the array.
    return fieldText(s.usb_name, sizeof s.usb_name - 1);
}
QString sdName(const storage_info& s)
{
    return fieldText(s.sd_public_label, sizeof s.sd_public_label - 1);
}

}  // namespace

MainWindow::MainWindow(bool trayAvailable, QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    // Queued signals can carry a custom type only once it is registered with Qt.
    qRegisterMetaType<SPDevice>("SPDevice");
    ui->setupUi(this);
    // Runs before the device list is connected below. The tray's lock action therefore gets the
    // list's signals ahead of this window's slots, which updateLockTrayAction has to allow for.
    initSystemTrayIcon(trayAvailable);
    WindowPlacement::keepOnScreen(this);
    fitContentsToScreen();
    createUserPINStateLabel();
    setKeyboardAndScreenReaderAccess();
    // Installed on the application and not on this window, so that dialogs and the event log get
    // the help key too. The window as parent ends the filter together with the lambda's captured
    // pointer.
    qApp->installEventFilter(
        new HelpKey([this](const QString& keyword, QWidget* window) { showHelpOver(keyword, window); }, this));

    deviceList = SingleDeviceListPointer::get();
    // These connections are in place before the first poll, which starts later from the event
    // loop, so the devices it finds are not missed.
    connect(deviceList, &DeviceList::deviceAdded, this, &MainWindow::deviceAdded);
    connect(deviceList, &DeviceList::deviceRemoved, this, &MainWindow::deviceRemoved);
    connect(deviceList, &DeviceList::deviceReloaded, this, &MainWindow::deviceReloaded);
    connect(deviceList, &DeviceList::error, this, &MainWindow::deviceListError);

    setWindowTitle(tr("Quorlin manager"));
    ui->watermarkLabel->setPixmap(QPixmap(QStringLiteral(":/images/banner/nimbrelbanner.png")));

    const QString titleStyle =
        QStringLiteral("QGroupBox::title {subcontrol-position: top center; font-size: 18px; font-weight: bold;}");
    ui->deviceStatusGroupBox->setStyleSheet(titleStyle);
    ui->usbFlashStatusGroupBox->setStyleSheet(titleStyle);
    ui->sdCardStatusGroupBox->setStyleSheet(titleStyle);

    // Ties the window to the size hint of its contents: it shrinks when deviceChanged hides the
    // storage boxes and grows when they come back.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    // Stays hidden until the first background task creates the window that this action opens.
    ui->actionDevice_background_operation_management->setVisible(false);

    setActionIcons();
    fillToolBar();
    connectActions();
    // The first entry added to an empty combo box becomes the current one, and this connection
    // then displays it; deviceAdded needs no call of its own for that.
    connect(ui->deviceComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &MainWindow::deviceChanged);

    ui->actionTable_of_Contents->setEnabled(dialogAvailable(Dialog::Help));
    // Puts labels and actions into the state without devices, by the same path as later changes.
    // The PIN state label must exist by now, because hiding the lock button also reaches it
    // through the event filter.
    deviceChanged(-1);

    if (trayIcon)
        trayIcon->show();
    // Without a tray the status bar is where results are told.
    ui->statusBar->setVisible(!trayIcon);
    ui->statusBar->setSizeGripEnabled(false);  // the window keeps the size of its contents
    ui->threadTransactionProgressBar->hide();
    // A progress bar has no clicked signal; eventFilter turns a mouse release on it into opening
    // the task window.
    ui->threadTransactionProgressBar->installEventFilter(this);
    // Files and folders dropped from a file manager open the file encryption dialog.
    setAcceptDrops(true);

    pollTimer = new QTimer(this);
    // One shot at a time: updateDeviceStatus arms the next poll when it is done, so the delay can
    // differ from poll to poll and a slow poll does not pile up others.
    pollTimer->setSingleShot(true);
    connect(pollTimer, &QTimer::timeout, this, &MainWindow::updateDeviceStatus);
    requestTimer = new QTimer(this);
    requestTimer->setSingleShot(true);
    connect(requestTimer, &QTimer::timeout, this, &MainWindow::checkRequestForUser);
    pollTimer->start(kFirstPollDelayMs);
    watchHotplugEvents();
    // The buses are reached a moment after the window is up, so that they add nothing to
    // the start; no PIN is cached that early.
    QTimer::singleShot(kSessionWatchDelayMs, this, &MainWindow::watchSessionLock);
}

MainWindow::~MainWindow()
{
    // These windows are created without a parent so that they stand on their own, which means Qt's
    // parent ownership does not delete them with this window.
    delete helpWindow;
    delete eventLogViewer;
    // Its threads wait for their running transactions, which must not hold the exit up.
    if (transactionManager)
        transactionManager->cancelAll();
    delete transactionManager;
    delete ui;
}

// The window keeps a fixed size, that of its contents; where the screen is too small for
// them they scroll instead of reaching beyond the screen.
void MainWindow::fitContentsToScreen()
{
    auto* area = new ContentScrollArea(this);
    // Taken out before the scroll area goes in, because setCentralWidget deletes the widget it
    // replaces.
    area->setContent(takeCentralWidget());
    setCentralWidget(area);
}

void MainWindow::setKeyboardAndScreenReaderAccess()
{
    ui->actionQuit->setShortcut(QKeySequence::Quit);
    // The menu shows the key, but the HelpKey filter takes the press first and opens the page of
    // the focused window instead of the contents.
    ui->actionTable_of_Contents->setShortcut(QKeySequence::HelpContents);
    ui->tReadOnlyModeCheckBox->setAccessibleName(tr("Read only mode"));
    // The device's label and its disks' labels are the user's text, never markup.
    for (QLabel* label : {ui->dDeviceLabelLabel, ui->dUSBPublicDiskLabel, ui->dUSBPrivateDiskLabel,
                          ui->dSDPublicDiskLabel, ui->dSDPrivateDiskLabel})
        label->setTextFormat(Qt::PlainText);
    ui->threadTransactionProgressBar->setAccessibleName(tr("Background tasks are running"));
    ui->threadTransactionProgressBar->setToolTip(tr("Background tasks are running. Click to see them."));
    ui->dReadOnlyModeLabel->setBuddy(ui->tReadOnlyModeCheckBox);
}

void MainWindow::createUserPINStateLabel()
{
    upStateLabel = new QLabel(this);
    upStateLabel->setObjectName(QStringLiteral("upStateLabel"));
    // On a line of its own under the lock button, as wide as the window and wrapped: the
    // countdown's words (longer in some languages) never widen the window.
    upStateLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    upStateLabel->setWordWrap(true);
    upStateLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The position is looked up and not fixed: with the button's row at index 2, the label goes in
    // at 3, directly below it.
    ui->verticalLayout_5->insertWidget(ui->verticalLayout_5->indexOf(ui->horizontalLayout) + 1, upStateLabel);
    // Tests isHidden and not isVisible: a child of a window not yet shown is never visible, yet it
    // counts as hidden only if it was hidden on purpose.
    upStateLabel->setVisible(!ui->lockUnlockUPToolButton->isHidden());
    // The label goes wherever the lock button goes.
    ui->lockUnlockUPToolButton->installEventFilter(this);
    upStateTimer = new QTimer(this);
    upStateTimer->setObjectName(QStringLiteral("upStateTimer"));
    upStateTimer->setInterval(kUserPINStateUpdateMs);
    connect(upStateTimer, &QTimer::timeout, this, &MainWindow::showUserPINState);
    // Starts in the locked state, which also writes the label's first text through
    // showUserPINState.
    repaintLockUnlockUPToolButton(false);
}

// Redraws the countdown and runs its own timer: while time is left the timer calls back every
// second, and at zero the text changes to locked and the timer stops. No device counts as no time
// left.
void MainWindow::showUserPINState()
{
    const SPDevice device = currentDevice();
    const int left = device ? device->upMillisecondsLeft() : 0;
    if (left > 0) {
        // Rounds up, so the label does not read 0 s while the PIN is still unlocked: 1500 ms give
        // 2, and 1 ms gives (1 + 999) / 1000 = 1.
        const int seconds = (left + 999) / 1000;
        upStateLabel->setText(tr("User PIN: unlocked, locks in %1 s").arg(seconds));
        // Starting a running timer would begin its second anew, so it is left alone.
        if (!upStateTimer->isActive())
            upStateTimer->start();
    } else {
        upStateLabel->setText(tr("User PIN: locked"));
        upStateTimer->stop();
    }
    // A screen reader on the button hears the state too, which is otherwise only in the label.
    ui->lockUnlockUPToolButton->setAccessibleDescription(upStateLabel->text());
}

void MainWindow::setActionIcons()
{
    const struct {
        QAction* action;
        const char* file;
    } icons[] = {
        {ui->action_Close, "close.png"},
        {ui->actionQuit, "quit.png"},
        {ui->actionRead_only_mode_management, "readonly_mode_state.png"},
        {ui->actionUpdate_firmware, "update_firmware.png"},
        {ui->actionInitialize_device, "initialize_device.png"},
        {ui->actionReset_Quorlin_Label, "reset_device_label.png"},
        {ui->actionReset_admin_PIN, "reset_admin_pin.png"},
        {ui->actionReset_user_PIN, "reset_user_pin.png"},
        {ui->actionChange_alarm_PIN, "reset_alarm_code.png"},
        {ui->actionCorporate_key_managing, "corporate_key_management.png"},
        {ui->actionEncrypt_files, "encrypt_file.png"},
        {ui->actionDecrypt_files, "decrypt_file.png"},
        {ui->actionQuick_cryptographictransformation, "quick_cryptographic_transformation.png"},
        {ui->actionMount_private_disk, "mount_private_disk.png"},
        {ui->actionUnmountPrivate_disk, "unmount_private_disk.png"},
        {ui->actionStorage_managing, "storage_management.png"},
        {ui->actionSynchro_key_managing, "add_synchro_key.png"},
        {ui->actionAuthentication_data_storage, "authentication_data_storage_management.png"},
        {ui->actionEvent_log, "event_log.png"},
    };
    // The lazy icon puts off reading the files of this whole table until a menu or the tool bar
    // draws them.
    for (const auto& entry : icons)
        entry.action->setIcon(lazyIcon(QStringLiteral(":/images/icons/") + QLatin1String(entry.file)));
}

void MainWindow::fillToolBar()
{
    QToolBar* bar = ui->mainToolBar;
    bar->addAction(ui->actionEncrypt_files);
    bar->addAction(ui->actionDecrypt_files);
    bar->addAction(ui->actionQuick_cryptographictransformation);
    bar->addSeparator();
    bar->addAction(ui->actionMount_private_disk);
    bar->addAction(ui->actionUnmountPrivate_disk);
    bar->addAction(ui->actionStorage_managing);
    bar->addSeparator();
    bar->addAction(ui->actionSynchro_key_managing);
    bar->addAction(ui->actionAuthentication_data_storage);
}

void MainWindow::connectActions()
{
    using Slot = void (MainWindow::*)();
    // lockUnlockUP is overloaded. The cast picks the version without arguments, which acts on a
    // press; the one taking a bool answers the device's own signal.
    connect(ui->lockUnlockUPToolButton, &QToolButton::clicked, this, static_cast<Slot>(&MainWindow::lockUnlockUP));
    // Uses clicked and not toggled: showFirmwareModeDevice sets the check box from the device's
    // state, and toggled would take that for a wish to switch the mode.
    connect(ui->tReadOnlyModeCheckBox, &QCheckBox::clicked, this, &MainWindow::deviceReadOnlyModeChange);
    // The declared type of the slot member selects the overload without arguments for names such
    // as initializeDevice or mountPrivateDisk, which also exist with a device argument.
    const struct {
        QAction* action;
        Slot slot;
    } handlers[] = {
        {ui->actionDevice_background_operation_management, &MainWindow::showDeviceTransactionManager},
        {ui->actionUpdate_firmware, &MainWindow::updateDeviceFirmware},
        {ui->actionInitialize_device, &MainWindow::initializeDevice},
        {ui->actionReset_Quorlin_Label, &MainWindow::resetDeviceLabel},
        {ui->actionReset_user_PIN, &MainWindow::resetUserPIN},
        {ui->actionReset_admin_PIN, &MainWindow::resetAdminPIN},
        {ui->actionChange_alarm_PIN, &MainWindow::changeAlarmCode},
        {ui->actionStorage_managing, &MainWindow::storageManaging},
        {ui->actionMount_private_disk, &MainWindow::mountPrivateDisk},
        {ui->actionUnmountPrivate_disk, &MainWindow::unmountPrivateDisk},
        {ui->actionEncrypt_files, &MainWindow::encryptFiles},
        {ui->actionDecrypt_files, &MainWindow::decryptFiles},
        {ui->actionQuick_cryptographictransformation, &MainWindow::quickCryptographictransformation},
        {ui->actionSynchro_key_managing, &MainWindow::synchrKeyManaging},
        {ui->actionAuthentication_data_storage, &MainWindow::execAutheticationDataStorage},
        {ui->actionCorporate_key_managing, &MainWindow::corporateKeyManaging},
        {ui->actionRead_only_mode_management, &MainWindow::readOnlyModeManagement},
        {ui->actionEvent_log, &MainWindow::showEventLog},
        {ui->actionAbout_Quorlin_manager, &MainWindow::about},
        {ui->actionTable_of_Contents, &MainWindow::helpTableOfContents},
    };
    for (const auto& entry : handlers)
        connect(entry.action, &QAction::triggered, this, entry.slot);
    // Goes through closeEvent, so with a tray icon showing, this hides the window and does not end
    // the program.
    connect(ui->action_Close, &QAction::triggered, this, &QWidget::close);
}

// ------------------------------------------------------------------ device display

SPDevice MainWindow::currentDevice() const
{
    // Gives a null device when the combo box is empty or nothing is selected, so callers have to
    // check the result before they use it.
    const QVariant data = ui->deviceComboBox->currentData(Qt::UserRole);
    if (!data.isValid() || !data.canConvert<SPDevice>())
        return SPDevice();
    return data.value<SPDevice>();
}

// Compares the stored devices and not the visible labels, since two devices may carry the same
// label. Gives -1 for a device that has left the list.
int MainWindow::comboIndexOf(const SPDevice& device) const
{
    for (int index = 0; index < ui->deviceComboBox->count(); ++index)
        if (ui->deviceComboBox->itemData(index, Qt::UserRole).value<SPDevice>() == device)
            return index;
    return -1;
}

// Used after the wizards, which may have changed a label or the whole state. The selected device
// is repainted in full; another listed one gets its new label, and one that is no longer listed is
// ignored.
void MainWindow::updateStatusInfo(SPDevice device)
{
    if (!device)
        return;
    if (device == currentDevice()) {
        ui->deviceComboBox->setItemText(ui->deviceComboBox->currentIndex(), device->label());
        deviceChanged(ui->deviceComboBox->currentIndex());
        return;
    }
    const int index = comboIndexOf(device);
    if (index >= 0)
        ui->deviceComboBox->setItemText(index, device->label());
}

// Repaints through deviceChanged when the device is the one on display. The combo box signals only
// a change of index, so new data behind the same index has to be shown by such a direct call.
void MainWindow::refreshIfCurrent(const SPDevice& device)
{
    if (device && device == currentDevice())
        deviceChanged(ui->deviceComboBox->currentIndex());
}

// Leaves just the message on screen; the null device also makes the storage rules in the action
// setters come out false.
void MainWindow::showDisabledState(const QString& text)
{
    setActionsEnabled(false, SPDevice());
    setMainWindowWidgetsVisible(false, false);
    ui->infoLabel->setText(text);
}

// Rebuilds the whole display for one entry of the combo box; -1 stands for no selection. It runs
// on a change of selection and is also called directly whenever the shown device's data may have
// changed, so it must bear being repeated for the same index.
void MainWindow::deviceChanged(int index)
{
    QString firmwareText = tr("Update firmware");
    if (index == -1) {
        QString text;
        if (ui->deviceComboBox->count() > 0)
            text = tr("Please select Quorlin");
        else if (refused_node_count() > 0)
            text = tr("A Quorlin device was found, but it cannot be opened: permission denied. "
                      "Install the udev rule 70-quorlin.rules into /lib/udev/rules.d/ "
                      "(cmake --install does it), reload udev and plug the device in again.");
        else
            text = tr("Quorlin devices not found. Please pluge in Quorlin.");
        showDisabledState(text);
    } else {
        const QVariant data = ui->deviceComboBox->itemData(index, Qt::UserRole);
        const SPDevice device = data.canConvert<SPDevice>() ? data.value<SPDevice>() : SPDevice();
        if (!device) {
            showDisabledState(tr("Internal error: invalid Quorlin device"));
        } else if (!device->valid()) {
            showDisabledState(device->lastError());
        } else {
            ui->dDeviceLabelLabel->setText(device->label());
            const device_info* info = device->deviceInfo();
            if (info->mode == DEVICE_MODE_LOADER) {
                setActionsEnabled(false, device);
                setMainWindowWidgetsVisible(true, false);
                ui->dLastDeisconnectedLabel->setText(tr("not defined"));
                // A device that stays in its loader although a firmware version is recorded did
                // not get that firmware running. Version 0 means none is installed, and then the
                // version row is hidden as well.
                const bool bootFailed = info->firmware_version != 0;
                ui->dStatusLabel->setText(bootFailed ? tr("firmware boot failed") : tr("no firmvare installed"));
                ui->dFirmwareVersionLabel->setText(QString::number(info->firmware_version));
                ui->tFirmwareVersionLabel->setVisible(bootFailed);
                ui->dFirmwareVersionLabel->setVisible(bootFailed);
                firmwareText = tr("Install firmware");
                // Has to follow setActionsEnabled(false), which switched this action off along
                // with the others: installing firmware is what a device in its loader can still
                // do.
                setActionEnabledByRule(ui->actionUpdate_firmware, true);
            } else if (info->mode == DEVICE_MODE_FIRMWARE) {
                showFirmwareModeDevice(device);
            } else {
                showDisabledState(tr("Internal error: invalid Quorlin device mode"));
                return;
            }
        }
    }
    ui->actionUpdate_firmware->setText(firmwareText);
    ui->actionUpdate_firmware->setIconText(firmwareText);
    ui->actionUpdate_firmware->setToolTip(firmwareText);
    // An empty combo box would say nothing beside the message, so it goes away until a device is
    // listed.
    ui->deviceComboBox->setVisible(ui->deviceComboBox->count() > 0);
}

void MainWindow::showFirmwareModeDevice(const SPDevice& device)
{
    // Shows everything first; the branches below hide the lock button again where there is no
    // usable user PIN. In the opposite order this call would bring it back.
    setMainWindowWidgetsVisible(true, true);
    const unsigned disconnected = device->lastDisconnected();
    ui->dLastDeisconnectedLabel->setText(
        disconnected == 0 || disconnected == kUnknownTime
            ? tr("not defined")
            : QDateTime::fromSecsSinceEpoch(disconnected).toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    ui->dFirmwareVersionLabel->setText(QString::number(device->deviceInfo()->firmware_version));
    // A device shown before may have been in its loader, where this row is hidden.
    ui->tFirmwareVersionLabel->setVisible(true);
    ui->dFirmwareVersionLabel->setVisible(true);

    const read_only_state* readOnly = device->readOnlyInfo();
    ui->tReadOnlyModeCheckBox->setChecked(readOnly->read_only != 0);
    // The device decides whether its mode may be changed now; otherwise the box only displays it.
    ui->tReadOnlyModeCheckBox->setEnabled(readOnly->may_change != 0);

    const security_info* security = device->securityInfo();
    if (security->initialized) {
        ui->dStatusLabel->setText(initializedStatusText(*security));
        if (security->user_attempts > 0) {
            setUserActionsEnabled(true, device);
            repaintLockUnlockUPToolButton(device->upSet());
        } else {
            setUserActionsEnabled(false, device);
            ui->lockUnlockUPToolButton->hide();
        }
        // Comes after the user part because both setters write the action that resets the user PIN
        // and the later one wins. With the user PIN blocked and administrator attempts left, the
        // reset is thus switched on again; with the administrator PIN blocked it ends up off.
        if (security->admin_attempts > 0) {
            setAdminActionsEnabled(true, device);
        } else {
            // Re-initialization is the only way out of a blocked administrator PIN.
            setAdminActionsEnabled(false, device);
            setActionEnabledByRule(ui->actionInitialize_device, true);
        }
    } else {
        // Everything goes off first, then the two actions that make sense before a device has PINs
        // are switched back on.
        setActionsEnabled(false, device);
        ui->dStatusLabel->setText(tr("not initialized", "Quorlin device is not initialized"));
        setActionEnabledByRule(ui->actionUpdate_firmware, true);
        setActionEnabledByRule(ui->actionInitialize_device, true);
        ui->lockUnlockUPToolButton->hide();
    }
    showStorages(device->storageInfo());
    // A log window that is open follows the selected device. A hidden one is left alone and gets
    // the current device when showEventLog opens it again.
    if (eventLogViewer && eventLogViewer->isVisible())
        eventLogViewer->setDevice(device);
}

// "Ready to use" only when it is: a blocked PIN shuts out what it guards.
QString MainWindow::initializedStatusText(const security_info& security)
{
    // The administrator PIN is tested first: with both blocked, the user PIN cannot be reset, so
    // naming that one would point to a way out that does not exist.
    if (security.admin_attempts == 0)
        return tr("administrator PIN is blocked", "Quorlin device status");
    if (security.user_attempts == 0)
        return tr("user PIN is blocked", "Quorlin device status");
    return tr("ready to use", "Quorlin device is ready to use");
}

// A storage has three states here: absent, where just the status line stays; present but not
// initialized, where there is no private disk; and initialized. The public disk's line is filled
// in both present states.
void MainWindow::showStorages(const storage_info* s)
{
    if (usbPresent(s)) {
        if (usbInitialized(s)) {
            ui->dUSBStatusLabel->setText(tr("connected", "USB flash is connected"));
            // Label and size of the private disk are shown only while it is mounted.
            ui->dUSBPrivateDiskLabel->setText(
                usbMounted(s) ? QStringLiteral("%1 / %2").arg(fieldText(s->usb_private_label, STORAGE_LABEL_LENGTH),
                                                              sizeAsString(s->usb_private_size, s->usb_block_size))
                              : tr("not mounted", "USB flash is not mounted"));
        } else {
            ui->dUSBStatusLabel->setText(
                tr("connected, but uninitialized", "USB flash is connected, but uninitialized"));
            ui->dUSBPrivateDiskLabel->setText(tr("not exist"));
        }
        // Both values go into one arg call, which fills the places in a single pass. With two
        // chained calls, a label that contains "%2" would have the size put into it.
        ui->dUSBPublicDiskLabel->setText(QStringLiteral("%1 / %2").arg(
            fieldText(s->usb_public_label, STORAGE_LABEL_LENGTH), sizeAsString(s->usb_public_size, s->usb_block_size)));
        setUSBGroupBoxLabelsVisible(true);
    } else {
        ui->dUSBStatusLabel->setText(tr("not connected", "USB flash is not connected"));
        setUSBGroupBoxLabelsVisible(false);
    }

    if (sdPresent(s)) {
        if (sdInitialized(s)) {
            ui->dSDStatusLabel->setText(tr("connected", "SD card is connected"));
            ui->dSDPrivateDiskLabel->setText(
                sdMounted(s) ? QStringLiteral("%1 / %2").arg(fieldText(s->sd_private_label, STORAGE_LABEL_LENGTH),
                                                             sizeAsString(s->sd_private_size, s->sd_block_size))
                             : tr("not mounted", "SD card is not mounted"));
        } else {
            ui->dSDStatusLabel->setText(tr("connected, but uninitialized", "SD card is connected, but uninitialized"));
            ui->dSDPrivateDiskLabel->setText(tr("not exist"));
        }
        ui->dSDPublicDiskLabel->setText(QStringLiteral("%1 / %2").arg(
            fieldText(s->sd_public_label, STORAGE_LABEL_LENGTH), sizeAsString(s->sd_public_size, s->sd_block_size)));
        setSDGroupBoxLabelsVisible(true);
    } else {
        ui->dSDStatusLabel->setText(tr("not connected", "SD card is not connected"));
        setSDGroupBoxLabelsVisible(false);
    }
}

QString MainWindow::sizeAsString(unsigned blocks, unsigned blockSize)
{
    // Widened before multiplying: 8388608 blocks of 512 bytes make 4294967296, which would wrap to
    // 0 in 32 bits and is shown as 4.00GBytes here.
    const quint64 size = static_cast<quint64>(blocks) * blockSize;
    if (size < 1024)
        return tr("%1Bytes").arg(size);
    if (size < 1048576)
        return tr("%1KBytes").arg(static_cast<double>(size) / 1024, 0, 'f', 2);
    // The limit is one byte below 1073741824, so that exact value already reads 1.00GBytes. Below
    // it the two decimals round, and 1073741823 prints as 1024.00MBytes.
    if (size <= 1073741823)
        return tr("%1MBytes").arg(static_cast<double>(size) / 1048576, 0, 'f', 2);
    return tr("%1GBytes").arg(static_cast<double>(size) / 1073741824, 0, 'f', 2);
}

// Serves three layouts: no device with just the message, a device in its loader with the status
// box alone, and a working device with everything. Full info without a shown device counts as no
// device.
void MainWindow::setMainWindowWidgetsVisible(bool deviceShown, bool fullInfo)
{
    const bool full = deviceShown && fullInfo;
    ui->infoLabel->setVisible(!deviceShown);
    ui->deviceStatusGroupBox->setVisible(deviceShown);
    ui->lockUnlockUPToolButton->setVisible(full);
    ui->dReadOnlyModeLabel->setVisible(full);
    ui->tReadOnlyModeCheckBox->setVisible(full);
    ui->usbFlashStatusGroupBox->setVisible(full);
    ui->sdCardStatusGroupBox->setVisible(full);
}

// Hides the captions together with their values; the status line above stays, since it is what
// says that nothing is connected.
void MainWindow::setUSBGroupBoxLabelsVisible(bool visible)
{
    ui->tUSBPublicDiskLabel->setVisible(visible);
    ui->dUSBPublicDiskLabel->setVisible(visible);
    ui->tUSBPrivateDiskLabel->setVisible(visible);
    ui->dUSBPrivateDiskLabel->setVisible(visible);
}

void MainWindow::setSDGroupBoxLabelsVisible(bool visible)
{
    ui->tSDPublicDiskLabel->setVisible(visible);
    ui->dSDPublicDiskLabel->setVisible(visible);
    ui->tSDPrivateDiskLabel->setVisible(visible);
    ui->dSDPrivateDiskLabel->setVisible(visible);
}

void MainWindow::repaintLockUnlockUPToolButton(bool unlocked)
{
    // Icon and texts name what a press will do, not the present state: an unlocked PIN shows the
    // lock.
    if (unlocked) {
        ui->lockUnlockUPToolButton->setIcon(QIcon(QStringLiteral(":/images/icons/lock.png")));
        ui->lockUnlockUPToolButton->setToolTip(tr("Quorlin user PIN is unlocked. Press to lock."));
        ui->lockUnlockUPToolButton->setAccessibleName(tr("Lock the user PIN"));
    } else {
        ui->lockUnlockUPToolButton->setIcon(QIcon(QStringLiteral(":/images/icons/unlock.png")));
        ui->lockUnlockUPToolButton->setToolTip(tr("Quorlin user PIN is locked. Press to unlock."));
        ui->lockUnlockUPToolButton->setAccessibleName(tr("Unlock the user PIN"));
    }
    // Comes last, because the tool tip is copied from the button and the state text then becomes
    // the button's accessible description.
    upStateLabel->setToolTip(ui->lockUnlockUPToolButton->toolTip());
    showUserPINState();
}

// ------------------------------------------------------------------ enabling

bool MainWindow::dialogAvailable(Dialog dialog) const
{
    return dialogBuilt(dialog);
}

// Links an action to the dialog it opens, so that a missing dialog switches its action off in one
// place. A new action that opens a dialog needs a row here as well as one in connectActions.
MainWindow::Dialog MainWindow::dialogOf(const QAction* action) const
{
    const struct {
        const QAction* action;
        Dialog dialog;
    } table[] = {
        {ui->actionUpdate_firmware, Dialog::FirmwareUpdate},
        {ui->actionInitialize_device, Dialog::Initialization},
        {ui->actionReset_Quorlin_Label, Dialog::DeviceLabel},
        {ui->actionReset_admin_PIN, Dialog::PinReset},
        {ui->actionReset_user_PIN, Dialog::PinReset},
        {ui->actionChange_alarm_PIN, Dialog::PinReset},
        {ui->actionStorage_managing, Dialog::StorageManagement},
        {ui->actionMount_private_disk, Dialog::PrivateDisk},
        {ui->actionUnmountPrivate_disk, Dialog::PrivateDisk},
        {ui->actionEncrypt_files, Dialog::FileTransformation},
        {ui->actionDecrypt_files, Dialog::FileTransformation},
        {ui->actionQuick_cryptographictransformation, Dialog::QuickTransformation},
        {ui->actionSynchro_key_managing, Dialog::SynchroKeys},
        {ui->actionAuthentication_data_storage, Dialog::AuthenticationData},
        {ui->actionCorporate_key_managing, Dialog::CorporateKeys},
        {ui->actionRead_only_mode_management, Dialog::ReadOnlyMode},
        {ui->actionEvent_log, Dialog::EventLog},
        {ui->actionTable_of_Contents, Dialog::Help},
        {ui->actionDevice_background_operation_management, Dialog::TransactionWindow},
    };
    for (const auto& entry : table)
        if (entry.action == action)
            return entry.dialog;
    // An action without a row gets None, which counts as built, so the caller's rule alone decides
    // about it.
    return Dialog::None;
}

// Every rule about the device goes through here, since calling setEnabled directly would offer an
// action whose dialog is not built.
void MainWindow::setActionEnabledByRule(QAction* action, bool rule)
{
    action->setEnabled(rule && dialogAvailable(dialogOf(action)));
}

// The manager does not exist before the first background task, and without it no device can be
// busy.
bool MainWindow::deviceIsBusy(const SPDevice& device) const
{
    return transactionManager && transactionManager->exists(device);
}

void MainWindow::setActionsEnabled(bool on, SPDevice device)
{
    setUserActionsEnabled(on, device);
    setAdminActionsEnabled(on, device);
}

// Resetting the user PIN and the quick transformation also need a device without background tasks;
// the file actions stay on, so further files can be started while earlier ones run. The storage
// helpers answer false for a null or invalid device.
void MainWindow::setUserActionsEnabled(bool on, SPDevice device)
{
    const bool idle = !deviceIsBusy(device);
    setActionEnabledByRule(ui->actionReset_user_PIN, on && idle);
    setActionEnabledByRule(ui->actionChange_alarm_PIN, on);
    setActionEnabledByRule(ui->actionStorage_managing, on && deviceStoragesConnected(device));
    setActionEnabledByRule(ui->actionMount_private_disk, on && deviceStoragesReadyToMount(device));
    setActionEnabledByRule(ui->actionUnmountPrivate_disk, on && deviceStoragesReadyToUnmount(device));
    setActionEnabledByRule(ui->actionSynchro_key_managing, on);
    setActionEnabledByRule(ui->actionEncrypt_files, on);
    setActionEnabledByRule(ui->actionDecrypt_files, on);
    setActionEnabledByRule(ui->actionAuthentication_data_storage, on);
    setActionEnabledByRule(ui->actionQuick_cryptographictransformation, on && idle);
}

// Used after setUserActionsEnabled when both are called, as it has the last word on the action
// that resets the user PIN.
void MainWindow::setAdminActionsEnabled(bool on, SPDevice device)
{
    const bool idle = !deviceIsBusy(device);
    setActionEnabledByRule(ui->actionRead_only_mode_management, on);
    setActionEnabledByRule(ui->actionReset_Quorlin_Label, on);
    setActionEnabledByRule(ui->actionReset_admin_PIN, on);
    setActionEnabledByRule(ui->actionCorporate_key_managing, on);
    setActionEnabledByRule(ui->actionEvent_log, on);
    setActionEnabledByRule(ui->actionUpdate_firmware, on && idle);
    setActionEnabledByRule(ui->actionInitialize_device, on && idle);
    // Written in the user setter too. It stands here because an administrator PIN that still has
    // attempts is what makes the reset possible, even with the user PIN blocked.
    setActionEnabledByRule(ui->actionReset_user_PIN, on && idle);
}

bool MainWindow::deviceStoragesConnected(const SPDevice& device)
{
    if (!validDevice(device))
        return false;
    const storage_info* s = device->storageInfo();
    return usbPresent(s) || sdPresent(s);
}

bool MainWindow::deviceStoragesReadyToMount(const SPDevice& device)
{
    if (!validDevice(device))
        return false;
    const storage_info* s = device->storageInfo();
    // One storage that qualifies is enough, so a mounted USB flash does not stand in the way of an
    // SD card that is initialized and still unmounted.
    return (usbPresent(s) && usbInitialized(s) && !usbMounted(s))
           || (sdPresent(s) && sdInitialized(s) && !sdMounted(s));
}

// Not the opposite of deviceStoragesReadyToMount: with one storage mounted and the other
// initialized but unmounted both are true, and without any storage both are false.
bool MainWindow::deviceStoragesReadyToUnmount(const SPDevice& device)
{
    if (!validDevice(device))
        return false;
    const storage_info* s = device->storageInfo();
    return (usbPresent(s) && usbInitialized(s) && usbMounted(s)) || (sdPresent(s) && sdInitialized(s) && sdMounted(s));
}

// ------------------------------------------------------------------ poll and device events

void MainWindow::updateDeviceStatus()
{
    // A long command (a storage initialization, an erase) holds its device's lock for
    // minutes while its dialog keeps the event loop going: any command from here, a new
    // device's reads or a storage refresh, would freeze the window until it ends.
    if (LongDeviceCommand::anyRunning()) {
        // The timer is single-shot, so this way out must arm it too, or polling would end here for
        // good.
        pollTimer->start(kHotplugPollMs);
        return;
    }
    // Also switches the notifier back on if it was silenced during a long command, before the
    // events that kept it ready are read.
    watchHotplugEvents();
    readDeviceEvents();
    // A coarse timer may fire a little early: the refresh it is for is not left out.
    if (!storageClock.isValid() || storageClock.hasExpired(kPollIntervalMs - kPollSlackMs)) {
        // Restarted before the refresh, so the time the refresh itself takes counts toward the
        // next interval. With polls every 200 ms, about every tenth one gets past the 1900 ms
        // limit.
        storageClock.start();
        updateDevicesStorageInfo();
    }
    scheduleNextPoll();
}

// The library's descriptor may come later than the window, or change when the library
// starts again.
void MainWindow::watchHotplugEvents()
{
    const int descriptor = events_fd();
    // The same descriptor keeps its notifier, which only needs enabling in case
    // hotplugEventsArrived turned it off.
    if (hotplugNotifier && hotplugNotifier->socket() == descriptor) {
        hotplugNotifier->setEnabled(true);
        return;
    }
    delete hotplugNotifier;
    // Cleared at once because the return below may leave it without a successor; scheduleNextPoll
    // takes null as the sign to poll quickly.
    hotplugNotifier = nullptr;
    // A negative value means there is nothing to watch for now. The next poll asks again.
    if (descriptor < 0)
        return;
    hotplugNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(hotplugNotifier, &QSocketNotifier::activated, this, &MainWindow::hotplugEventsArrived);
}

void MainWindow::hotplugEventsArrived()
{
    if (LongDeviceCommand::anyRunning()) {
        // The descriptor stays readable until the events are read: quiet until the poll
        // after the long command reads them.
        hotplugNotifier->setEnabled(false);
        pollTimer->start(kHotplugPollMs);
        return;
    }
    readDeviceEvents();
    // Without devices the timer may be asleep and has to be started again for what just arrived. A
    // timer that is running is left as it is, or a stream of events would keep pushing the storage
    // refresh back.
    if (!pollTimer->isActive())
        scheduleNextPoll();
}

void MainWindow::readDeviceEvents()
{
    // First, so that a device unplugged since its refresh failed has already left the list when
    // the failures are shown below.
    updateDeviceList();
    // The list is emptied before it is worked through, so a failure recorded from here on waits
    // for the next round.
    const QList<SPDevice> failed = std::exchange(failedRefreshes, {});
    for (const SPDevice& device : failed)
        refreshIfCurrent(device);
    // While checkRequestForUser is looping it picks up new questions by itself, so the timer is
    // not needed.
    if (!checkingRequests && !requests.isEmpty())
        requestTimer->start(kRequestCheckDelayMs);
}

// Chooses how long to sleep. Without a descriptor it is 200 ms, or no wait at all if the list
// still holds events; with one it is 2 s while there are devices or failures to look after.
// Otherwise no timer is started, and the notifier wakes the window.
void MainWindow::scheduleNextPoll()
{
    if (!hotplugNotifier) {
        // Events left over by the list's bound come after the user interface had its turn.
        pollTimer->start(deviceList->eventsPending() ? 0 : kHotplugPollMs);
        return;
    }
    // Storages to refresh, or a failed refresh to show: an idle window without devices
    // sleeps until a device arrives.
    if (ui->deviceComboBox->count() > 0 || !failedRefreshes.isEmpty())
        pollTimer->start(kPollIntervalMs);
}

void MainWindow::updateDeviceList()
{
    // Reports what changed through the signals connected in the constructor, so entries may have
    // come and gone by the time it returns. Callers must not rely on combo box indexes taken
    // before.
    deviceList->update(nullptr);
    // Keeps the "found but cannot be opened" hint in step with the nodes present.
    if (ui->deviceComboBox->count() == 0)
        deviceChanged(-1);
}

void MainWindow::updateDevicesStorageInfo()
{
    // Reading the events again below may take devices out of the combo box.
    QList<SPDevice> devices;
    for (int index = 0; index < ui->deviceComboBox->count(); ++index)
        devices << ui->deviceComboBox->itemData(index, Qt::UserRole).value<SPDevice>();
    for (const SPDevice& device : qAsConst(devices)) {
        // The copied list can be out of date by now: a failed refresh of an earlier device reads
        // the removal events, which may have taken this one away.
        if (!device || comboIndexOf(device) < 0)
            continue;
        bool failedNow = false;
        // Storages are refreshed just for a device that runs its firmware and is initialized.
        if (device->valid() && device->deviceInfo()->mode == DEVICE_MODE_FIRMWARE
            && device->securityInfo()->initialized) {
            // Copied by value, because the comparison below needs the state from before the
            // update.
            const storage_info previous = *device->storageInfo();
            if (device->updateStorageInfo()) {
                const storage_info& current = *device->storageInfo();
                const QString lineFeed = QStringLiteral("\n");
                QString message;
                bool storagesArrived = false;
                // The "new" flag catches an exchange that presence alone would miss: if a flash
                // was there before and is there now, but is marked new, the message tells of the
                // old one's removal and then of the new one's arrival.
                if (usbPresent(&current) && (current.flags & STORAGE_FLAG_USB_NEW)) {
                    if (usbPresent(&previous))
                        message += tr("USB flash \"%1\" was removed.%2").arg(usbName(previous), lineFeed);
                    message += tr("New USB flash \"%1\" was connected.%2").arg(usbName(current), lineFeed);
                    storagesArrived = true;
                } else if (!usbPresent(&current) && usbPresent(&previous)) {
                    message += tr("USB flash \"%1\" was removed.%2").arg(usbName(previous), lineFeed);
                }
                // The SD card is judged on its own, so that one message can report changes to both
                // storages, a line for each event.
                if (!sdPresent(&current) && sdPresent(&previous)) {
                    message += tr("SD card \"%1\" was removed.%2").arg(sdName(previous), lineFeed);
                } else if (sdPresent(&current) && (current.flags & STORAGE_FLAG_SD_NEW)) {
                    if (sdPresent(&previous))
                        message += tr("SD card \"%1\" was removed.%2").arg(sdName(previous), lineFeed);
                    message += tr("New SD card \"%1\" was connected.%2").arg(sdName(current), lineFeed);
                    storagesArrived = true;
                }
                if (!message.isEmpty()) {
                    // The window is brought up to date before the message, so that both tell the
                    // same when the user looks.
                    refreshIfCurrent(device);
                    showMessage(tr("Quorlin manager"), message, QSystemTrayIcon::Information, kBalloonMs);
                }
                // Files the questions about the new storage. The request timer is started in
                // readDeviceEvents, which already ran in this poll, so they are asked after the
                // next one.
                if (storagesArrived)
                    checkNewDeviceStorages(device);
            } else {
                // A device being unplugged fails before its removal events are read: read
                // them now, and leave the error of one still listed for the next poll.
                failedNow = true;
                updateDeviceList();
                // Kept once per device, and only for one that is still listed after the removal
                // events were read. The display of its error is left to readDeviceEvents at the
                // next poll.
                if (comboIndexOf(device) >= 0 && !failedRefreshes.contains(device))
                    failedRefreshes << device;
            }
        }
        // Shows the error of a device that was invalid without failing in this round; a fresh
        // failure waits, since the device may just be on its way out.
        if (!device->valid() && !failedNow)
            refreshIfCurrent(device);
    }
}

void MainWindow::deviceAdded(SPDevice device)
{
    if (!device)
        return;
    // Questions are only queued here. They come up from the request timer, when the device has its
    // entry in the combo box.
    checkNewDevice(device);
    // A device that is announced again would otherwise be connected twice and run the slots twice
    // for one signal.
    connect(device.data(), &Device::upStateChanged, this, qOverload<bool>(&MainWindow::lockUnlockUP),
            Qt::UniqueConnection);
    connect(device.data(), &Device::pinBlocked, this, &MainWindow::devicePINBlocked, Qt::UniqueConnection);
    // A device that lost and regained a node is announced again; it keeps its one entry.
    const int existing = comboIndexOf(device);
    if (existing >= 0) {
        ui->deviceComboBox->setItemText(existing, device->label());
        refreshIfCurrent(device);
        return;
    }
    // The device itself is stored with the entry; that is where currentDevice and the loops over
    // all devices find it. The first entry becomes current and is displayed by that.
    ui->deviceComboBox->addItem(device->label(), QVariant::fromValue(device));
    showMessage(tr("Quorlin manager"), tr("New Quorlin device \"%1\" was plugged in").arg(device->label()),
                QSystemTrayIcon::Information, kBalloonMs);
}

void MainWindow::deviceRemoved(SPDevice device)
{
    const int index = comboIndexOf(device);
    if (index < 0)
        return;
    // Read from the entry and before it is removed: the removed device need not be asked any more,
    // and afterwards the index belongs to another entry or to none.
    const QString text = tr("Quorlin device \"%1\" was removed").arg(ui->deviceComboBox->itemText(index));
    // If this was the selected entry, the combo box moves its selection and signals that, which
    // repaints the window for the next device or for none.
    ui->deviceComboBox->removeItem(index);
    showMessage(tr("Quorlin manager"), text, QSystemTrayIcon::Information, kBalloonMs);
}

void MainWindow::deviceReloaded(SPDevice device)
{
    refreshIfCurrent(device);
}

void MainWindow::devicePINBlocked()
{
    // The signal carries no device, so its sender is compared with the stored ones to get the
    // shared handle that the request queue needs.
    auto* sender = qobject_cast<Device*>(QObject::sender());
    if (!sender)
        return;
    for (int index = 0; index < ui->deviceComboBox->count(); ++index) {
        const SPDevice device = ui->deviceComboBox->itemData(index, Qt::UserRole).value<SPDevice>();
        if (device.data() == sender) {
            fileUnblockRequest(device);
            break;
        }
    }
    // The question just filed comes a little later; the blocked state itself is shown now.
    if (currentDevice().data() == sender)
        deviceChanged(ui->deviceComboBox->currentIndex());
}

// A PIN blocked while the device is in use gets the question a device plugged in with it
// blocked gets; once is enough while it waits.
void MainWindow::fileUnblockRequest(const SPDevice& device)
{
    if (!validDevice(device) || device->deviceInfo()->mode != DEVICE_MODE_FIRMWARE)
        return;
    const security_info* security = device->securityInfo();
    if (!security->initialized)
        return;
    const auto fileOnce = [this, &device](RequestForUser kind) {
        if (!requests.value(kind).contains(device))
            fileRequest(kind, device);
    };
    // Same order as in checkNewDevice: a blocked administrator PIN goes first, because resetting
    // the user PIN needs a usable administrator PIN.
    if (security->admin_attempts == 0)
        fileOnce(UnblockAdminPIN);
    else if (security->user_attempts == 0)
        fileOnce(UnblockUserPIN);
}

void MainWindow::deviceListError(const QString& text)
{
    showMessage(tr("Quorlin manager"), tr("error: %1").arg(text), QSystemTrayIcon::Information, kBalloonMs);
}

void MainWindow::lockUnlockUP(bool state)
{
    auto* sender = qobject_cast<Device*>(QObject::sender());
    // Button and tray icon stand for the selected device alone; a change in another device shows
    // when it is selected or when the tray menu opens.
    if (!sender || currentDevice().data() != sender)
        return;
    repaintLockUnlockUPToolButton(state);
    if (trayIcon)
        trayIcon->setIcon(QIcon(state ? QStringLiteral(":/images/icons/quorlin_tray_icon_red.png")
                                      : QStringLiteral(":/images/icons/quorlin_tray_icon_gray.png")));
}

// Adds the device behind those already waiting for the same question. Nothing is asked here:
// readDeviceEvents starts the timer when it finds the queue filled.
void MainWindow::fileRequest(RequestForUser kind, const SPDevice& device)
{
    requests[kind].append(device);
}

// Files the questions a device's state calls for. It also runs after an initialization or a
// firmware update, because the new state may call for the next step: an installed firmware leads
// to the question about initializing, and that to the ones about storages.
void MainWindow::checkNewDevice(SPDevice device)
{
    if (!validDevice(device))
        return;
    const device_info* info = device->deviceInfo();
    if (info->mode == DEVICE_MODE_LOADER) {
        fileRequest(InstallFirmware, device);
    } else if (info->mode == DEVICE_MODE_FIRMWARE) {
        const security_info* security = device->securityInfo();
        if (security->initialized) {
            // At most one PIN question is filed, the administrator's before the user's.
            if (security->admin_attempts == 0)
                fileRequest(UnblockAdminPIN, device);
            else if (security->user_attempts == 0)
                fileRequest(UnblockUserPIN, device);
            checkNewDeviceStorages(device);
        } else {
            fileRequest(InitializeDevice, device);
        }
    }
}

void MainWindow::checkNewDeviceStorages(SPDevice device)
{
    if (!device)
        return;
    const storage_info* s = device->storageInfo();
    // Storages that were seen before raise no question, so an unmounted disk is not brought up
    // again at every refresh.
    if ((s->flags & (STORAGE_FLAG_SD_NEW | STORAGE_FLAG_USB_NEW)) == 0)
        return;
    // With a blocked user PIN the storage questions are left out.
    if (device->securityInfo()->user_attempts > 0) {
        if (deviceStoragesReadyToMount(device))
            fileRequest(MountPrivateDisk, device);
        // Asks only for a state of exactly 0. A storage with other state bits but without the
        // initialized one gets neither this question nor the offer to mount.
        if (usbPresent(s) && s->usb_state == 0)
            fileRequest(InitializeUSBFlash, device);
        if (sdPresent(s) && s->sd_state == 0)
            fileRequest(InitializeSDCard, device);
    }
    // Reached also when no question was filed, so that this arrival counts as dealt with either
    // way.
    device->resetStorageFlags(s->flags);
}

void MainWindow::checkRequestForUser()
{
    // The dialogs below run event loops in which the timer can fire again, and a user's dialog may
    // be open. Both cases just leave: the questions stay queued, and a later poll starts the timer
    // again.
    if (activeRequest != 0 || checkingRequests)
        return;
    checkingRequests = true;
    // Looks up the first entry anew in each turn, because answering a question can file others,
    // and those are asked in the same run.
    while (!requests.isEmpty()) {
        const auto first = requests.begin();
        const RequestForUser kind = first.key();
        activeRequest = kind;
        if (first->isEmpty()) {
            // An emptied kind is removed in a turn of its own, which is what lets the loop come to
            // its end.
            requests.erase(first);
        } else {
            // Taken out before the question is asked: the handler may add to the queue, so neither
            // the entry nor the iterator is touched after it.
            const SPDevice device = first->takeFirst();
            handleRequest(kind, device);
        }
        activeRequest = 0;
    }
    checkingRequests = false;
}

// Asks one question and acts on a yes. Time has passed since it was filed, so each case about a
// storage or a PIN tests the device's state again before it asks; a question that no longer fits
// is dropped without a word.
void MainWindow::handleRequest(RequestForUser kind, const SPDevice& device)
{
    if (!dialogAvailable(dialogFor(kind)) || !validDevice(device))
        return;
    const device_info* info = device->deviceInfo();
    const security_info* security = device->securityInfo();
    const storage_info* s = device->storageInfo();
    const bool firmware = info->mode == DEVICE_MODE_FIRMWARE;
    const QString label = device->label();
    // The device may be unplugged while its question is open: an answer then opens nothing.
    const auto ask = [this, &device](const QString& question) { return askUser(question) && validDevice(device); };
    switch (kind) {
    // No separate question here, as the mount dialog can itself be cancelled.
    case MountPrivateDisk:
        if (deviceStoragesReadyToMount(device))
            mountPrivateDisk(device);
        break;
    case InitializeUSBFlash:
        if (firmware && security->initialized && usbPresent(s) && s->usb_state == 0
            && ask(tr("Quorlin \"%1\": USB flash not initialized. Would you like to initialize it?").arg(label)))
            storageManaging(device, STORAGE_USB);
        break;
    case InitializeSDCard:
        if (firmware && security->initialized && sdPresent(s) && s->sd_state == 0
            && ask(tr("Quorlin \"%1\": SD card not initialized. Would you like to initialize it?").arg(label)))
            storageManaging(device, STORAGE_SD);
        break;
    case UnblockUserPIN:
        // Needs administrator attempts, since the user PIN is unblocked with the administrator
        // PIN. If that one was blocked in the meantime, this question is dropped.
        if (firmware && security->admin_attempts > 0 && security->user_attempts == 0
            && ask(tr("Quorlin \"%1\": user PIN is blocked. Would you like to unblock it?").arg(label)))
            resetUserPIN(device);
        break;
    case UnblockAdminPIN:
        // Asks for no PIN, because none is left that the device would accept. A result other than
        // zero means the wizard was not rejected, and the device is then looked at anew for the
        // next questions.
        if (firmware && security->admin_attempts == 0
            && ask(tr("Quorlin \"%1\": administrator PIN is blocked. To unblock it you must reinitialize your "
                      "device; all cryptographic keys, authentication data storage and log information will "
                      "be erased. Would you like to reinitialized it?")
                       .arg(label))
            && initializeDevice(device) != 0)
            checkNewDevice(device);
        break;
    case InitializeDevice:
        // A wizard left with 0 files nothing, so a user who declines is not asked the same again
        // at once.
        if (firmware && !security->initialized
            && ask(tr("You plugged in uninitialized Quorlin \"%1\". Would you like to initialize it?").arg(label))
            && initializeDevice(device) != 0)
            checkNewDevice(device);
        break;
    case InstallFirmware:
        if (ask(tr("You plugged in new Quorlin \"%1\". Would you like to install firmware on device?").arg(label))
            && updateDeviceFirmware(device) != 0)
            checkNewDevice(device);
        break;
    case UserOperation:
        break;
    }
}

// ------------------------------------------------------------------ tray and messages

void MainWindow::initSystemTrayIcon(bool trayAvailable)
{
    // The customize hint replaces the default frame buttons by those listed, which leaves out
    // maximizing, as the window has a fixed size. Minimizing is added just without a tray; with
    // one, the tray menu's entry hides the window.
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                            | Qt::WindowCloseButtonHint;
    if (trayAvailable) {
        // The order counts: the tray menu takes in the actions made here, and the lock action is
        // then put in front of the menu's first entry.
        createActions();
        createTrayIcon();
        addLockTrayAction();
        connect(trayIcon, &QSystemTrayIcon::messageClicked, this, &MainWindow::messageClicked);
        connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::iconActivated);
        // With a tray, closing the window only hides it, so Quit is needed to end the program.
        // Without one, closing does that, and the action is hidden below.
        connect(ui->actionQuit, &QAction::triggered, this, &MainWindow::quitApplication);
    } else {
        ui->actionQuit->setVisible(false);
        flags |= Qt::WindowMinimizeButtonHint;
    }
    // Changing the flags of a visible window hides it, so this belongs before the window is first
    // shown.
    setWindowFlags(flags);
}

void MainWindow::createActions()
{
    minimizeAction = new QAction(tr("Minimize"), this);
    connect(minimizeAction, &QAction::triggered, this, &QWidget::hide);
    restoreAction = new QAction(tr("Restore"), this);
    connect(restoreAction, &QAction::triggered, this, &QWidget::showNormal);
    quitAction = new QAction(tr("Quit"), this);
    connect(quitAction, &QAction::triggered, this, &MainWindow::quitApplication);
}

void MainWindow::createTrayIcon()
{
    trayIconMenu = new QMenu(this);
    addCommonTrayActions();
    trayIconMenu->addAction(minimizeAction);
    trayIconMenu->addAction(restoreAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(quitAction);

    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setIcon(QIcon(QStringLiteral(":/images/icons/quorlin_tray_icon_gray.png")));
    trayIcon->setToolTip(tr("This is Quorlin_manager"));
    trayIcon->setContextMenu(trayIconMenu);
}

// The everyday actions of the window, reachable while it is hidden; each follows the
// enabled state of the window's own action.
void MainWindow::addCommonTrayActions()
{
    trayIconMenu->setObjectName(QStringLiteral("trayIconMenu"));
    const std::pair<QString, QAction*> common[] = {
        {tr("Encrypt files..."), ui->actionEncrypt_files},
        {tr("Decrypt files..."), ui->actionDecrypt_files},
        {tr("Show the background tasks"), ui->actionDevice_background_operation_management},
    };
    for (const auto& [text, windowAction] : common) {
        // The entry triggers the window's own action and has no handler of its own, so both ways
        // run the same slot.
        QAction* action = trayIconMenu->addAction(text, windowAction, &QAction::trigger);
        action->setObjectName(windowAction->objectName() + QStringLiteral("_tray"));
        // The window's action is captured under a new name because a structured binding cannot be
        // captured directly.
        auto follow = [action, source = windowAction] {
            action->setEnabled(source->isEnabled());
            action->setVisible(source->isVisible());
        };
        // Called once for the present state; the connection covers the changes that follow. With
        // the tray entry as its context, the connection ends when the entry does.
        follow();
        connect(windowAction, &QAction::changed, action, follow);
    }
    trayIconMenu->addSeparator();
}

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A right click arrives with another reason and just opens the menu.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        showNormal();
}

void MainWindow::messageClicked() {}

void MainWindow::showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                             int milliseconds)
{
    // Without a tray, or with one that shows no balloons, the desktop's notifications
    // take the message: the window's hidden status bar is the last resort.
    if (trayIcon && QSystemTrayIcon::supportsMessages())
        showBalloon(title, text + QStringLiteral("\n\n"), icon, balloonTime(milliseconds));
    else if (!notifyDesktop(title, text, milliseconds))
        ui->statusBar->showMessage(text, milliseconds);
}

bool MainWindow::notifyDesktop(const QString& title, const QString& text, int milliseconds)
{
    // Created when a message first needs it, so with working balloons it may never exist.
    if (!desktopNotifications)
        desktopNotifications = new DesktopNotifications(this);
    return desktopNotifications->notify(title, text, milliseconds);
}

// A balloon sits in a corner of the screen, where at a large scale a dialog's buttons may
// be: over an open dialog it stays only briefly.
int MainWindow::balloonTime(int milliseconds)
{
    // A 10000 ms message is cut to 3000 ms over an open dialog; a shorter one keeps its own time.
    return QApplication::activeModalWidget() ? std::min(milliseconds, kBalloonOverDialogMs) : milliseconds;
}

// A change that worked says so: the dialog that made it has closed without a word.
void MainWindow::reportSuccess(const SPDevice& device, const QString& what)
{
    showMessage(tr("Quorlin manager"), tr("Quorlin \"%1\": %2.").arg(device ? device->label() : QString(), what),
                QSystemTrayIcon::Information, kBalloonMs);
}

void MainWindow::showBalloon(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                             int milliseconds)
{
    trayIcon->showMessage(title, text, icon, milliseconds);
}

// Closing ends the program only when no tray icon is visible, and even then the user can keep it
// running for the sake of background tasks. With a tray icon the window is hidden and the event
// ignored, so devices stay watched.
void MainWindow::closeEvent(QCloseEvent* event)
{
    // A tray icon the desktop does not show could never bring the window back.
    if (!trayIcon || !trayIcon->isVisible()) {
        if (!stopBackgroundTasks()) {
            event->ignore();
            return;
        }
        QMainWindow::closeEvent(event);
        // Called outright, because the help and event log windows have no parent, and one left
        // open would keep the program from ending with its last window.
        quitEventLoop();
        return;
    }
    informUser(tr("The program will keep running in the system tray. To terminate the program, choose <b>Quit</b> "
                  "in the context menu of the system tray entry or in the main menu of <b>File</b> entry"));
    hide();
    event->ignore();
}

bool MainWindow::askUser(const QString& question)
{
    MessageBox::Request request;
    request.icon = QMessageBox::Question;
    request.title = tr("Quorlin manager");
    request.text = question;
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    // Several questions lead to an erase: a hurried Return never says yes.
    request.defaultButton = QMessageBox::No;
    // Escape, like closing the box, counts as No, so just an explicit Yes returns true.
    request.escapeButton = QMessageBox::No;
    return MessageBox::show(request) == QMessageBox::Yes;
}

void MainWindow::informUser(const QString& text)
{
    MessageBox::information(this, tr("Quorlin manager"), text, QMessageBox::Ok);
}

void MainWindow::showError(const QString& text)
{
    MessageBox::critical(this, tr("Error"), text);
}

void MainWindow::showDeviceError(const SPDevice& device)
{
    // Does nothing for a null device or one that reports no error, so callers can use it after a
    // failed step without a test of their own.
    if (device && device->isError())
        showError(device->lastError());
}

// Watches two widgets without taking anything from them: the event goes on to the base class in
// every case.
bool MainWindow::eventFilter(QObject* object, QEvent* event)
{
    if (object == ui->threadTransactionProgressBar && event->type() == QEvent::MouseButtonRelease)
        showDeviceTransactionManager();
    // The lock button is shown and hidden from several places; reacting to the events keeps the
    // label in step with all of them.
    if (object == ui->lockUnlockUPToolButton && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        upStateLabel->setVisible(!ui->lockUnlockUPToolButton->isHidden());
    return QMainWindow::eventFilter(object, event);
}

// ------------------------------------------------------------------ actions

void MainWindow::lockUnlockUP()
{
    BusyMark busy(activeRequest, UserOperation);
    const SPDevice device = currentDevice();
    if (!device)
        return;
    // The button works as a switch: a cached PIN is dropped, a missing one is asked for. Its look
    // is not changed here but in the slot that answers the device's upStateChanged.
    if (device->upSet()) {
        device->clearUP();
        return;
    }
    // Only the cache is wanted here: no command uses the code, so none is handed out.
    const PinPurpose purpose(tr("to unlock the device"));
    if (!device->requestUP())
        showDeviceError(device);
}

void MainWindow::deviceReadOnlyModeChange(bool checked)
{
    // The PIN dialog runs an event loop: no question may come up over it.
    BusyMark busy(activeRequest, UserOperation);
    const SPDevice device = currentDevice();
    if (validDevice(device) && device->readOnlyInfo()->may_change != 0) {
        // Created ahead of the workflow and given a name, so it is in scope for the whole switch,
        // PIN entry included.
        const PinPurpose purpose(tr("to change the read-only mode"));
        ReadOnlyModeWorkflow workflow(device);
        // The results are told apart in order: success, then an error code of the library with its
        // text, then anything but a cancel as the device's own error. A cancelled PIN entry stays
        // silent.
        if (workflow.switchMode(checked))
            reportSuccess(device, checked ? tr("read only mode is on") : tr("read only mode is off"));
        else if (workflow.libraryResult() != ERR_SUCCESS)
            showError(tr("Failed to change read only mode state: %1").arg(libraryErrorText(workflow.libraryResult())));
        else if (!workflow.cancelled())
            showDeviceError(device);
    }
    // Runs whatever the result: the click has already flipped the check box, so after a refusal or
    // a cancel it has to be set back from the device's state.
    deviceChanged(ui->deviceComboBox->currentIndex());
}

void MainWindow::showDeviceTransactionManager()
{
    if (!transactionManager)
        return;
    // A window that is open but covered is not brought forward by show() alone, hence the two
    // calls after it.
    transactionManager->show();
    transactionManager->raise();
    transactionManager->activateWindow();
}

void MainWindow::updateDeviceFirmware()
{
    BusyMark busy(activeRequest, InstallFirmware);
    const SPDevice device = currentDevice();
    if (!validDevice(device))
        return;
    // A device without an administrator PIN (in its loader, or not initialized) has
    // none to ask for.
    FirmwareUpdateWorkflow access(device);
    const PinPurpose purpose(tr("to update the firmware"));
    if (access.authorize()) {
        updateDeviceFirmware(device);
        // Looks at the device anew whatever the wizard's result, because new firmware may leave it
        // uninitialized and in need of the next question.
        checkNewDevice(device);
    } else {
        showDeviceError(device);
    }
}

void MainWindow::initializeDevice()
{
    BusyMark busy(activeRequest, InitializeDevice);
    const SPDevice device = currentDevice();
    if (!validDevice(device))
        return;
    // With no administrator attempts left there is no PIN to ask for, and re-initializing
    // is the only way out, as the blocked-PIN question offers.
    const security_info* security = device->securityInfo();
    // An uninitialized device has nothing to lose, so the warning about erased keys is skipped for
    // it.
    if (security->initialized && !reinitializationConfirmed(device))
        return;
    const PinPurpose purpose(tr("to initialize the device again"));
    // The PIN is asked for just when there is one that can still be entered: 3 attempts left lead
    // to the prompt, while 0 attempts or an uninitialized device go straight to the wizard.
    if (security->initialized && security->admin_attempts > 0 && !device->requestAP(nullptr)) {
        showDeviceError(device);
        return;
    }
    // After a completed initialization the cached user PIN belongs to the erased state, so it is
    // dropped.
    if (initializeDevice(device) == 1 && device->upSet())
        device->clearUP();
    checkNewDevice(device);
}

bool MainWindow::reinitializationConfirmed(const SPDevice& device)
{
    return askUser(tr("Quorlin \"%1\" is already initialized. Initializing it again erases its cryptographic keys, "
                      "synchro keys, logins and corporate keys: files encrypted with them can no longer be "
                      "decrypted. Would you like to continue?")
                       .arg(device->label()));
}

void MainWindow::resetDeviceLabel()
{
    BusyMark busy(activeRequest, UserOperation);
    const SPDevice device = currentDevice();
    if (!device)
        return;
    // Kept from before the dialog, because afterwards device->label() gives the new one and the
    // message names both.
    const QString oldLabel = device->label();
    NS_DeviceLabelDialog::DeviceLabelDialog dialog(device, 256, this);
    if (dialog.exec() != 1)
        return;
    const int index = ui->deviceComboBox->currentIndex();
    if (validDevice(device))
        ui->deviceComboBox->setItemText(index, device->label());
    // Needed beside the entry's new text, because the label is also shown inside the status box.
    deviceChanged(index);
    showMessage(tr("Quorlin manager"), tr("Quorlin \"%1\" is now labelled \"%2\".").arg(oldLabel, device->label()),
                QSystemTrayIcon::Information, kBalloonMs);
}

void MainWindow::resetUserPIN()
{
    BusyMark busy(activeRequest, UserOperation);
    resetUserPIN(currentDevice());
}

// The dialogs read the attempts back after a wrong PIN: a PIN they blocked shows at once.
void MainWindow::resetAdminPIN()
{
    BusyMark busy(activeRequest, UserOperation);
    const SPDevice device = currentDevice();
    PINResetDialog dialog(device, NS_PinDialog::AdminPINReset, kMinimumPINLength, this);
    if (dialog.exec() == QDialog::Accepted)
        reportSuccess(device, tr("administrator PIN changed"));
    refreshIfCurrent(device);
}

void MainWindow::changeAlarmCode()
{
    BusyMark busy(activeRequest, UserOperation);
    const SPDevice device = currentDevice();
    PINResetDialog dialog(device, NS_PinDialog::AlarmPINReset, kMinimumPINLength, this);
    if (dialog.exec() == QDialog::Accepted)
        reportSuccess(device, tr("alarm PIN changed"));
    refreshIfCurrent(device);
}

void MainWindow::storageManaging()
{
    // Two kinds joined by "or" are fine as a mark, since activeRequest is only tested for being
    // zero.
    BusyMark busy(activeRequest, InitializeUSBFlash | InitializeSDCard);
    storageManaging(currentDevice(), STORAGE_MASK_USB | STORAGE_MASK_SD);
}

void MainWindow::mountPrivateDisk()
{
    BusyMark busy(activeRequest, MountPrivateDisk);
    mountPrivateDisk(currentDevice());
}

void MainWindow::unmountPrivateDisk()
{
    BusyMark busy(activeRequest, UserOperation);
    NS_PrivateDiskManagerDialog::PrivateDiskManagerDialog dialog(
        currentDevice(), NS_PrivateDiskManagerDialog::UnmountPrivateDisks, this);
    if (dialog.exec() == 1)
        deviceChanged(ui->deviceComboBox->currentIndex());
}

void MainWindow::encryptFiles()
{
    // Both file actions share one runner; the flag chooses the direction, and an empty list leaves
    // the choice of files to the dialog.
    runFileDialog(true, {});
}

void MainWindow::decryptFiles()
{
    runFileDialog(false, {});
}

void MainWindow::runFileDialog(bool encrypt, const QStringList& sources)
{
    BusyMark busy(activeRequest, UserOperation);
    const SPDevice device = currentDevice();
    if (!validDevice(device))
        return;
    NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog dialog(device, encrypt, this);
    dialog.setInitialSources(sources);
    // The dialog gets a way to open the key manager as a function, for the device it names.
    // Without that dialog in the build, no function is set.
    if (dialogAvailable(Dialog::SynchroKeys))
        dialog.setKeyManager([](SPDevice keyDevice, QWidget* parent) {
            NS_SynchroKeyManager::SynchrKeyManager manager(keyDevice, parent);
            manager.exec();
        });
    // The transaction is taken out of the dialog, which ends with this method, while the work goes
    // on in the background under the manager.
    if (dialog.exec() == 1)
        addTransactionToDevice(dialog.takeTransaction(), device, dialog.destinationFolder());
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    // Files are accepted under the same condition that enables the encrypt action, so a drop
    // cannot start what the menu would refuse.
    if (!data->hasUrls() || !ui->actionEncrypt_files->isEnabled())
        return;
    // One address that is not a local file refuses the whole drag, so that the user is not left
    // guessing which files were taken.
    for (const QUrl& url : data->urls())
        if (!url.isLocalFile())
            return;
    event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    // Checked again, because the device can be unplugged between the start of the drag and the
    // drop.
    if (paths.isEmpty() || !ui->actionEncrypt_files->isEnabled())
        return;
    event->acceptProposedAction();
    openFileDialogWithFiles(paths);
}

void MainWindow::openFileDialogWithFiles(const QStringList& paths, FileOpening::Mode mode)
{
    if (paths.isEmpty())
        return;
    // Settles the direction once for all the files, so that the right one of the two actions is
    // looked at below.
    const bool decrypt = FileOpening::decrypts(paths, mode);
    QAction* action = decrypt ? ui->actionDecrypt_files : ui->actionEncrypt_files;
    if (!action->isEnabled() || activeRequest != 0) {
        // No device to work with yet (or a dialog is open): the files open once there is.
        pendingFiles = paths;
        // The settled direction is kept and not the mode passed in, so the timer watches the
        // action that will be used. A later call replaces files that are still waiting.
        pendingFilesMode = decrypt ? FileOpening::Mode::Decrypt : FileOpening::Mode::Encrypt;
        const QString waiting = tr("%n file(s) wait for a usable Quorlin device to open in the encryption dialog",
                                   nullptr, int(paths.size()));
        // With a tray the status bar is normally hidden, but this message has to stay for as long
        // as the files wait.
        ui->statusBar->show();
        ui->statusBar->showMessage(waiting);
        auto* retry = new QTimer(this);
        retry->setInterval(500);
        connect(retry, &QTimer::timeout, this, [this, retry, waiting] {
            QAction* waitedFor =
                pendingFilesMode == FileOpening::Mode::Decrypt ? ui->actionDecrypt_files : ui->actionEncrypt_files;
            // Calls that had to wait each have a timer of their own. The first to succeed empties
            // the shared list, and the others end here.
            if (pendingFiles.isEmpty()) {
                retry->deleteLater();
            } else if (!waitedFor->isEnabled() || activeRequest != 0) {
                // Shown again once another message (of a device, without a tray) is gone.
                if (ui->statusBar->currentMessage().isEmpty())
                    ui->statusBar->showMessage(waiting);
            } else {
                // Deleted later and not at once, because this code runs inside the timer's own
                // signal.
                retry->deleteLater();
                // Clears just its own text: a message about a device may have taken its place.
                if (ui->statusBar->currentMessage() == waiting)
                    ui->statusBar->clearMessage();
                // With a tray the window's messages are balloons: the bar was hidden.
                if (trayIcon)
                    ui->statusBar->hide();
                // The stored list is emptied before the call starts, so the call is free to store
                // files again if it has to wait once more.
                openFileDialogWithFiles(std::exchange(pendingFiles, {}), pendingFilesMode);
            }
        });
        retry->start();
        return;
    }
    // A drop or a message from another process waits for this call to end; the dialog
    // runs after it.
    QTimer::singleShot(0, this, [this, paths, decrypt] { runFileDialog(!decrypt, paths); });
}

void MainWindow::quickCryptographictransformation()
{
    BusyMark busy(activeRequest, UserOperation);
    NS_QuickCryptographicTransformationDataDialog::QuickCryptographicTransformationDataDialog dialog(currentDevice(),
                                                                                                     this);
    dialog.exec();
}

void MainWindow::synchrKeyManaging()
{
    BusyMark busy(activeRequest, UserOperation);
    NS_SynchroKeyManager::SynchrKeyManager manager(currentDevice(), this);
    manager.exec();
}

void MainWindow::execAutheticationDataStorage()
{
    BusyMark busy(activeRequest, UserOperation);
    NS_AuthenticationDataStorageDialog::AuthenticationDataStorageDialog dialog(currentDevice(), this);
    dialog.exec();
}

void MainWindow::corporateKeyManaging()
{
    BusyMark busy(activeRequest, UserOperation);
    const SPDevice device = currentDevice();
    // The message boxes and lists of this dialog need a usable device, so with none the action
    // does nothing.
    if (!validDevice(device))
        return;
    NS_CorporateKeyManager::CorporateKeyManaging dialog(device, this);
    dialog.exec();
}

void MainWindow::readOnlyModeManagement()
{
    BusyMark busy(activeRequest, UserOperation);
    const SPDevice device = currentDevice();
    NS_ReadOnlyModeManagementDialog::ReadOnlyModeManagementDialog dialog(device, this);
    if (dialog.exec() == QDialog::Accepted)
        reportSuccess(device, tr("read only mode settings changed"));
    // Runs after a cancel as well, because the dialog's PIN entry may have changed what the window
    // shows.
    deviceChanged(ui->deviceComboBox->currentIndex());
}

void MainWindow::showEventLog()
{
    // Made on first use without a parent and kept afterwards. It is not modal, so it can stay open
    // beside the main window, and therefore no busy mark is set either.
    if (!eventLogViewer)
        eventLogViewer = new NS_EventLogViewer::EventLogViewer(nullptr);
    if (eventLogViewer->isVisible())
        return;
    // A hidden viewer is not told about changes of the selection, so it gets the current device
    // before it is shown.
    eventLogViewer->setDevice(currentDevice());
    eventLogViewer->show();
}

void MainWindow::about()
{
    MessageBox::about(this, tr("About Quorlin_manager"),
                      tr("<b>Quorlin manager</b><br>Version %1<br>Manages Quorlin secure USB storage devices.")
                          .arg(QLatin1String(kApplicationVersion)));
}

void MainWindow::helpTableOfContents()
{
    // Once made, the window is used again: brought forward if visible, shown if it was closed.
    if (helpWindow) {
        if (helpWindow->isVisible()) {
            helpWindow->raise();
            helpWindow->activateWindow();
        } else {
            helpWindow->show();
        }
        return;
    }
    const QString collection = helpCollectionFile();
    if (!QFileInfo(collection).isFile()) {
        showError(tr("Help files not found"));
        return;
    }
    auto* help = new Help(collection, nullptr);
    if (!help->valid()) {
        // The text is read before the object that holds it is deleted.
        showError(help->lastError());
        delete help;
        return;
    }
    // Set only after the check, so a helpWindow that is not null has a working collection behind
    // it, and a failed start is tried again the next time.
    helpWindow = help;
    helpWindow->show();
}

void MainWindow::showHelpForKeyword(const QString& keyword)
{
    helpTableOfContents();
    // Opening can fail after its own error message, and then there is no window to turn to the
    // page.
    if (helpWindow)
        helpWindow->showHelpForKeyword(keyword);
}

void MainWindow::showHelpOver(const QString& keyword, QWidget* window)
{
    showHelpForKeyword(keyword);
    // The manual is moved only for a modal window other than this one that does not own it
    // already. In the remaining cases it can be used as it stands.
    if (!helpWindow || !window || window == this || !window->isModal() || helpWindow->parentWidget() == window)
        return;
    // A modal dialog blocks every window but its own: the manual opened from it becomes
    // its window until it closes.
    auto* dialog = qobject_cast<QDialog*>(window);
    // The way back hangs on the finished signal, which a modal window that is not a dialog does
    // not have.
    if (!dialog)
        return;
    // The window flag keeps the manual a window of its own and not a widget inside the dialog.
    // Changing the parent hides it, hence the show() after it.
    helpWindow->setParent(dialog, helpWindow->windowFlags() | Qt::Window);
    helpWindow->show();
    connect(dialog, &QDialog::finished, this, [this, dialog] { takeBackHelpWindow(dialog); });
    // A dialog deleted while open takes the window with it.
    connect(helpWindow, &QObject::destroyed, this, [this](QObject* gone) {
        if (gone == helpWindow)
            helpWindow = nullptr;
    });
}

void MainWindow::takeBackHelpWindow(QObject* closing)
{
    // The manual may have moved on to another dialog since this connection was made, and then the
    // closing one has no claim to it.
    if (!helpWindow || helpWindow->parentWidget() != closing)
        return;
    // Read before the change of parent, which hides the window. A manual the user had already
    // closed stays closed.
    const bool shown = helpWindow->isVisible();
    // Without a parent again, the manual is not deleted along with the dialog that is about to go.
    helpWindow->setParent(nullptr, helpWindow->windowFlags() | Qt::Window);
    if (shown)
        helpWindow->show();
}

// The installed manual first (share/quorlin-manager/help beside the program's bin folder),
// then the one a build tree has beside the program's folder; in the system's language, or
// English for a language the manual is not written in (or the C locale).
QString MainWindow::helpCollectionFile() const
{
    const QString programFolder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    const QStringList folders = {programFolder + QStringLiteral(QUORLIN_HELP_FROM_BINDIR "/"),
                                 programFolder + QStringLiteral("../help/")};
    // Cuts the locale name at the underscore: "de_DE" gives "de". The C locale gives "C", for
    // which no manual is expected, so the search goes on to English.
    const QString language = QLocale::system().name().section(QLatin1Char('_'), 0, 0);
    // The language is the outer loop, so a manual in the user's language beats an English one
    // wherever it lies: the build tree's is taken before the installed English one.
    for (const QString& name : {language, QStringLiteral("en")})
        for (const QString& folder : folders) {
            const QString collection = QDir::cleanPath(folder + name + QStringLiteral("/help.qhc"));
            if (QFileInfo(collection).isFile())
                return collection;
        }
    // Names a file even when none was found; the caller checks it and reports the missing help.
    return QDir::cleanPath(folders.first() + QStringLiteral("en/help.qhc"));
}

// ------------------------------------------------------------------ dialog runners

int MainWindow::initializeDevice(SPDevice device)
{
    NS_InitializeDeviceDialog::InitializeDeviceDialog wizard(device, this);
    const int result = wizard.exec();
    // The wizard may have changed label, PINs and storages, or been left halfway, so the entry and
    // the display are renewed whatever the result.
    updateStatusInfo(device);
    // Handed on unchanged, because callers tell results apart: the menu action compares with 1 and
    // the questions compare with 0.
    return result;
}

int MainWindow::updateDeviceFirmware(SPDevice device)
{
    NS_UpdateFirmwareDialog::UpdateFirmwareDialog wizard(device, this);
    const int result = wizard.exec();
    // Also after a cancel, as the device may have been restarted into another mode by then.
    updateStatusInfo(device);
    return result;
}

int MainWindow::storageManaging(SPDevice device, unsigned char storages)
{
    NS_StorageManagingDialog::StorageManagingDialog dialog(device, storages, nullptr);
    const int result = dialog.exec();
    // The dialog supplies the words, since it knows which of the offered storages were treated.
    if (result == QDialog::Accepted)
        reportSuccess(device, dialog.doneText());
    refreshIfCurrent(device);
    return result;
}

int MainWindow::mountPrivateDisk(SPDevice device)
{
    NS_PrivateDiskManagerDialog::PrivateDiskManagerDialog dialog(device, NS_PrivateDiskManagerDialog::MountPrivateDisks,
                                                                 this);
    const int result = dialog.exec();
    // Repaints without regard to the result, so that a disk mounted before the dialog was left is
    // shown too.
    refreshIfCurrent(device);
    return result;
}

int MainWindow::resetUserPIN(SPDevice device)
{
    // Returns 0 for a missing device, the same as a rejected dialog, so callers see that nothing
    // was changed.
    if (!validDevice(device))
        return 0;
    const int result = execUserPINReset(device, this);
    if (result == QDialog::Accepted)
        reportSuccess(device, tr("user PIN changed"));
    if (device == currentDevice()) {
        // After a successful reset the cached PIN is the old one, so it is dropped and the next
        // command asks for the new one.
        if (result == 1 && device->upSet())
            device->clearUP();
        deviceChanged(ui->deviceComboBox->currentIndex());
    }
    return result;
}

// ------------------------------------------------------------------ background transactions

void MainWindow::deviceTransactionStarted(SPDevice device, const QString& text)
{
    showMessage(tr("%1: background operation").arg(device ? device->label() : QString()), text,
                QSystemTrayIcon::Information, kBalloonMs);
}

void MainWindow::deviceTransactionFinished(SPDevice device, const QString& text, bool ok)
{
    Q_UNUSED(ok)
    showMessage(tr("%1: background operation").arg(device ? device->label() : QString()), text,
                QSystemTrayIcon::Information, kBalloonMs);
}

void MainWindow::allDeviceTransactionsDone(SPDevice device)
{
    // The device is no longer busy, so the repaint switches the actions that need an idle device
    // back on.
    refreshIfCurrent(device);
}

void MainWindow::allTransactionsDone()
{
    // The bar stands for the tasks of all devices together, so the end of a single device's tasks
    // does not hide it.
    ui->threadTransactionProgressBar->hide();
}

void MainWindow::addTransactionToDevice(Transaction* transaction, SPDevice device, const QString& resultFolder)
{
    if (!transaction)
        return;
    if (!transactionManager) {
        // Made with the first task. The signals are connected before that task is added, so that
        // its start is not missed.
        transactionManager = new DeviceTransactionManager;
        connect(transactionManager, &DeviceTransactionManager::transactionStarted, this,
                &MainWindow::deviceTransactionStarted);
        connect(transactionManager, &DeviceTransactionManager::transactionFinished, this,
                &MainWindow::deviceTransactionFinished);
        // Two signals share one name: the one with a device tells that this device is done, the
        // one without that all of them are.
        connect(transactionManager, qOverload<SPDevice>(&DeviceTransactionManager::allTransactionsDone), this,
                &MainWindow::allDeviceTransactionsDone);
        connect(transactionManager, qOverload<>(&DeviceTransactionManager::allTransactionsDone), this,
                &MainWindow::allTransactionsDone);
        ui->actionDevice_background_operation_management->setVisible(true);
    }
    // The page can be null; the result folder is then not stored, and the rest goes on.
    if (TransactionWidget* page = transactionManager->addTransactionToDevice(transaction, device))
        page->setResultFolder(resultFolder);
    // The user sees at once that the task runs, where, and how to stop it.
    showDeviceTransactionManager();
    ui->threadTransactionProgressBar->show();
    // The actions a busy device must not offer go off at once.
    refreshIfCurrent(device);
}

// Returns true when the program may end: nothing is running, or the user agreed and the tasks have
// stopped. False means the user wants to go on, and callers then leave everything as it is.
bool MainWindow::stopBackgroundTasks()
{
    if (!transactionManager || !transactionManager->unfinishedTransactions())
        return true;
    if (!askUser(tr("Background tasks are still running. Cancel them and quit?")))
        return false;
    QEventLoop wait;
    // Connected before the cancelling, so the end of the last task cannot slip by. If all tasks
    // stop at once, the loop is not entered, because a quit sent before exec() would be lost.
    connect(transactionManager, qOverload<>(&DeviceTransactionManager::allTransactionsDone), &wait, &QEventLoop::quit);
    transactionManager->cancelAll();
    // A canceled transaction stops at its next block; the window keeps painting meanwhile.
    if (transactionManager->unfinishedTransactions())
        wait.exec();
    return true;
}

void MainWindow::quitApplication()
{
    if (stopBackgroundTasks())
        quitEventLoop();
}

void MainWindow::quitEventLoop()
{
    qApp->quit();
}

// ------------------------------------------------------------------ locking

void MainWindow::watchSessionLock()
{
    auto* watcher = new SessionLockWatcher(this);
    connect(watcher, &SessionLockWatcher::locked, this, &MainWindow::forgetPins);
}

// Goes through all listed devices and not just the selected one, since each holds its own cached
// PIN. Buttons and tray follow through the devices' signals.
void MainWindow::lockUserPins()
{
    for (int index = 0; index < ui->deviceComboBox->count(); ++index) {
        const SPDevice device = ui->deviceComboBox->itemData(index, Qt::UserRole).value<SPDevice>();
        if (device && device->upSet())
            device->clearUP();
    }
}

void MainWindow::forgetPins()
{
    // The event log viewer keeps an administrator PIN of its own, which the devices' user PIN
    // caches do not cover, so a locked session clears both.
    lockUserPins();
    if (eventLogViewer)
        eventLogViewer->clearAP();
}

// The tray menu's "Lock the user PIN": for every device, enabled while one has its user
// PIN cached.
void MainWindow::addLockTrayAction()
{
    lockUserPinsAction = new QAction(tr("Lock the user PIN"), this);
    lockUserPinsAction->setObjectName(QStringLiteral("lockUserPinsAction"));
    lockUserPinsAction->setIcon(QIcon(QStringLiteral(":/images/icons/lock.png")));
    connect(lockUserPinsAction, &QAction::triggered, this, &MainWindow::lockUserPins);
    // Gives null for an empty menu, and Qt then appends. Otherwise the lock action goes in front
    // of this entry, with a separator between the two.
    QAction* first = trayIconMenu->actions().value(0);
    trayIconMenu->insertAction(first, lockUserPinsAction);
    trayIconMenu->insertSeparator(first);
    // Brings the state up to date right before the menu is seen, whatever signals came before.
    connect(trayIconMenu, &QMenu::aboutToShow, this, &MainWindow::updateLockTrayAction);
    // A device's own signal keeps the action current between openings of the menu; a device
    // announced twice is still connected once.
    connect(SingleDeviceListPointer::get(), &DeviceList::deviceAdded, this, [this](SPDevice device) {
        if (device)
            connect(device.data(), &Device::upStateChanged, this, &MainWindow::updateLockTrayAction,
                    Qt::UniqueConnection);
    });
    // Queued because this connection is older than the window's own slot for the same signal and
    // would run first: called directly, it would still find the removed device in the combo box.
    connect(SingleDeviceListPointer::get(), &DeviceList::deviceRemoved, this, &MainWindow::updateLockTrayAction,
            Qt::QueuedConnection);
    updateLockTrayAction();
}

void MainWindow::updateLockTrayAction()
{
    if (!lockUserPinsAction)
        return;
    bool cached = false;
    // Stops at the first cached PIN, since one is enough to give the action something to do.
    for (int index = 0; index < ui->deviceComboBox->count() && !cached; ++index) {
        const SPDevice device = ui->deviceComboBox->itemData(index, Qt::UserRole).value<SPDevice>();
        cached = device && device->upSet();
    }
    lockUserPinsAction->setEnabled(cached);
}

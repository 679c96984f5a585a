#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QStringList>
#include <QSystemTrayIcon>

#include "app/FileOpening.h"
#include "app/RequestForUser.h"
#include "device/Device.h"

class DesktopNotifications;
class DeviceList;
class DeviceTransactionManager;
class Transaction;
class Help;
class QAction;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QMenu;
class QSocketNotifier;
class QTimer;

namespace Ui {
class MainWindow;
}
namespace NS_EventLogViewer {
class EventLogViewer;
}

// The program's one window: the connected devices, the selected device's state, the
// actions on it, the poll that drives hot-plug handling, the questions to the user and
// the tray icon.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The dialogs the actions and questions open.
    enum class Dialog {
        None,
        FirmwareUpdate,
        Initialization,
        DeviceLabel,
        PinReset,
        StorageManagement,
        PrivateDisk,
        FileTransformation,
        QuickTransformation,
        SynchroKeys,
        AuthenticationData,
        CorporateKeys,
        ReadOnlyMode,
        EventLog,
        Help,
        TransactionWindow
    };

    explicit MainWindow(bool trayAvailable, QWidget* parent = nullptr);
    ~MainWindow() override;

    SPDevice currentDevice() const;
    void updateStatusInfo(SPDevice device);
    static QString sizeAsString(unsigned blocks, unsigned blockSize);

    void setActionsEnabled(bool on, SPDevice device);
    void setUserActionsEnabled(bool on, SPDevice device);
    void setAdminActionsEnabled(bool on, SPDevice device);

    static bool deviceStoragesConnected(const SPDevice& device);
    static bool deviceStoragesReadyToMount(const SPDevice& device);
    static bool deviceStoragesReadyToUnmount(const SPDevice& device);

    void updateDeviceList();
    void updateDevicesStorageInfo();
    void watchHotplugEvents();
    void hotplugEventsArrived();
    // The device events read now, the refreshes that failed last time, requests to ask.
    void readDeviceEvents();
    void scheduleNextPoll();
    void checkNewDevice(SPDevice device);
    void checkNewDeviceStorages(SPDevice device);

    void showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon, int milliseconds);

    // Dialog runners; each returns its dialog's result (0 when it was not opened).
    virtual int initializeDevice(SPDevice device);
    virtual int updateDeviceFirmware(SPDevice device);
    virtual int storageManaging(SPDevice device, unsigned char storages);
    virtual int mountPrivateDisk(SPDevice device);
    virtual int resetUserPIN(SPDevice device);

    bool eventFilter(QObject* object, QEvent* event) override;

    // Queues the transaction (taken over; null is ignored) on the device's worker, making
    // the background-task window on first use and bringing it to the front. A finished
    // page offers to open `resultFolder` when one is given.
    void addTransactionToDevice(Transaction* transaction, SPDevice device, const QString& resultFolder = QString());
    DeviceTransactionManager* deviceTransactionManager() const { return transactionManager; }
    // Opens the help window at the page of a keyword of the manual.
    void showHelpForKeyword(const QString& keyword);
    // The same from F1 in `window`: over it when it is modal.
    void showHelpOver(const QString& keyword, QWidget* window);

public slots:
    void deviceChanged(int index);

    void updateDeviceStatus();
    void checkRequestForUser();
    void deviceAdded(SPDevice device);
    void deviceRemoved(SPDevice device);
    void deviceReloaded(SPDevice device);
    void deviceListError(const QString& text);
    void devicePINBlocked();
    void lockUnlockUP(bool state);
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void messageClicked();

    void lockUnlockUP();
    void deviceReadOnlyModeChange(bool checked);
    void showDeviceTransactionManager();
    void updateDeviceFirmware();
    void initializeDevice();
    void resetDeviceLabel();
    void resetUserPIN();
    void resetAdminPIN();
    void changeAlarmCode();
    void storageManaging();
    void mountPrivateDisk();
    void unmountPrivateDisk();
    void encryptFiles();
    void decryptFiles();
    void quickCryptographictransformation();
    void synchrKeyManaging();
    void execAutheticationDataStorage();
    void corporateKeyManaging();
    void readOnlyModeManagement();
    void showEventLog();
    void about();
    void helpTableOfContents();

    void deviceTransactionStarted(SPDevice device, const QString& text);
    void deviceTransactionFinished(SPDevice device, const QString& text, bool ok);
    void allDeviceTransactionsDone(SPDevice device);
    void allTransactionsDone();
    // Quits the program; running background tasks are canceled first, if the user agrees.
    void quitApplication();
    // Forgets every device's cached user PIN.
    void lockUserPins();
    // The session locked or the machine goes to sleep: forgets the cached user PINs and the
    // event log's administrator PIN.
    void forgetPins();

    // Opens the file encryption dialog with `paths` listed: in decryption mode when every
    // one is a container (or as `mode` says), else in encryption mode. Dropped files, the
    // program's FILE arguments and those a second start passes on come here. Without a
    // usable device the files wait until one is there.
    void openFileDialogWithFiles(const QStringList& paths, FileOpening::Mode mode = FileOpening::Mode::ByContents);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    // Runs the file encryption dialog with `sources` listed and queues what it builds.
    virtual void runFileDialog(bool encrypt, const QStringList& sources);
    // Cancels every background task and waits until the workers are idle; false when the
    // user wants them to go on.
    bool stopBackgroundTasks();
    // Ends the event loop (and every later one: Qt keeps the quit).
    virtual void quitEventLoop();

    // Whether the dialog exists in this build. Actions that open a missing dialog stay
    // disabled and questions leading to one are dropped.
    virtual bool dialogAvailable(Dialog dialog) const;
    // The manual for the system's language beside the program (bin/../help/LANGUAGE).
    virtual QString helpCollectionFile() const;

    // The message boxes and balloons, one place each so that they can be replaced.
    virtual bool askUser(const QString& question);
    virtual void informUser(const QString& text);
    virtual void showError(const QString& text);
    virtual void showBalloon(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                             int milliseconds);
    // A message through the desktop's notification service; false when there is none.
    virtual bool notifyDesktop(const QString& title, const QString& text, int milliseconds);

    // Background transactions are queued for the device.
    virtual bool deviceIsBusy(const SPDevice& device) const;
    Dialog dialogOf(const QAction* action) const;
    void setActionEnabledByRule(QAction* action, bool rule);

    Ui::MainWindow* ui;
    // Files that wait for a usable device (openFileDialogWithFiles).
    QStringList pendingFiles;
    FileOpening::Mode pendingFilesMode = FileOpening::Mode::ByContents;
    bool checkingRequests = false;
    unsigned activeRequest = 0;
    QMap<RequestForUser, QList<SPDevice>> requests;
    DeviceList* deviceList = nullptr;

    QAction* minimizeAction = nullptr;
    QAction* restoreAction = nullptr;
    QAction* quitAction = nullptr;
    QAction* lockUserPinsAction = nullptr;  // "Lock the user PIN" in the tray menu
    QSystemTrayIcon* trayIcon = nullptr;
    QMenu* trayIconMenu = nullptr;
    DesktopNotifications* desktopNotifications = nullptr;

    NS_EventLogViewer::EventLogViewer* eventLogViewer = nullptr;
    Help* helpWindow = nullptr;
    DeviceTransactionManager* transactionManager = nullptr;

    QTimer* pollTimer = nullptr;
    QTimer* requestTimer = nullptr;
    // Wakes the window when the device library has a hot-plug event; without it (a
    // driver that offers no descriptor) the poll asks every kHotplugPollMs.
    QSocketNotifier* hotplugNotifier = nullptr;
    // When the storages were last read; hot-plug polls come more often.
    QElapsedTimer storageClock;
    // Devices whose storage read failed at the last poll: shown at the next one unless
    // their nodes were gone by then (an unplug reads as a removal, not as an error).
    QList<SPDevice> failedRefreshes;

    // The user PIN's state in words beside the lock button, counted down while unlocked.
    QLabel* upStateLabel = nullptr;
    QTimer* upStateTimer = nullptr;

private:
    void initSystemTrayIcon(bool trayAvailable);
    void createActions();
    void createTrayIcon();
    void addCommonTrayActions();
    void takeBackHelpWindow(QObject* closing);
    void setActionIcons();
    void fillToolBar();
    void connectActions();

    void setMainWindowWidgetsVisible(bool deviceShown, bool fullInfo);
    void setUSBGroupBoxLabelsVisible(bool visible);
    void setSDGroupBoxLabelsVisible(bool visible);
    void repaintLockUnlockUPToolButton(bool unlocked);
    void createUserPINStateLabel();
    void showUserPINState();
    void fitContentsToScreen();
    void setKeyboardAndScreenReaderAccess();
    void showFirmwareModeDevice(const SPDevice& device);
    void showStorages(const storage_info* storage);
    void showDisabledState(const QString& text);
    void refreshIfCurrent(const SPDevice& device);
    void fileRequest(RequestForUser kind, const SPDevice& device);
    void fileUnblockRequest(const SPDevice& device);
    void handleRequest(RequestForUser kind, const SPDevice& device);
    void showDeviceError(const SPDevice& device);
    int comboIndexOf(const SPDevice& device) const;
    void watchSessionLock();
    void addLockTrayAction();
    void updateLockTrayAction();
    bool reinitializationConfirmed(const SPDevice& device);
    void reportSuccess(const SPDevice& device, const QString& what);
    static QString initializedStatusText(const security_info& security);
    static int balloonTime(int milliseconds);
};

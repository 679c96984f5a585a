// The main window's device events: questions to the user, balloons and the tray.
#include <QDialog>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include "TestMainWindow.h"
#include "support/EmulatedQuorlin.h"

namespace {

const QString kTitle = QStringLiteral("Quorlin manager");

QString usbName(const storage_info* s)
{
    return QString::fromLatin1(s->usb_name);
}

int exchangesWith(uint8_t opcode)
{
    int count = 0;
    for (const quorlin_emu::TraceEntry& entry : quorlin_emu::EmulatorBus::instance().trace())
        count += entry.cdb[0] == opcode ? 1 : 0;
    return count;
}

}  // namespace

class tst_MainWindowEvents : public QObject {
    Q_OBJECT
private slots:
    void questionsOnePerRequestSmallestFirst();
    void answerForRemovedDeviceOpensNothing();
    void noQuestionWhileDialogOpen();
    void loaderQuestionAskedOnceAfterPoll();
    void newSdCard_data();
    void newSdCard();
    void usbFlashSwappedBetweenPolls();
    void closeHidesIntoTray();
    void plugAndUnplugBalloons();
    void hotPlugShowsAtTheNextPoll_data();
    void hotPlugShowsAtTheNextPoll();
    void hotPlugWakesTheWindow();
    void unplugReadsAsRemoval_data();
    void unplugReadsAsRemoval();
    void failedStorageReadShowsAtTheNextPoll();
    void balloonOverADialogIsBrief();
};

// Four devices, four kinds of request: one question each, in ascending kind order;
// answered No they are dropped.
void tst_MainWindowEvents::questionsOnePerRequestSmallestFirst()
{
    emulated::Bus bus;
    emulated::Setup loader;
    loader.config = emulated::loaderConfig(0);
    QVERIFY(bus.plug(loader));
    QVERIFY(bus.plug(emulated::Setup()));  // not initialized
    emulated::Setup blocked;
    blocked.initialized = true;
    blocked.config.usb.present = false;
    blocked.config.sd.present = false;
    blocked.userAttempts = 0;
    blocked.adminAttempts = 5;
    QVERIFY(bus.plug(blocked));
    blocked.adminAttempts = 0;  // both blocked: only re-initialization helps
    QVERIFY(bus.plug(blocked));
    QVERIFY(bus.start());

    TestMainWindow window;
    window.updateDeviceList();
    QCOMPARE(window.combo()->count(), 4);
    window.checkRequestForUser();

    QCOMPARE(window.questions.size(), 4);
    QVERIFY2(window.questions[0].contains("user PIN is blocked. Would you like to unblock it?"),
             qPrintable(window.questions[0]));
    QVERIFY(window.questions[1].contains("administrator PIN is blocked. To unblock it you must reinitialize"));
    QVERIFY(window.questions[2].startsWith("You plugged in uninitialized Quorlin \""));
    QVERIFY(window.questions[3].startsWith("You plugged in new Quorlin \""));
    QVERIFY(window.questions[3].endsWith("\". Would you like to install firmware on device?"));
    QVERIFY(window.dialogsRun.isEmpty());
    QCOMPARE(window.active(), 0u);

    window.checkRequestForUser();
    QCOMPARE(window.questions.size(), 4);
}

// Yes opens the wizard; Yes for a device that went away while asking opens nothing.
void tst_MainWindowEvents::answerForRemovedDeviceOpensNothing()
{
    emulated::Bus bus;
    QVERIFY(bus.plug(emulated::Setup()));  // not initialized
    QVERIFY(bus.start());

    TestMainWindow window;
    window.updateDeviceList();
    window.answerYes = true;
    window.checkRequestForUser();
    QCOMPARE(window.questions.size(), 1);
    QCOMPARE(window.dialogsRun, QStringList{QStringLiteral("initialize")});

    window.questions.clear();
    window.dialogsRun.clear();
    const SPDevice device = window.currentDevice();
    window.checkNewDevice(device);
    window.whileAsking = [&device] { device->setLastError(QStringLiteral("Quorlin \"x\" was removed")); };
    window.checkRequestForUser();
    QCOMPARE(window.questions.size(), 1);
    QVERIFY(window.dialogsRun.isEmpty());
}

// A dialog opened from the menu holds questions back; they come at the next check.
void tst_MainWindowEvents::noQuestionWhileDialogOpen()
{
    emulated::Bus bus;
    emulated::Setup loader;
    loader.config = emulated::loaderConfig(0);
    QVERIFY(bus.plug(loader));
    QVERIFY(bus.start());

    TestMainWindow window;
    int askedWhileOpen = -1;
    window.whileDialogOpen = [&]() {
        window.updateDeviceStatus();  // the poll goes on inside the dialog's own event loop
        QTest::qWait(300);
        window.checkRequestForUser();
        askedWhileOpen = window.questions.size();
    };
    window.storageManaging();
    window.whileDialogOpen = nullptr;
    window.stopPolling();

    QCOMPARE(window.dialogsRun, QStringList{"storage 3"});
    QCOMPARE(askedWhileOpen, 0);
    QCOMPARE(window.active(), 0u);
    window.checkRequestForUser();
    QCOMPARE(window.questions.size(), 1);
}

// The poll schedules the check on a real timer 50 ms later.
void tst_MainWindowEvents::loaderQuestionAskedOnceAfterPoll()
{
    emulated::Bus bus;
    emulated::Setup loader;
    loader.config = emulated::loaderConfig(0);
    QVERIFY(bus.plug(loader));
    QVERIFY(bus.start());

    QElapsedTimer clock;
    clock.start();
    TestMainWindow window;
    window.updateDeviceStatus();  // what the first timer tick does
    const qint64 polledAt = clock.elapsed();
    QVERIFY(window.requestCheckScheduled());
    QTRY_COMPARE_WITH_TIMEOUT(window.questions.size(), 1, 2000);
    const qint64 askedAfter = clock.elapsed() - polledAt;
    QVERIFY2(askedAfter >= 45 && askedAfter < 1000, qPrintable(QString::number(askedAfter)));

    // Two more polls ask nothing more.
    for (int poll = 0; poll < 2; ++poll) {
        window.updateDeviceStatus();
        QTest::qWait(120);
    }
    window.stopPolling();
    QCOMPARE(window.questions.size(), 1);
}

void tst_MainWindowEvents::newSdCard_data()
{
    QTest::addColumn<int>("userAttempts");
    QTest::addColumn<bool>("asked");
    QTest::newRow("user PIN usable") << -1 << true;
    QTest::newRow("user PIN blocked") << 0 << false;
}

void tst_MainWindowEvents::newSdCard()
{
    QFETCH(int, userAttempts);
    QFETCH(bool, asked);
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    setup.config.sd.present = false;
    setup.userAttempts = userAttempts;
    setup.adminAttempts = userAttempts < 0 ? -1 : 5;
    auto firmware = bus.plug(setup);
    QVERIFY(firmware);
    QVERIFY(bus.start());

    TestMainWindow window;
    window.updateDeviceList();
    QCOMPARE(window.combo()->count(), 1);
    window.checkRequestForUser();  // whatever the plug-in asked
    window.questions.clear();
    window.balloons.clear();

    firmware->insert_storage(STORAGE_SD);
    window.answerYes = true;
    window.dialogsRun.clear();
    window.updateDevicesStorageInfo();
    QCOMPARE(window.balloons, QStringList{kTitle + "|New SD card \"\" was connected.\n\n\n"});
    window.checkRequestForUser();
    const QString question = QStringLiteral("SD card not initialized. Would you like to initialize it?");
    QCOMPARE(window.questions.filter(question).size(), asked ? 1 : 0);
    QCOMPARE(window.dialogsRun.count("storage 2"), asked ? 1 : 0);
    QCOMPARE(window.text("dSDStatusLabel"), QStringLiteral("connected, but uninitialized"));

    // The newly-connected flag was reset: the next poll announces nothing.
    window.updateDevicesStorageInfo();
    QCOMPARE(window.balloons.size(), 1);
}

void tst_MainWindowEvents::usbFlashSwappedBetweenPolls()
{
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    auto firmware = bus.plug(setup);
    QVERIFY(firmware);
    QVERIFY(bus.start());

    TestMainWindow window;
    window.updateDeviceList();
    window.updateDevicesStorageInfo();
    window.checkRequestForUser();
    window.balloons.clear();
    const QString before = usbName(window.currentDevice()->storageInfo());

    firmware->remove_storage(STORAGE_USB);
    firmware->insert_storage(STORAGE_USB);
    window.updateDevicesStorageInfo();
    const QString after = usbName(window.currentDevice()->storageInfo());
    QCOMPARE(window.balloons, QStringList{kTitle + "|USB flash \"" + before + "\" was removed.\nNew USB flash \""
                                          + after + "\" was connected.\n\n\n"});
}

void tst_MainWindowEvents::closeHidesIntoTray()
{
    emulated::Bus bus;
    QVERIFY(bus.start());
    TestMainWindow window(true);
    window.show();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        window.show();
        QVERIFY(window.isVisible());
        window.close();
        QVERIFY(!window.isVisible());
        QCOMPARE(window.informations.size(), attempt);
    }
    QVERIFY(window.informations.first().startsWith("The program will keep running in the system tray."));
    window.iconActivated(QSystemTrayIcon::DoubleClick);
    QVERIFY(window.isVisible());
}

void tst_MainWindowEvents::plugAndUnplugBalloons()
{
    emulated::Bus bus;
    QVERIFY(bus.plug(emulated::Setup()));
    QVERIFY(bus.start());
    TestMainWindow window;
    window.updateDeviceList();
    QCOMPARE(window.combo()->count(), 1);
    const QString label = window.combo()->itemText(0);
    QCOMPARE(window.balloons, QStringList{kTitle + "|New Quorlin device \"" + label + "\" was plugged in\n\n"});

    // Announced again after one of its nodes came back: still one entry, no new balloon.
    window.deviceAdded(window.currentDevice());
    QCOMPARE(window.combo()->count(), 1);
    QCOMPARE(window.balloons.size(), 1);

    bus.unplug(0);
    window.updateDeviceList();
    QCOMPARE(window.combo()->count(), 0);
    QCOMPARE(window.balloons.last(), kTitle + "|Quorlin device \"" + label + "\" was removed\n\n");
    QCOMPARE(window.text("infoLabel"), QStringLiteral("Quorlin devices not found. Please pluge in Quorlin."));
}

void tst_MainWindowEvents::hotPlugShowsAtTheNextPoll_data()
{
    QTest::addColumn<int>("devices");
    QTest::newRow("one device") << 1;
    QTest::newRow("sixteen devices") << 16;
}

// Plugged in after the window started, the devices are listed by the very next poll (or
// before it, by their hot-plug events); pulled out, they are gone by the next one.
void tst_MainWindowEvents::hotPlugShowsAtTheNextPoll()
{
    QFETCH(int, devices);
    emulated::Bus bus;
    QVERIFY(bus.start());
    TestMainWindow window;
    window.updateDeviceStatus();  // the enumeration finds nothing
    QCOMPARE(window.combo()->count(), 0);

    quorlin_emu::EmulatorBus& emulatorBus = quorlin_emu::EmulatorBus::instance();
    std::vector<int> handles;
    for (int i = 0; i < devices; ++i) {
        quorlin_emu::Config config;
        for (int b = 0; b < 12; ++b)
            config.unique_id[b] = static_cast<uint8_t>(0x40 + 12 * i + b);
        handles.push_back(emulatorBus.plug(std::make_shared<quorlin_emu::Firmware>(config)));
    }
    window.updateDeviceStatus();
    QCOMPARE(window.combo()->count(), devices);
    QCOMPARE(window.balloons.filter("was plugged in").size(), devices);
    QCOMPARE(window.text("dStatusLabel"), QStringLiteral("not initialized"));

    for (int handle : handles)
        emulatorBus.unplug(handle);
    window.updateDeviceStatus();
    window.stopPolling();
    QCOMPARE(window.combo()->count(), 0);
    QCOMPARE(window.balloons.filter("was removed").size(), devices);
    QCOMPARE(window.text("infoLabel"), QStringLiteral("Quorlin devices not found. Please pluge in Quorlin."));
}

void tst_MainWindowEvents::unplugReadsAsRemoval_data()
{
    QTest::addColumn<bool>("storagesReadFirst");
    QTest::newRow("poll") << false;
    QTest::newRow("storages read before the removal events") << true;
}

// No poll lists a device: its hot-plug events wake the window. With a device listed the
// window polls only for the storages, every two seconds; without one it does not poll.
void tst_MainWindowEvents::hotPlugWakesTheWindow()
{
    emulated::Bus bus;
    QVERIFY(bus.start());
    TestMainWindow window;
    window.updateDeviceStatus();  // the enumeration finds nothing
    QCOMPARE(window.combo()->count(), 0);
    QVERIFY(!window.polling());

    quorlin_emu::EmulatorBus& emulatorBus = quorlin_emu::EmulatorBus::instance();
    const int handle = emulatorBus.plug(std::make_shared<quorlin_emu::Firmware>(quorlin_emu::Config()));
    QTRY_COMPARE_WITH_TIMEOUT(window.combo()->count(), 1, 10000);
    QCOMPARE(window.balloons.filter("was plugged in").size(), 1);
    QVERIFY(window.polling());
    QCOMPARE(window.pollInterval(), 2000);

    emulatorBus.unplug(handle);
    QTRY_COMPARE_WITH_TIMEOUT(window.combo()->count(), 0, 10000);
    QCOMPARE(window.balloons.filter("was removed").size(), 1);
    // The poll that was due runs out, and then none follows.
    QTRY_VERIFY_WITH_TIMEOUT(!window.polling(), 5000);
}

// An unplugged device's nodes fail before their removal events are read; that is shown
// as the removal it is, with no error anywhere.
void tst_MainWindowEvents::unplugReadsAsRemoval()
{
    QFETCH(bool, storagesReadFirst);
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window;
    window.updateDeviceStatus();
    QCOMPARE(window.combo()->count(), 1);
    const QString label = window.combo()->itemText(0);
    QCOMPARE(window.text("dStatusLabel"), QStringLiteral("ready to use"));
    // The faster hot-plug polls leave the storages alone.
    quorlin_emu::EmulatorBus::instance().clear_trace();
    for (int poll = 0; poll < 3; ++poll)
        window.updateDeviceStatus();
    QCOMPARE(exchangesWith(0xC1), 0);

    QSignalSpy listErrors(SingleDeviceListPointer::get(), &DeviceList::error);
    window.balloons.clear();
    bus.unplug(0);
    if (storagesReadFirst) {
        window.updateDevicesStorageInfo();
        QCOMPARE(exchangesWith(0xC1), 1);  // it did fail on the vanished node
        QVERIFY2(!window.text("infoLabel").startsWith("failed"), qPrintable(window.text("infoLabel")));
    }
    window.updateDeviceStatus();
    window.stopPolling();
    QCOMPARE(window.combo()->count(), 0);
    QCOMPARE(window.balloons, QStringList{kTitle + "|Quorlin device \"" + label + "\" was removed\n\n"});
    QCOMPARE(window.text("infoLabel"), QStringLiteral("Quorlin devices not found. Please pluge in Quorlin."));
    QVERIFY2(listErrors.isEmpty(), qPrintable(listErrors.value(0).value(0).toString()));
}

// A device that stays plugged in and fails its storage read shows the error, one poll late.
void tst_MainWindowEvents::failedStorageReadShowsAtTheNextPoll()
{
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    auto firmware = bus.plug(setup);
    QVERIFY(firmware);
    QVERIFY(bus.start());
    TestMainWindow window;
    window.updateDeviceStatus();
    QCOMPARE(window.combo()->count(), 1);

    firmware->faults().timeout_opcode = 0xC1;
    window.updateDevicesStorageInfo();
    QVERIFY2(!window.text("infoLabel").startsWith("failed"), qPrintable(window.text("infoLabel")));
    window.updateDeviceStatus();
    window.stopPolling();
    QCOMPARE(window.combo()->count(), 1);
    QCOMPARE(window.text("infoLabel"), QStringLiteral("failed to get storage info, error: scsi driver error"));
}

// A balloon may land on a dialog's buttons (at a large scale it is large): over an open
// dialog it goes after three seconds instead of ten.
void tst_MainWindowEvents::balloonOverADialogIsBrief()
{
    emulated::Bus bus;
    QVERIFY(bus.start());
    TestMainWindow window;
    window.deviceListError(QStringLiteral("first"));
    QDialog dialog;
    QTimer::singleShot(0, &dialog, [&] {
        window.deviceListError(QStringLiteral("second"));
        dialog.reject();
    });
    dialog.exec();
    window.deviceListError(QStringLiteral("third"));
    QCOMPARE(window.balloonTimes, (QList<int>{10000, 3000, 10000}));
}

QTEST_MAIN(tst_MainWindowEvents)
#include "tst_MainWindowEvents.moc"

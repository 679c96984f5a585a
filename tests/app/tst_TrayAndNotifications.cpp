// Desktops with and without a tray: messages through the desktop's notification service on
// a private session bus (a bus daemon of the test's own and a fake service recording the
// calls), the no-tray warning's "Do not show again", and the tray menu's actions.
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMenu>
#include <QMessageBox>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "TestMainWindow.h"
#include "app/DesktopNotifications.h"
#include "app/NoTrayWarning.h"
#include "support/ModalDriver.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// Notify fills this by position, and the order here is not that of its own parameters: the icon
// comes before the summary and replaces after the body. Swapping two of the strings would still
// compile.
struct Call {
    QString application, icon, summary, body;
    uint replaces;
    int timeout;
};

// The notification server, answering on a thread of its own: the program's calls wait
// for nobody, but its one question (the capabilities) does.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Written by startService before the object changes thread and goes on the bus; from then on
    // it is read under the lock.
    QStringList capabilities;

    // Hands out a copy taken under the lock, because the test polls it while the service thread
    // may be appending.
    QList<Call> calls()
    {
        QMutexLocker lock(&mutex);
        return recorded;
    }

public slots:
    // QtDBus builds the method's D-Bus signature from these parameter types, so the two unnamed
    // ones have to stay. The id returned is the count after the append: 1 for the first call,
    // never 0.
    uint Notify(const QString& application, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap&, int timeout)
    {
        QMutexLocker lock(&mutex);
        recorded.append({application, icon, summary, body, replaces, timeout});
        return uint(recorded.size());
    }
    QStringList GetCapabilities()
    {
        QMutexLocker lock(&mutex);
        return capabilities;
    }

private:
    QMutex mutex;
    QList<Call> recorded;
};

// Stops the poll timer on construction, so that its timeouts do not mix with the messages under
// test while the test waits in the event loop.
class PlainMainWindow : public MainWindow {
public:
    PlainMainWindow() : MainWindow(false) { pollTimer->stop(); }
};

}  // namespace

// The bus and the service thread last for the whole run, while a fake service lasts for one test
// at most: a test that needs one calls startService, and cleanup takes it down. Settings are
// emptied before each test, so no test depends on the one before.
class tst_TrayAndNotifications : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void noServiceNoNotification();
    void notificationReachesTheService_data();
    void notificationReachesTheService();
    void windowWithoutTrayNotifies();
    void noTrayWarningCanBeHidden();
    void trayMenuOffersCommonActions();

private:
    void startService(const QStringList& capabilities = {});
    void stopService();

    QTemporaryDir home;
    QProcess bus;
    // Read from the daemon's output. The program's side gets it through the environment, the fake
    // service connects to it directly.
    QString address;
    QThread serviceThread;
    // Set only between startService and stopService, which uses it to tell whether there is
    // anything to take down.
    FakeNotifications* service = nullptr;
};

void tst_TrayAndNotifications::initTestCase()
{
    QVERIFY(home.isValid());
    // The settings and the bus are the test's own, never the user's.
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    // A skip here skips every test of the class, since none of them can do without the private bus
    // settings.
    if (daemon.isEmpty())
        QSKIP("dbus-daemon is not installed");
    // Without forking, the daemon stays this process's child, so terminate reaches it later. The
    // address goes to standard output, where readLine picks it up.
    bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QVERIFY(bus.waitForStarted(5000));
    // A started process has not necessarily printed its address yet.
    QTRY_VERIFY_WITH_TIMEOUT(bus.canReadLine(), 5000);
    address = QString::fromUtf8(bus.readLine()).trimmed();
    QVERIFY(!address.isEmpty());
    // Qt opens the shared session connection on first use and then keeps it, so the address must
    // be in the environment before the check below.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    serviceThread.start();
}

void tst_TrayAndNotifications::cleanupTestCase()
{
    // The service goes first, while its thread and the daemon still run: stopService posts a
    // deletion to the one and asks the other whether the name is gone.
    stopService();
    serviceThread.quit();
    // A QThread must not be destroyed while it is still running, and this one is a member.
    serviceThread.wait(5000);
    if (bus.state() != QProcess::NotRunning) {
        bus.terminate();
        bus.waitForFinished(5000);
    }
}

void tst_TrayAndNotifications::init()
{
    // A ticked "Do not show again" is kept in the settings and would otherwise silence the warning
    // in a later test.
    QSettings(QStringLiteral("quorlin"), QStringLiteral("quorlin-manager")).clear();
}

void tst_TrayAndNotifications::cleanup()
{
    // Runs after a failed test too, where an early return would leave the name registered for the
    // next one.
    stopService();
}

void tst_TrayAndNotifications::startService(const QStringList& capabilities)
{
    service = new FakeNotifications;
    service->capabilities = capabilities;
    // QtDBus runs the slots in the object's own thread, so a question that blocks the test thread
    // still gets its answer.
    service->moveToThread(&serviceThread);
    // A separate named connection makes the service another peer on the bus, and it can be dropped
    // without touching the shared session connection.
    QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("fake-server"));
    QVERIFY(connection.isConnected());
    // The object is exported before the name is claimed, so whoever sees the name finds the
    // methods behind it.
    QVERIFY(connection.registerObject(kPath, service, QDBusConnection::ExportAllSlots));
    QVERIFY(connection.registerService(kService));
    // Asked over the program's own connection, since that is the side that must see the service.
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(kService), 5000);
}

void tst_TrayAndNotifications::stopService()
{
    // Makes a second call harmless: a test may stop the service itself before cleanup does.
    if (!service)
        return;
    QDBusConnection connection(QStringLiteral("fake-server"));
    connection.unregisterService(kService);
    connection.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-server"));
    // The object belongs to the service thread, so it is deleted there, not from here.
    service->deleteLater();
    service = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kService), 5000);
}

void tst_TrayAndNotifications::noServiceNoNotification()
{
    DesktopNotifications notifications;
    QVERIFY(!notifications.available());
    QVERIFY(!notifications.notify(QStringLiteral("Quorlin manager"), QStringLiteral("text"), 10000));
}

void tst_TrayAndNotifications::notificationReachesTheService_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");
    const QString text = QStringLiteral("New Quorlin device \"<b>Travel</b> & co\" was plugged in");
    QTest::newRow("plain text server") << QStringList{QStringLiteral("body")} << text;
    // A label must not turn into markup where the server reads it.
    QTest::newRow("markup server") << QStringList{QStringLiteral("body"), QStringLiteral("body-markup")}
                                   << QStringLiteral(
                                          "New Quorlin device &quot;&lt;b&gt;Travel&lt;/b&gt; &amp; co&quot; "
                                          "was plugged in");
}

void tst_TrayAndNotifications::notificationReachesTheService()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, body);
    startService(capabilities);
    DesktopNotifications notifications;
    QVERIFY(notifications.available());
    QVERIFY(notifications.notify(QStringLiteral("Quorlin manager"),
                                 QStringLiteral("New Quorlin device \"<b>Travel</b> & co\" was plugged in"), 10000));
    // The notification is sent without waiting for a reply, so it may be recorded only after
    // notify has returned.
    QTRY_COMPARE_WITH_TIMEOUT(service->calls().size(), 1, 5000);
    const Call call = service->calls().first();
    QCOMPARE(call.summary, QStringLiteral("Quorlin manager"));
    QCOMPARE(call.body, body);
    QCOMPARE(call.timeout, 10000);
    // Zero asks for a new notification instead of replacing an earlier one.
    QCOMPARE(call.replaces, 0u);
    QCOMPARE(call.icon, QStringLiteral("quorlin-manager"));
}

// Without a tray the device messages go to the desktop, not to the hidden status bar.
void tst_TrayAndNotifications::windowWithoutTrayNotifies()
{
    startService();
    PlainMainWindow window;
    window.showMessage(QStringLiteral("Quorlin manager"), QStringLiteral("Quorlin device \"Travel\" was removed"),
                       QSystemTrayIcon::Information, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(service->calls().size(), 1, 5000);
    QCOMPARE(service->calls().first().body, QStringLiteral("Quorlin device \"Travel\" was removed"));
    QVERIFY(window.findChild<QStatusBar*>()->currentMessage().isEmpty());

    // Without the service the status bar is the last resort.
    stopService();
    // The same window is used again, so a service found for the first message must not be taken
    // for granted for the second.
    window.showMessage(QStringLiteral("Quorlin manager"), QStringLiteral("error: gone"), QSystemTrayIcon::Information,
                       10000);
    QCOMPARE(window.findChild<QStatusBar*>()->currentMessage(), QStringLiteral("error: gone"));
}

void tst_TrayAndNotifications::noTrayWarningCanBeHidden()
{
    QStringList texts;
    // A box that should not come up is closed by the driver, and counted.
    ModalDriver user(false);
    // Queues the answer to one coming box. It has to be called before warnOfMissingTray, and tick
    // is captured by value because the callback runs after this lambda has returned.
    auto answer = [&texts, &user](bool tick) {
        user.expect<QMessageBox>([&texts, tick](QMessageBox* box) {
            texts << box->text();
            QCheckBox* check = box->checkBox();
            if (check) {
                texts << check->text();
                check->setChecked(tick);
            }
            box->button(QMessageBox::Ok)->click();
        });
    };

    answer(false);
    QVERIFY(warnOfMissingTray());
    QCOMPARE(texts, QStringList({"System tray not found on this system.", "Do not show again"}));
    answer(true);
    QVERIFY(warnOfMissingTray());
    // The tick from the second box holds, so no third box comes up: texts stays at 4, two for each
    // box shown.
    QVERIFY(!warnOfMissingTray());
    QCOMPARE(texts.size(), 4);
    QVERIFY2(user.done() && user.unexpected.isEmpty(), qPrintable(user.trouble()));
    QVERIFY(QFile::exists(home.filePath(QStringLiteral("config/quorlin/quorlin-manager.conf"))));
}

void tst_TrayAndNotifications::trayMenuOffersCommonActions()
{
    TestMainWindow window(true);
    auto* menu = window.child<QMenu>("trayIconMenu");
    QVERIFY(menu);
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    // The position is looked up, so entries ahead of the common ones may change. Texts has one
    // item per action, so the index also fits menu->actions().
    const int common = texts.indexOf(QStringLiteral("Encrypt files..."));
    QVERIFY(common >= 0);
    QCOMPARE(texts.mid(common, 4),
             QStringList({"Encrypt files...", "Decrypt files...", "Show the background tasks", "-"}));
    QVERIFY(texts.contains(QStringLiteral("Minimize")));
    QVERIFY(texts.contains(QStringLiteral("Restore")));
    QCOMPARE(texts.last(), QStringLiteral("Quit"));

    // Each follows the window's own action: no device, nothing to encrypt.
    QAction* encrypt = window.child<QAction>("actionEncrypt_files");
    QAction* fromTray = menu->actions().at(common);
    QCOMPARE(fromTray->isEnabled(), encrypt->isEnabled());
    // Flipping the state shows that the tray entry follows it, where the first comparison could
    // match by chance.
    encrypt->setEnabled(!encrypt->isEnabled());
    QCOMPARE(fromTray->isEnabled(), encrypt->isEnabled());
    QSignalSpy triggered(encrypt, &QAction::triggered);
    // A disabled action ignores trigger, and the flip above may have left it disabled.
    encrypt->setEnabled(true);
    fromTray->trigger();
    QCOMPARE(triggered.count(), 1);
    QVERIFY(!menu->actions().at(common + 2)->isVisible());  // no background tasks yet
}

QTEST_MAIN(tst_TrayAndNotifications)
#include "tst_TrayAndNotifications.moc"

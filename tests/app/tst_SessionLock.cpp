// Locking the session or suspending the machine makes the window forget the PINs it
// keeps, and the tray's "Lock the user PIN" forgets the user PINs. A private bus daemon
// stands in for both the system and the session bus, with a stand-in logind on it that
// names this process's session.

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include "TestMainWindow.h"
#include "app/EventLogViewer.h"
#include "app/SessionLockWatcher.h"
#include "support/EmulatedQuorlin.h"
#include "support/PinTyper.h"
#include "support/TestPins.h"

namespace {

const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_32");

class StandInLogin : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public slots:
    QDBusObjectPath GetSession(const QString&) { return QDBusObjectPath(kSessionPath); }
};

struct Signal {
    QString path;
    QString interface;
    QString name;
    QVariantList arguments;
};

Signal sessionLock(const QString& path = kSessionPath)
{
    return {path, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"), {}};
}
Signal sleeping(bool start)
{
    return {QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"),
            QStringLiteral("PrepareForSleep"),
            {start}};
}
Signal screenSaver(bool active, const QString& service = QStringLiteral("org.freedesktop.ScreenSaver"),
                   const QString& path = QStringLiteral("/org/freedesktop/ScreenSaver"))
{
    return {path, service, QStringLiteral("ActiveChanged"), {active}};
}

}  // namespace

Q_DECLARE_METATYPE(Signal)

class tst_SessionLock : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void signalsThatLock_data();
    void signalsThatLock();
    void windowForgetsPins();
    void trayLocksUserPins();

private:
    // Sends from `connection` and waits until the bus daemon has it.
    void send(QDBusConnection connection, const Signal& signal);
    // Sends `signal` again and again until `done`: the window subscribes only once it is up.
    bool sendUntil(const Signal& signal, const std::function<bool()>& done);

    QTemporaryDir socketDir;
    QProcess daemon;
    QString address;
    StandInLogin login;
};

void tst_SessionLock::initTestCase()
{
    QVERIFY(socketDir.isValid());
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                  QStringLiteral("--address=unix:tmpdir=") + socketDir.path()});
    QVERIFY2(daemon.waitForStarted(), "dbus-daemon is missing (Debian package dbus-daemon)");
    QTRY_VERIFY_WITH_TIMEOUT(daemon.canReadLine(), 10000);
    address = QString::fromLocal8Bit(daemon.readLine()).trimmed();
    QVERIFY(!address.isEmpty());
    // Before anything in this process reaches for a bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toLocal8Bit());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toLocal8Bit());

    QDBusConnection services = QDBusConnection::connectToBus(address, QStringLiteral("services"));
    QVERIFY(services.isConnected());
    for (const char* name : {"org.freedesktop.login1", "org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"})
        QVERIFY(services.registerService(QLatin1String(name)));
    QVERIFY(
        services.registerObject(QStringLiteral("/org/freedesktop/login1"), &login, QDBusConnection::ExportAllSlots));
}

void tst_SessionLock::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("services"));
    QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
    daemon.terminate();
    daemon.waitForFinished(5000);
}

void tst_SessionLock::send(QDBusConnection connection, const Signal& signal)
{
    QDBusMessage message = QDBusMessage::createSignal(signal.path, signal.interface, signal.name);
    message.setArguments(signal.arguments);
    QVERIFY(connection.send(message));
    // A call after it: the daemon handles a connection's messages in order.
    QVERIFY(connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")));
}

bool tst_SessionLock::sendUntil(const Signal& signal, const std::function<bool()>& done)
{
    QDBusConnection services(QStringLiteral("services"));
    for (int attempt = 0; attempt < 200 && !done(); ++attempt) {
        send(services, signal);
        QTest::qWait(25);
    }
    return done();
}

void tst_SessionLock::signalsThatLock_data()
{
    QTest::addColumn<Signal>("signal");
    QTest::addColumn<bool>("stranger");  // sent by a client that is not the service
    QTest::addColumn<bool>("locks");
    QTest::newRow("this session locks") << sessionLock() << false << true;
    QTest::newRow("another session locks")
        << sessionLock(QStringLiteral("/org/freedesktop/login1/session/_33")) << false << false;
    QTest::newRow("going to sleep") << sleeping(true) << false << true;
    QTest::newRow("woken up") << sleeping(false) << false << false;
    QTest::newRow("someone else's lock signal") << sessionLock() << true << false;
    QTest::newRow("screen saver on") << screenSaver(true) << false << true;
    QTest::newRow("screen saver on, KDE's path")
        << screenSaver(true, QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/ScreenSaver")) << false
        << true;
    QTest::newRow("screen saver off") << screenSaver(false) << false << false;
    QTest::newRow("GNOME's screen saver on")
        << screenSaver(true, QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver")) << false
        << true;
}

// Each signal is followed by one that locks on the same bus; the daemon delivers them in
// that order, so the count says whether the first one locked.
void tst_SessionLock::signalsThatLock()
{
    QFETCH(Signal, signal);
    QFETCH(bool, stranger);
    QFETCH(bool, locks);
    SessionLockWatcher watcher;
    QSignalSpy locked(&watcher, &SessionLockWatcher::locked);
    const bool systemBus = signal.interface.startsWith(QLatin1String("org.freedesktop.login1"));
    const Signal follower = systemBus ? sleeping(true) : screenSaver(true);
    // Subscribed once the follower gets through (the session's Lock after logind's answer).
    QVERIFY(sendUntil(systemBus ? sessionLock() : follower, [&] { return locked.count() > 0; }));
    // What was sent meanwhile arrives before the answer to a call made now.
    for (QDBusConnection bus : {QDBusConnection::systemBus(), QDBusConnection::sessionBus()})
        QVERIFY(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")));
    QCoreApplication::processEvents();
    locked.clear();

    QDBusConnection from(QStringLiteral("services"));
    if (stranger)
        from = QDBusConnection::connectToBus(address, QStringLiteral("stranger"));
    send(from, signal);
    send(QDBusConnection(QStringLiteral("services")), follower);
    const int expected = locks ? 2 : 1;
    QTRY_VERIFY_WITH_TIMEOUT(locked.count() >= expected, 5000);
    QCOMPARE(locked.count(), expected);
}

// Locking forgets the cached user PIN (the login store then hides its entries) and the
// event log's administrator PIN.
void tst_SessionLock::windowForgetsPins()
{
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window;
    window.show();
    window.updateDeviceList();
    const SPDevice device = window.currentDevice();
    QVERIFY(device);
    {
        PinTyper user({QByteArray(test_pins::User), QByteArray(test_pins::Admin)});
        QVERIFY(device->requestUP());
        window.showEventLog();
        QCOMPARE(user.asked, 2);
    }
    NS_EventLogViewer::EventLogViewer* log = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* viewer = qobject_cast<NS_EventLogViewer::EventLogViewer*>(widget))
            log = viewer;
    QVERIFY(log && log->apCached());
    QVERIFY(device->upSet());

    QVERIFY(sendUntil(screenSaver(true), [&] { return !device->upSet(); }));
    QVERIFY(!log->apCached());
    log->close();
}

void tst_SessionLock::trayLocksUserPins()
{
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window(true);
    window.updateDeviceList();
    const SPDevice device = window.currentDevice();
    QVERIFY(device);
    auto* lock = window.child<QAction>("lockUserPinsAction");
    QVERIFY(lock);
    QCOMPARE(lock->text(), QStringLiteral("Lock the user PIN"));
    QVERIFY(!lock->isEnabled());
    {
        PinTyper user({QByteArray(test_pins::User)});
        QVERIFY(device->requestUP());
    }
    QVERIFY(lock->isEnabled());
    lock->trigger();
    QVERIFY(!device->upSet());
    QVERIFY(!lock->isEnabled());
}

QTEST_MAIN(tst_SessionLock)
#include "tst_SessionLock.moc"

#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusPendingCallWatcher;

// Tells when the desktop session locks or the machine is about to sleep, so that the
// program forgets the PINs it keeps, as password managers do. It listens to logind on
// the system bus (Lock on this program's session, PrepareForSleep on the manager) and to
// the screen savers on the session bus (ActiveChanged of org.freedesktop.ScreenSaver and
// of org.gnome.ScreenSaver). Where a bus or a service is missing, its signals never come.
class SessionLockWatcher : public QObject {
    Q_OBJECT
public:
    explicit SessionLockWatcher(QObject* parent = nullptr);

signals:
    void locked();

private slots:
    void sessionLocked();
    void preparingForSleep(bool start);
    void screenSaverActive(bool active);
    void sessionFound(QDBusPendingCallWatcher* call);

private:
    QDBusConnection systemBus;
    QDBusConnection sessionBus;
};

#include "app/SessionLockWatcher.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kLoginManager = QStringLiteral("org.freedesktop.login1.Manager");

struct ScreenSaver {
    const char* service;
    const char* path;
};
// KDE serves the freedesktop interface at both paths.
const ScreenSaver kScreenSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.freedesktop.ScreenSaver", "/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
};

}  // namespace

SessionLockWatcher::SessionLockWatcher(QObject* parent)
    : QObject(parent), systemBus(QDBusConnection::systemBus()), sessionBus(QDBusConnection::sessionBus())
{
    if (systemBus.isConnected()) {
        systemBus.connect(kLogin, kLoginPath, kLoginManager, QStringLiteral("PrepareForSleep"), this,
                          SLOT(preparingForSleep(bool)));
        // Lock is sent on the session's own object; "auto" names the session of this process
        // (or the user's graphical one when the process is in none). Asked without waiting:
        // the window does not hold its start for the answer.
        QDBusMessage question =
            QDBusMessage::createMethodCall(kLogin, kLoginPath, kLoginManager, QStringLiteral("GetSession"));
        question << QStringLiteral("auto");
        auto* call = new QDBusPendingCallWatcher(systemBus.asyncCall(question), this);
        connect(call, &QDBusPendingCallWatcher::finished, this, &SessionLockWatcher::sessionFound);
    }
    if (sessionBus.isConnected()) {
        for (const ScreenSaver& saver : kScreenSavers)
            sessionBus.connect(QLatin1String(saver.service), QLatin1String(saver.path), QLatin1String(saver.service),
                               QStringLiteral("ActiveChanged"), this, SLOT(screenSaverActive(bool)));
    }
}

void SessionLockWatcher::sessionFound(QDBusPendingCallWatcher* call)
{
    const QDBusPendingReply<QDBusObjectPath> reply = *call;
    call->deleteLater();
    if (reply.isError())
        return;
    systemBus.connect(kLogin, reply.value().path(), QStringLiteral("org.freedesktop.login1.Session"),
                      QStringLiteral("Lock"), this, SLOT(sessionLocked()));
}

void SessionLockWatcher::sessionLocked()
{
    emit locked();
}

void SessionLockWatcher::preparingForSleep(bool start)
{
    if (start)
        emit locked();
}

void SessionLockWatcher::screenSaverActive(bool active)
{
    if (active)
        emit locked();
}

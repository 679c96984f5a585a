/*
 * Sends desktop notifications as D-Bus calls on the session bus. notify() first asks available()
 * whether the service can be reached, then bodyIsMarkup() how the body must be written, and only
 * then sends the message without waiting for a reply. The two questions can block the caller. The
 * service check is made anew for each message, while the markup answer is kept in `markup`.
 */
#include "app/DesktopNotifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {}

bool DesktopNotifications::available() const
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    if (bus.interface()->isServiceRegistered(kService))
        return true;
    // Many desktops start their notification daemon on the first message.
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
    // Blocks for at most 2000 ms; an error or a timeout is no ReplyMessage and so counts as not
    // available.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
           && reply.arguments().first().toStringList().contains(kService);
}

bool DesktopNotifications::notify(const QString& title, const QString& text, int milliseconds)
{
    if (!available())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // A server that reads markup must not read it in the device labels, the user's text.
    const QString body = bodyIsMarkup() ? text.toHtmlEscaped() : text;
    // The order and the exact integer types form the D-Bus signature of Notify. The 0 means that
    // no earlier notification is replaced.
    call << QCoreApplication::applicationName() << quint32(0) << QStringLiteral("quorlin-manager") << title << body
         << QStringList() << QVariantMap() << qint32(milliseconds);
    QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
    return true;
}

bool DesktopNotifications::bodyIsMarkup()
{
    // -1 is unknown, 0 no, 1 yes. A failed call also stores 0, so this object does not ask again.
    if (markup < 0) {
        const QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
        markup = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                 && reply.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
    }
    return markup == 1;
}

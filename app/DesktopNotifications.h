#pragma once

#include <QObject>
#include <QString>

// Messages through the desktop's notification service (org.freedesktop.Notifications on
// the session bus), for desktops whose tray shows no balloons or that have no tray at all.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifications(QObject* parent = nullptr);

    // Whether the session bus has the service, running or startable on demand.
    bool available() const;

    // Sends one notification without waiting for the answer; false when the service is
    // not there.
    bool notify(const QString& title, const QString& text, int milliseconds);

private:
    // Asked once: whether the server reads markup in the body.
    bool bodyIsMarkup();

    int markup = -1;  // unknown
};

#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLockFile;
class QWidget;

// A widgets application of which one instance runs per user and program file. The
// first instance holds a lock file for its whole life and listens on a local socket;
// later starts deliver a message to it with sendMessage() and exit. Both live in a
// directory only the user can enter (XDG_RUNTIME_DIR, or the user's own 0700 directory in
// the temporary directory, or in /tmp when the temporary directory's path leaves no room
// for a socket's 107 bytes), so other users can neither wake nor block it. When no such
// directory can be had, or the socket cannot listen, the process runs unprotected: it
// says why on standard error, is never primary and sends no message.
class SingleApplication : public QApplication {
    Q_OBJECT
public:
    SingleApplication(int& argc, char** argv);
    ~SingleApplication() override;

    // True when this process is the running instance (it owns the lock and the server).
    bool isPrimary() const;

    // Delivers `message` to the running instance; true once that instance confirmed it
    // within `timeout` ms. A running instance that does not answer in time counts as
    // absent: this process then takes over (a crashed instance leaves only a stale lock
    // and socket behind).
    bool sendMessage(const QString& message, int timeout);

    // `window` is brought to the front whenever a message arrives (when `activateOnMessage`).
    void setActivationWindow(QWidget* window, bool activateOnMessage = true);
    QWidget* activationWindow() const;

    // The socket and lock-file path of this program's instance for this user; empty when
    // running unprotected.
    QString serverName() const;

public slots:
    // Un-minimizes (keeping the other state bits), shows, raises and activates the window.
    void activateWindow();

signals:
    void messageReceived(const QString& message);

private slots:
    void acceptConnection();

private:
    bool becomePrimary();
    QString instanceId() const;

    QString socketPath;
    QLockFile* lockFile = nullptr;
    QLocalServer* server = nullptr;
    QPointer<QWidget> window;
    bool activateOnMessage = false;
};

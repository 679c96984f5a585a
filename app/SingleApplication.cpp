#include "app/SingleApplication.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QWidget>
#include <QtEndian>

namespace {

// A message is a 4-byte big-endian length and that many UTF-8 bytes; the running
// instance confirms it with one byte.
constexpr int kHeaderSize = 4;
// Room for the paths of a few thousand files that a second start passes on.
constexpr quint32 kMaxMessageSize = 1024 * 1024;
constexpr char kAcknowledge = '\x06';
constexpr int kRetryDelayMs = 50;

QByteArray frame(const QString& message)
{
    const QByteArray text = message.toUtf8();
    QByteArray data(kHeaderSize, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(text.size()), data.data());
    return data + text;
}

// Only a directory that no other user can enter or write keeps them from taking the lock
// or answering on the socket: a real directory (no link), ours, mode 0700.
bool isPrivateDirectory(const QByteArray& path)
{
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
           && (info.st_mode & 0777) == S_IRWXU;
}

// The longest path a local socket can be bound to (sun_path less its final zero).
constexpr int kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

bool fits(const QString& directory, const QString& name)
{
    return QFile::encodeName(QDir(directory).filePath(name)).size() <= kMaxSocketPath;
}

// This user's own directory `quorlin-manager-UID` below `parent`, created 0700; empty when
// the name is taken by anything else (another user may have laid it out).
QString ownDirectoryIn(const QString& parent)
{
    const QString own = QDir(parent).filePath(QStringLiteral("quorlin-manager-%1").arg(::geteuid()));
    const QByteArray path = QFile::encodeName(own);
    if (!QDir::isAbsolutePath(parent) || (::mkdir(path.constData(), S_IRWXU) != 0 && errno != EEXIST)
        || !isPrivateDirectory(path))
        return QString();
    return own;
}

// Where the lock and the socket `name` go: XDG_RUNTIME_DIR when it is private, otherwise
// this user's own directory in the temporary directory, or in /tmp when the temporary
// directory's path is too long for a socket. Empty with the reason in `why` when there is
// no such place: a directory in a shared one may have been taken by someone else.
QString privateDirectory(const QString& name, QString* why)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateDirectory(runtime) && fits(QFile::decodeName(runtime), name))
        return QFile::decodeName(runtime);

    const QString temporary = QDir::tempPath();
    const QString own = QDir(temporary).filePath(QStringLiteral("quorlin-manager-%1").arg(::geteuid()));
    if (fits(own, name)) {
        const QString directory = ownDirectoryIn(temporary);
        if (directory.isEmpty())
            *why = QStringLiteral("neither XDG_RUNTIME_DIR nor %1 is a directory of this user's own with mode 0700")
                       .arg(own);
        return directory;
    }
    const QString fallback = QStringLiteral("/tmp");
    const QString shortOwn = QDir(fallback).filePath(QStringLiteral("quorlin-manager-%1").arg(::geteuid()));
    if (QDir::cleanPath(temporary) != fallback && fits(shortOwn, name)) {
        const QString directory = ownDirectoryIn(fallback);
        if (directory.isEmpty())
            *why = QStringLiteral("%1 is too long for a local socket and %2 is not a directory of this user's own "
                                  "with mode 0700")
                       .arg(own, shortOwn);
        return directory;
    }
    *why = QStringLiteral("the socket path in %1 is longer than the %2 bytes a local socket may have")
               .arg(own)
               .arg(kMaxSocketPath);
    return QString();
}

}  // namespace

SingleApplication::SingleApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    const QString name = QStringLiteral("quorlin-manager-%1").arg(instanceId());
    QString why;
    const QString directory = privateDirectory(name, &why);
    if (directory.isEmpty()) {
        std::fprintf(stderr, "%s: %s; starting without single-instance protection\n",
                     qPrintable(QCoreApplication::applicationName()), qPrintable(why));
        return;
    }
    socketPath = QDir(directory).filePath(name);
    becomePrimary();
}

SingleApplication::~SingleApplication()
{
    if (server)
        server->close();
    delete lockFile;
}

QString SingleApplication::instanceId() const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QCoreApplication::applicationFilePath().toUtf8());
    hash.addData(QByteArray("\n") + QByteArray::number(static_cast<qulonglong>(getuid())));
    // 64 bits tell programs and users apart and keep the socket's path short.
    return QString::fromLatin1(hash.result().toHex().left(16));
}

QString SingleApplication::serverName() const
{
    return socketPath;
}

bool SingleApplication::isPrimary() const
{
    return server != nullptr;
}

bool SingleApplication::becomePrimary()
{
    if (server)
        return true;
    if (socketPath.isEmpty())
        return false;
    if (!lockFile) {
        lockFile = new QLockFile(socketPath + QStringLiteral(".lock"));
        // The first instance may run for days; only a dead owner makes the lock stale.
        lockFile->setStaleLockTime(0);
    }
    if (!lockFile->tryLock(0))
        return false;

    // We hold the lock, so a socket file still there was left by a crashed instance.
    QLocalServer::removeServer(socketPath);
    auto* candidate = new QLocalServer(this);
    candidate->setSocketOptions(QLocalServer::UserAccessOption);
    if (!candidate->listen(socketPath)) {
        // No later try does better: say so once and run on without the protection.
        std::fprintf(stderr, "%s: cannot listen on %s: %s; starting without single-instance protection\n",
                     qPrintable(QCoreApplication::applicationName()), qPrintable(socketPath),
                     qPrintable(candidate->errorString()));
        delete candidate;
        lockFile->unlock();
        delete lockFile;
        lockFile = nullptr;
        socketPath.clear();
        return false;
    }
    server = candidate;
    connect(server, &QLocalServer::newConnection, this, &SingleApplication::acceptConnection);
    return true;
}

bool SingleApplication::sendMessage(const QString& message, int timeout)
{
    if (isPrimary() || socketPath.isEmpty())
        return false;

    const QDeadlineTimer deadline(timeout);
    const QByteArray data = frame(message);
    do {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        // The running instance may hold the lock but not listen yet: try again until the deadline.
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            socket.write(data);
            while (socket.bytesToWrite() > 0
                   && socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {}
            while (socket.bytesAvailable() < 1 && !deadline.hasExpired()
                   && socket.state() == QLocalSocket::ConnectedState
                   && socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {}
            char answer = 0;
            if (socket.read(&answer, 1) == 1 && answer == kAcknowledge)
                return true;
        }
        if (becomePrimary() || socketPath.isEmpty())
            return false;
        QThread::msleep(kRetryDelayMs);
    } while (!deadline.hasExpired());

    // Nobody answered in time: go on as the running instance if the lock is free by now.
    becomePrimary();
    return false;
}

void SingleApplication::acceptConnection()
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() {
            if (socket->bytesAvailable() < kHeaderSize)
                return;
            QByteArray header = socket->peek(kHeaderSize);
            const quint32 size = qFromBigEndian<quint32>(header.constData());
            if (size > kMaxMessageSize) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < kHeaderSize + static_cast<qint64>(size))
                return;
            socket->read(kHeaderSize);
            const QString message = QString::fromUtf8(socket->read(size));
            socket->write(&kAcknowledge, 1);
            socket->flush();
            socket->disconnectFromServer();
            if (activateOnMessage)
                activateWindow();
            emit messageReceived(message);
        });
    }
}

void SingleApplication::setActivationWindow(QWidget* target, bool activate)
{
    window = target;
    activateOnMessage = activate;
}

QWidget* SingleApplication::activationWindow() const
{
    return window;
}

void SingleApplication::activateWindow()
{
    if (!window)
        return;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

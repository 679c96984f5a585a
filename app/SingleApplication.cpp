#include "app/SingleApplication.h"

#include <sys/stat.h>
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
constexpr quint32 kMaxMessageSize = 64 * 1024;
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

// XDG_RUNTIME_DIR when it is private, otherwise this user's own directory in the shared
// temporary directory, created 0700. Empty when neither is private: the name in the shared
// directory may have been taken by someone else.
QString privateDirectory(QString* ownDirectory)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateDirectory(runtime))
        return QFile::decodeName(runtime);

    const QString temporary = QDir::tempPath();
    *ownDirectory = QDir(temporary).filePath(QStringLiteral("quorlin-manager-%1").arg(::geteuid()));
    const QByteArray fallback = QFile::encodeName(*ownDirectory);
    if (!QDir::isAbsolutePath(temporary) || (::mkdir(fallback.constData(), S_IRWXU) != 0 && errno != EEXIST)
        || !isPrivateDirectory(fallback))
        return QString();
    return *ownDirectory;
}

} // namespace

SingleApplication::SingleApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    QString ownDirectory;
    const QString directory = privateDirectory(&ownDirectory);
    if (directory.isEmpty()) {
        std::fprintf(stderr,
                     "%s: neither XDG_RUNTIME_DIR nor %s is a directory of this user's own with mode 0700; "
                     "starting without single-instance protection\n",
                     qPrintable(QCoreApplication::applicationName()), qPrintable(ownDirectory));
        return;
    }
    socketPath = QDir(directory).filePath(QStringLiteral("quorlin-manager-%1").arg(instanceId()));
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
    return QString::fromLatin1(hash.result().toHex().left(32));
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
        delete candidate;
        lockFile->unlock();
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
            while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            }
            while (socket.bytesAvailable() < 1 && !deadline.hasExpired()
                   && socket.state() == QLocalSocket::ConnectedState
                   && socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            }
            char answer = 0;
            if (socket.read(&answer, 1) == 1 && answer == kAcknowledge)
                return true;
        }
        if (becomePrimary())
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

// One running instance per user and program: later starts wake it and exit with 0.
// Real processes, each run in a private runtime directory and a temporary directory of the
// test's own, so that tests and a manager the user may be running do not meet.
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Another local user's process: a lock file held and a socket that answers like a running
// instance at each of the given paths.
class Squatter : public QThread {
public:
    explicit Squatter(const QStringList& paths) : paths(paths)
    {
        for (const QString& path : paths) {
            locks.push_back(std::make_unique<QLockFile>(path + QStringLiteral(".lock")));
            locks.back()->setStaleLockTime(0);
            locks.back()->tryLock(0);
        }
        start();
        listening.acquire();
    }
    ~Squatter() override
    {
        requestInterruption();
        wait();
    }

    int answered() const { return connections.loadAcquire(); }
    QString failure;  // written before `listening` is released

protected:
    void run() override
    {
        std::vector<std::unique_ptr<QLocalServer>> servers;
        for (const QString& path : paths) {
            servers.push_back(std::make_unique<QLocalServer>());
            if (!servers.back()->listen(path))
                failure += path + QStringLiteral(": ") + servers.back()->errorString() + QLatin1Char('\n');
        }
        listening.release();
        while (!isInterruptionRequested()) {
            for (auto& server : servers) {
                if (!server->isListening() || !server->waitForNewConnection(10))
                    continue;
                QLocalSocket* socket = server->nextPendingConnection();
                socket->write("\x06", 1);
                socket->waitForBytesWritten(1000);
                socket->waitForDisconnected(1000);
                delete socket;
                connections.fetchAndAddRelease(1);
            }
        }
    }

private:
    const QStringList paths;
    std::vector<std::unique_ptr<QLockFile>> locks;
    QSemaphore listening;
    QAtomicInt connections;
};

// Lays out `kind` at `path` as another user could: nothing ("missing"), a directory anyone
// may write, one of another user, or a link to a directory anyone may write. Returns where
// that user's files land under `path`, empty when nothing is there.
QString makeDirectory(const QString& path, const QString& kind)
{
    const QByteArray name = QFile::encodeName(path);
    if (kind == QLatin1String("missing")) {
        return QString();
    } else if (kind == QLatin1String("world-writable")) {
        if (::mkdir(name.constData(), 0777) != 0 || ::chmod(name.constData(), 0777) != 0)
            return QString();
    } else if (kind == QLatin1String("another user's")) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody || ::mkdir(name.constData(), 0700) != 0
            || ::chown(name.constData(), nobody->pw_uid, nobody->pw_gid) != 0)
            return QString();
    } else if (kind == QLatin1String("symlink")) {
        const QByteArray target = name + ".target";
        if (::mkdir(target.constData(), 0777) != 0 || ::chmod(target.constData(), 0777) != 0
            || ::symlink(target.constData(), name.constData()) != 0)
            return QString();
    }
    return path;
}

}  // namespace

class tst_SingleInstance : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void secondStartWakesFirst_data();
    void secondStartWakesFirst();
    void simultaneousStartsMakeOneInstance();
    void managerStartsAfterKilledInstance();
    void squattedDirectoriesAreNeverUsed_data();
    void squattedDirectoriesAreNeverUsed();
    void directoriesTooLongForASocket_data();
    void directoriesTooLongForASocket();

private:
    QProcess* start(const QString& program, const QStringList& arguments,
                    QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel);
    static bool waitForLine(QProcess* process, const QByteArray& line, int milliseconds);
    static bool waitForError(QProcess* process, const QByteArray& text, int milliseconds);
    QStringList socketsLeft() const;
    QString instanceName();

    QTemporaryDir* runtime = nullptr;
    QTemporaryDir* shared = nullptr;  // the processes' temporary directory, as open as /tmp
    QProcessEnvironment environment;
    QList<QProcess*> processes;
};

void tst_SingleInstance::init()
{
    runtime = new QTemporaryDir();
    QVERIFY(runtime->isValid());
    QFile::setPermissions(runtime->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Some twenty characters longer than the usual name: a long TMPDIR must not push the
    // socket's path past the 107 bytes a local socket may have.
    shared = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/tst_SingleInstance.some-twenty-more-XXXXXX"));
    QVERIFY(shared->isValid());
    QCOMPARE(::chmod(QFile::encodeName(shared->path()).constData(), 01777), 0);
    environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime->path());
    environment.insert(QStringLiteral("TMPDIR"), shared->path());
}

void tst_SingleInstance::cleanup()
{
    for (QProcess* process : processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
        delete process;
    }
    processes.clear();
    delete runtime;
    runtime = nullptr;
    delete shared;
    shared = nullptr;
}

QProcess* tst_SingleInstance::start(const QString& program, const QStringList& arguments,
                                    QProcess::ProcessChannelMode channels)
{
    auto* process = new QProcess;
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(channels);
    process->start(program, QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")} + arguments);
    processes << process;
    return process;
}

bool tst_SingleInstance::waitForLine(QProcess* process, const QByteArray& line, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    QByteArray seen;
    while (!deadline.hasExpired()) {
        if (process->canReadLine() || process->waitForReadyRead(100)) {
            while (process->canReadLine()) {
                seen = process->readLine().trimmed();
                if (seen == line)
                    return true;
            }
        }
        if (process->state() == QProcess::NotRunning && !process->canReadLine())
            break;
    }
    qWarning("waited for \"%s\", last line \"%s\"", line.constData(), seen.constData());
    return false;
}

bool tst_SingleInstance::waitForError(QProcess* process, const QByteArray& text, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    QByteArray seen;
    while (!deadline.hasExpired()) {
        // Waiting on standard output reads standard error meanwhile.
        process->waitForReadyRead(50);
        seen += process->readAllStandardError();
        if (seen.contains(text))
            return true;
    }
    qWarning("no \"%s\" on standard error: \"%s\"", text.constData(), seen.constData());
    return false;
}

// The file name of the helper's socket, the same in every directory it may use.
QString tst_SingleInstance::instanceName()
{
    QProcess* process = start(QStringLiteral(SINGLE_INSTANCE_HELPER), {QStringLiteral("name")});
    if (!process->waitForFinished(20000) || process->exitCode() != 0)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(process->readAllStandardOutput().trimmed())).fileName();
}

QStringList tst_SingleInstance::socketsLeft() const
{
    return QDir(runtime->path()).entryList(QStringList{QStringLiteral("quorlin-manager-*")}, QDir::System);
}

void tst_SingleInstance::secondStartWakesFirst_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("stateAfterWakeUp");
    QTest::newRow("shown") << "normal" << QByteArray("activated visible=1 minimized=0 maximized=0 active=1");
    QTest::newRow("hidden in the tray") << "hidden"
                                        << QByteArray("activated visible=1 minimized=0 maximized=0 active=1");
    QTest::newRow("minimized") << "minimized" << QByteArray("activated visible=1 minimized=0 maximized=0 active=1");
    QTest::newRow("maximized and minimized")
        << "maximized-minimized" << QByteArray("activated visible=1 minimized=0 maximized=1 active=1");
}

void tst_SingleInstance::secondStartWakesFirst()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, stateAfterWakeUp);
    QProcess* first = start(QStringLiteral(SINGLE_INSTANCE_HELPER), {mode});
    QVERIFY(waitForLine(first, "ready", 20000));

    for (int start = 0; start < 2; ++start) {
        QProcess* second = this->start(QStringLiteral(SINGLE_INSTANCE_HELPER), {mode});
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(second->readAllStandardOutput().isEmpty());  // it never became an instance
        QVERIFY(waitForLine(first, stateAfterWakeUp, 10000));
    }
    QCOMPARE(first->state(), QProcess::Running);
}

void tst_SingleInstance::simultaneousStartsMakeOneInstance()
{
    QList<QProcess*> starts;
    for (int index = 0; index < 4; ++index)
        starts << start(QStringLiteral(SINGLE_INSTANCE_HELPER), {QStringLiteral("normal")});
    QDeadlineTimer deadline(30000);
    int finished = 0;
    while (!deadline.hasExpired() && finished < 3) {
        finished = 0;
        for (QProcess* process : starts)
            if (process->state() == QProcess::NotRunning || process->waitForFinished(50))
                ++finished;
    }
    QCOMPARE(finished, 3);
    QTest::qWait(500);
    int running = 0;
    for (QProcess* process : starts) {
        if (process->state() == QProcess::Running) {
            ++running;
            QVERIFY(waitForLine(process, "ready", 5000));
        } else {
            QCOMPARE(process->exitCode(), 0);
        }
    }
    QCOMPARE(running, 1);
}

// A killed instance leaves its socket and lock file behind; the next start takes over.
void tst_SingleInstance::managerStartsAfterKilledInstance()
{
    const QStringList arguments{QStringLiteral("--emulate")};
    QProcess* killed = start(QStringLiteral(QUORLIN_MANAGER), arguments);
    QVERIFY(killed->waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!socketsLeft().isEmpty(), 20000);
    QTest::qWait(500);
    ::kill(static_cast<pid_t>(killed->processId()), SIGKILL);
    QVERIFY(killed->waitForFinished(10000));
    QVERIFY(!socketsLeft().isEmpty());

    QProcess* next = start(QStringLiteral(QUORLIN_MANAGER), arguments);
    QVERIFY(next->waitForStarted(10000));
    QVERIFY(!next->waitForFinished(3000));  // it did not take the old socket for a running instance

    QElapsedTimer clock;
    clock.start();
    QProcess* second = start(QStringLiteral(QUORLIN_MANAGER), arguments);
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitCode(), 0);
    QVERIFY2(clock.elapsed() < 5000, "the running instance answered only after the time-out");
    QCOMPARE(next->state(), QProcess::Running);
}

// Another local user can write the shared temporary directory and may have laid out any
// name in it, or the user's runtime directory may be unusable. The instance keeps its lock
// and socket in its own 0700 directory or, when it cannot have one, starts unprotected:
// never does a squatter's socket keep the window from showing.
void tst_SingleInstance::squattedDirectoriesAreNeverUsed_data()
{
    QTest::addColumn<QString>("runtimeDirectory");  // "unset", "private" or a kind of makeDirectory()
    QTest::addColumn<QString>("ownDirectory");      // "" (not there yet) or a kind of makeDirectory()
    QTest::addColumn<bool>("singleInstance");
    QTest::newRow("runtime directory unset") << "unset"
                                             << "" << true;
    QTest::newRow("runtime directory missing") << "missing"
                                               << "" << true;
    QTest::newRow("runtime directory world-writable") << "world-writable"
                                                      << "" << true;
    QTest::newRow("runtime directory of another user") << "another user's"
                                                       << "" << true;
    QTest::newRow("runtime directory a symlink") << "symlink"
                                                 << "" << true;
    QTest::newRow("own directory world-writable") << "unset"
                                                  << "world-writable" << false;
    QTest::newRow("own directory of another user") << "missing"
                                                   << "another user's" << false;
    QTest::newRow("own directory a symlink") << "world-writable"
                                             << "symlink" << false;
    QTest::newRow("own directory taken, runtime directory fine") << "private"
                                                                 << "another user's" << true;
}

void tst_SingleInstance::squattedDirectoriesAreNeverUsed()
{
    QFETCH(QString, runtimeDirectory);
    QFETCH(QString, ownDirectory);
    QFETCH(bool, singleInstance);
    if ((runtimeDirectory == QLatin1String("another user's") || ownDirectory == QLatin1String("another user's"))
        && ::geteuid() != 0)
        QSKIP("giving a directory to another user needs root");

    const QString name = instanceName();
    QVERIFY(!name.isEmpty());
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // Whatever a squatter can reach: any name in the shared directory (Qt's own stand-in
    // for a runtime directory among them), and the runtime and own directories when they
    // are open to it.
    QStringList squatted{QDir(shared->path()).filePath(name)};
    const passwd* user = ::getpwuid(::geteuid());
    QVERIFY(user);
    const QString qtRuntime =
        makeDirectory(shared->filePath(QStringLiteral("runtime-") + QFile::decodeName(user->pw_name)),
                      QStringLiteral("world-writable"));
    QVERIFY(!qtRuntime.isEmpty());
    squatted << QDir(qtRuntime).filePath(name);
    if (runtimeDirectory == QLatin1String("unset")) {
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    } else if (runtimeDirectory != QLatin1String("private")) {
        // Qt makes a missing runtime directory itself where it can, not below a missing parent.
        const QString path = scratch.filePath(
            runtimeDirectory == QLatin1String("missing") ? QStringLiteral("gone/runtime") : QStringLiteral("runtime"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path);
        const QString open = makeDirectory(path, runtimeDirectory);
        if (!open.isEmpty())
            squatted << QDir(open).filePath(name);
        else
            QCOMPARE(runtimeDirectory, QStringLiteral("missing"));
    }
    const QString own = QDir(shared->path()).filePath(QStringLiteral("quorlin-manager-%1").arg(::geteuid()));
    if (!ownDirectory.isEmpty()) {
        const QString open = makeDirectory(own, ownDirectory);
        QVERIFY(!open.isEmpty());
        squatted << QDir(open).filePath(name);
    }
    Squatter squatter(squatted);
    QVERIFY2(squatter.failure.isEmpty(), qPrintable(squatter.failure));

    QProcess* first =
        start(QStringLiteral(SINGLE_INSTANCE_HELPER), {QStringLiteral("normal")}, QProcess::SeparateChannels);
    QVERIFY(waitForLine(first, "ready", 20000));
    QProcess* second =
        start(QStringLiteral(SINGLE_INSTANCE_HELPER), {QStringLiteral("normal")}, QProcess::SeparateChannels);
    if (singleInstance) {
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(second->readAllStandardOutput().isEmpty());
        QVERIFY(waitForLine(first, "activated visible=1 minimized=0 maximized=0 active=1", 10000));
        if (runtimeDirectory == QLatin1String("private")) {
            QVERIFY(QFileInfo::exists(QDir(runtime->path()).filePath(name)));
        } else {
            struct stat info {};
            QCOMPARE(::lstat(QFile::encodeName(own).constData(), &info), 0);
            QVERIFY(S_ISDIR(info.st_mode));
            QCOMPARE(info.st_uid, ::geteuid());
            QCOMPARE(info.st_mode & 07777, mode_t(0700));
            QVERIFY(QFileInfo::exists(QDir(own).filePath(name)));
        }
    } else {
        QVERIFY(waitForError(first, "starting without single-instance protection", 5000));
        QVERIFY(waitForLine(second, "ready", 20000));  // both run: no instance can be found safely
        QVERIFY(waitForError(second, "starting without single-instance protection", 5000));
    }
    QCOMPARE(squatter.answered(), 0);
    QCOMPARE(first->state(), QProcess::Running);
}

// A directory in a path too long for a local socket is passed over for the next one: the
// temporary directory's own directory for a long XDG_RUNTIME_DIR, /tmp's for a long TMPDIR.
void tst_SingleInstance::directoriesTooLongForASocket_data()
{
    QTest::addColumn<bool>("longRuntimeDirectory");
    QTest::addColumn<bool>("longTemporaryDirectory");
    QTest::newRow("runtime directory") << true << false;
    QTest::newRow("temporary directory, no runtime directory") << false << true;
    QTest::newRow("both") << true << true;
}

void tst_SingleInstance::directoriesTooLongForASocket()
{
    QFETCH(bool, longRuntimeDirectory);
    QFETCH(bool, longTemporaryDirectory);
    const QString deep = QStringLiteral("/a-directory-whose-name-alone-takes-up-most-of-the-room-a-socket-path-may-have"
                                        "-in-its-address");
    if (longRuntimeDirectory) {
        const QString path = runtime->path() + deep;
        QVERIFY(QDir().mkdir(path));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path);
    } else {
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    }
    QString temporary = shared->path();
    if (longTemporaryDirectory) {
        temporary += deep;
        QVERIFY(QDir().mkdir(temporary));
        QCOMPARE(::chmod(QFile::encodeName(temporary).constData(), 01777), 0);
        environment.insert(QStringLiteral("TMPDIR"), temporary);
    }
    const QString own = QStringLiteral("/quorlin-manager-%1").arg(::geteuid());
    const QString expected = longTemporaryDirectory ? QStringLiteral("/tmp") + own : temporary + own;
    if (longTemporaryDirectory && QFileInfo::exists(expected)) {
        struct stat info {};
        if (::lstat(QFile::encodeName(expected).constData(), &info) != 0 || !S_ISDIR(info.st_mode)
            || info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700)
            QSKIP("/tmp's directory of this user is taken by something else here");
    }

    const QString name = instanceName();
    QVERIFY(!name.isEmpty());
    const QString socket = QDir(expected).filePath(name);
    QProcess* first =
        start(QStringLiteral(SINGLE_INSTANCE_HELPER), {QStringLiteral("normal")}, QProcess::SeparateChannels);
    QVERIFY(waitForLine(first, "ready", 20000));
    const QByteArray complaint = first->readAllStandardError();
    QVERIFY2(!complaint.contains("single-instance"), complaint.constData());
    QVERIFY2(QFileInfo::exists(socket), qPrintable(socket));
    QVERIFY(QFile::encodeName(socket).size() <= 107);
    QProcess* second =
        start(QStringLiteral(SINGLE_INSTANCE_HELPER), {QStringLiteral("normal")}, QProcess::SeparateChannels);
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(second->readAllStandardOutput().isEmpty());
    QVERIFY(waitForLine(first, "activated visible=1 minimized=0 maximized=0 active=1", 10000));

    if (longTemporaryDirectory) {
        // The instance is killed at the end: what it leaves in /tmp goes with the test.
        first->kill();
        QVERIFY(first->waitForFinished(10000));
        QFile::remove(socket);
        QFile::remove(socket + QStringLiteral(".lock"));
    }
}

QTEST_MAIN(tst_SingleInstance)
#include "tst_SingleInstance.moc"

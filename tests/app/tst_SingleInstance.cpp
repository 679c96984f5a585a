// One running instance per user and program: later starts wake it and exit with 0.
// Real processes, each run in a private runtime directory so that tests and a manager
// the user may be running do not meet.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

class tst_SingleInstance : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void secondStartWakesFirst_data();
    void secondStartWakesFirst();
    void simultaneousStartsMakeOneInstance();
    void managerStartsAfterKilledInstance();

private:
    QProcess* start(const QString& program, const QStringList& arguments);
    static bool waitForLine(QProcess* process, const QByteArray& line, int milliseconds);
    QStringList socketsLeft() const;

    QTemporaryDir* runtime = nullptr;
    QList<QProcess*> processes;
};

void tst_SingleInstance::init()
{
    runtime = new QTemporaryDir();
    QVERIFY(runtime->isValid());
    QFile::setPermissions(runtime->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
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
}

QProcess* tst_SingleInstance::start(const QString& program, const QStringList& arguments)
{
    auto* process = new QProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime->path());
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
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

QStringList tst_SingleInstance::socketsLeft() const
{
    return QDir(runtime->path()).entryList(QStringList{QStringLiteral("quorlin-manager-*")}, QDir::System);
}

void tst_SingleInstance::secondStartWakesFirst_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("stateAfterWakeUp");
    QTest::newRow("shown") << "normal" << QByteArray("activated visible=1 minimized=0 maximized=0 active=1");
    QTest::newRow("hidden in the tray") << "hidden" << QByteArray("activated visible=1 minimized=0 maximized=0 active=1");
    QTest::newRow("minimized") << "minimized" << QByteArray("activated visible=1 minimized=0 maximized=0 active=1");
    QTest::newRow("maximized and minimized") << "maximized-minimized"
                                             << QByteArray("activated visible=1 minimized=0 maximized=1 active=1");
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

QTEST_MAIN(tst_SingleInstance)
#include "tst_SingleInstance.moc"

// quorlin encrypt/decrypt at the edges of the file system, run as a process on an
// emulated device kept in a state file: sources that are no regular files, results into
// pipes, device nodes and terminals, and a decryption killed where the file system has no
// unnamed temporary files.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "device/DeviceKeyStore.h"
#include "device/SafeOutputFile.h"
#include "support/EmulatorStates.h"

namespace {

struct Run {
    int status = -1;  // -1: did not start, crashed or hung
    QByteArray out;
    QByteArray err;
};

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray plaintext(int size, uint32_t seed = 5)
{
    QByteArray bytes(size, '\0');
    for (char& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = char(seed >> 16);
    }
    return bytes;
}

mode_t modeOf(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

}  // namespace

class tst_QuorlinStreams : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void sourcesThatAreNoFiles_data();
    void sourcesThatAreNoFiles();
    void damagedContainerIntoAPipe();
    void deviceNodeAsOutput();
    void terminalOutput_data();
    void terminalOutput();
    void killedDecryptionWithoutUnnamedFiles();

private:
    // Runs `script` in sh, where `q ARGS` is quorlin on the test's device with the user PIN
    // on descriptor 3.
    Run shell(const QString& script, const QStringList& environment = {}) const;
    QProcess* startShell(const QString& script, const QStringList& environment = {}) const;
    QString path(const QString& name) const { return work.filePath(name); }

    QTemporaryDir masterDir;
    QString master;
    QTemporaryDir work{QDir::tempPath() + QStringLiteral("/quorlin-streams-XXXXXX")};
    QString state;
};

void tst_QuorlinStreams::initTestCase()
{
    QVERIFY(masterDir.isValid());
    master = masterDir.filePath(QStringLiteral("device.state"));
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    uint8_t record[SYNC_KEY_RECORD_LENGTH] = {};
    std::memcpy(record, "shared", 6);
    std::memcpy(record + 256, "a sentence both sides know", 26);
    uint32_t slot = 0;
    QCOMPARE(add_sync_key(q.descriptor(), initialized::code(initialized::UserPin).data(), 0, record, &slot), 0);
    std::string error;
    QVERIFY2(q.firmware()->save(master.toStdString(), &error), error.c_str());
    emulated::stop();
}

void tst_QuorlinStreams::init()
{
    QVERIFY(work.isValid());
    QDir(work.path()).removeRecursively();
    QVERIFY(QDir().mkpath(work.path()));
    state = path(QStringLiteral("device.state"));
    QVERIFY(QFile::copy(master, state));
    QVERIFY(writeFile(path(QStringLiteral("pin")), initialized::UserPin + '\n'));
}

QProcess* tst_QuorlinStreams::startShell(const QString& script, const QStringList& environment) const
{
    const QString prelude = QStringLiteral("q() { '%1' --emulate='%2' --pin-fd 3 \"$@\" 3<'%3'; }\n")
                                .arg(QStringLiteral(QUORLIN), state, path(QStringLiteral("pin")));
    auto* process = new QProcess;
    process->setWorkingDirectory(work.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& variable : environment)
        env.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    process->setProcessEnvironment(env);
    process->start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), prelude + script});
    return process;
}

Run tst_QuorlinStreams::shell(const QString& script, const QStringList& environment) const
{
    std::unique_ptr<QProcess> process(startShell(script, environment));
    Run run;
    process->closeWriteChannel();
    if (!process->waitForStarted() || !process->waitForFinished(180000)) {
        process->kill();
        process->waitForFinished();
        return run;
    }
    run.status = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    run.out = process->readAllStandardOutput();
    run.err = process->readAllStandardError();
    return run;
}

void tst_QuorlinStreams::sourcesThatAreNoFiles_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("key");
    QTest::newRow("process substitution, random key") << "<(cat plain)"
                                                      << "random";
    QTest::newRow("/dev/stdin from a pipe, synchro key") << "/dev/stdin < <(cat plain)"
                                                         << "synchro:shared";
    QTest::newRow("FIFO, random key") << "fifo"
                                      << "random";
    QTest::newRow("standard input, random key") << "- < <(cat plain)"
                                                << "random";
}

// A pipe, a FIFO or standard input named as FILE is read to its end: the container holds
// all of it and decrypts back to it.
void tst_QuorlinStreams::sourcesThatAreNoFiles()
{
    QFETCH(QString, source);
    QFETCH(QString, key);
    const QByteArray plain = plaintext(3 << 20);
    QVERIFY(writeFile(path(QStringLiteral("plain")), plain));
    QString feed;
    if (source == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo"))).constData(), 0600), 0);
        feed = QStringLiteral("cat plain > fifo & ");
    }
    Run run = shell(feed + QStringLiteral("q encrypt --key %1 -o out.crypt %2").arg(key, source));
    QVERIFY2(run.status == 0, run.err.constData());
    const int header = key == QLatin1String("random") ? 12 : 0;
    QCOMPARE(QFileInfo(path(QStringLiteral("out.crypt"))).size(), qint64(plain.size() + header));
    run = shell(QStringLiteral("q decrypt --key %1 -o - out.crypt > back").arg(key));
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY(readFile(path(QStringLiteral("back"))) == plain);
}

// Random-key decryption into a pipe: the check value decides at the end, and nothing of a
// container that fails it has gone down the pipe by then.
void tst_QuorlinStreams::damagedContainerIntoAPipe()
{
    QVERIFY(writeFile(path(QStringLiteral("plain")), plaintext(1 << 20)));
    Run run = shell(QStringLiteral("q encrypt -o c.crypt plain"));
    QVERIFY2(run.status == 0, run.err.constData());
    QByteArray container = readFile(path(QStringLiteral("c.crypt")));
    container[600000] = char(container[600000] ^ 0x10);
    QVERIFY(writeFile(path(QStringLiteral("c.crypt")), container));
    run = shell(QStringLiteral("{ q decrypt -o - c.crypt; echo $? > status; } | wc -c"));
    QCOMPARE(run.out.trimmed(), QByteArray("0"));
    QCOMPARE(readFile(path(QStringLiteral("status"))).trimmed(), QByteArray("1"));
    QVERIFY2(run.err.contains("was encrypted by another device, or is damaged"), run.err.constData());
}

// A character device named as the output is written into; it stays the device it was
// (replacing /dev/null would leave the plaintext in a file anyone can read).
void tst_QuorlinStreams::deviceNodeAsOutput()
{
    const QString node = path(QStringLiteral("null"));
    if (::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        QSKIP("making a device node takes root");
    const mode_t before = modeOf(node);
    QVERIFY(writeFile(path(QStringLiteral("plain")), plaintext(100000)));
    Run run = shell(QStringLiteral("q encrypt -o c.crypt plain && q decrypt -o null c.crypt"));
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(modeOf(node), before);
}

void tst_QuorlinStreams::terminalOutput_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("status");
    QTest::newRow("no output named") << "-" << 1;
    QTest::newRow("-o - given") << "-o - -" << 0;
    QTest::newRow("redirected to a file") << "- > c.crypt" << 0;
}

// Binary ciphertext is not sent to a terminal unless -o - says so; the refusal comes
// before the device is asked for anything.
void tst_QuorlinStreams::terminalOutput()
{
    QFETCH(QString, arguments);
    QFETCH(int, status);
    QVERIFY(writeFile(path(QStringLiteral("plain")), "secret text"));
    const QString command =
        QStringLiteral("'%1' --emulate='%2' --pin-fd 3 encrypt %3 < plain 3<pin; echo \"status $?\"")
            .arg(QStringLiteral(QUORLIN), state, arguments);
    QProcess process;
    process.setWorkingDirectory(work.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("script"), {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
    QVERIFY(process.waitForStarted());
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(60000));
    const QByteArray screen = process.readAll();
    QVERIFY2(screen.contains(QStringLiteral("status %1").arg(status).toLatin1()), screen.constData());
    if (status == 1) {
        QVERIFY2(screen.contains("standard output is a terminal"), screen.constData());
        QVERIFY(!screen.contains("qrls"));
    } else if (arguments.startsWith(QLatin1String("-o"))) {
        QVERIFY2(screen.contains("qrls"), screen.constData());
    } else {
        QCOMPARE(QFileInfo(path(QStringLiteral("c.crypt"))).size(), 12 + 11);
    }
}

// Where the file system has no unnamed files, a decryption writes into a named temporary
// file beside the output: readable by the user alone, so a kill leaves no plaintext for
// others, and removed by the next decryption to the same file.
void tst_QuorlinStreams::killedDecryptionWithoutUnnamedFiles()
{
    const QStringList shim{QStringLiteral("LD_PRELOAD=") + QStringLiteral(NO_UNNAMED_FILES_SHIM)};
    const QByteArray plain = plaintext(96 << 20);
    QVERIFY(writeFile(path(QStringLiteral("big")), plain));
    Run run = shell(QStringLiteral("q encrypt -o big.crypt big && mv big big.orig && chmod 640 big.crypt"), shim);
    QVERIFY2(run.status == 0, run.err.constData());

    const QString leftover = path(QStringLiteral(".big.qrl-part"));
    std::unique_ptr<QProcess> decryption(startShell(QStringLiteral("exec '%1' --emulate='%2' --pin-fd 3 decrypt "
                                                                   "-o big big.crypt 3<pin")
                                                        .arg(QStringLiteral(QUORLIN), state),
                                                    shim));
    QVERIFY(decryption->waitForStarted());
    QElapsedTimer clock;
    clock.start();
    while (QFileInfo(leftover).size() < (1 << 20) && decryption->state() == QProcess::Running
           && clock.elapsed() < 60000)
        QThread::msleep(5);
    if (decryption->state() != QProcess::Running)
        QSKIP("the decryption ended before it could be killed");
    ::kill(pid_t(decryption->processId()), SIGKILL);
    QVERIFY(decryption->waitForFinished(10000));
    QVERIFY(QFileInfo::exists(leftover));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("big"))));
    QCOMPARE(modeOf(leftover) & 0777, mode_t(0600));

    run = shell(QStringLiteral("q decrypt -o big big.crypt"), shim);
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY(!QFileInfo::exists(leftover));
    QVERIFY(readFile(path(QStringLiteral("big"))) == plain);
    QCOMPARE(modeOf(path(QStringLiteral("big"))) & 0777, mode_t(0640 & ~SafeOutputFile::creationMask()));
}

QTEST_GUILESS_MAIN(tst_QuorlinStreams)
#include "tst_QuorlinStreams.moc"

// quorlin-manager --help and --version print and exit 0 from any terminal: with no display
// to reach (Qt would abort on the xcb platform), no window, no single instance and no
// device library touched.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "support/CoreLimit.h"

// Runs the built program as a child process and judges it from outside: by its output, exit code,
// the folders it was given and its limits.
class tst_ManagerCommandLine : public QObject {
    Q_OBJECT
private slots:
    void printsAndExits_data();
    void printsAndExits();
    void coreDumpsOffWhileRunning();
};

// A row with an empty `lists` asks for `begins` as the whole output. The help rows fix only the
// first line and the options that must be named, so the wording between may change.
void tst_ManagerCommandLine::printsAndExits_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("begins");     // standard output starts with this
    QTest::addColumn<QByteArrayList>("lists");  // and holds each of these

    // Compared in full, line end included, so it has to change together with the program's
    // version.
    const QByteArray version("quorlin-manager 0.1.6\n");
    const QByteArray usage("Usage: quorlin-manager [options] [FILE...]\n");
    const QByteArrayList options{"--help",     "--version",         "--emulate[=STATE_FILE]",
                                 "--grab=PNG", "--quit-when-shown", "--unattended"};
    QTest::newRow("--version") << QStringList{"--version"} << version << QByteArrayList{};
    QTest::newRow("-v") << QStringList{"-v"} << version << QByteArrayList{};
    QTest::newRow("--version after other options")
        << QStringList{"--emulate", "--unattended", "--version"} << version << QByteArrayList{};
    QTest::newRow("--help") << QStringList{"--help"} << usage << options;
    QTest::newRow("-h") << QStringList{"-h"} << usage << options;
    // With both given, the help is printed and not the version.
    QTest::newRow("--help before --version") << QStringList{"--help", "--version"} << usage << options;
}

void tst_ManagerCommandLine::printsAndExits()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, begins);
    QFETCH(QByteArrayList, lists);

    QTemporaryDir runtime;
    QTemporaryDir temporary;
    QVERIFY(runtime.isValid() && temporary.isValid());
    // XDG_RUNTIME_DIR has to be open to its owner alone. Qt can warn about other modes on standard
    // error, which must stay empty here.
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With xcb asked for and no display named, creating the GUI application would abort. Exit code
    // 0 thus shows that the options were answered before that.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("TMPDIR"), temporary.path());

    QProcess manager;
    manager.setProcessEnvironment(environment);
    manager.start(QStringLiteral(QUORLIN_MANAGER), arguments);
    // Also fails when the program stays running, for instance because it opened its window instead
    // of exiting.
    QVERIFY(manager.waitForFinished(20000));
    const QByteArray output = manager.readAllStandardOutput();
    const QByteArray errors = manager.readAllStandardError();
    // Checked before the exit code, which means something only after a normal exit.
    QCOMPARE(manager.exitStatus(), QProcess::NormalExit);
    QVERIFY2(manager.exitCode() == 0, errors.constData());
    QVERIFY2(errors.isEmpty(), errors.constData());
    QVERIFY2(output.startsWith(begins), output.constData());
    if (lists.isEmpty())
        QCOMPARE(output, begins);
    for (const QByteArray& option : lists)
        QVERIFY2(output.contains(option), option.constData());

    // Nothing of a running instance was left anywhere.
    const auto all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(runtime.path()).entryList(all), QStringList());
    QCOMPARE(QDir(temporary.path()).entryList(all), QStringList());
}

// Core dumps go off before anything else: seen in the limits of the running window,
// started with dumps allowed.
void tst_ManagerCommandLine::coreDumpsOffWhileRunning()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("runtime")));
    const QString runtime = QDir(home.path()).filePath(QStringLiteral("runtime"));
    QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Together with the two variables below, this keeps the files of the run inside the temporary
    // folder and away from the user's own.
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("TMPDIR"), home.path());

    QProcess manager;
    manager.setProcessEnvironment(environment);
    // The shell raises the soft limit to the hard one, so dumps are on wherever the system permits
    // them. `exec` then puts the manager in the shell's place under the same process id, which
    // makes processId() below the manager's.
    manager.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("ulimit -S -c \"$(ulimit -H -c)\"; exec '%1' --emulate --unattended")
                                   .arg(QStringLiteral(QUORLIN_MANAGER))});
    QVERIFY(manager.waitForStarted());
    // Polled, because at first the process is still the shell with its raised limit. Both limits
    // must reach 0: with the hard one at 0, an ordinary process can't raise the soft one again.
    QTRY_COMPARE_WITH_TIMEOUT(coreFileLimit(manager.processId()), QStringLiteral("0 0"), 20000);
    // The window would run on by itself. Waiting for the end lets the process go before its folder
    // is removed.
    manager.kill();
    manager.waitForFinished();
}

// No GUI application for the test itself, so it runs without a display too.
QTEST_GUILESS_MAIN(tst_ManagerCommandLine)
#include "tst_ManagerCommandLine.moc"

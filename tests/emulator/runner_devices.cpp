// How many devices quorlin-emulator serves: no more than a program under umockdev can open
// the nodes of (12 in firmware mode), refused with a line saying why, never an abort
// inside the command it runs.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Qt Test calls deviceCount() once for each row that deviceCount_data() adds, so a further case
// needs just a further row.
class RunnerDevices : public QObject {
    Q_OBJECT
private slots:
    void deviceCount_data();
    void deviceCount();
};

void RunnerDevices::deviceCount_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");  // empty: none; the nodes the command finds then
    QTest::addColumn<int>("nodes");
    QTest::newRow("none") << QStringList{"--devices", "0"} << 0 << QString() << 0;
    // Each device brings four nodes here: 12 * 4 = 48.
    QTest::newRow("twelve") << QStringList{"--devices", "12"} << 0 << QString() << 48;
    const QString tooMany = QStringLiteral("at most 12 devices: umockdev stops a program that opens the nodes of more");
    QTest::newRow("thirteen") << QStringList{"--devices", "13"} << 1
                              << QStringLiteral("quorlin-emulator: --devices takes 0 to 12 (%1)\n").arg(tooMany) << 0;
    QStringList states;
    // Builds --state state-0 up to --state state-12, so the limit is passed by the number of state
    // files, without --devices.
    for (int i = 0; i < 13; ++i)
        states << QStringLiteral("--state") << QStringLiteral("state-%1").arg(i);
    QTest::newRow("thirteen state files")
        << states << 1 << QStringLiteral("quorlin-emulator: --state given 13 times: %1\n").arg(tooMany) << 0;
}

void RunnerDevices::deviceCount()
{
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(int, nodes);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QProcess emulator;
    // The state names are relative, so a file created for one of them would land here and fail the
    // emptiness check below.
    emulator.setWorkingDirectory(work.path());
    // grep -c prints 0 but exits with 1 when no line matches; "|| true" keeps the status at 0,
    // which the row without devices expects.
    emulator.start(QStringLiteral(QUORLIN_EMULATOR),
                   options + QStringList{"--", "sh", "-c", "ls /dev | grep -c '^sg' || true"});
    QVERIFY(emulator.waitForFinished(60000));
    // Comes before the exit code is compared, since that code means nothing after a crash.
    QCOMPARE(emulator.exitStatus(), QProcess::NormalExit);
    const QString errors = QString::fromLocal8Bit(emulator.readAllStandardError());
    QCOMPARE(emulator.exitCode(), status);
    if (!error.isEmpty()) {
        QCOMPARE(errors, error);
        QVERIFY(emulator.readAllStandardOutput().isEmpty());
        // With state files named on the command line, an empty directory shows that the refusal
        // came before one was created.
        QVERIFY(QDir(work.path()).isEmpty());
        return;
    }
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    QCOMPARE(emulator.readAllStandardOutput().trimmed().toInt(), nodes);
}

QTEST_GUILESS_MAIN(RunnerDevices)
#include "runner_devices.moc"

// quorlin-emulator's --trace and --control paths: the trace is always a new owner-only
// file, and commands come only from a FIFO of the user's own with mode 0600. Another local
// user may have laid out anything at those paths beforehand; none of it is used or changed.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What lies at `path` (not following a link), for comparing before and after a run.
QString describe(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // lstat reports a link itself, so a dangling link is still seen as something. A failure for
    // whatever reason reads as "nothing".
    if (::lstat(name.constData(), &info) != 0)
        return QStringLiteral("nothing");
    // Type and mode are in octal, the mode padded to four digits: a regular file with mode 0600
    // owned by root gives "type 100000 mode 0600 owner 0".
    QString text = QStringLiteral("type %1 mode %2 owner %3")
                       .arg(info.st_mode & S_IFMT, 0, 8)
                       .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'))
                       .arg(info.st_uid);
    // Contents are read from regular files only: opening a FIFO for reading would block until a
    // writer came. They go in as hex, so "kept\n" reads "6b6570740a" and a change of one byte
    // shows.
    if (S_ISREG(info.st_mode)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            text += QStringLiteral(" content ") + QString::fromLatin1(file.readAll().toHex());
    } else if (S_ISLNK(info.st_mode)) {
        text += QStringLiteral(" to ") + QFile::symLinkTarget(path);
    }
    return text;
}

// mkfifo takes the umask off the mode, so 0666 under umask 022 would give 0644. The chmod sets the
// exact mode that the table's refusal text names.
bool makeFifo(const QString& path, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    return ::mkfifo(name.constData(), mode) == 0 && ::chmod(name.constData(), mode) == 0;
}

// Makes a file with known content and mode 0644, so that truncating it, appending to it or
// tightening its mode changes what describe() returns. The QFile closes on return, which puts the
// content in place before the caller looks.
bool makeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("kept\n") == 5
           && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                  | QFileDevice::ReadOther);
}

// Lays out `setup` at `path`; links point to `path`.target.
bool prepare(const QString& setup, const QString& path)
{
    const QString target = path + QStringLiteral(".target");
    if (setup == QLatin1String("nothing"))
        return true;
    if (setup == QLatin1String("file"))
        return makeFile(path);
    if (setup == QLatin1String("link to a file"))
        return makeFile(target) && QFile::link(target, path);
    // The target is left out on purpose: a run that created its file through the link would make
    // it appear, and the comparison of the target before and after would fail.
    if (setup == QLatin1String("dangling link"))
        return QFile::link(target, path);
    if (setup == QLatin1String("own fifo"))
        return makeFifo(path, 0600);
    if (setup == QLatin1String("fifo open to all"))
        return makeFifo(path, 0666);
    // The target alone would pass as "own fifo" does, so a refusal here can come only from the
    // link.
    if (setup == QLatin1String("link to own fifo"))
        return makeFifo(target, 0600) && QFile::link(target, path);
    // The mode stays 0600, so the owner is the one thing wrong. A system without the user "nobody"
    // makes the preparation fail instead of passing a null entry on.
    if (setup == QLatin1String("another user's fifo")) {
        const passwd* nobody = ::getpwnam("nobody");
        return nobody && makeFifo(path, 0600)
               && ::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) == 0;
    }
    // A setup name that is not known fails the test, so a typing error in the table cannot pass as
    // an empty path.
    return false;
}

}  // namespace

// Each row pairs an option with something laid out at its path; layoutAtThePath() then checks
// either a full run or a refusal that changed nothing.
class RunnerPaths : public QObject {
    Q_OBJECT
private slots:
    void layoutAtThePath_data();
    void layoutAtThePath();
};

void RunnerPaths::layoutAtThePath_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("setup");
    // The text is looked for anywhere in the error output, so a row holds just the part that tells
    // one refusal from another.
    QTest::addColumn<QString>("refusal");  // empty: the run goes ahead
    QTest::newRow("trace, new file") << "--trace"
                                     << "nothing"
                                     << "";
    QTest::newRow("trace, existing file") << "--trace"
                                          << "file"
                                          << "exists; the trace goes to a new file only";
    QTest::newRow("trace, link to a file") << "--trace"
                                           << "link to a file"
                                           << "exists; the trace goes to a new file only";
    QTest::newRow("trace, dangling link") << "--trace"
                                          << "dangling link"
                                          << "exists; the trace goes to a new file only";
    QTest::newRow("control, new fifo") << "--control"
                                       << "nothing"
                                       << "";
    QTest::newRow("control, own fifo") << "--control"
                                       << "own fifo"
                                       << "";
    QTest::newRow("control, fifo open to all") << "--control"
                                               << "fifo open to all"
                                               << "has mode 0666, not 0600";
    QTest::newRow("control, another user's fifo") << "--control"
                                                  << "another user's fifo"
                                                  << "belongs to another user";
    QTest::newRow("control, link to own fifo") << "--control"
                                               << "link to own fifo"
                                               << "is a symbolic link";
    QTest::newRow("control, regular file") << "--control"
                                           << "file"
                                           << "exists and is not a FIFO";
}

void RunnerPaths::layoutAtThePath()
{
    QFETCH(QString, option);
    QFETCH(QString, setup);
    QFETCH(QString, refusal);
    // chown to another user fails without root, which would make prepare() fail; the row is
    // skipped instead.
    if (setup == QLatin1String("another user's fifo") && ::geteuid() != 0)
        QSKIP("giving a FIFO to another user needs root");

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString path = directory.filePath(QStringLiteral("path"));
    const QString target = path + QStringLiteral(".target");
    // The command writes this file, so its presence tells whether the command ran at all.
    const QString marker = directory.filePath(QStringLiteral("ran"));
    QVERIFY(prepare(setup, path));
    // Both descriptions are taken after the layout and before the emulator starts; they are what a
    // refused run must leave as it was.
    const QString before = describe(path);
    const QString targetBefore = describe(target);

    // The command reports the mode of what the emulator uses, from inside the run.
    QProcess emulator;
    // With sh -c, the first argument after the script becomes $0 and the next $1. The paths thus
    // reach the shell as arguments and need no quoting inside the script.
    emulator.start(QStringLiteral(QUORLIN_EMULATOR),
                   {option, path, QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("stat -c %a \"$0\" > \"$1\""), path, marker});
    QVERIFY(emulator.waitForFinished(60000));
    const QByteArray errors = emulator.readAllStandardError();

    if (refusal.isEmpty()) {
        QVERIFY2(emulator.exitCode() == 0, errors.constData());
        QFile ran(marker);
        QVERIFY(ran.open(QIODevice::ReadOnly));
        // Covers files and FIFOs that the emulator makes as well as the FIFO that was there: in
        // all three accepted layouts the command must see mode 600.
        QCOMPARE(ran.readAll(), QByteArray("600\n"));
        // A FIFO the emulator made is gone afterwards; one that was there stays.
        const bool createdFifo = option == QLatin1String("--control") && setup == QLatin1String("nothing");
        // The new trace file and the user's own FIFO must still exist; only the FIFO made for
        // --control on an empty path must be gone.
        QCOMPARE(QFileInfo::exists(path), !createdFifo);
    } else {
        QCOMPARE(emulator.exitCode(), 1);
        QVERIFY2(errors.contains(refusal.toUtf8()), errors.constData());
        // The refusal has to come before the command starts, not after it has run.
        QVERIFY(!QFileInfo::exists(marker));
        QCOMPARE(describe(path), before);
        // The target is compared too, since a change made through a link would leave the link
        // itself the same.
        QCOMPARE(describe(target), targetBefore);
    }
}

QTEST_GUILESS_MAIN(RunnerPaths)
#include "runner_paths.moc"

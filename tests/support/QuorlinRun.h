#pragma once
// Runs the quorlin program as a process: PINs on descriptor 3 (one a line, from a file
// that is removed afterwards), exit status and both outputs collected.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>

struct QuorlinRun {
    int status = -1;  // -1: did not start, crashed or hung
    QByteArray out;
    QByteArray err;
};

// `program` with `arguments` (the program first), in `directory`.
inline QuorlinRun runQuorlin(const QStringList& command, const QList<QByteArray>& pins, const QString& directory,
                             int timeoutMs = 120000)
{
    const QString pinFile = QDir(directory).filePath(QStringLiteral("pins"));
    {
        QFile file(pinFile);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        for (const QByteArray& pin : pins)
            file.write(pin + '\n');
    }
    QStringList quoted;
    for (const QString& argument : command)
        quoted << QLatin1Char('\'') + argument + QLatin1Char('\'');
    QProcess process;
    process.setWorkingDirectory(directory);
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("exec ") + quoted.join(QLatin1Char(' '))
                                             + QStringLiteral(" 3<'") + pinFile + QStringLiteral("' </dev/null")});
    QuorlinRun run;
    const bool finished = process.waitForStarted() && process.waitForFinished(timeoutMs);
    QFile::remove(pinFile);
    if (!finished) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// quorlin on a pseudo-terminal of script(1), for what it asks only on a terminal (PINs,
// questions): `shellCommand` runs through sh in `directory`, both outputs collected in
// `screen` as they come.
struct QuorlinTerminal {
    QProcess process;
    QByteArray screen;

    QuorlinTerminal(const QString& shellCommand, const QString& directory)
    {
        process.setWorkingDirectory(directory);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("script"), {QStringLiteral("-qec"), shellCommand, QStringLiteral("/dev/null")});
    }

    // Reads until `text` has shown `count` times, the program has ended or a minute has
    // passed; whether it showed.
    bool waitFor(const QByteArray& text, int count = 1)
    {
        QElapsedTimer clock;
        clock.start();
        while (screen.count(text) < count && clock.elapsed() < 60000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(200);
            screen += process.readAll();
        }
        screen += process.readAll();
        return screen.count(text) >= count;
    }
};

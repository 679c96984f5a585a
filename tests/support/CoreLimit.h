#pragma once
// The core file limit of a running process as its /proc/PID/limits shows it.

#include <QFile>
#include <QRegularExpression>
#include <QString>

// "SOFT HARD" (as "0 0" or "unlimited unlimited"), or an empty text when it cannot be read.
inline QString coreFileLimit(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray& line : limits.readAll().split('\n')) {
        if (!line.startsWith("Max core file size"))
            continue;
        const QStringList fields = QString::fromLatin1(line.mid(int(sizeof("Max core file size")) - 1))
                                       .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        return fields.size() >= 2 ? fields.at(0) + QLatin1Char(' ') + fields.at(1) : QString();
    }
    return QString();
}

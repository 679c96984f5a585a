#include "cli/Output.h"

#include <QJsonDocument>

#include <cstdio>
#include <unistd.h>

namespace output {

int fail(const QString& text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "quorlin: %s\n", text.simplified().toLocal8Bit().constData());
    return 1;
}

int usage(const QString& text)
{
    fail(text + QStringLiteral(" (see quorlin --help)"));
    return 2;
}

void line(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
}

void json(const QJsonObject& record)
{
    std::fputs(QJsonDocument(record).toJson(QJsonDocument::Indented).constData(), stdout);
}

void json(const QJsonArray& list)
{
    std::fputs(QJsonDocument(list).toJson(QJsonDocument::Indented).constData(), stdout);
}

void record(const Fields& fields)
{
    int width = 0;
    for (const auto& field : fields)
        width = qMax(width, field.first.size());
    for (const auto& field : fields)
        line(field.first + QLatin1Char(':') + QString(width + 1 - field.first.size(), QLatin1Char(' ')) + field.second);
}

Progress::Progress(const QString& name) : name(name), shown(isatty(STDERR_FILENO) != 0) {}

Progress::~Progress()
{
    finish();
}

void Progress::update(qint64 done)
{
    if (!shown || total <= 0)
        return;
    const int percent = int(qBound<qint64>(0, done * 100 / total, 100));
    if (percent == lastPercent)
        return;
    lastPercent = percent;
    std::fprintf(stderr, "\r%s %3d%%", name.toLocal8Bit().constData(), percent);
    std::fflush(stderr);
    drawn = true;
}

void Progress::finish()
{
    if (drawn)
        std::fputs("\r\033[K", stderr);
    drawn = false;
}

}  // namespace output

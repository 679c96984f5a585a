/*
 * Turns text, JSON and progress into what the user sees. Plain lines and errors pass through
 * printable(), which works on whole code points, and a usage error is an ordinary error with
 * another exit status. JSON goes out as Qt writes it. A progress line is redrawn over itself on
 * standard error, and is erased when its object finishes or is destroyed.
 */
#include "cli/Output.h"

#include <QJsonDocument>

#include <cstdio>
#include <unistd.h>

#include <limits>

namespace output {

namespace {

bool prints(uint character)
{
    switch (QChar::category(character)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

}  // namespace

QString printable(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        uint character = text.at(i).unicode();
        const bool pair = QChar::isHighSurrogate(character) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        if (pair)
            character = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
        if (character < 0x20 || (character >= 0x7F && character < 0xA0)) {
            result += QStringLiteral("\\x%1").arg(character, 2, 16, QLatin1Char('0'));
        } else if (!prints(character)) {
            result += QStringLiteral("\\u{%1}").arg(character, 4, 16, QLatin1Char('0'));
        } else {
            result += text.at(i);
            if (pair)
                result += text.at(i + 1);
        }
        if (pair)
            ++i;
    }
    return result;
}

int fail(const QString& text)
{
    // Results still buffered go out first, so that they stand before the error when both streams
    // share a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "quorlin: %s\n", printable(text.simplified()).toLocal8Bit().constData());
    return 1;
}

int usage(const QString& text)
{
    fail(text + QStringLiteral(" (see quorlin --help)"));
    return 2;
}

void line(const QString& text)
{
    std::fputs(printable(text).toLocal8Bit().constData(), stdout);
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
    // With names of 2 and 5 characters the width is 5: they get 4 spaces and 1 space after the
    // colon, so both values start after 7 characters.
    int width = 0;
    for (const auto& field : fields)
        width = qMax(width, field.first.size());
    // An empty value leaves no spaces at the end of its line.
    for (const auto& field : fields)
        line(field.first + QLatin1Char(':')
             + (field.second.isEmpty() ? QString()
                                       : QString(width + 1 - field.first.size(), QLatin1Char(' ')) + field.second));
}

namespace {

// Asked once: a tree of many files makes a progress line per file.
bool errorIsTerminal()
{
    static const bool terminal = isatty(STDERR_FILENO) != 0;
    return terminal;
}

}  // namespace

Progress::Progress(const QString& name) : name(printable(name)), shown(errorIsTerminal()) {}

Progress::~Progress()
{
    finish();
}

void Progress::update(qint64 done)
{
    if (shown && total < 0) {
        // A stream of unknown length: the bytes done, every mebibyte.
        const int mebibytes = int(qMin<qint64>(done >> 20, std::numeric_limits<int>::max()));
        if (mebibytes == lastPercent)
            return;
        // The field holds mebibytes here and a percentage below; either way a repeated value draws
        // nothing.
        lastPercent = mebibytes;
        std::fprintf(stderr, "\r%s %d MiB", name.toLocal8Bit().constData(), mebibytes);
        std::fflush(stderr);
        drawn = true;
        return;
    }
    if (!shown || total <= 0)
        return;
    // The bounds hold a count beyond the total: 300 of 200 bytes gives 150, drawn as 100%.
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
    // Nothing is erased unless a line was drawn, so a second call, such as the destructor's,
    // writes nothing.
    if (drawn)
        std::fputs("\r\033[K", stderr);
    drawn = false;
}

}  // namespace output

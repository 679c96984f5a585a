/*
 * Asks a yes/no question on the controlling terminal and not through standard input and output, so
 * a pipe or redirection neither answers it nor swallows it.
 */
#include "cli/Confirmation.h"

#include <QCoreApplication>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "cli/Output.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("Confirmation", text);
}

void say(int tty, const QByteArray& bytes)
{
    ssize_t written = 0;
    // write() may take only part of the bytes, so the loop goes on from where the last call
    // stopped; a call broken off by a signal is repeated.
    while (written < bytes.size()) {
        const ssize_t n = ::write(tty, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += n;
    }
}

// One line from the terminal, at most a few bytes of it kept.
QByteArray answer(int tty)
{
    QByteArray line;
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(tty, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || byte == '\n')
            return line;
        // Bytes past the sixteenth are read and dropped up to the newline, so the rest of a long
        // line is not left for the terminal's next reader.
        if (line.size() < 16)
            line += byte;
    }
}

}  // namespace

bool confirmOnTerminal(const QString& question, bool assumeYes, QString* error)
{
    if (assumeYes)
        return true;
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        *error = tr("no terminal to ask on: give --yes to go on without a question");
        return false;
    }
    say(tty, (output::printable(question) + tr(" Continue? [y/N] ")).toLocal8Bit());
    const QByteArray reply = answer(tty).trimmed().toLower();
    ::close(tty);
    if (reply == "y" || reply == "yes")
        return true;
    *error = tr("not confirmed: nothing was changed");
    return false;
}

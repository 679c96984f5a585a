/*
 * Starts a separate helper program, hands it a value through one pipe and waits for a one-line
 * verdict on another. The parent finds the executable, makes both pipes, moves their ends to high
 * descriptor numbers and forks; the child puts the two ends it needs at fixed numbers and executes
 * the helper. The parent then writes the value, closes its end and reads the answer. Only a
 * complete write together with the answer "copied" is success, and then the child is left running.
 * After any other answer the child is collected and a reason is stored.
 */
#include "cli/DesktopClipboard.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "device/SecureBuffer.h"

namespace {

constexpr int kValueDescriptor = 3;  // as quorlin-clipboard reads them
constexpr int kStatusDescriptor = 4;
constexpr int kAnswerMs = 15000;  // for the helper to connect to the display and say so

// The first candidate that is an executable regular file wins: beside the running program, then in
// the private directory given relative to it. Empty when neither qualifies.
QString helperPath()
{
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString& candidate :
         {here.filePath(QStringLiteral("quorlin-clipboard")),
          QDir::cleanPath(here.filePath(QStringLiteral(QUORLIN_PRIVATE_FROM_BINDIR "/quorlin-clipboard")))}) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return QString();
}

// A pipe may accept fewer bytes than offered, so each round resumes where the last stopped: of 10
// bytes with 4 taken, the next call offers 6 from offset 4. A length of 0 succeeds without
// writing.
bool writeAll(int descriptor, const unsigned char* bytes, int length)
{
    int written = 0;
    while (written < length) {
        const ssize_t n = ::write(descriptor, bytes + written, size_t(length - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += int(n);
    }
    return true;
}

// The helper's one line, waited for at most kAnswerMs; empty when none came.
QByteArray answer(int descriptor)
{
    QByteArray line;
    // Only rounds without data are charged, 100 ms each, so 15000 allows 150 of them. The 512-byte
    // cap ends the loop for a writer that never sends a newline.
    int left = kAnswerMs;
    while (left > 0 && line.size() < 512) {
        pollfd ready{descriptor, POLLIN, 0};
        const int polled = ::poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR)
            break;
        if (polled <= 0) {
            left -= 100;
            continue;
        }
        char byte = 0;
        const ssize_t n = ::read(descriptor, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file also ends the line, so text sent without a newline is still returned.
        if (n <= 0 || byte == '\n')
            break;
        line.append(byte);
    }
    return line;
}

// A descriptor moved to 10 or above, so that placing the helper's at 3 and 4 overwrites
// none of them.
int lifted(int descriptor)
{
    // The copy keeps close-on-exec. The duplicates made by dup2 in the child lack that flag, so
    // they stay open across execv while these high numbers close.
    const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 10);
    ::close(descriptor);
    return moved;
}

}  // namespace

// `error` must not be null, since failures write to it unchecked, and `length` must not exceed the
// bytes `value` holds.
bool copyToDesktopClipboard(const SecureBuffer& value, int length, bool secret, int milliseconds, QString* error)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        *error = QStringLiteral("no desktop to copy to: neither DISPLAY nor WAYLAND_DISPLAY is set");
        return false;
    }
    const QString helper = helperPath();
    if (helper.isEmpty()) {
        *error = QStringLiteral("quorlin-clipboard, which holds the copied value, is not installed beside quorlin");
        return false;
    }
    int valuePipe[2];
    int statusPipe[2];
    if (::pipe2(valuePipe, O_CLOEXEC) != 0)
        return *error = QStringLiteral("no pipe for the clipboard helper"), false;
    if (::pipe2(statusPipe, O_CLOEXEC) != 0) {
        ::close(valuePipe[0]);
        ::close(valuePipe[1]);
        return *error = QStringLiteral("no pipe for the clipboard helper"), false;
    }
    const int valueRead = lifted(valuePipe[0]);
    const int valueWrite = lifted(valuePipe[1]);
    const int statusRead = lifted(statusPipe[0]);
    const int statusWrite = lifted(statusPipe[1]);

    // Everything the child needs is made before the fork: after it only system calls.
    const QByteArray program = QFile::encodeName(helper);
    const QByteArray kind = secret ? QByteArrayLiteral("--password") : QByteArrayLiteral("--text");
    const QByteArray time = QByteArray::number(milliseconds);
    // These pointers reach into `kind` and `time`, which therefore have to stay named locals until
    // execv; the final null ends the list.
    char* const arguments[] = {const_cast<char*>("quorlin-clipboard"), const_cast<char*>(kind.constData()),
                               const_cast<char*>("--milliseconds"), const_cast<char*>(time.constData()), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        // A session of its own: the helper outlives quorlin and its terminal.
        ::setsid();
        ::dup2(valueRead, kValueDescriptor);
        ::dup2(statusWrite, kStatusDescriptor);
        // With the standard streams redirected, the long-lived helper does not keep quorlin's
        // output open; a program reading that output through a pipe would otherwise wait for the
        // helper to end.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execv(program.constData(), arguments);
        ::_exit(127);
    }
    ::close(valueRead);
    ::close(statusWrite);
    if (child < 0) {
        ::close(valueWrite);
        ::close(statusRead);
        *error = QStringLiteral("could not start quorlin-clipboard");
        return false;
    }
    // A helper that stopped early must not end quorlin with SIGPIPE.
    struct sigaction ignore {};
    struct sigaction previous {};
    // Ignored only after the fork, because an ignored signal stays ignored across execv and the
    // helper would inherit it. A write without a reader now fails with EPIPE and makes `sent`
    // false.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    const bool sent = writeAll(valueWrite, value.data(), length);
    ::close(valueWrite);
    ::sigaction(SIGPIPE, &previous, nullptr);
    // The parent has already closed its own copy of the status pipe's writing end, so a helper
    // that dies yields end of file here instead of the full wait.
    const QByteArray said = answer(statusRead);
    ::close(statusRead);
    if (sent && said == "copied") {
        // The helper goes on alone; once it ends, init collects it.
        return true;
    }
    // Without an answer the helper may still be running, and the waitpid below would block on it.
    // After an answer the helper is expected to end by itself. "error: no display" is reported as
    // "no display", the prefix being 7 characters.
    if (said.isEmpty())
        ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    *error = said.startsWith("error: ") ? QString::fromUtf8(said.mid(7))
                                        : QStringLiteral("quorlin-clipboard stopped without copying");
    return false;
}

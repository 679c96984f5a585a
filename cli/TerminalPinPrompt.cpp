/*
 * Reads PINs and other secrets, one line each, from the --pin-fd descriptor or from the
 * controlling terminal with echo off. TerminalPinPrompt::open makes a TerminalEntry for one PIN
 * question; its ask reads a PIN, and refused tells it that the PIN was wrong. readSecret does the
 * same for a secret that is no PIN. All of them end in readLine, which zero-fills the buffer
 * first, and the length checks and comparisons rely on that. The terminal settings and signal
 * actions saved while echo is off are file-wide, because a signal handler must reach them, so only
 * one such read may run at a time.
 */
#include "cli/TerminalPinPrompt.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "cli/Output.h"
#include "device/SecureBuffer.h"
#include "protocol/quorlin_protocol.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("TerminalPinPrompt", text);
}

// The terminal's settings while echo is off, put back if a signal ends or suspends the
// program then. Only async-signal-safe calls in the handler.
int echoOffTerminal = -1;
// The settings from before the question, and the same with echo off. The handler switches between
// the two around a suspension.
struct termios savedSettings;
struct termios echoOffSettings;

// Every signal that ends the program from the terminal or the system, and suspension.
const int kTerminalSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};
constexpr int kTerminalSignalCount = int(sizeof(kTerminalSignals) / sizeof(kTerminalSignals[0]));
// The actions found before echo went off, at the same index as their signal in kTerminalSignals.
struct sigaction previousActions[kTerminalSignalCount];

// Declared ahead because the handler and the function that installs it refer to each other.
void restoreTerminal(int signalNumber);

void catchTerminalSignal(int signalNumber)
{
    // Zeroed, so SA_RESTART is not set: a read interrupted by a suspension comes back with EINTR,
    // and readLine simply reads on.
    struct sigaction action {};
    action.sa_handler = restoreTerminal;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
}

// Puts echo back, then lets the signal do what it does by default. On Ctrl-C the program ends at
// raise; on Ctrl-Z it stops there with a usable terminal and goes on from that line when resumed.
void restoreTerminal(int signalNumber)
{
    // The handler can run between a failed read and the look at its errno, so errno has to leave
    // here as it came.
    const int savedErrno = errno;
    if (echoOffTerminal >= 0)
        tcsetattr(echoOffTerminal, TCSANOW, &savedSettings);
    signal(signalNumber, SIG_DFL);
    // A signal is blocked while its own handler runs. Without unblocking it, raise would leave it
    // pending until the handler returned, with echo already on again.
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signalNumber);
    sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    raise(signalNumber);
    // Only a suspension comes back here: echo off again for the rest of the PIN.
    if (echoOffTerminal >= 0)
        tcsetattr(echoOffTerminal, TCSANOW, &echoOffSettings);
    // The default action was set above for raise; without this a second Ctrl-Z would stop the
    // program with echo off.
    catchTerminalSignal(signalNumber);
    errno = savedErrno;
}

// The text shown for a PIN type. Types not listed, entering the user PIN among them, get the user
// PIN's question.
QString question(NS_PinDialog::PinDialogType type, const QString& label)
{
    switch (type) {
    case NS_PinDialog::AdminPINEnter:
        return tr("Administrator PIN of %1: ").arg(output::printable(label));
    case NS_PinDialog::UserPINSet:
        return tr("New user PIN of %1: ").arg(output::printable(label));
    case NS_PinDialog::AdminPINSet:
        return tr("New administrator PIN of %1: ").arg(output::printable(label));
    case NS_PinDialog::AlarmPINSet:
        return tr("New alarm PIN of %1: ").arg(output::printable(label));
    default:
        return tr("User PIN of %1: ").arg(output::printable(label));
    }
}

// End means that the input ended before any byte came. Text that ends without a newline is still a
// Line, and so is an empty line.
enum class Read { Line, End, TooLong, Failed };

// Reads one line into `code` (zero-filled after it), byte by byte so that nothing after
// the line is taken from the descriptor and no copy of the PIN is left in a stdio buffer.
Read readLine(int fd, SecureBuffer& code)
{
    // The zeros after the text mark its end, and they clear what an earlier, longer line left in a
    // reused buffer.
    std::memset(code.data(), 0, size_t(code.size()));
    int length = 0;
    bool tooLong = false;
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Read::Failed;
        if (got == 0) {
            if (length == 0 && !tooLong)
                return Read::End;
            break;
        }
        if (byte == '\n')
            break;
        // A line that is too long is still read to its newline, though no longer stored. Otherwise
        // its rest would be taken for the next secret.
        if (length < code.size())
            code.data()[length++] = static_cast<unsigned char>(byte);
        else
            tooLong = true;
        byte = 0;
    }
    // Lines ending in "\r\n" give the same PIN as those ending in "\n".
    if (length > 0 && code.data()[length - 1] == '\r')
        code.data()[--length] = 0;
    if (tooLong) {
        code.litter();
        return Read::TooLong;
    }
    return Read::Line;
}

class TerminalEntry : public PinPrompt::Entry {
public:
    // `confirm`: a new PIN, typed twice on the terminal (a descriptor gives it once).
    TerminalEntry(TerminalPinPrompt& prompt, int descriptor, const QString& question, int minLength, bool confirm)
        : prompt(prompt), descriptor(descriptor), question(question), minLength(minLength), confirm(confirm)
    {
        // Clears the text left by an earlier entry, so that a failure read from the prompt belongs
        // to this one.
        prompt.setFailure(QString());
    }

    bool ask(SecureBuffer& code) override
    {
        if (descriptor >= 0)
            return askDescriptor(code);
        return askTerminal(code);
    }

    // On the terminal the text is kept and shown before the next question. A descriptor has nobody
    // to type again, so the refusal is the final failure.
    void refused(int attemptsLeft) override
    {
        lastRefusal =
            QCoreApplication::translate("TerminalPinPrompt", "wrong PIN, %n attempt(s) left", nullptr, attemptsLeft);
        if (descriptor >= 0) {
            prompt.setFailure(lastRefusal);
            refusedOnce = true;
        }
    }

private:
    bool askDescriptor(SecureBuffer& code)
    {
        // No second line is read after a refusal: it may be another secret, such as a key
        // sentence, and trying it would use up an attempt. The failure text set by refused stays.
        if (refusedOnce)
            return false;
        return accept(readLine(descriptor, code), code);
    }

    bool askTerminal(SecureBuffer& code)
    {
        // Opened by name, so the question works with standard input and output redirected.
        // O_NOCTTY keeps the open from acquiring a controlling terminal, and O_CLOEXEC keeps the
        // descriptor from programs started later.
        const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty < 0) {
            prompt.setFailure(tr("no terminal to ask for the PIN on (give it with --pin-fd)"));
            return false;
        }
        // Repeats for what the user can mend, a PIN too long, too short or typed differently the
        // second time. End of input or a read error leaves the loop, as asking again would not
        // help.
        for (;;) {
            if (!lastRefusal.isEmpty())
                say(tty, lastRefusal + QLatin1Char('\n'));
            lastRefusal.clear();
            const Read result = readWithoutEcho(tty, question, code);
            // The Enter that ended the line was not echoed, so the line break is written here.
            say(tty, QStringLiteral("\n"));
            if (result == Read::TooLong || (result == Read::Line && tooShort(code))) {
                code.litter();
                lastRefusal = tooLongOrShort(result);
                continue;
            }
            if (result == Read::Line && confirm && !sameAgain(tty, code)) {
                code.litter();
                lastRefusal = tr("the two PINs differ");
                continue;
            }
            ::close(tty);
            return accept(result, code);
        }
    }

    // Asks for the new PIN once more; true when the same came back.
    static bool sameAgain(int tty, const SecureBuffer& code)
    {
        SecureBuffer again(code.size());
        const Read result = readWithoutEcho(tty, tr("The new PIN again: "), again);
        say(tty, QStringLiteral("\n"));
        // The whole buffers are compared, which is right because both are zero-filled after the
        // text: "1234" and "12345" differ at the fifth byte, 0 against '5'. A second entry that
        // could not be read counts as different.
        return result == Read::Line && std::memcmp(again.data(), code.data(), size_t(code.size())) == 0;
    }

public:
    // Echo goes off before the question is shown, and nothing typed is flushed: a PIN typed
    // as soon as the question appears is neither echoed nor thrown away.
    static Read readWithoutEcho(int tty, const QString& questionText, SecureBuffer& code)
    {
        struct termios settings;
        // Fails when `tty` is no terminal; then there is no echo to turn off and the line is read
        // as it comes.
        const bool isTerminal = tcgetattr(tty, &settings) == 0;
        if (isTerminal) {
            savedSettings = settings;
            // Canonical mode is left alone, so Backspace still edits the line before it reaches
            // readLine.
            settings.c_lflag &= tcflag_t(~(ECHO | ECHOE | ECHOK | ECHONL));
            echoOffSettings = settings;
            // Set, like both settings, before the handlers are installed and echo goes off: a
            // signal arriving in between then finds all it needs to restore.
            echoOffTerminal = tty;
            for (int i = 0; i < kTerminalSignalCount; ++i) {
                sigaction(kTerminalSignals[i], nullptr, &previousActions[i]);
                catchTerminalSignal(kTerminalSignals[i]);
            }
            tcsetattr(tty, TCSANOW, &settings);
        }
        say(tty, questionText);
        const Read result = readLine(tty, code);
        if (isTerminal) {
            // Undone in this order so that the handlers stay in place until echo is back, and no
            // signal can end the program with echo off.
            tcsetattr(tty, TCSANOW, &savedSettings);
            echoOffTerminal = -1;
            for (int i = 0; i < kTerminalSignalCount; ++i)
                sigaction(kTerminalSignals[i], &previousActions[i], nullptr);
        }
        return result;
    }

    static void say(int tty, const QString& text)
    {
        const QByteArray bytes = text.toLocal8Bit();
        ssize_t written = 0;
        // write may take just a part of the text, so the rest is sent again. An error other than
        // EINTR drops the text, since there is nowhere else to show it.
        while (written < bytes.size()) {
            const ssize_t n = ::write(tty, bytes.constData() + written, size_t(bytes.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            written += n;
        }
    }

private:
    bool tooShort(const SecureBuffer& code) const
    {
        // The buffer is zero-filled after the PIN but has no zero when it is full, hence the
        // bounded strnlen.
        return int(::strnlen(reinterpret_cast<const char*>(code.data()), size_t(code.size()))) < minLength;
    }

    QString tooLongOrShort(Read result) const
    {
        if (result == Read::TooLong)
            return tr("the PIN is longer than %1 characters").arg(CODE_LENGTH);
        return tr("the PIN has at least %1 characters").arg(minLength);
    }

    // Turns the outcome of a read into ask's answer and leaves the reason for a "false" in the
    // prompt. The length is checked here for the descriptor's sake; the terminal loop has already
    // dealt with it.
    bool accept(Read result, SecureBuffer& code)
    {
        switch (result) {
        case Read::Line:
            if (tooShort(code)) {
                code.litter();
                prompt.setFailure(tooLongOrShort(result));
                return false;
            }
            return true;
        case Read::TooLong:
            prompt.setFailure(tooLongOrShort(result));
            return false;
        case Read::End:
            prompt.setFailure(tr("no PIN was given"));
            return false;
        case Read::Failed:
            prompt.setFailure(tr("cannot read the PIN: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
        return false;
    }

    // A reference to the prompt that made this entry, so the prompt must outlive it.
    TerminalPinPrompt& prompt;
    int descriptor;
    QString question;
    int minLength;
    bool confirm;
    QString lastRefusal;
    bool refusedOnce = false;
};

}  // namespace

// The three types that set a PIN are typed twice, as a slip there would lock the user out; a PIN
// being entered is checked by the device and asked once.
std::unique_ptr<PinPrompt::Entry> TerminalPinPrompt::open(const QString& label, NS_PinDialog::PinDialogType type,
                                                          int minLength)
{
    const bool newPin =
        type == NS_PinDialog::UserPINSet || type == NS_PinDialog::AdminPINSet || type == NS_PinDialog::AlarmPINSet;
    return std::make_unique<TerminalEntry>(*this, descriptor, question(type, label), minLength, newPin);
}

// Reads a secret into `secret` and its length into `length`. No minimum is applied: an empty line
// succeeds with length 0, so a caller that needs more must check. On false the buffer is wiped and
// `length` is not written.
bool TerminalPinPrompt::readSecret(const QString& question, SecureBuffer& secret, int* length, QString* error)
{
    const auto measure = [&] {
        *length = int(::strnlen(reinterpret_cast<const char*>(secret.data()), size_t(secret.size())));
    };
    // Returns false so that callers can leave with "return failed(result)" and cannot forget to
    // wipe the secret.
    const auto failed = [&](Read result) {
        secret.litter();
        switch (result) {
        case Read::TooLong:
            *error = tr("longer than %1 bytes").arg(secret.size());
            break;
        case Read::End:
            *error = tr("nothing was given");
            break;
        default:
            *error = tr("cannot read it: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            break;
        }
        return false;
    };
    if (descriptor >= 0) {
        const Read result = readLine(descriptor, secret);
        if (result != Read::Line)
            return failed(result);
        measure();
        return true;
    }
    // The leading :: is needed: inside this class a plain open would mean the member function
    // above.
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        *error = tr("no terminal to ask on (give it with --pin-fd)");
        return false;
    }
    SecureBuffer again(secret.size());
    // Only a mismatch repeats the question, without limit. Unlike with a PIN, a secret that is too
    // long ends it, in either of the two readings.
    for (;;) {
        Read result = TerminalEntry::readWithoutEcho(tty, question, secret);
        TerminalEntry::say(tty, QStringLiteral("\n"));
        if (result == Read::Line) {
            result = TerminalEntry::readWithoutEcho(tty, tr("Again, to confirm: "), again);
            TerminalEntry::say(tty, QStringLiteral("\n"));
        }
        if (result != Read::Line) {
            ::close(tty);
            return failed(result);
        }
        // Compares the zeros after the text too, so a secret that is merely the beginning of the
        // other does not pass.
        if (std::memcmp(secret.data(), again.data(), size_t(secret.size())) == 0)
            break;
        TerminalEntry::say(tty, tr("The two differ; once more.\n"));
    }
    ::close(tty);
    measure();
    return true;
}

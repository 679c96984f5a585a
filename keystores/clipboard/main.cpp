// quorlin-clipboard: holds one copied value on the desktop's clipboard for `quorlin logins
// copy`, which has no display connection of its own. Started by quorlin, not by people:
//   quorlin-clipboard --password|--text --milliseconds N
// The value comes on descriptor 3 (at most 128 bytes for a password, one character each,
// as the device keeps them; UTF-8 text otherwise), read to its end; never in the arguments
// or the environment. One line goes back on descriptor 4 once the clipboard holds it
// ("copied") or not ("error: WHY"). The clipboard is cleared after N milliseconds, when
// another program takes it first nothing is cleared, and the program ends either way.

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "device/DumpProtection.h"
#include "device/SecureBuffer.h"
#include "keystores/AuthenticationDataClipboard.h"

namespace {

constexpr int kValueDescriptor = 3;
constexpr int kStatusDescriptor = 4;
constexpr int kMaximumValue = 1024;  // a login or a website: 255 bytes at most

void tell(const QByteArray& line)
{
    const QByteArray bytes = line + '\n';
    ssize_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(kStatusDescriptor, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    ::close(kStatusDescriptor);
}

// The value to its end into `value`; false when it is longer than `limit`.
bool readValue(SecureBuffer& value, int limit, int* length)
{
    *length = 0;
    for (;;) {
        unsigned char byte[64];
        const ssize_t n = ::read(kValueDescriptor, byte, sizeof byte);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (*length >= limit) {
                std::memset(byte, 0, sizeof byte);
                return false;
            }
            value.data()[(*length)++] = byte[i];
        }
        std::memset(byte, 0, sizeof byte);
    }
    ::close(kValueDescriptor);
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    keepMemoryOutOfDumps();
    // Started by quorlin, which may be gone by the time the clipboard is cleared.
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    bool password = false;
    bool text = false;
    int milliseconds = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--password") == 0)
            password = true;
        else if (std::strcmp(argv[i], "--text") == 0)
            text = true;
        else if (std::strcmp(argv[i], "--milliseconds") == 0 && i + 1 < argc)
            milliseconds = std::atoi(argv[++i]);
    }
    if (password == text || milliseconds <= 0) {
        tell("error: started with the wrong arguments");
        return 2;
    }
    const int limit = password ? 128 : kMaximumValue;
    SecureBuffer value(limit);
    int length = 0;
    if (!readValue(value, limit, &length)) {
        value.litter();
        tell("error: the value to copy is too long");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        value.litter();
        tell("error: no desktop to copy to (neither DISPLAY nor WAYLAND_DISPLAY is set)");
        return 1;
    }
    // No platform plugin, no display: Qt would end the program; say why first.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        if (platform.startsWith("offscreen") || platform.startsWith("minimal")) {
            value.litter();
            tell("error: QT_QPA_PLATFORM=" + platform + " has no clipboard shared with other programs");
            return 1;
        }
    }
    QGuiApplication::setDesktopSettingsAware(false);
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);

    NS_AuthenticationDataStorageDialog::AuthenticationDataClipboard clipboard;
    if (password)
        clipboard.copySecret(value.data(), length);
    else
        clipboard.copy(QString::fromUtf8(reinterpret_cast<const char*>(value.data()), length));
    value.litter();
    QCoreApplication::processEvents();
    if (!clipboard.holds()) {
        tell("error: the desktop's clipboard did not take the value");
        return 1;
    }
    tell("copied");
    QObject::connect(&clipboard, &NS_AuthenticationDataStorageDialog::AuthenticationDataClipboard::lost, &app,
                     &QCoreApplication::quit);
    QTimer::singleShot(milliseconds, &app, [&clipboard] {
        clipboard.clear();
        QCoreApplication::quit();
    });
    const int status = app.exec();
    clipboard.clear();
    return status;
}

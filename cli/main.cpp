/*
 * Turns the command line into a single run of one command and gives back its exit status.
 * Process-wide setup comes first, then the shared options are taken out of the argument list, so
 * the first word left is the command and the rest go to it as they stand. The usage text and the
 * dispatch loop both read one table, so a new row there is enough to have a command listed and
 * found. A session is made from the shared options just before the command runs and is closed
 * after it, while a failure can still change the exit status.
 */
#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cli/Command.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "device/DumpProtection.h"
#include "transactions/FileNameCodec.h"

// Each subcommand lives in a file of its own.
int listCommand(Session& session, const QStringList& arguments);
int infoCommand(Session& session, const QStringList& arguments);
int encryptCommand(Session& session, const QStringList& arguments);
int decryptCommand(Session& session, const QStringList& arguments);
int keysCommand(Session& session, const QStringList& arguments);
int logCommand(Session& session, const QStringList& arguments);
int loginsCommand(Session& session, const QStringList& arguments);
int corporateCommand(Session& session, const QStringList& arguments);
int labelCommand(Session& session, const QStringList& arguments);
int readonlyCommand(Session& session, const QStringList& arguments);
int pinCommand(Session& session, const QStringList& arguments);
int diskCommand(Session& session, const QStringList& arguments);
int storageCommand(Session& session, const QStringList& arguments);
int firmwareCommand(Session& session, const QStringList& arguments);
int initCommand(Session& session, const QStringList& arguments);
int provisionCommand(Session& session, const QStringList& arguments);

namespace {

// The order here is the order of the usage text. main() compares names whole and case sensitive,
// so "enc" does not find "encrypt".
const Command kCommands[] = {
    {"list", "list the connected devices", listCommand},
    {"info", "show one device", infoCommand},
    {"encrypt", "encrypt files by a key of the device", encryptCommand},
    {"decrypt", "decrypt files by a key of the device", decryptCommand},
    {"keys", "list the key stores; add and delete synchro keys", keysCommand},
    {"log", "show the event log (administrator PIN)", logCommand},
    {"logins", "list, show, add, edit, delete and copy login entries; their groups", loginsCommand},
    {"corporate", "list a corporate key database, apply its groups", corporateCommand},
    {"label", "set the device's label (administrator PIN)", labelCommand},
    {"readonly", "switch read only mode of the storages", readonlyCommand},
    {"pin", "change a PIN, unblock the user PIN", pinCommand},
    {"storage", "initialize a storage, format its private disk, relabel its disks", storageCommand},
    {"disk", "mount or unmount a private disk", diskCommand},
    {"firmware", "update the firmware from an image file, show an image's facts", firmwareCommand},
    {"init", "initialize a device: keys, PINs, label (erases it)", initCommand},
    {"provision", "make devices as a profile says, in parallel", provisionCommand},
};

// Goes to standard output because main() calls it for a help request, which ends with status 0.
void printUsage()
{
    std::fputs("Usage: quorlin [--emulate[=STATE_FILE]] [--pin-fd N] COMMAND [OPTIONS] [ARGUMENTS]\n"
               "Works with Quorlin secure USB storage devices from the command line.\n"
               "\n"
               "Commands:\n",
               stdout);
    // Names are padded to ten columns; the longest now, such as "provision", has nine letters. A
    // name over ten would push its summary out of line.
    for (const Command& command : kCommands)
        std::printf("  %-10s %s\n", command.name, command.summary);
    std::fputs("\n"
               "Options (before or after the command):\n"
               "  -h, --help              show this text (after a command: that command's) and exit\n"
               "  -v, --version           show the version and exit\n"
               "  --emulate[=STATE_FILE]  work on an emulated device (kept in STATE_FILE when given);\n"
               "                          each further --emulate=STATE_FILE plugs in one more\n"
               "  --pin-fd N              read PINs from file descriptor N, one a line, instead of the\n"
               "                          terminal (PINs are never taken from the command line)\n"
               "\n"
               "The exit status is 0 on success; otherwise one line on standard error says why.\n",
               stdout);
}

// Takes the options every subcommand shares out of `arguments`; -1 to go on, else the
// exit status.
int takeGlobalOptions(QStringList& arguments, GlobalOptions* options)
{
    // The index moves on only past an argument that stays; a removal brings the next one to the
    // same index. With "--pin-fd 3 list a", the 3 goes first, then "--pin-fd", and "list" is
    // looked at next, still at index 0.
    for (int index = 0; index < arguments.size();) {
        const QString argument = arguments.at(index);
        // The "--" stays in the list for whoever parses next, and whatever follows it is left
        // alone, even a file named like a shared option.
        if (argument == QLatin1String("--"))
            break;
        if (argument == QLatin1String("--emulate")) {
            options->emulate = true;
        } else if (argument.startsWith(QLatin1String("--emulate="))) {
            const QString file = argument.mid(int(std::strlen("--emulate=")));
            if (file.isEmpty())
                return output::usage(QStringLiteral("--emulate= needs a state file"));
            // "--emulate=a --emulate=b --emulate=c" leaves a in stateFile and b, c in
            // moreStateFiles, in the order given.
            if (options->stateFile.isEmpty())
                options->stateFile = file;
            else
                options->moreStateFiles << file;
            options->emulate = true;
        } else if (argument == QLatin1String("--pin-fd") || argument.startsWith(QLatin1String("--pin-fd="))) {
            QString value;
            if (argument == QLatin1String("--pin-fd")) {
                if (index + 1 >= arguments.size())
                    return output::usage(QStringLiteral("--pin-fd needs a file descriptor"));
                // Taken before the option itself, so that removeAt(index) below still hits the
                // option and not its value.
                value = arguments.takeAt(index + 1);
            } else {
                value = argument.mid(int(std::strlen("--pin-fd=")));
            }
            bool ok = false;
            options->pinDescriptor = value.toInt(&ok);
            // Text such as "3x" or nothing at all fails the conversion. A negative number is
            // refused too, because -1 means the terminal to the PIN prompt.
            if (!ok || options->pinDescriptor < 0)
                return output::usage(QStringLiteral("--pin-fd: not a file descriptor: %1").arg(value));
        } else {
            ++index;
            continue;
        }
        arguments.removeAt(index);
    }
    return -1;
}

}  // namespace

// The table has static storage, so the pointer stays good for the whole run; `count` must not be
// null.
const Command* commands(int* count)
{
    *count = int(sizeof(kCommands) / sizeof(kCommands[0]));
    return kCommands;
}

int main(int argc, char** argv)
{
    // Comes ahead of the rest so that it is in force before a session can bring a PIN into memory.
    keepMemoryOutOfDumps();
    QCoreApplication application(argc, argv);
    // File names are carried as the bytes the system gave, UTF-8 or not; a file size
    // limit fails the write with EFBIG, reported, instead of killing the program.
    FileNameCodec::install();
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication::setApplicationName(QStringLiteral("quorlin"));
    QCoreApplication::setApplicationVersion(QLatin1String(QUORLIN_VERSION));
    // Wiping buffers of PINs and codes draws from this generator.
    std::srand(static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(QCoreApplication::applicationPid()));

    QStringList arguments = QCoreApplication::arguments().mid(1);
    GlobalOptions options;
    const int status = takeGlobalOptions(arguments, &options);
    if (status >= 0)
        return status;

    // "--" before the command only ends the global options.
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("--"))
        arguments.removeFirst();
    if (arguments.isEmpty())
        return output::usage(QStringLiteral("no command given"));
    const QString name = arguments.takeFirst();
    // Recognized only as the first word left: "quorlin keys -h" passes -h on to the keys command.
    // No session exists yet, so help and version need no device.
    if (name == QLatin1String("-h") || name == QLatin1String("--help") || name == QLatin1String("help")) {
        printUsage();
        return 0;
    }
    if (name == QLatin1String("-v") || name == QLatin1String("--version")) {
        std::printf("quorlin %s\n", QUORLIN_VERSION);
        return 0;
    }
    for (const Command& command : kCommands) {
        if (name != QLatin1String(command.name))
            continue;
        // Made after the name has matched, so a mistyped command never creates a session.
        Session session(options);
        const int result = command.run(session, arguments);
        // Sends out what the command printed before closing can add an error message of its own.
        std::fflush(stdout);
        QString error;
        // The command's own failure wins over one in closing: a result of 2 stays 2, while a
        // result of 0 becomes the status from output::fail().
        if (!session.close(&error))
            return result == 0 ? output::fail(error) : result;
        return result;
    }
    return output::usage(QStringLiteral("unknown command %1").arg(name));
}

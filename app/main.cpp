/*
 * Starts the desktop manager for USB storage devices and runs it until its event loop ends. Help
 * and version requests are answered from the raw arguments; otherwise the application object is
 * built, the options are parsed and a message is offered to an instance already running, whose
 * confirmation ends this process. A process that stays starts the device library, on real or
 * emulated devices, and then builds the window. One Options value, filled once, steers these later
 * steps. Teardown goes in a fixed order: library, emulated state, window.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QDir>
#include <QIcon>
#include <QLocale>
#include <QSystemTrayIcon>
#include <QTime>
#include <QTimer>

#include "app/ApplicationVersion.h"
#include "app/FileOpening.h"
#include "app/FolderMemory.h"
#include "app/LazyIcon.h"
#include "app/MainWindow.h"
#include "app/NoTrayWarning.h"
#include "app/SingleApplication.h"
#include "device/DeviceList.h"
#include "device/DumpProtection.h"
#include "device/LibraryErrorText.h"
#include "emulated/EmulatedDevice.h"
#include "emulator/driver/emulator_driver.h"
#include "pin/MessageBox.h"
#include "pin/PinDialogPrompt.h"
#include "protocol/quorlin_protocol.h"
#include "resources/Resources.h"
#include "resources/Translations.h"
#include "transactions/FileNameCodec.h"

namespace {

// Keep this in step with printedInformation() and parseOptions(), which match the option names as
// separate literals.
const char kUsage[] = "Usage: quorlin-manager [options] [FILE...]\n"
                      "Manages Quorlin secure USB storage devices.\n"
                      "FILEs open in the file encryption dialog (in the running manager, if one runs): to be\n"
                      "decrypted when all are containers, else to be encrypted.\n"
                      "\n"
                      "  -h, --help              show this text and exit\n"
                      "  -v, --version           show the version and exit\n"
                      "  --encrypt FILE...       open the FILEs to be encrypted, containers too\n"
                      "  --decrypt FILE...       open the FILEs to be decrypted\n"
                      "\n"
                      "For scripted runs and tests:\n"
                      "  --emulate[=STATE_FILE]  run on an emulated device (kept in STATE_FILE when given)\n"
                      "  --grab=PNG              save the window as an image two seconds after start and quit\n"
                      "  --open-help             open the help window at start\n"
                      "  --quit-when-shown       print \"shown\" once the window is on screen and quit (timing)\n"
                      "  --unattended            no warning box about a missing system tray\n"
                      "\n"
                      "Qt's own options (-platform NAME, -display DISPLAY, ...) are accepted as well.\n";

// --help and --version answer before anything else: no display, no single instance, no
// device library, so that they work from any terminal.
bool printedInformation(int argc, char** argv)
{
    // Starts at 1 to skip the program name. The first match wins: "-v --help" prints the version
    // alone.
    for (int index = 1; index < argc; ++index) {
        const char* argument = argv[index];
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return true;
        }
        if (std::strcmp(argument, "--version") == 0 || std::strcmp(argument, "-v") == 0) {
            std::printf("quorlin-manager %s\n", kApplicationVersion);
            return true;
        }
    }
    return false;
}

// The options of kUsage besides --help and --version.
struct Options {
    bool emulate = false;
    // Stays empty for a bare --emulate, so `emulate` alone tells whether emulation was asked for.
    QString stateFile;
    QString grabFile;
    bool quitWhenShown = false;
    bool openHelp = false;
    bool noTrayWarning = false;
    QStringList files;
    FileOpening::Mode filesMode = FileOpening::Mode::ByContents;

    // Scripted runs must not wait for a click on the no-tray warning.
    bool unattended() const { return noTrayWarning || !grabFile.isEmpty() || quitWhenShown; }
};

// Sorts the arguments into options and files. With both --encrypt and --decrypt the last one wins
// and holds for all files, wherever it stands among them. An unknown argument with a leading dash
// is dropped silently.
Options parseOptions(const QStringList& arguments)
{
    Options options;
    bool onlyFiles = false;
    for (const QString& argument : arguments.mid(1)) {
        // A lone "-" counts as a file. After "--" everything does, so "-- --decrypt" names a file
        // called "--decrypt".
        if (onlyFiles || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            options.files << argument;
        } else if (argument == QLatin1String("--")) {
            onlyFiles = true;
        } else if (argument == QLatin1String("--encrypt")) {
            options.filesMode = FileOpening::Mode::Encrypt;
        } else if (argument == QLatin1String("--decrypt")) {
            options.filesMode = FileOpening::Mode::Decrypt;
        } else if (argument == QLatin1String("--emulate")) {
            options.emulate = true;
        } else if (argument.startsWith(QLatin1String("--emulate="))) {
            options.emulate = true;
            // sizeof counts the closing zero byte, hence the - 1: "--emulate=" gives 11 - 1 = 10,
            // and "--emulate=/tmp/s" leaves "/tmp/s".
            options.stateFile = argument.mid(int(sizeof("--emulate=")) - 1);
        } else if (argument.startsWith(QLatin1String("--grab="))) {
            options.grabFile = argument.mid(int(sizeof("--grab=")) - 1);
        } else if (argument == QLatin1String("--open-help")) {
            options.openHelp = true;
        } else if (argument == QLatin1String("--quit-when-shown")) {
            options.quitWhenShown = true;
        } else if (argument == QLatin1String("--unattended")) {
            options.noTrayWarning = true;
        }
    }
    return options;
}

// A second start with FILE arguments passes them on to the running instance.
QString startMessage(const Options& options)
{
    // Without files the text must still be non-empty in meaning: the running instance raises its
    // window on a message, whatever it says.
    const QString files = FileOpening::message(options.files, options.filesMode);
    return files.isEmpty() ? QStringLiteral("Wake up!") : files;
}

// The FILE arguments, and those of later starts, open the file encryption dialog.
void openFilesInWindow(SingleApplication& application, const Options& options, MainWindow& window)
{
    // The window is the connection's context object, so the connection ends with it and the
    // captured reference is not used afterwards.
    QObject::connect(&application, &SingleApplication::messageReceived, &window, [&window](const QString& message) {
        QStringList paths;
        FileOpening::Mode mode = FileOpening::Mode::ByContents;
        if (FileOpening::parseMessage(message, &paths, &mode))
            window.openFileDialogWithFiles(paths, mode);
    });
    QStringList paths;
    // Relative names are resolved against the current directory: "../a.txt" started in
    // /home/u/docs becomes /home/u/a.txt.
    for (const QString& file : options.files)
        paths << QDir::cleanPath(QDir::current().absoluteFilePath(file));
    window.openFileDialogWithFiles(paths, options.filesMode);
}

// Passed by address to whichever initialize call runs; at namespace scope it outlives the
// library's whole use of it. The order of the entries matters: connected, then disconnected.
const lib_events callbacks = {deviceConnected, deviceDisconnected};

// Everything here goes through timers because quit() has no effect before exec() runs; main()
// calls this just ahead of exec().
void scheduleUnattendedEnd(const Options& options, MainWindow& window)
{
    if (options.openHelp)
        QTimer::singleShot(0, &window, &MainWindow::helpTableOfContents);
    if (options.quitWhenShown) {
        QTimer::singleShot(0, &window, []() {
            std::printf("shown\n");
            // Output to a pipe is buffered in full, so without the flush a timing script would see
            // the line only at exit.
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }
    if (!options.grabFile.isEmpty()) {
        const QString file = options.grabFile;
        // `file` is captured by value since the timer fires long after this function has returned.
        // A failed save is reported, and the program quits all the same.
        QTimer::singleShot(2000, &window, [&window, file]() {
            if (!window.grab().save(file))
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            QCoreApplication::quit();
        });
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Stands ahead of all other steps, so it is already in force when PINs are asked for later.
    keepMemoryOutOfDumps();
    if (printedInformation(argc, argv))
        return 0;
    registerResources();
    SingleApplication application(argc, argv);
    // File names are carried as the bytes the system gave, UTF-8 or not; a file size
    // limit fails the write with EFBIG, reported, instead of killing the program.
    FileNameCodec::install();
    std::signal(SIGXFSZ, SIG_IGN);
    // The arguments are read back from Qt, not from the raw argv: the constructor has taken out
    // Qt's own options, so in "-platform offscreen" the second word is not mistaken for a file.
    const Options options = parseOptions(QCoreApplication::arguments());
    // Also called on a first start: with no instance to confirm the message it returns false and
    // this process goes on. Nothing before this point touches a device.
    if (application.sendMessage(startMessage(options), 5000))
        return 0;

    QApplication::setWindowIcon(lazyIcon(QStringLiteral(":/images/logo.png")));
    QApplication::setApplicationVersion(QLatin1String(kApplicationVersion));
    installTranslators(application, QLocale::system());
    // Devices ask for PINs through the PIN dialog.
    NS_PinDialog::installPinDialogPrompt();
    FolderMemory::enable();
    // Wiping buffers of PINs and codes draws from this generator.
    std::srand(static_cast<unsigned>(QTime::currentTime().msec()));

    // Built in either case but plugged only for --emulate. It lives in main's scope because it is
    // still needed after the event loop, to save its state.
    EmulatedDevice emulated(options.stateFile);
    int result = 0;
    if (options.emulate) {
        if (!emulated.plug()) {
            std::fprintf(stderr, "%s\n", qPrintable(emulated.lastError()));
            return 1;
        }
        result = initialize_with_driver(&callbacks, quorlin_emu::emulator_driver_init);
    } else {
        result = initialize(&callbacks);
    }
    // Translators are installed by now, so the box appears in the user's language.
    if (result != 0) {
        MessageBox::critical(nullptr, QObject::tr("Critical error"),
                             QObject::tr("Failed to initialize protocol lib, error: %1").arg(libraryErrorText(result)),
                             QMessageBox::Close);
        return 1;
    }

    const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    if (trayAvailable) {
        // With a tray icon the program outlives its closed window. Without one Qt's default stays,
        // and closing the last window ends exec().
        QApplication::setQuitOnLastWindowClosed(false);
    } else if (!options.unattended()) {
        warnOfMissingTray();
    }

    // The window centres itself inside the screen's available area when it is shown.
    auto* window = new MainWindow(trayAvailable, nullptr);
    window->show();
    application.setActivationWindow(window, true);
    openFilesInWindow(application, options, *window);
    scheduleUnattendedEnd(options, *window);

    result = QApplication::exec();
    // The library is shut down while the window and the emulated device still exist, and the state
    // is saved only after that.
    deinitialize();
    if (options.emulate && !emulated.save(true))
        std::fprintf(stderr, "%s\n", qPrintable(emulated.lastError()));
    // The window has no parent to delete it, and it must go before `application`, since no widget
    // may outlive the application object.
    delete window;
    return result;
}

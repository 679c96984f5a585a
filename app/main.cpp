#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTime>
#include <QTimer>

#include "app/ApplicationVersion.h"
#include "app/LazyIcon.h"
#include "emulated/EmulatedDevice.h"
#include "app/FolderMemory.h"
#include "app/MainWindow.h"
#include "app/NoTrayWarning.h"
#include "app/SingleApplication.h"
#include "device/DeviceList.h"
#include "device/DumpProtection.h"
#include "device/LibraryErrorText.h"
#include "emulator/driver/emulator_driver.h"
#include "pin/PinDialogPrompt.h"
#include "protocol/quorlin_protocol.h"
#include "resources/Resources.h"
#include "resources/Translations.h"
#include "transactions/FileNameCodec.h"

namespace {

const char kUsage[] =
    "Usage: quorlin-manager [options]\n"
    "Manages Quorlin secure USB storage devices.\n"
    "\n"
    "  -h, --help              show this text and exit\n"
    "  -v, --version           show the version and exit\n"
    "\n"
    "For scripted runs and tests:\n"
    "  --emulate[=STATE_FILE]  run on an emulated device (kept in STATE_FILE when given)\n"
    "  --grab=PNG              save the window as an image two seconds after start and quit\n"
    "  --quit-when-shown       print \"shown\" once the window is on screen and quit (timing)\n"
    "  --unattended            no warning box about a missing system tray\n"
    "\n"
    "Qt's own options (-platform NAME, -display DISPLAY, ...) are accepted as well.\n";

// --help and --version answer before anything else: no display, no single instance, no
// device library, so that they work from any terminal.
bool printedInformation(int argc, char** argv)
{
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
    QString stateFile;
    QString grabFile;
    bool quitWhenShown = false;
    bool noTrayWarning = false;

    // Scripted runs must not wait for a click on the no-tray warning.
    bool unattended() const { return noTrayWarning || !grabFile.isEmpty() || quitWhenShown; }
};

Options parseOptions(const QStringList& arguments)
{
    Options options;
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("--emulate")) {
            options.emulate = true;
        } else if (argument.startsWith(QLatin1String("--emulate="))) {
            options.emulate = true;
            options.stateFile = argument.mid(int(sizeof("--emulate=")) - 1);
        } else if (argument.startsWith(QLatin1String("--grab="))) {
            options.grabFile = argument.mid(int(sizeof("--grab=")) - 1);
        } else if (argument == QLatin1String("--quit-when-shown")) {
            options.quitWhenShown = true;
        } else if (argument == QLatin1String("--unattended")) {
            options.noTrayWarning = true;
        }
    }
    return options;
}

const lib_events callbacks = {deviceConnected, deviceDisconnected};

void scheduleUnattendedEnd(const Options& options, MainWindow& window)
{
    if (options.quitWhenShown) {
        QTimer::singleShot(0, &window, []() {
            std::printf("shown\n");
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }
    if (!options.grabFile.isEmpty()) {
        const QString file = options.grabFile;
        QTimer::singleShot(2000, &window, [&window, file]() {
            if (!window.grab().save(file))
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            QCoreApplication::quit();
        });
    }
}

} // namespace

int main(int argc, char** argv)
{
    keepMemoryOutOfDumps();
    if (printedInformation(argc, argv))
        return 0;
    registerResources();
    SingleApplication application(argc, argv);
    // File names are carried as the bytes the system gave, UTF-8 or not; a file size
    // limit fails the write with EFBIG, reported, instead of killing the program.
    FileNameCodec::install();
    std::signal(SIGXFSZ, SIG_IGN);
    if (application.sendMessage(QStringLiteral("Wake up!"), 5000))
        return 0;

    QApplication::setWindowIcon(lazyIcon(QStringLiteral(":/images/logo.png")));
    QApplication::setApplicationVersion(QLatin1String(kApplicationVersion));
    installTranslators(application, QLocale::system());
    // Devices ask for PINs through the PIN dialog.
    NS_PinDialog::installPinDialogPrompt();
    FolderMemory::enable();
    // Wiping buffers of PINs and codes draws from this generator.
    std::srand(static_cast<unsigned>(QTime::currentTime().msec()));

    const Options options = parseOptions(QCoreApplication::arguments());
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
    if (result != 0) {
        QMessageBox box(QMessageBox::Critical, QObject::tr("Critical error"),
                        QObject::tr("Failed to initialize protocol lib, error: %1").arg(libraryErrorText(result)),
                        QMessageBox::Close);
        box.exec();
        return 1;
    }

    const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    if (trayAvailable) {
        QApplication::setQuitOnLastWindowClosed(false);
    } else if (!options.unattended()) {
        warnOfMissingTray();
    }

    // The window centres itself inside the screen's available area when it is shown.
    auto* window = new MainWindow(trayAvailable, nullptr);
    window->show();
    application.setActivationWindow(window, true);
    scheduleUnattendedEnd(options, *window);

    result = QApplication::exec();
    deinitialize();
    if (options.emulate && !emulated.save(true))
        std::fprintf(stderr, "%s\n", qPrintable(emulated.lastError()));
    delete window;
    return result;
}

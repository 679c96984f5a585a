// Walks the initialization wizard on an emulated device and saves a picture of every
// page, for checking the layout by eye: initialize_screenshots OUTPUT_DIRECTORY
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QTest>

#include <memory>

#include "device/DeviceList.h"
#include "emulator/driver/emulator_driver.h"
#include "pin/PinWidget.h"
#include "pin/VirtualKeyboardButton.h"
#include "protocol/quorlin_protocol.h"
#include "provisioning/InitializeDeviceDialog.h"
#include "resources/Resources.h"
#include "resources/Translations.h"
#include "support/TestPins.h"

using NS_InitializeDeviceDialog::InitializeDeviceDialog;

namespace {

// Set once in main(), before the first page is saved, and read by save() for each picture.
QDir directory;
// Goes false at the first picture that can't be written and stays false. The walk carries on, so
// one failure doesn't cost the later pictures, and main() turns it into exit code 1.
bool saved = true;

void save(QWidget* window, const QString& name)
{
    if (!window->grab().save(directory.filePath(name + QStringLiteral(".png")))) {
        qWarning("could not save %s", qPrintable(name));
        saved = false;
    }
}

void activate(QWidget* window)
{
    // The PIN fields take the keyboard focus only in an active window. A timeout is just warned
    // about, and the walk goes on.
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window))
        qWarning("window did not become active");
}

void typePIN(InitializeDeviceDialog& wizard, const QByteArray& pin)
{
    activate(&wizard);
    // Searched from the current page, because the administrator and user PIN pages each have a PIN
    // widget of their own.
    auto* widget = wizard.currentPage()->findChild<NS_PinDialog::PinWidget*>();
    const auto keys = widget->findChildren<VirtualKeyboardButton*>();
    for (const char* field : {"newLineEdit", "confirmLineEdit"}) {
        // The click moves the focus, so the on-screen keys that follow type into this field.
        QTest::mouseClick(widget->findChild<QLineEdit*>(QLatin1String(field)), Qt::LeftButton);
        // Each character is matched against what the keys currently stand for, and the first match
        // is clicked. A character that no key carries is skipped without a message.
        for (char c : pin)
            for (auto* key : keys)
                if (key->character() == c) {
                    QTest::mouseClick(key, Qt::LeftButton);
                    break;
                }
    }
}

void next(InitializeDeviceDialog& wizard)
{
    QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
    // Gives the page that has just opened time to be laid out and painted before it is grabbed.
    QTest::qWait(50);
}

// Grabs the initialization page while its sequence runs: at the first bar move after
// the status shows `step` (outside any paint event).
void grabDuringStep(InitializeDeviceDialog& wizard, const QString& step)
{
    // Looked up by id, not as the current page: the connection is made while the wizard still
    // shows its intro page.
    QWizardPage* page = wizard.page(InitializeDeviceDialog::DeviceInitializationPageId);
    auto* status = page->findChild<QLabel*>(QStringLiteral("statusLabel"));
    auto* bar = page->findChild<QProgressBar*>(QStringLiteral("progressBar"));
    // The lambda outlives this function and is copied into the connection, so the flag lives on
    // the heap and is shared with it.
    auto done = std::make_shared<bool>(false);
    QObject::connect(bar, &QProgressBar::valueChanged, page, [status, step, done](int) {
        // The bar moves in other steps too. The text picks the wanted step, and the flag keeps
        // later moves within it from overwriting the picture.
        if (*done || status->text() != step)
            return;
        *done = true;
        save(status->window(), QStringLiteral("7-DeviceInitializationPage"));
    });
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        qWarning("usage: initialize_screenshots OUTPUT_DIRECTORY");
        return 2;
    }
    directory.setPath(QString::fromLocal8Bit(argv[1]));
    // Creates the directory with its parents, and also succeeds when it already exists.
    if (!directory.mkpath(QStringLiteral(".")))
        return 1;
    registerResources();
    // The texts follow the locale (LANG), for the manual's pictures in each language.
    installTranslators(app, QLocale::system());

    static const lib_events callbacks{deviceConnected, deviceDisconnected};
    if (initialize_with_driver(&callbacks, quorlin_emu::emulator_driver_init) != 0)
        return 1;
    quorlin_emu::Config config;
    config.processing_polls = 0;
    config.replug_delay_ms = 50;
    quorlin_emu::EmulatorBus::instance().plug(std::make_shared<quorlin_emu::Firmware>(config));
    DeviceList* list = SingleDeviceListPointer::get();
    // Stops as soon as the first device is there and valid, after 20 updates at the latest.
    for (int i = 0; i < 20 && (list->devices().isEmpty() || !list->devices().first()->valid()); ++i)
        list->update(nullptr);
    if (list->devices().isEmpty()) {
        qWarning("no emulated device");
        return 1;
    }

    int status = 0;
    {
        // The inner block destroys the wizard before deinitialize() is called.
        InitializeDeviceDialog wizard(list->devices().first());
        wizard.show();
        activate(&wizard);
        QTest::qWait(50);
        // Has to be connected before the walk: the whole sequence runs within the last next(),
        // which leaves no moment to step in.
        grabDuringStep(wizard, QStringLiteral("Administrator PIN setting ..."));

        save(&wizard, QStringLiteral("0-IntroPage"));
        next(wizard);
        // The wizard writes the generated keys here, so the file is removed again after the last
        // picture.
        const QString backup = QDir::temp().filePath(QStringLiteral("quorlin-screenshot-keys.bin"));
        QTest::keyClicks(wizard.currentPage()->findChild<QLineEdit*>(QStringLiteral("savePathLineEdit")), backup);
        save(&wizard, QStringLiteral("1-CryptographicKeySourcePage"));
        next(wizard);
        typePIN(wizard, test_pins::Admin);
        save(&wizard, QStringLiteral("2-AdminPINSetPage"));
        next(wizard);
        typePIN(wizard, test_pins::User);
        save(&wizard, QStringLiteral("3-UserPINSetPage"));
        next(wizard);
        save(&wizard, QStringLiteral("4-AlarmPINSetPage"));
        // The alarm PIN is optional, so Next works with its fields left blank.
        next(wizard);
        save(&wizard, QStringLiteral("5-DeviceLabelPage"));
        next(wizard);
        save(&wizard, QStringLiteral("6-ConfirmationPage"));
        // Starts the initialization and comes back when it has ended. Picture 7 is taken from
        // inside it by grabDuringStep(), hence the jump from 6 to 8.
        next(wizard);
        save(&wizard, QStringLiteral("8-ConclusionPage"));
        QFile::remove(backup);
        // A walk that got stuck leaves another page current. The pictures are kept for a look, but
        // the exit code reports it.
        if (wizard.currentId() != InitializeDeviceDialog::ConclusionPageId)
            status = 1;
    }
    deinitialize();
    return saved ? status : 1;
}

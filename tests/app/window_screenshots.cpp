// Pictures of the whole screen with the main window and the windows it opens, each placed
// as the program places it, for checking by eye that they fit the screen and read well:
//   window_screenshots OUTPUT_DIRECTORY [--dark]
// --dark runs on the Fusion style with a dark palette. Run it under xvfb-run with the
// screen size (and QT_SCALE_FACTOR) to check (scripts/screenshots/windows.sh).
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>
#include <QWizard>

#include <cstring>

#include "TestMainWindow.h"
#include "pin/PINResetDialog.h"
#include "pin/PinDialog.h"
#include "pin/VirtualKeyboardButton.h"
#include "provisioning/InitializeDeviceDialog.h"
#include "resources/Resources.h"
#include "support/EmulatedQuorlin.h"

namespace {

// Set by main from the first argument before the first picture is taken.
QDir directory;
// Turns false with the first picture that cannot be written and stays so; main makes its exit code
// from it.
bool allSaved = true;

void saveScreen(const QString& name)
{
    // Gives the windows time to paint. The grab takes window 0, the whole screen, so the position
    // of a window and what lies behind it show as well.
    QTest::qWait(150);
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    // A failed save does not end the run; the remaining pictures are still taken.
    if (!screen.save(directory.filePath(name + QStringLiteral(".png")))) {
        qWarning("could not save %s", qPrintable(name));
        allSaved = false;
    }
}

// Key presses and focus marks depend on the active window, so this waits for activation. A timeout
// only warns, and the picture is taken all the same.
void activate(QWidget* window)
{
    window->show();
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window))
        qWarning("window did not become active");
}

// Clicks the first on-screen key that stands for the character. Shift and Caps are both looked up
// with code 0, so the text tells them apart. With no matching key nothing happens.
void clickKey(QWidget* window, char code, const QString& text = QString())
{
    for (auto* key : window->findChildren<VirtualKeyboardButton*>())
        if (key->character() == code && (text.isEmpty() || key->text().contains(text))) {
            QTest::mouseClick(key, Qt::LeftButton);
            return;
        }
}

void clickKeys(QWidget* window, const QByteArray& keys)
{
    for (char c : keys)
        clickKey(window, c);
}

// Text is light (230) on dark windows (53) and still darker input fields (35).
QPalette darkPalette()
{
    QPalette palette;
    const QColor window(53, 53, 53), base(35, 35, 35), text(230, 230, 230), disabled(127, 127, 127);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Link, QColor(42, 130, 218));
    palette.setColor(QPalette::Highlight, QColor(42, 130, 218));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    // Comes after the general colours, because setColor without a group sets the disabled group
    // too and would undo this.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    return palette;
}

// Types the user PIN into the lock button's dialog once it is open.
void unlockWith(TestMainWindow& window, const QByteArray& pin)
{
    // Scheduled before the click below, which opens a modal dialog and returns only once that is
    // closed. The timer fires inside the dialog's own event loop, and the PIN is captured by value
    // for that later moment.
    QTimer::singleShot(200, [pin]() {
        auto* dialog = qobject_cast<NS_PinDialog::PinDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        activate(dialog);
        clickKeys(dialog, pin);
        QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    window.child<QToolButton>("lockUnlockUPToolButton")->click();
}

}  // namespace

int main(int argc, char** argv)
{
    bool dark = false;
    // Starts at 2, since argv[1] is the output directory. It runs before QApplication is made,
    // which takes argc by reference and removes the options it knows.
    for (int i = 2; i < argc; ++i)
        dark = dark || std::strcmp(argv[i], "--dark") == 0;
    QApplication app(argc, argv);
    if (argc < 2) {
        qWarning("usage: window_screenshots OUTPUT_DIRECTORY [--dark]");
        return 2;
    }
    directory.setPath(QString::fromLocal8Bit(argv[1]));
    // Creates the output directory itself with its parents, and succeeds when it exists already.
    if (!directory.mkpath(QStringLiteral(".")))
        return 1;
    registerResources();
    // Style and palette are set before the first window is made, so the windows start out with
    // them.
    if (dark) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(darkPalette());
    }

    emulated::Bus bus;
    emulated::Setup setup;
    // An initialized device with both storages set up and only the USB one mounted, so that the
    // main window shows the two states side by side.
    setup.initialized = true;
    setup.initializedStorages = STORAGE_MASK_USB | STORAGE_MASK_SD;
    setup.mountedStorages = STORAGE_MASK_USB;
    if (!bus.plug(setup) || !bus.start())
        return 1;

    {
        // The enclosing block destroys the window and the device pointer before the bus is shut
        // down.
        TestMainWindow window(false);
        activate(&window);
        // Called directly instead of waiting for the window's timer, so the device is there on the
        // next line.
        window.updateDeviceList();
        const SPDevice device = window.currentDevice();
        if (!device) {
            qWarning("no emulated device");
            return 1;
        }
        saveScreen(QStringLiteral("1-main-window"));

        unlockWith(window, test_pins::User);
        saveScreen(QStringLiteral("2-main-window-unlocked"));

        // The lock button's dialog (no parent), two keys typed and Shift held.
        {
            NS_PinDialog::PinDialog dialog(device->label(), NS_PinDialog::UserPINEnter, 4);
            dialog.clear();
            activate(&dialog);
            clickKeys(&dialog, "12");
            clickKey(&dialog, 0, QStringLiteral("Shift"));
            saveScreen(QStringLiteral("3-user-PIN-dialog"));
        }

        // The largest PIN form, over the main window, with Caps on and a wrong-PIN message.
        {
            PINResetDialog dialog(device, NS_PinDialog::UserPINResetByAdminOrUser, 4, &window);
            dialog.clear();
            dialog.showInvalidPINMessage(2);
            activate(&dialog);
            // Moves the focus on by one widget before the keys are clicked.
            QTest::keyClick(&dialog, Qt::Key_Tab);
            clickKey(&dialog, 0, QStringLiteral("Caps"));
            clickKeys(&dialog, "ab");
            saveScreen(QStringLiteral("4-user-PIN-reset-dialog"));
        }

        // The initialization wizard on its first PIN page.
        {
            NS_InitializeDeviceDialog::InitializeDeviceDialog wizard(device, &window);
            activate(&wizard);
            saveScreen(QStringLiteral("5-wizard-intro"));
            QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
            // The field is found by its object name, which has to stay the same as in the wizard's
            // page.
            wizard.currentPage()
                ->findChild<QLineEdit*>(QStringLiteral("savePathLineEdit"))
                ->setText(QDir::temp().filePath(QStringLiteral("quorlin-screenshot-keys.bin")));
            saveScreen(QStringLiteral("6-wizard-key-source"));
            QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
            activate(&wizard);
            clickKeys(&wizard, "876");
            saveScreen(QStringLiteral("7-wizard-admin-PIN"));
            wizard.hide();  // reject() would ask whether to cancel
        }
    }
    bus.shutDown();
    // Exit codes: 0 when the pictures are saved, 1 when the setup or a save failed, 2 for a
    // missing argument.
    return allSaved ? 0 : 1;
}

// Walks the firmware update wizard on an emulated device and saves a picture of every
// page, for checking the layout by eye, in the language of the system's locale:
//   firmware_screenshots OUTPUT_DIRECTORY
// It also says when the wizard does not fit the screen.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <memory>

#include "device/DeviceList.h"
#include "emulator/driver/emulator_driver.h"
#include "protocol/quorlin_protocol.h"
#include "provisioning/UpdateFirmwareDialog.h"
#include "resources/Resources.h"
#include "resources/Translations.h"

using NS_UpdateFirmwareDialog::UpdateFirmwareDialog;

namespace {

QDir directory;
// Shared state, because pictures are also taken from timer and signal callbacks that cannot return
// a result. Once false it stays false and decides the exit code.
bool saved = true;

void save(QWidget* window, const QString& name)
{
    if (!window->grab().save(directory.filePath(name + QStringLiteral(".png")))) {
        qWarning("could not save %s", qPrintable(name));
        saved = false;
    }
}

// Only warns, without affecting the exit code. The frame geometry includes the title bar and
// borders, so the window has to be on screen before this is called.
void checkFit(QWidget* window, const QString& name)
{
    const QRect screen = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    if (frame.width() > screen.width() || frame.height() > screen.height())
        qWarning("%s: %dx%d does not fit the screen's %dx%d", qPrintable(name), frame.width(), frame.height(),
                 screen.width(), screen.height());
}

// Clicks the real button, so the page's own validation runs. If that opens a modal box, the click
// does not return until the box is closed.
void next(UpdateFirmwareDialog& wizard)
{
    QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
    QTest::qWait(50);
}

QString writeImage(quint32 version)
{
    QByteArray image(786432, '\0');
    // A filler that repeats every 256 bytes: 5, 18, 31 and so on.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 13 + 5) & 0xFF);
    // Writes the version over the filler at bytes 388 to 391, lowest byte first: 148 becomes 94 00
    // 00 00 in hexadecimal, and 0 becomes four zero bytes.
    for (int i = 0; i < 4; ++i)
        image[388 + i] = char((version >> (8 * i)) & 0xFF);
    // The version in the name keeps the two images of one run apart.
    const QString path = QDir::temp().filePath(QStringLiteral("quorlin-screenshot-firmware-%1.bin").arg(version));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        qWarning("could not write %s", qPrintable(path));
    return path;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        qWarning("usage: firmware_screenshots OUTPUT_DIRECTORY");
        return 2;
    }
    directory.setPath(QString::fromLocal8Bit(argv[1]));
    if (!directory.mkpath(QStringLiteral(".")))
        return 1;
    registerResources();
    installTranslators(app, QLocale::system());

    // Static, so that the structure outlives this block for a library that is given its address.
    static const lib_events callbacks{deviceConnected, deviceDisconnected};
    if (initialize_with_driver(&callbacks, quorlin_emu::emulator_driver_init) != 0)
        return 1;
    quorlin_emu::Config config;
    // Lower than the 148 of the good image, so that image is an upgrade.
    config.firmware_version = 147;
    // Long enough for the pictures taken while the device works.
    config.processing_polls = 5;
    config.replug_delay_ms = 300;
    quorlin_emu::EmulatorBus::instance().plug(std::make_shared<quorlin_emu::Firmware>(config));
    DeviceList* list = SingleDeviceListPointer::get();
    // Finding the device takes several updates. The limit of 20 rounds makes a missing device end
    // in an error message instead of an endless loop.
    for (int i = 0; i < 20 && (list->devices().isEmpty() || list->devices().first()->count() < 4); ++i)
        list->update(nullptr);
    if (list->devices().isEmpty()) {
        qWarning("no emulated device");
        return 1;
    }
    // The main window's poll, which brings the replugged device back.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [list] { list->update(nullptr); });
    // Fires only while an event loop runs, such as inside qWait or a modal box.
    poll.start(50);

    const QString good = writeImage(148);
    const QString bad = writeImage(0);
    int status = 0;
    {
        // The wizard lives in its own block, so it is destroyed before deinitialize() is called.
        UpdateFirmwareDialog wizard(list->devices().first());
        wizard.show();
        QApplication::setActiveWindow(&wizard);
        if (!QTest::qWaitForWindowActive(&wizard))
            qWarning("wizard did not become active");
        QTest::qWait(50);
        checkFit(&wizard, QStringLiteral("wizard"));
        save(&wizard, QStringLiteral("0-IntroPage"));
        next(wizard);

        auto* path = wizard.currentPage()->findChild<QLineEdit*>(QStringLiteral("pathLineEdit"));
        QTest::keyClicks(path, bad);
        save(&wizard, QStringLiteral("1-FirmwareSourcePage"));
        // The refusal of an image without a version, pictured with the page behind it.
        QTimer::singleShot(300, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                save(box, QStringLiteral("1-FirmwareSourcePage-refused"));
                box->accept();
            }
        });
        next(wizard);
        // The refusal leaves the wizard on the same page, so the field found earlier is still the
        // right one and only needs new text.
        path->clear();
        QTest::keyClicks(path, good);
        next(wizard);
        save(&wizard, QStringLiteral("2-ConfirmationPage"));

        // Looked up by page id and connected before the click that starts the update, since the
        // page is not current yet and its first values would otherwise be missed.
        auto* bar = wizard.page(UpdateFirmwareDialog::FirmwareUpdatePageId)->findChild<QProgressBar*>();
        // The wizard is the context object, so the connection ends with it.
        QObject::connect(bar, &QProgressBar::valueChanged, &wizard, [&wizard](int value) {
            const QString name = QStringLiteral("3-FirmwareUpdatePage-%1").arg(value);
            // The erase and the replug wait go on for a while after their bar moves.
            if (value == 10 || value == 95)
                QTimer::singleShot(100, &wizard, [&wizard, name] { save(&wizard, name); });
            else if (value == 49)
                save(&wizard, name);
        });
        // Starts the update. The picture and the check below expect it to be finished once this
        // call and the short wait are over; otherwise the wizard is on another page and the status
        // becomes 1.
        next(wizard);
        QTest::qWait(100);
        save(&wizard, QStringLiteral("4-ConclusionPage"));
        if (wizard.currentId() != UpdateFirmwareDialog::ConclusionPageId)
            status = 1;
    }
    QFile::remove(good);
    QFile::remove(bad);
    deinitialize();
    // An unsaved picture means failure even if the wizard reached its last page.
    return saved ? status : 1;
}

// Pictures of the event log window, the PIN dialogs and the help window, for the manual and for checking
// by eye (scripts/screenshots/help.sh):
//   help_screenshots OUTPUT_DIRECTORY COLLECTION [--screen]
// Each window is saved alone (NAME.png) and, with --screen, also the whole screen with
// the window placed as the program places it (NAME-screen.png). The texts follow the
// locale (LANG).
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QHelpSearchQueryWidget>
#include <QLineEdit>
#include <QScreen>
#include <QTabWidget>
#include <QTest>

#include <cstring>

#include "app/EventLogViewer.h"
#include "app/Help.h"
#include "device/PinPrompt.h"
#include "pin/PinDialog.h"
#include "pin/VirtualKeyboardButton.h"
#include "resources/Resources.h"
#include "resources/Translations.h"
#include "support/EmulatedQuorlin.h"
#include "support/PinTyper.h"
#include "support/TestPins.h"

namespace {

QDir directory;
bool wholeScreen = false;
bool allSaved = true;

void save(QWidget* window, const QString& name)
{
    QTest::qWait(300);
    if (!window->grab().save(directory.filePath(name + QStringLiteral(".png"))))
        allSaved = false;
    if (wholeScreen
        && !QGuiApplication::primaryScreen()->grabWindow(0).save(
            directory.filePath(name + QStringLiteral("-screen.png"))))
        allSaved = false;
}

void activate(QWidget* window)
{
    window->show();
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window))
        qWarning("window did not become active");
}

quint32 at(int month, int day, int hour, int minute)
{
    return static_cast<quint32>(QDateTime(QDate(2026, month, day), QTime(hour, minute)).toSecsSinceEpoch());
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        qWarning("usage: help_screenshots OUTPUT_DIRECTORY COLLECTION [--screen]");
        return 2;
    }
    for (int i = 3; i < argc; ++i)
        wholeScreen = wholeScreen || std::strcmp(argv[i], "--screen") == 0;
    directory.setPath(QString::fromLocal8Bit(argv[1]));
    if (!directory.mkpath(QStringLiteral(".")))
        return 1;
    registerResources();
    installTranslators(app, QLocale::system());

    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    auto firmware = bus.plug(setup);
    if (!firmware || !bus.start())
        return 1;
    // A few days of use across a month's end.
    const quint32 events[][2] = {{at(1, 30, 9, 12), 1}, {at(1, 30, 17, 40), 2}, {at(1, 31, 8, 55), 1},
                                 {at(1, 31, 18, 3), 2}, {at(2, 1, 10, 20), 1},  {at(2, 1, 12, 47), 2},
                                 {at(2, 2, 8, 30), 1}};
    for (const auto& event : events)
        firmware->add_power_event(event[0], event[1]);
    SingleDeviceListPointer::get()->update(nullptr);
    const QList<SPDevice> devices = SingleDeviceListPointer::get()->devices();
    if (devices.isEmpty())
        return 1;
    SPDevice device = devices.first();
    device->setLabel(QStringLiteral("Travel"));

    {
        NS_EventLogViewer::EventLogViewer viewer;
        viewer.setDevice(device);
        PinTyper admin({QByteArray(test_pins::Admin)});
        activate(&viewer);
        if (!QTest::qWaitFor([&] { return admin.asked == 1; }, 5000))
            qWarning("the administrator PIN was not asked");
        save(&viewer, QStringLiteral("event-log"));
    }

    {
        // The user PIN asked for an encryption, its keys worked from the computer's keyboard:
        // the focused key is framed, the field that takes the keys marked.
        const PinPurpose purpose(QCoreApplication::translate(
            "NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog", "to encrypt files"));
        NS_PinDialog::PinDialog dialog(device->label(), NS_PinDialog::UserPINEnter, 4);
        dialog.clear();
        activate(&dialog);
        for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Space, Qt::Key_Right, Qt::Key_Space, Qt::Key_Right})
            QTest::keyClick(QApplication::focusWidget(), key);
        save(&dialog, QStringLiteral("pin-dialog"));
    }

    {
        NS_PinDialog::PinDialog dialog(device->label(), NS_PinDialog::UserPINResetByUser, 4);
        dialog.clear();
        activate(&dialog);
        for (char c : QByteArray(test_pins::User))
            for (auto* key : dialog.findChildren<VirtualKeyboardButton*>())
                if (key->character() == c)
                    QTest::mouseClick(key, Qt::LeftButton);
        save(&dialog, QStringLiteral("pin-change"));
    }

    {
        Help help(QString::fromLocal8Bit(argv[2]));
        if (!help.valid()) {
            qWarning("%s", qPrintable(help.lastError()));
            return 1;
        }
        activate(&help);
        save(&help, QStringLiteral("help"));
        help.showHelpForKeyword(QStringLiteral("Quorlin_manager::blocked"));
        help.onFindWidgetShow();
        QTest::keyClicks(help.findChild<QLineEdit*>(), QStringLiteral("PIN"));
        help.onFindNext();
        save(&help, QStringLiteral("help-find"));
        auto* tabs = help.findChild<QTabWidget*>();
        tabs->setCurrentIndex(2);
        auto* query = help.findChild<QHelpSearchQueryWidget*>();
        query->setSearchInput(QStringLiteral("PIN"));
        QTest::qWait(1500);  // the first search waits for the index
        help.onSearch();
        QTest::qWait(1500);
        save(&help, QStringLiteral("help-search"));
    }
    device.reset();
    bus.shutDown();
    return allSaved ? 0 : 1;
}

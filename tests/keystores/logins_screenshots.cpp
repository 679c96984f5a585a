// Not a test: saves a picture of the authentication data storage dialog and of its entry
// and group forms, on an in-process emulated device (scripts/screenshots/logins.sh).
//   logins_screenshots OUTPUT_DIRECTORY [LOCALE]
// Each picture also records whether the window fits the screen it was shown on.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QTableWidget>
#include <QTextStream>

#include "AuthenticationDataFixture.h"
#include "keystores/AuthenticationDataGroupDialog.h"
#include "pin/TreeView.h"
#include "resources/Resources.h"
#include "resources/Translations.h"

using namespace logins;

namespace {

// main() sets the folder before the first picture. save() adds one line per picture to the notes,
// and main() prints them and derives its exit code from them.
QDir output;
QStringList notes;

// The short wait lets pending layout and paint events run before the grab. The size noted includes
// the window frame: a 900x1100 window on a 1920x1080 screen fits in width but not in height, so
// its note ends in "TOO BIG".
void save(QWidget* window, const QString& name)
{
    QTest::qWait(50);
    window->grab().save(output.filePath(name + QStringLiteral(".png")));
    const QRect screen = window->screen()->availableGeometry();
    const QSize size = window->frameGeometry().size();
    notes << QStringLiteral("%1: %2x%3 on %4x%5%6")
                 .arg(name)
                 .arg(size.width())
                 .arg(size.height())
                 .arg(screen.width())
                 .arg(screen.height())
                 .arg(size.width() <= screen.width() && size.height() <= screen.height() ? QString()
                                                                                         : QStringLiteral(" TOO BIG"));
}

// "General" as the dialog names it in the language shown.
void selectGroup(AuthenticationDataStorageDialog& dialog, const QString& label)
{
    // Only "General" is translated; the other labels are stored data and shown as they are. The
    // context has to be the one the translation is filed under, or the English word comes back and
    // finds no row in another language.
    const QString shown = label == QLatin1String("General") ? QCoreApplication::translate(
                              "NS_AuthenticationDataStorageDialog::AuthenticationDataStorageDialog", "General")
                                                            : label;
    auto* tree = dialog.findChild<TreeView*>();
    // When no row matches, value(0) gives an invalid index instead of failing.
    const QModelIndex index =
        tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, shown, 1, Qt::MatchExactly).value(0);
    tree->setCurrentIndex(index);
    dialog.selectGroup(index);
}

}  // namespace

// Exit code 2 means a wrong number of arguments, 1 a fixture that is not ready or a window larger
// than its screen, 0 that every picture fits.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2 && argc != 3)
        return 2;
    registerResources();
    // Translators have to be in place before the dialog is built, since its texts are looked up
    // from then on.
    if (argc == 3)
        installTranslators(app, QLocale(QString::fromLatin1(argv[2])));
    output = QDir(QString::fromLocal8Bit(argv[1]));
    Fixture f;
    if (!f.ready)
        return 1;
    const uint32_t work = f.addGroup(QStringLiteral("Work"));
    const uint32_t home = f.addGroup(QStringLiteral("Home"));
    f.file(work, f.addEntry(QStringLiteral("Company mail"), QStringLiteral("anna.k"), "pw1",
                            QStringLiteral("https://mail.example.com")));
    f.file(work, f.addEntry(QStringLiteral("Wiki"), QStringLiteral("anna"), "pw2", QStringLiteral("wiki.example.com")));
    f.file(home, f.addEntry(QString::fromUtf8("Банк"), QStringLiteral("4711"), "pw3", QStringLiteral("bank.example")));

    f.run([&](AuthenticationDataStorageDialog& dialog) {
        selectGroup(dialog, QStringLiteral("General"));
        save(&dialog, QStringLiteral("1-storage-general"));
        selectGroup(dialog, QStringLiteral("Work"));
        auto* table = dialog.findChild<QTableWidget*>();
        table->selectRow(0);
        // Column 2 holds the password, so the picture shows the dialog just after a copy.
        dialog.entryItemClick(table->model()->index(0, 2));
        save(&dialog, QStringLiteral("2-storage-group-copied"));

        // The handler is queued first because addEntry() blocks in its modal form until the
        // handler closes it.
        f.user.expect([](QDialog* d) {
            auto* form = qobject_cast<AuthenticationDataAddingDialog*>(d);
            form->findChild<QWidget*>(QStringLiteral("descLineEdit"))->setFocus();
            save(d, QStringLiteral("3-entry-adding"));
            // The final false leaves the form open after filling, so that the filled state can be
            // pictured before accept().
            fillEntry(d, QStringLiteral("Home"), QStringLiteral("Shop"), QStringLiteral("buyer"), "secret",
                      QStringLiteral("shop.example"), false);
            save(d, QStringLiteral("4-entry-adding-filled"));
            d->accept();
        });
        dialog.addEntry();
        selectGroup(dialog, QStringLiteral("Work"));
        table->setCurrentCell(0, 0);
        f.user.expect([](QDialog* d) { save(d, QStringLiteral("5-entry-editing")); });
        dialog.editEntry();
        f.user.expect([](QDialog* d) { save(d, QStringLiteral("6-group-adding")); });
        dialog.addGroup();
        f.user.expect([](QDialog* d) { save(d, QStringLiteral("7-group-editing")); });
        dialog.editGroup();

        // A fresh copy followed by foreign text brings up the state in which the dialog has lost
        // the clipboard.
        selectGroup(dialog, QStringLiteral("General"));
        dialog.entryItemClick(table->model()->index(0, 2));
        QGuiApplication::clipboard()->setText(QStringLiteral("copied elsewhere"));
        save(&dialog, QStringLiteral("8-storage-clipboard-taken"));
        f.quorlin.device->clearUP();
        save(&dialog, QStringLiteral("9-storage-locked"));
        QSignalSpy removed(emulated::list(), &DeviceList::deviceRemoved);
        emulated::bus().unplug(f.quorlin.handle);
        // Waits until the device list reports the removal; a picture taken earlier could still
        // show the state before it.
        emulated::pumpUntil([&] { return removed.count() == 1; });
        save(&dialog, QStringLiteral("10-storage-device-removed"));
        dialog.reject();
    });
    QTextStream(stdout) << notes.join(QLatin1Char('\n')) << '\n';
    return notes.filter(QStringLiteral("TOO BIG")).isEmpty() ? 0 : 1;
}

// Shows every form of the PIN dialog and saves a picture of each, for checking the
// layout by eye: pin_screenshots OUTPUT_DIRECTORY
#include <QApplication>
#include <QDir>
#include <QTest>

#include "pin/PinDialog.h"
#include "pin/VirtualKeyboardButton.h"

using namespace NS_PinDialog;

namespace {

// A window that fails to become active only causes a warning; the picture is still taken.
void activate(QWidget* window)
{
    window->show();
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window))
        qWarning("window did not become active");
}

// Types by clicking the on-screen keys. Keys are looked up afresh for each character, and a
// character that no key carries is skipped silently.
void clickKeys(QWidget* dialog, const QByteArray& keys)
{
    for (char c : keys)
        for (auto* key : dialog->findChildren<VirtualKeyboardButton*>())
            if (key->character() == c)
                QTest::mouseClick(key, Qt::LeftButton);
}

bool save(QDialog& dialog, const QDir& directory, const QString& name)
{
    activate(&dialog);
    // Lets events run for 50 ms, so that pending layout and painting finish before the picture is
    // taken.
    QTest::qWait(50);
    const bool saved = dialog.grab().save(directory.filePath(name + QStringLiteral(".png")));
    if (!saved)
        qWarning("could not save %s", qPrintable(name));
    return saved;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The exit code is 2 for wrong usage, 1 when the directory or a picture could not be written,
    // and 0 otherwise.
    if (argc != 2) {
        qWarning("usage: pin_screenshots OUTPUT_DIRECTORY");
        return 2;
    }
    QDir directory(QString::fromLocal8Bit(argv[1]));
    // Creates the output directory with its missing parents, and succeeds if it already exists.
    if (!directory.mkpath(QStringLiteral(".")))
        return 1;

    // Each name becomes a file name, for example 1-UserPINEnter.png.
    const struct {
        PinDialogType type;
        const char* name;
    } types[] = {
        {UserPINEnter, "1-UserPINEnter"},
        {AdminPINEnter, "2-AdminPINEnter"},
        {UserPINSet, "4-UserPINSet"},
        {AdminPINSet, "8-AdminPINSet"},
        {UserPINResetByAdmin, "16-UserPINResetByAdmin"},
        {UserPINResetByUser, "32-UserPINResetByUser"},
        {UserPINResetByAdminOrUser, "48-UserPINResetByAdminOrUser"},
        {AdminPINReset, "64-AdminPINReset"},
        {AlarmPINSet, "128-AlarmPINSet"},
        {AlarmPINReset, "256-AlarmPINReset"},
    };

    bool ok = true;
    for (const auto& entry : types) {
        PinDialog dialog(QStringLiteral("Quorlin 0001"), entry.type, 4);
        dialog.clear();
        // save() stands before `&& ok`, so an earlier failure does not stop the remaining pictures
        // from being taken.
        ok = save(dialog, directory, QString::fromLatin1(entry.name)) && ok;
    }

    // A second attempt after a wrong PIN, with a few characters typed.
    PinDialog wrong(QStringLiteral("Quorlin 0001"), UserPINEnter, 4);
    wrong.clear();
    // Shown after clear(), so the message is set on a freshly cleared form.
    wrong.showInvalidPINMessage(2);
    activate(&wrong);
    clickKeys(&wrong, "abcd");
    ok = save(wrong, directory, QStringLiteral("1-UserPINEnter-wrong-PIN")) && ok;

    // The keyboard with upper-case letters after Caps.
    for (auto* key : wrong.findChildren<VirtualKeyboardButton*>())
        if (key->character() == 0 && key->text().contains(QLatin1String("Caps")))
            QTest::mouseClick(key, Qt::LeftButton);
    // The same dialog is used again with no clear() in between, so this picture continues from the
    // previous one.
    ok = save(wrong, directory, QStringLiteral("1-UserPINEnter-caps")) && ok;

    return ok ? 0 : 1;
}

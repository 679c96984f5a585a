// Shows the PIN reset, device label and private disk dialogs on an emulated device and
// saves a picture of each, for checking the layout by eye: dialog_screenshots OUTPUT_DIRECTORY
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QLocale>
#include <QTest>

#include "pin/PINResetDialog.h"
#include "provisioning/DeviceLabelDialog.h"
#include "provisioning/PrivateDiskManagerDialog.h"
#include "resources/Resources.h"
#include "resources/Translations.h"
#include "support/EmulatorStates.h"

using namespace NS_PinDialog;
using namespace initialized;

namespace {

// Returns false only when the picture could not be written. A window that does not become active
// merely causes a warning, since its layout can still be checked.
bool save(QDialog& dialog, const QDir& directory, const QString& name)
{
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    if (!QTest::qWaitForWindowActive(&dialog))
        qWarning("window did not become active");
    // Lets the event loop run for a moment, so that pending layout and paint events are handled
    // before the picture is grabbed.
    QTest::qWait(50);
    const bool saved = dialog.grab().save(directory.filePath(name + QStringLiteral(".png")));
    if (!saved)
        qWarning("could not save %s", qPrintable(name));
    dialog.hide();
    return saved;
}

// Builds a fresh dialog for each action and destroys it on return, so each picture reflects the
// device as it is at the time of the call.
bool privateDisks(const Quorlin& q, NS_PrivateDiskManagerDialog::PrivateDiskManagerAction action, const QDir& directory,
                  const QString& name)
{
    NS_PrivateDiskManagerDialog::PrivateDiskManagerDialog dialog(q.device, action);
    dialog.updateForm();
    return save(dialog, directory, name);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        qWarning("usage: dialog_screenshots OUTPUT_DIRECTORY");
        return 2;
    }
    QDir directory(QString::fromLocal8Bit(argv[1]));
    // Creates the directory with any missing parents, and also succeeds when it already exists.
    if (!directory.mkpath(QStringLiteral(".")))
        return 1;
    // The texts follow the locale (LANG), for the manual's pictures in each language.
    registerResources();
    installTranslators(app, QLocale::system());

    quorlin_emu::Config config = emulated::config(DEVICE_MODE_FIRMWARE, 0x10);
    Quorlin q = plugInitialized(config);
    if (!q.device) {
        qWarning("no emulated device");
        return 1;
    }

    const struct {
        PinDialogType type;
        const char* name;
    } types[] = {
        {UserPINResetByAdmin, "pin-reset-16-UserPINResetByAdmin"},
        {UserPINResetByUser, "pin-reset-32-UserPINResetByUser"},
        {UserPINResetByAdminOrUser, "pin-reset-48-UserPINResetByAdminOrUser"},
        {AdminPINReset, "pin-reset-64-AdminPINReset"},
        {AlarmPINReset, "pin-reset-256-AlarmPINReset"},
    };
    bool ok = true;
    for (const auto& entry : types) {
        PINResetDialog dialog(q.device, entry.type, 4);
        dialog.clear();
        // save() stands on the left of && so that it runs even after an earlier failure: one
        // unwritable picture changes the exit code but does not skip the rest.
        ok = save(dialog, directory, QString::fromLatin1(entry.name)) && ok;
    }
    {
        PINResetDialog dialog(q.device, UserPINResetByAdmin, 4);
        dialog.clear();
        dialog.showInvalidPINMessage(2);
        ok = save(dialog, directory, QStringLiteral("pin-reset-16-wrong-PIN")) && ok;
    }

    {
        NS_DeviceLabelDialog::DeviceLabelDialog dialog(q.device, 256);
        ok = save(dialog, directory, QStringLiteral("device-label")) && ok;
        // The same dialog is shown a second time, now with its field emptied. The search gives no
        // name, so it relies on the dialog having a line edit and takes the first one found.
        dialog.findChild<QLineEdit*>()->clear();
        ok = save(dialog, directory, QStringLiteral("device-label-empty")) && ok;
    }

    // USB flash partitioned and mounted, SD card not partitioned.
    const int d = q.descriptor();
    // The order matters and || stops at the first failure: partition, then mount, then refresh.
    // The mount goes straight through the descriptor, so the device object learns of it only from
    // updateStorageInfo().
    if (!initializeStorage(d, STORAGE_USB, QStringLiteral("PRIVATE"))
        || mount_private(d, code(UserPin).data(), STORAGE_MASK_USB) != 0 || !q.device->updateStorageInfo()) {
        qWarning("could not prepare the storages");
        return 1;
    }
    ok = privateDisks(q, NS_PrivateDiskManagerDialog::MountPrivateDisks, directory,
                      QStringLiteral("private-disks-mount"))
         && ok;
    ok = privateDisks(q, NS_PrivateDiskManagerDialog::UnmountPrivateDisks, directory,
                      QStringLiteral("private-disks-unmount"))
         && ok;

    // Gives up this function's hold on the device before the emulator behind it is stopped.
    q = Quorlin();
    emulated::stop();
    return ok ? 0 : 1;
}

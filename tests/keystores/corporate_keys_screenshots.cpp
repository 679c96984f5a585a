// Shows the corporate key manager on an emulated device and saves a picture of each state
// worth checking by eye: corporate_keys_screenshots OUTPUT_DIRECTORY [LOCALE]. Prints each
// window's size against the screen's available area and fails when one does not fit.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>

#include <cstring>

#include "CorporateKeyFixture.h"
#include "keystores/CorporateKeyGroupAddingDialog.h"
#include "keystores/CorporateKeyGroupEditingDialog.h"
#include "keystores/CorporateKeyManaging.h"
#include "keystores/database/CorporateKeyDatabaseFile.h"
#include "keystores/database/ExternalCorporateKeyGroup.h"
#include "pin/TreeView.h"
#include "resources/Resources.h"
#include "resources/Translations.h"
#include "support/EmulatorStates.h"

using namespace NS_CorporateKeyManager;
using namespace initialized;

namespace {

// Collects the size check over all windows, apart from save()'s result, so that one oversized
// window fails the run at the end without stopping it.
bool fits = true;

// Returns whether the picture was written. A window that is too large is printed and noted in
// `fits`, but its picture is still taken.
bool save(QWidget& window, const QDir& directory, const QString& name)
{
    window.show();
    QApplication::setActiveWindow(&window);
    if (!QTest::qWaitForWindowActive(&window))
        qWarning("window did not become active");
    QTest::qWait(100);
    const QRect screen = window.screen()->availableGeometry();
    // The frame includes the title bar and borders, which grab() leaves out of the picture. Only
    // sizes are compared, not positions: a 1000x790 frame on a 1280x770 area fails by its height,
    // while an equal size passes.
    const QRect frame = window.frameGeometry();
    const bool inside = frame.width() <= screen.width() && frame.height() <= screen.height();
    fits = fits && inside;
    std::printf("%s: %dx%d on %dx%d%s\n", qPrintable(name), frame.width(), frame.height(), screen.width(),
                screen.height(), inside ? "" : "  DOES NOT FIT");
    const bool saved = window.grab().save(directory.filePath(name + QStringLiteral(".png")));
    if (!saved)
        qWarning("could not save %s", qPrintable(name));
    return saved;
}

// Fills a group with recognisable bytes derived from the seed. Seed 0x21 with 4 keys gives a group
// filled with 0x21 and keys whose first 28 bytes are 0x22 to 0x25, followed by 32 bytes of 0x40 to
// 0x43. Seeds must lie further apart than the key count, or the leading bytes of two groups
// overlap. The first failed call ends it, and what was already added stays on the device.
bool addDeviceGroup(int descriptor, const QString& name, uint8_t seed, int keys)
{
    const std::vector<uint8_t> admin = code(AdminPin);
    uint8_t record[CORPGROUP_RECORD_LENGTH] = {};
    labelBytesInUtf8(name, record, CORPGROUP_NAME_LENGTH);
    std::memset(record + CORPGROUP_NAME_LENGTH, seed, 28);
    uint32_t group = 0;
    if (add_corpgroup(descriptor, admin.data(), record, &group) != 0)
        return false;
    for (int k = 0; k < keys; ++k) {
        uint8_t key[CORP_KEY_RECORD_LENGTH] = {};
        std::memset(key, seed + 1 + k, 28);
        // The group number goes in low byte first, 16 bits only: 0x0102 is stored as 0x02, 0x01.
        key[28] = static_cast<uint8_t>(group);
        key[29] = static_cast<uint8_t>(group >> 8);
        std::memset(key + 30, 0x40 + k, 32);
        uint32_t slot = 0;
        if (add_corp_key(descriptor, admin.data(), key, &slot) != 0)
            return false;
    }
    return true;
}

void select(QWidget& dialog, const char* tree, const QString& name)
{
    auto* view = dialog.findChild<TreeView*>(QLatin1String(tree));
    // The search is not recursive, so it compares top-level rows only and stops at the first exact
    // match; rows nested under a group are never found.
    const QModelIndexList found =
        view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly);
    if (found.isEmpty()) {
        qWarning("no group %s", qPrintable(name));
        return;
    }
    // Item views take mouse events on their viewport, and visualRect() gives coordinates in that
    // same widget.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(found.first()).center());
}

// A missing or disabled button only warns. If a step was queued for the window it should have
// opened, that step stays in the script and meets a later window or the check at the end.
void click(QWidget& dialog, const char* button)
{
    auto* found = dialog.findChild<QToolButton*>(QLatin1String(button));
    if (found && found->isEnabled())
        QTest::mouseClick(found, Qt::LeftButton);
    else
        qWarning("%s not there or disabled", button);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        qWarning("usage: corporate_keys_screenshots OUTPUT_DIRECTORY [LOCALE]");
        return 2;
    }
    registerResources();
    // Translators go in before any window is built, because texts set in a constructor are
    // translated at that moment.
    if (argc == 3)
        installTranslators(app, QLocale(QString::fromLatin1(argv[2])));
    QDir directory(QString::fromLocal8Bit(argv[1]));
    // Holds the key database and is deleted with its contents when main() returns; the pictures go
    // to the other directory.
    QTemporaryDir files;
    if (!directory.mkpath(QStringLiteral(".")) || !files.isValid())
        return 1;

    Quorlin q = plugInitialized(emulated::config(DEVICE_MODE_FIRMWARE, 0x10));
    // The chain stops at the first failure, so descriptor() is not asked for without a device.
    if (!q.device || !addDeviceGroup(q.descriptor(), QStringLiteral("Head office"), 0x21, 4)
        || !addDeviceGroup(q.descriptor(), QString::fromUtf8("Бухгалтерия"), 0x31, 2)
        || !addDeviceGroup(q.descriptor(), QStringLiteral("Laboratory"), 0x41, 1)) {
        qWarning("no emulated device");
        return 1;
    }
    const QString database = files.filePath(QStringLiteral("corporate.qkd"));
    {
        // These groups serve only to write the file, and they are deleted whether or not that
        // worked; the dialog gets its groups by opening the file.
        QList<ExternalCorporateKeyGroup*> groups{new ExternalCorporateKeyGroup(QStringLiteral("Sales"), 8),
                                                 new ExternalCorporateKeyGroup(QStringLiteral("Engineering"), 16),
                                                 new ExternalCorporateKeyGroup(QStringLiteral("Board of directors"), 3),
                                                 new ExternalCorporateKeyGroup(QString::fromUtf8("Склад №2"), 2)};
        QString error;
        const bool saved = CorporateKeyDatabaseFile::save(database, groups, &error);
        qDeleteAll(groups);
        if (!saved) {
            qWarning("%s", qPrintable(error));
            return 1;
        }
    }

    bool ok = true;
    ModalScript script;
    {
        // Steps are queued ahead of the call that opens their window, since a modal window blocks
        // that call until it is answered. The same order holds for the steps below.
        script.then(answer::pin(AdminPin));
        CorporateKeyManaging dialog(q.device);
        if (!dialog.prepare())
            return 1;
        // save() stands before `&& ok` so that it still runs after an earlier failure and the
        // remaining pictures are taken.
        ok = save(dialog, directory, QStringLiteral("corporate-keys-opened")) && ok;

        script.then(answer::file(database));
        click(dialog, "edbOpenToolButton");
        // No step is queued for adding Engineering to the device or for removing Sales: neither
        // click is expected to open a window.
        select(dialog, "edbTreeView", QStringLiteral("Engineering"));
        click(dialog, "edbAddToToolButton");
        select(dialog, "edbTreeView", QStringLiteral("Sales"));
        click(dialog, "edbRemoveToolButton");
        select(dialog, "edbTreeView", QStringLiteral("Board of directors"));
        script.then(answer::group(QStringLiteral("Board")));
        click(dialog, "edbEditToolButton");
        script.then(answer::group(QStringLiteral("Planned group"), 4));
        click(dialog, "edbAddToolButton");
        select(dialog, "idbTreeView", QStringLiteral("Laboratory"));
        click(dialog, "idbRemoveToolButton");
        select(dialog, "idbTreeView", QStringLiteral("Head office"));
        script.then(answer::group(QStringLiteral("Main office")));
        click(dialog, "idbEditToolButton");
        auto* edbTree = dialog.findChild<TreeView*>(QStringLiteral("edbTreeView"));
        auto* idbTree = dialog.findChild<TreeView*>(QStringLiteral("idbTreeView"));
        edbTree->expandAll();
        idbTree->expandAll();
        // Sales is looked up again after its remove click, so it is expected to be still in the
        // tree while the changes are pending.
        select(dialog, "edbTreeView", QStringLiteral("Sales"));
        ok = save(dialog, directory, QStringLiteral("corporate-keys-pending")) && ok;

        // What the device lists once the changes are applied.
        script.then(answer::button(QMessageBox::Yes)).then(answer::pin(AdminPin));
        // Two windows are answered during this click, in this order: a message box with Yes, then
        // the PIN dialog.
        click(dialog, "idbApplyToolButton");
        idbTree->expandAll();
        ok = save(dialog, directory, QStringLiteral("corporate-keys-applied")) && ok;
        // Closing has to ask a question too, or this step is left over and the run fails.
        script.then(answer::button(QMessageBox::No));
        dialog.close();
    }
    {
        // These dialogs are shown by save() and not executed, so main() can fill in a field
        // between two pictures.
        CorporateKeyGroupAddingDialog adding(nullptr, 16);
        ok = save(adding, directory, QStringLiteral("group-adding-empty")) && ok;
        adding.findChild<QLineEdit*>(QStringLiteral("nameLineEdit"))->setText(QString::fromUtf8("Отдел кадров"));
        ok = save(adding, directory, QStringLiteral("group-adding")) && ok;
        // The second argument tells the two editing windows apart: a name for the picture with
        // Reset, a null string for the planned group.
        CorporateKeyGroupEditingDialog editing(QStringLiteral("Main office"), QStringLiteral("Head office"));
        ok = save(editing, directory, QStringLiteral("group-editing-with-reset")) && ok;
        CorporateKeyGroupEditingDialog planned(QStringLiteral("Planned group"), QString());
        ok = save(planned, directory, QStringLiteral("group-editing-planned")) && ok;
    }
    // Catches both kinds of mismatch, a window without a step and a step without a window. It has
    // to come after dialog.close(), which uses up the last step.
    if (!script.unexpected.isEmpty() || !script.done()) {
        qWarning("the script did not run as planned: %s", qPrintable(script.trouble()));
        ok = false;
    }

    // Drops this handle on the device before the emulator stops; otherwise it would last until
    // main() returns. The manager dialog, which was given the device as well, is already gone with
    // its block.
    q = Quorlin();
    emulated::stop();
    return ok && fits ? 0 : 1;
}

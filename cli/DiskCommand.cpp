// quorlin disk mount|unmount usb|sd...: the private disks, on the workflow the private
// disk dialog uses.

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include "cli/AdministratorPin.h"
#include "cli/Command.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "workflows/PrivateDiskWorkflow.h"

namespace {

// Without a loaded translation QCoreApplication::translate returns the source text itself, so each
// message is still readable English.
QString tr(const char* text)
{
    return QCoreApplication::translate("DiskCommand", text);
}

// One row per storage: `key` is the word typed on the command line and repeated in the JSON,
// `name` is for messages, `mask` is the bit handed to the workflow, and `present` and `mounted`
// are bits of storage_info::flags.
struct Storage {
    const char* key;
    const char* name;
    unsigned char mask;
    unsigned char present;
    unsigned char mounted;
};

// The row order sets the order of checks and of output: "disk mount sd usb" still reports the USB
// flash first.
const Storage kStorages[] = {
    {"usb", "USB flash", STORAGE_MASK_USB, STORAGE_FLAG_USB_PRESENT, STORAGE_FLAG_USB_MOUNTED},
    {"sd", "SD card", STORAGE_MASK_SD, STORAGE_FLAG_SD_PRESENT, STORAGE_FLAG_SD_MOUNTED},
};

// The two storages keep separate state bytes. Whatever is not the USB mask reads the SD card's
// byte, so a third row in kStorages would need its own branch here.
bool initialized(const storage_info* info, const Storage& storage)
{
    const uint8_t state = storage.mask == STORAGE_MASK_USB ? info->usb_state : info->sd_state;
    return (state & STORAGE_STATE_INITIALIZED) != 0;
}

}  // namespace

int diskCommand(Session& session, const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Mounts (user PIN) or unmounts the private disk of the USB flash, the SD card or both of a Quorlin device."));
    parser.addPositionalArgument(QStringLiteral("mount|unmount"), QStringLiteral("the action"));
    parser.addPositionalArgument(QStringLiteral("usb|sd"), QStringLiteral("the storages, one or both"));
    const QCommandLineOption device = deviceOption();
    const QCommandLineOption json = jsonOption();
    parser.addOptions({device, json});
    const int status = parseArguments(parser, QStringLiteral("disk"), arguments);
    // A negative status means "go on"; zero or more is the exit status of a command that ends
    // here.
    if (status >= 0)
        return status;
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return output::usage(QStringLiteral("disk: say mount or unmount"));
    const QString verb = positional.takeFirst();
    if (verb != QLatin1String("mount") && verb != QLatin1String("unmount"))
        return output::usage(QStringLiteral("disk: unknown action %1 (mount or unmount)").arg(verb));
    if (positional.isEmpty())
        return output::usage(QStringLiteral("disk %1: name the storage (usb, sd)").arg(verb));
    unsigned char mask = 0;
    // Each word either adds its bit or ends the command, so a wrong second word is refused before
    // the first storage is touched. A repeated word changes nothing, as OR-ing the same bit twice
    // gives the same mask.
    for (const QString& name : positional) {
        const Storage* found = nullptr;
        for (const Storage& storage : kStorages)
            if (name == QLatin1String(storage.key))
                found = &storage;
        if (!found)
            return output::usage(QStringLiteral("disk %1: unknown storage %2 (usb or sd)").arg(verb, name));
        mask |= found->mask;
    }

    QString error;
    const SPDevice chosen = session.choose(parser.value(device), &error);
    if (!chosen)
        return output::fail(error);
    if (chosen->deviceInfo()->mode != DEVICE_MODE_FIRMWARE)
        return output::fail(tr("the device %1 is in loader mode").arg(deviceName(chosen)));
    const storage_info* info = chosen->storageInfo();
    // Each requested storage is checked before the workflow acts on one of them: with "usb sd" and
    // no card inserted, the USB flash is not mounted either.
    for (const Storage& storage : kStorages) {
        if (!(mask & storage.mask))
            continue;
        if (!(info->flags & storage.present))
            return output::fail(tr("the %1 of %2 is not connected").arg(tr(storage.name), deviceName(chosen)));
        if (!initialized(info, storage))
            return output::fail(tr("the %1 of %2 is not initialized").arg(tr(storage.name), deviceName(chosen)));
    }

    const bool mounting = verb == QLatin1String("mount");
    PrivateDiskWorkflow workflow(chosen);
    // Unmounting skips this by the short circuit and so asks for no PIN here.
    if (mounting && !session.userPin(chosen, &error))  // asked here, for the terminal's texts
        return output::fail(error);
    chosen->hideUP();
    // An empty lastError() is read as a PIN that was not entered, since the workflow then has no
    // failure of its own to tell.
    if (!(mounting ? workflow.mount(mask) : workflow.unmount(mask)))
        return output::fail(workflow.lastError().isEmpty() ? tr("no user PIN was given") : workflow.lastError());

    QJsonArray list;
    for (const Storage& storage : kStorages) {
        if (!(mask & storage.mask))
            continue;
        // The state is asked from the device again after the action, not concluded from `verb`, so
        // the output tells what the flags say now.
        const bool mounted = (chosen->storageInfo()->flags & storage.mounted) != 0;
        if (parser.isSet(json)) {
            QJsonObject item;
            item[QStringLiteral("storage")] = QLatin1String(storage.key);
            item[QStringLiteral("privateDiskMounted")] = mounted;
            list.append(item);
        } else {
            output::line(tr("%1: private disk of the %2 %3")
                             .arg(chosen->uniqueId(), tr(storage.name), mounted ? tr("mounted") : tr("not mounted")));
        }
    }
    // Text lines go out one by one in the loop, while the JSON is printed once as a whole. It is
    // an array even for a single storage.
    if (parser.isSet(json))
        output::json(list);
    return 0;
}

// quorlin storage init|format|relabel usb|sd: the storages, on the workflow the storage
// management dialog uses. What erases data asks first, unless --yes.

#include <QCoreApplication>
#include <QJsonObject>

#include <algorithm>

#include "cli/AdministratorPin.h"
#include "cli/Command.h"
#include "cli/Confirmation.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "device/ByteHelpers.h"
#include "workflows/StorageWorkflow.h"

namespace {

// Looks up a text under the context "StorageCommand". Callers fill %1 and %2 after the lookup, so
// a translation may put the placeholders in another order.
QString tr(const char* text)
{
    return QCoreApplication::translate("StorageCommand", text);
}

// Sectors of 512 bytes: 2048 of them make 1048576 bytes, one MiB.
constexpr quint64 SectorsPerMegabyte = 2048;
// The device's largest private disk, and the largest disk a 32-bit sector count holds.
constexpr quint64 LargestPrivateMegabytes = 2048;
// The division rounds down to 2097151 MiB, which is 4294965248 sectors. One MiB more would be 2^32
// sectors, and the uint32_t casts below would turn that into 0.
constexpr quint64 LargestDiskMegabytes = 0xFFFFFFFFu / SectorsPerMegabyte;

// Makes a QString of a label as the device reports it. The label is a field of fixed width, so
// that width is passed along with the pointer.
QString field(const char* text)
{
    return labelStringFromUtf8(reinterpret_cast<const unsigned char*>(text), STORAGE_LABEL_LENGTH);
}

}  // namespace

// Works in a fixed order: the command line is checked before a device is chosen, the device's
// state before anything is asked, and the question comes before the PIN. A mistake or a "no"
// therefore costs no PIN entry and leaves the storage as it was. Misuse of the command line
// returns through output::usage, a device or storage that cannot do it through output::fail.
int storageCommand(Session& session, const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Initializes a storage of a Quorlin device (a public and a private disk made anew: everything on it is "
        "erased), formats its private disk (its data erased) or changes its disk labels. User PIN."));
    parser.addPositionalArgument(QStringLiteral("init|format|relabel"), QStringLiteral("the action"));
    parser.addPositionalArgument(QStringLiteral("usb|sd"), QStringLiteral("the storage"));
    const QCommandLineOption device = deviceOption();
    const QCommandLineOption json = jsonOption();
    const QCommandLineOption privateSize(QStringLiteral("private-size"),
                                         QStringLiteral("init: the private disk's size in MiB (0: none; at most "
                                                        "2048); the public disk takes the rest."),
                                         QStringLiteral("MIB"));
    const QCommandLineOption publicLabel(QStringLiteral("public-label"),
                                         QStringLiteral("init, relabel: the public disk's label (default: its "
                                                        "label now)."),
                                         QStringLiteral("LABEL"));
    const QCommandLineOption privateLabel(QStringLiteral("private-label"),
                                          QStringLiteral("init, relabel: the private disk's label (default: its "
                                                         "label now)."),
                                          QStringLiteral("LABEL"));
    const QCommandLineOption yes(QStringLiteral("yes"), QStringLiteral("Erase without asking."));
    parser.addOptions({device, json, privateSize, publicLabel, privateLabel, yes});
    const int status = parseArguments(parser, QStringLiteral("storage"), arguments);
    // Zero or more is an exit status and ends the command here; a negative value means that the
    // arguments were read and the work goes on.
    if (status >= 0)
        return status;
    const QStringList positional = parser.positionalArguments();
    // Exactly two words are taken. With more, the message names the third, the first one that has
    // no place.
    if (positional.size() != 2)
        return output::usage(positional.size() < 2
                                 ? QStringLiteral("storage: say init, format or relabel, and usb or sd")
                                 : QStringLiteral("storage: unexpected argument %1").arg(positional.at(2)));
    const QString verb = positional.at(0);
    // Filled in step by step: action and storage from the command line here, then the labels, and
    // for init the sizes. The workflow gets it only when all of it has been checked.
    StorageWorkflow::Layout layout;
    if (verb == QLatin1String("init"))
        layout.action = STORAGE_ACTION_INITIALIZE;
    else if (verb == QLatin1String("format"))
        layout.action = STORAGE_ACTION_FORMAT_PRIVATE;
    else if (verb == QLatin1String("relabel"))
        layout.action = STORAGE_ACTION_CHANGE_LABELS;
    else
        return output::usage(QStringLiteral("storage: unknown action %1 (init, format or relabel)").arg(verb));
    const QString which = positional.at(1);
    if (which != QLatin1String("usb") && which != QLatin1String("sd"))
        return output::usage(QStringLiteral("storage %1: unknown storage %2 (usb or sd)").arg(verb, which));
    const bool usb = which == QLatin1String("usb");
    layout.storage = usb ? STORAGE_USB : STORAGE_SD;
    // Options that have no meaning for the action are refused instead of ignored, so that nobody
    // believes a size or a label took effect when it did not.
    if (layout.action != STORAGE_ACTION_INITIALIZE && parser.isSet(privateSize))
        return output::usage(QStringLiteral("storage %1: --private-size is for init").arg(verb));
    if (layout.action == STORAGE_ACTION_FORMAT_PRIVATE && (parser.isSet(publicLabel) || parser.isSet(privateLabel)))
        return output::usage(QStringLiteral("storage format: the labels stay; change them with relabel"));

    QString error;
    const SPDevice chosen = session.choose(parser.value(device), &error);
    if (!chosen)
        return output::fail(error);
    // Checked before the storage information is used: the steps below need a device that runs its
    // firmware.
    if (chosen->deviceInfo()->mode != DEVICE_MODE_FIRMWARE)
        return output::fail(tr("the device %1 is in loader mode").arg(deviceName(chosen)));
    // One structure describes both storages, in usb_ and sd_ fields side by side. Each access
    // below has to pick its side by `usb`; a mixed pair would combine the size of one storage with
    // the label of the other.
    const storage_info* info = chosen->storageInfo();
    const QString storageName = usb ? tr("USB flash") : tr("SD card");
    if (!(info->flags & (usb ? STORAGE_FLAG_USB_PRESENT : STORAGE_FLAG_SD_PRESENT)))
        return output::fail(tr("the %1 of %2 is not connected").arg(storageName, deviceName(chosen)));
    // Init may run on a storage in either state; format and relabel need the disks that an earlier
    // init made.
    const bool storageInitialized = ((usb ? info->usb_state : info->sd_state) & STORAGE_STATE_INITIALIZED) != 0;
    if (layout.action != STORAGE_ACTION_INITIALIZE && !storageInitialized)
        return output::fail(tr("the %1 of %2 is not initialized").arg(storageName, deviceName(chosen)));

    // A label not given on the command line is filled in with the one the device reports, so
    // relabel with just --public-label keeps the private disk's name.
    layout.publicLabel = parser.isSet(publicLabel) ? parser.value(publicLabel)
                                                   : field(usb ? info->usb_public_label : info->sd_public_label);
    // The private label is read from the device only if the storage is initialized. On a first
    // init it stays empty, and the check further down then asks for --private-label, unless the
    // private disk has size 0.
    layout.privateLabel = parser.isSet(privateLabel) ? parser.value(privateLabel)
                          : storageInitialized       ? field(usb ? info->usb_private_label : info->sd_private_label)
                                                     : QString();
    if (layout.action == STORAGE_ACTION_INITIALIZE) {
        // The capacity in whole MiB, rounded down. Block size and count are widened to 64 bits
        // before multiplying: 16777216 blocks of 512 bytes are 8 GiB, more than 32 bits hold.
        const quint64 total = quint64(usb ? info->usb_block_size : info->sd_block_size)
                              * quint64(usb ? info->usb_block_count : info->sd_block_count) / 1048576;
        // Without --private-size the private disk gets half of the storage, up to its limit of
        // 2048 MiB. A storage of 1000 MiB is split 500 and 500, one of 4095 gives 2047 to the
        // private disk, and from 4096 on it is 2048.
        quint64 privateMegabytes = total > 2 * LargestPrivateMegabytes - 1 ? LargestPrivateMegabytes : total / 2;
        if (parser.isSet(privateSize)) {
            bool ok = false;
            privateMegabytes = parser.value(privateSize).toULongLong(&ok);
            if (!ok)
                return output::usage(
                    QStringLiteral("storage init: --private-size: not a size: %1").arg(parser.value(privateSize)));
            // A size equal to the total is refused too, since at least 1 MiB must remain for the
            // public disk. On a storage of 1000 MiB the largest size accepted is 999, which is
            // also the number the message gives.
            if (privateMegabytes > LargestPrivateMegabytes || privateMegabytes >= total)
                return output::fail(tr("the private disk takes at most %1 MiB here")
                                        .arg(std::min(LargestPrivateMegabytes, total > 0 ? total - 1 : 0)));
        }
        // The public disk takes what the private one leaves, cut to what a 32-bit sector count can
        // express; space beyond that stays unassigned.
        const quint64 publicMegabytes = std::min(total - privateMegabytes, LargestDiskMegabytes);
        // Reached with 0 when the storage holds less than one whole MiB and no --private-size was
        // given.
        if (publicMegabytes == 0)
            return output::fail(tr("the %1 of %2 has no room for a public disk").arg(storageName, deviceName(chosen)));
        // The casts lose nothing: both sizes were limited above, to 2097151 and 2048 MiB, and the
        // larger gives 4294965248 sectors.
        layout.publicSectors = uint32_t(publicMegabytes * SectorsPerMegabyte);
        layout.privateSectors = uint32_t(privateMegabytes * SectorsPerMegabyte);
        // No private disk, no label for it: a label from the command line or from the earlier disk
        // is dropped.
        if (privateMegabytes == 0)
            layout.privateLabel.clear();
    }
    if (layout.publicLabel.isEmpty())
        return output::usage(QStringLiteral("storage %1: the public disk needs a label (--public-label)").arg(verb));
    // Relabel needs both names, init needs the private one only when it makes a private disk.
    if (layout.privateLabel.isEmpty() && (layout.action == STORAGE_ACTION_CHANGE_LABELS || layout.privateSectors > 0))
        return output::usage(QStringLiteral("storage %1: the private disk needs a label (--private-label)").arg(verb));

    // Stays empty for relabel, which erases nothing, and an empty question means that no
    // confirmation is asked for.
    QString question;
    if (layout.action == STORAGE_ACTION_INITIALIZE)
        question = tr("All data on the %1 of %2, on its public and its private disk, will be erased. Continue?")
                       .arg(storageName, deviceName(chosen));
    else if (layout.action == STORAGE_ACTION_FORMAT_PRIVATE)
        question = tr("All data on the private disk of the %1 of %2 will be erased. Continue?")
                       .arg(storageName, deviceName(chosen));
    if (!question.isEmpty() && !confirmOnTerminal(question, parser.isSet(yes), &error))
        return output::fail(error);

    // Asked for before the progress display starts, so that the prompt and the progress do not mix
    // on the terminal. The pointer is only tested, not kept, and the PIN is hidden again at once.
    if (!session.userPin(chosen, &error))
        return output::fail(error);
    chosen->hideUP();
    output::Progress progress(storageName);
    progress.setTotal(100);
    StorageWorkflow workflow(chosen);
    // The callback's percentage is capped at the total of 100 set above, so a larger value cannot
    // take the display past its end.
    const bool done = workflow.run(layout, [&progress](unsigned percent) { progress.update(std::min(percent, 100u)); });
    progress.finish();
    // A run can fail without leaving an error text; that case is reported as a missing user PIN.
    if (!done)
        return output::fail(workflow.lastError().isEmpty() ? tr("no user PIN was given") : workflow.lastError());

    // Asked for again after the run, so that the JSON record shows the labels and sizes the device
    // reports now and not the ones requested.
    info = chosen->storageInfo();
    if (parser.isSet(json)) {
        QJsonObject record;
        record[QStringLiteral("storage")] = which;
        record[QStringLiteral("publicLabel")] = field(usb ? info->usb_public_label : info->sd_public_label);
        // The device gives disk sizes in blocks, the record in bytes. The product is formed in 64
        // bits, because 8388608 blocks of 512 bytes already make 4 GiB.
        record[QStringLiteral("publicBytes")] = qint64(quint64(usb ? info->usb_public_size : info->sd_public_size)
                                                       * (usb ? info->usb_block_size : info->sd_block_size));
        record[QStringLiteral("privateLabel")] = field(usb ? info->usb_private_label : info->sd_private_label);
        record[QStringLiteral("privateBytes")] = qint64(quint64(usb ? info->usb_private_size : info->sd_private_size)
                                                        * (usb ? info->usb_block_size : info->sd_block_size));
        output::json(record);
    } else {
        // The three texts share their placeholders, %1 for the device's id and %2 for the storage,
        // so one call below fills whichever was chosen.
        const char* done = layout.action == STORAGE_ACTION_INITIALIZE ? "%1: the %2 was initialized"
                           : layout.action == STORAGE_ACTION_FORMAT_PRIVATE
                               ? "%1: the private disk of the %2 was formatted"
                               : "%1: the disks of the %2 were relabelled";
        output::line(tr(done).arg(chosen->uniqueId(), storageName));
    }
    return 0;
}

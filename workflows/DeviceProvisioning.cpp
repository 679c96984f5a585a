/*
 * Brings one device to the state a profile describes, skipping what already matches. plan() comes
 * first: it changes nothing on the device, decides whether to initialize and collects in erased
 * what would be lost. run() then carries out the steps through the single workflows, stops at the
 * first failure with the step in failed, and lists in changed what was done. storageNeed() serves
 * both, so plan and execution judge a storage by the same rules. Because matching state is
 * skipped, a run can be repeated after a failure.
 */
#include "workflows/DeviceProvisioning.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

#include "device/ByteHelpers.h"
#include "keystores/database/ExternalCorporateKeyGroup.h"
#include "workflows/CorporateGroupsWorkflow.h"
#include "workflows/DeviceLabelWorkflow.h"
#include "workflows/InitializationWorkflow.h"
#include "workflows/ReadOnlyModeWorkflow.h"
#include "workflows/SynchroKeys.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DeviceProvisioning", text);
}

// Layout sizes are in sectors of 512 bytes: 2048 * 512 = 1048576 bytes, one MiB.
constexpr quint64 SectorsPerMegabyte = 2048;
// Caps the private disk when the profile gives no size: half the storage, at most this much. A
// total of 14648 MiB gives 2048, and 1000 MiB gives 500.
constexpr quint64 LargestPrivateMegabytes = 2048;
// The largest size whose sector count fits in 32 bits: 2097151 MiB is 4294965248 sectors, while
// one MiB more would be 2^32 and wrap to 0.
constexpr quint64 LargestDiskMegabytes = 0xFFFFFFFFu / SectorsPerMegabyte;
const QString DefaultLabel = QStringLiteral("Quorlin");

QString field(const char* text)
{
    return labelStringFromUtf8(reinterpret_cast<const unsigned char*>(text), STORAGE_LABEL_LENGTH);
}

QString storageName(unsigned char storage)
{
    return storage == STORAGE_USB ? tr("USB flash") : tr("SD card");
}

}  // namespace

// The group pointers are used later in run() and not deleted here, so the caller must keep the
// groups alive until then. An empty wantedLabel means that the profile asks for no label.
DeviceProvisioning::DeviceProvisioning(SPDevice device, const ProvisioningProfile& profile, int position,
                                       QList<const NS_CorporateKeyManager::ExternalCorporateKeyGroup*> groups)
    : Workflow(std::move(device)), profile(profile), groups(std::move(groups))
{
    if (!profile.labelPattern.isEmpty())
        wantedLabel = profile.label(position);
}

QString DeviceProvisioning::stepName(Step step)
{
    switch (step) {
    case Step::Initialization:
        return tr("initialization");
    case Step::Label:
        return tr("label");
    case Step::UsbStorage:
        return tr("USB flash");
    case Step::SdStorage:
        return tr("SD card");
    case Step::SynchroKeys:
        return tr("synchro keys");
    case Step::CorporateGroups:
        return tr("corporate groups");
    case Step::ReadOnlyMode:
        return tr("read-only mode");
    }
    // Reached only by a value outside the listed steps. With no default label, a compiler that
    // checks enum switches can report a step added without a name.
    return QString();
}

bool DeviceProvisioning::plan()
{
    // Reset so that plan() can be called again. run() relies on both members as this method leaves
    // them.
    erased.clear();
    initializing = false;
    if (!begin())
        return false;
    if (device()->deviceInfo()->mode != DEVICE_MODE_FIRMWARE)
        return fail(tr("the device is in loader mode"));
    // Counts UTF-8 bytes, not characters, and leaves one byte of the field free. Checking here
    // refuses a long label before any step has changed the device.
    if (!wantedLabel.isEmpty() && wantedLabel.toUtf8().size() >= DEVICE_NAME_LENGTH)
        return fail(tr("the label %1 is longer than %2 bytes").arg(wantedLabel).arg(DEVICE_NAME_LENGTH - 1));
    const bool initialized = device()->securityInfo()->initialized;
    switch (profile.initialize) {
    case ProvisioningProfile::Initialize::No:
        if (!initialized)
            return fail(tr("the device is not initialized, and the profile does not initialize devices"));
        break;
    case ProvisioningProfile::Initialize::New:
        // An initialized device is not an error here: it keeps its keys and goes through the
        // remaining steps.
        initializing = !initialized;
        break;
    case ProvisioningProfile::Initialize::Always:
        initializing = true;
        break;
    }
    if (initializing) {
        // A device that was not initialized has none of these to lose, so nothing is announced for
        // it.
        if (initialized)
            erased << tr("its keys, PINs, synchro keys, corporate keys and login entries (initialization)");
    }
    for (const unsigned char storage :
         {static_cast<unsigned char>(STORAGE_USB), static_cast<unsigned char>(STORAGE_SD)}) {
        if (!(storage == STORAGE_USB ? profile.usb : profile.sd).wanted)
            continue;
        const StorageNeed need = storageNeed(storage);
        if (!need.problem.isEmpty())
            return fail(need.problem);
        // makeStorage() looks for exactly this text in erased before it initializes a storage, so
        // the wording in both places must stay the same. Relabelling is not announced.
        if (need.initialize)
            erased << tr("everything on its %1, on the public and the private disk").arg(storageName(storage));
    }
    return true;
}

// Works out the layout the profile wants and compares it with the cached storage information. The
// result is a problem text, a need to initialize, a need to relabel, or none of these when the
// storage already matches. Callers that need the present state must refresh the cache first.
DeviceProvisioning::StorageNeed DeviceProvisioning::storageNeed(unsigned char storage) const
{
    StorageNeed need;
    const bool usb = storage == STORAGE_USB;
    const ProvisioningProfile::Storage& wanted = usb ? profile.usb : profile.sd;
    const storage_info* info = device()->storageInfo();
    if (!(info->flags & (usb ? STORAGE_FLAG_USB_PRESENT : STORAGE_FLAG_SD_PRESENT))) {
        need.problem = tr("its %1 is not connected").arg(storageName(storage));
        return need;
    }
    const quint64 blockSize = usb ? info->usb_block_size : info->sd_block_size;
    // Multiplied in 64 bits and rounded down to whole MiB: 30000000 blocks of 512 bytes give
    // 14648.
    const quint64 total = blockSize * quint64(usb ? info->usb_block_count : info->sd_block_count) / 1048576;
    // The size quorlin storage init and the storage dialog take when none is given.
    const quint64 privateMegabytes = wanted.privateSizeGiven                   ? wanted.privateMegabytes
                                     : total > 2 * LargestPrivateMegabytes - 1 ? LargestPrivateMegabytes
                                                                               : total / 2;
    // At least 1 MiB must remain for the public disk, so a private size equal to the total is
    // refused. An empty storage ends here too, and the test on total keeps the unsigned 0 - 1 from
    // wrapping in the message.
    if (privateMegabytes >= total) {
        need.problem = tr("its %1 has room for a private disk of at most %2 MiB")
                           .arg(storageName(storage))
                           .arg(total > 0 ? total - 1 : 0);
        return need;
    }
    // The public disk takes the rest: 14648 - 2048 = 12600 MiB, which is 25804800 sectors beside
    // 4194304 private ones.
    const quint64 publicMegabytes = std::min(total - privateMegabytes, LargestDiskMegabytes);
    need.layout.storage = storage;
    need.layout.publicSectors = uint32_t(publicMegabytes * SectorsPerMegabyte);
    need.layout.privateSectors = uint32_t(privateMegabytes * SectorsPerMegabyte);
    need.layout.publicLabel = wanted.publicLabel;
    need.layout.privateLabel = privateMegabytes > 0 ? wanted.privateLabel : QString();

    const bool initialized = ((usb ? info->usb_state : info->sd_state) & STORAGE_STATE_INITIALIZED) != 0;
    // The device reports sizes in its own blocks, while the layout counts 512-byte sectors: 1000
    // blocks of 4096 bytes become 8000 sectors.
    const quint64 publicSectors = quint64(usb ? info->usb_public_size : info->sd_public_size) * blockSize / 512;
    const quint64 privateSectors = quint64(usb ? info->usb_private_size : info->sd_private_size) * blockSize / 512;
    // The sizes must match exactly; a difference of one sector leads to a new initialization.
    if (!initialized || publicSectors != need.layout.publicSectors || privateSectors != need.layout.privateSectors) {
        need.initialize = true;
        need.layout.action = STORAGE_ACTION_INITIALIZE;
    } else if (field(usb ? info->usb_public_label : info->sd_public_label) != need.layout.publicLabel
               || (need.layout.privateSectors > 0
                   && field(usb ? info->usb_private_label : info->sd_private_label) != need.layout.privateLabel)) {
        // The sizes already match, so changing the labels is enough. A private label is compared
        // only when there is a private disk.
        need.relabel = true;
        need.layout.action = STORAGE_ACTION_CHANGE_LABELS;
    }
    return need;
}

bool DeviceProvisioning::run()
{
    changed.clear();
    if (!begin())
        return false;
    // Reported under the first step that would have needed a PIN.
    if (!pins)
        return stepFailed(initializing ? Step::Initialization : Step::Label, tr("no PINs for this device"));
    // The && chain stops at the first failing step; earlier ones stay done. Initialization has to
    // lead, because it erases the synchro keys, corporate groups and PINs that the later steps add
    // or use.
    return initialize() && setLabel() && makeStorage(Step::UsbStorage, STORAGE_USB)
           && makeStorage(Step::SdStorage, STORAGE_SD) && addSynchroKeys() && addCorporateGroups() && setReadOnlyMode();
}

bool DeviceProvisioning::stepFailed(Step step, const QString& text)
{
    failed = step;
    // A workflow that stopped without an error text is taken as a refused PIN.
    return fail(text.isEmpty() ? tr("the PIN given for this device was refused") : text);
}

bool DeviceProvisioning::initialize()
{
    if (!initializing)
        return true;
    const QString current = device()->label();
    // The profile's label wins. Otherwise a label such as "Office" is kept through the
    // initialization, while an empty one or one equal to the unique id is replaced by the default.
    const QString label = !wantedLabel.isEmpty()                                 ? wantedLabel
                          : current.isEmpty() || current == device()->uniqueId() ? DefaultLabel
                                                                                 : current;
    InitializationWorkflow initialization(device());
    // Asked before any key file is read or written, so a refused PIN leaves both device and backup
    // alone.
    if (!initialization.authorise())
        return stepFailed(Step::Initialization, initialization.cancelled()
                                                    ? tr("the administrator PIN given for this device was refused")
                                                    : initialization.lastError());
    InitializationWorkflow::Settings settings;
    // A backup of this device's keys from an earlier run (one that failed after writing
    // it, or a device initialized again) is loaded rather than replaced: the backup and
    // the device then hold the same keys.
    const QString backup = profile.keyBackup(device()->uniqueId());
    // Declared outside the branch because settings.keys points into it; it must live until
    // initialization.run() returns.
    SecureBuffer keys(KEYS_ARRAY_LENGTH);
    const bool loaded = QFileInfo::exists(backup);
    if (loaded) {
        QString error;
        if (!InitializationWorkflow::readKeyBackup(backup, keys.data(), &error))
            return stepFailed(Step::Initialization, error);
        settings.keys = keys.data();
        settings.keySourcePath = backup;
    } else {
        settings.keyBackupPath = backup;
    }
    mcpy(settings.administratorPin.data(), pins->admin.data(), CODE_LENGTH);
    mcpy(settings.userPin.data(), pins->user.data(), CODE_LENGTH);
    // Copied whether or not there is an alarm PIN; alarmPinSet decides if it counts.
    mcpy(settings.alarmPin.data(), pins->alarm.data(), CODE_LENGTH);
    settings.alarmPinSet = pins->hasAlarm;
    settings.label = label;
    if (!initialization.run(settings))
        return stepFailed(Step::Initialization, initialization.lastError());
    changed
        << (loaded ? tr("initialized (keys loaded from %1)") : tr("initialized (keys backed up in %1)")).arg(backup);
    return true;
}

bool DeviceProvisioning::setLabel()
{
    // After an initialization that loaded this label there is nothing left to write, provided
    // device()->label() already shows it.
    if (wantedLabel.isEmpty() || device()->label() == wantedLabel)
        return true;
    DeviceLabelWorkflow workflow(device());
    if (!workflow.setLabel(wantedLabel))
        return stepFailed(Step::Label, workflow.lastError());
    changed << tr("labelled %1").arg(wantedLabel);
    return true;
}

bool DeviceProvisioning::makeStorage(Step step, unsigned char storage)
{
    if (!(storage == STORAGE_USB ? profile.usb : profile.sd).wanted)
        return true;
    // The cached information may date from plan(), before the initialization or a change of card,
    // and storageNeed() reads nothing but the cache.
    if (!device()->updateStorageInfo())
        return stepFailed(step, device()->lastError());
    const StorageNeed need = storageNeed(storage);
    if (!need.problem.isEmpty())
        return stepFailed(step, need.problem);
    // The storage is already as wanted, so its contents stay untouched, also on a repeated run.
    if (!need.initialize && !need.relabel)
        return true;
    // What was not asked for is not erased: the storage changed since the question.
    const QString erasure = tr("everything on its %1, on the public and the private disk").arg(storageName(storage));
    if (need.initialize && !erased.contains(erasure))
        return stepFailed(step,
                          tr("the %1 would be erased, which was not asked for; run again").arg(storageName(storage)));
    StorageWorkflow workflow(device());
    if (!workflow.run(need.layout))
        return stepFailed(step, workflow.lastError());
    changed << (need.initialize ? tr("%1 initialized") : tr("%1 relabelled")).arg(storageName(storage));
    return true;
}

bool DeviceProvisioning::addSynchroKeys()
{
    if (profile.synchroKeys.isEmpty())
        return true;
    SynchroKeys store(device());
    QList<SynchroKeys::Key> keys;
    if (!store.list(&keys))
        return stepFailed(Step::SynchroKeys, store.lastError());
    QStringList added;
    for (const ProvisioningProfile::SynchroKey& key : profile.synchroKeys) {
        // The label alone decides: a key already there under this label is kept, even if its
        // algorithm or sentence differs from the profile's.
        if (SynchroKeys::hasLabel(keys, key.label))
            continue;
        // Checked after the label, so a full device passes when it already holds every wanted key.
        if (keys.size() >= SynchroKeys::MaximumCount)
            return stepFailed(Step::SynchroKeys,
                              tr("the device holds %1 synchro keys, as many as it can; %2 is not added")
                                  .arg(keys.size())
                                  .arg(key.label));
        quint32 slot = 0;
        if (!store.add(key.label, key.algorithm, key.sentence->data(), key.sentenceLength, &slot))
            return stepFailed(Step::SynchroKeys, store.lastError());
        // Keeps the count right for the next check and lets a label repeated in the profile be
        // skipped.
        keys << SynchroKeys::Key{slot, key.label};
        added << QLatin1Char('"') + key.label + QLatin1Char('"');
    }
    if (!added.isEmpty())
        changed << tr("synchro keys %1 added").arg(added.join(QStringLiteral(", ")));
    return true;
}

bool DeviceProvisioning::addCorporateGroups()
{
    if (groups.isEmpty())
        return true;
    CorporateGroupsWorkflow workflow(device());
    const bool applied = workflow.apply(groups);
    // Recorded before the result is checked, because groups added ahead of a failure stay on the
    // device and must be reported.
    if (!workflow.added().isEmpty())
        changed << tr("corporate groups %1 added").arg(workflow.added().join(QStringLiteral(", ")));
    if (!applied)
        return stepFailed(Step::CorporateGroups, workflow.lastError());
    return true;
}

bool DeviceProvisioning::setReadOnlyMode()
{
    if (!profile.readOnlyWanted)
        return true;
    if (!device()->updateReadOnlyInfo())
        return stepFailed(Step::ReadOnlyMode, device()->lastError());
    const read_only_state* state = device()->readOnlyInfo();
    // The device's fields are integers, so they are reduced to true or false before the comparison
    // with the profile; both settings must match for the step to be skipped.
    if ((state->may_change != 0) == profile.userMayChange && (state->read_only != 0) == profile.readOnly)
        return true;
    ReadOnlyModeWorkflow workflow(device());
    if (!workflow.manage(profile.userMayChange, profile.readOnly))
        return stepFailed(Step::ReadOnlyMode, workflow.lastError());
    // With readOnly true and userMayChange false this reads "read-only mode on, may not be
    // switched by the user".
    changed << tr("read-only mode %1, %2 by the user")
                   .arg(profile.readOnly ? tr("on") : tr("off"),
                        profile.userMayChange ? tr("may be switched") : tr("may not be switched"));
    return true;
}

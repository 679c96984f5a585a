/*
 * Sets a device up anew: keys are generated or taken over, the old security data is erased, then
 * keys, PINs and label are written. authorise() is a separate check of the present administrator
 * PIN, which run() does not call itself. run() checks the label and has makeKeys() finish the keys
 * and any backup before the erase, so a failure up to there leaves the device's data as it was.
 * The results of the commands that change the device go through deviceStep(), and the first
 * failure ends the run. report() and reportDone() keep the progress state and the failed step
 * current along the way.
 */
#include "workflows/InitializationWorkflow.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <sys/stat.h>

#include "device/ByteHelpers.h"
#include "device/LibraryErrorText.h"
#include "device/LongDeviceCommand.h"
#include "device/SafeOutputFile.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("InitializationWorkflow", text);
}

}  // namespace

// Only the two steps that deal with a file use `path`; for the others it is ignored.
QString InitializationWorkflow::stepText(Step step, const QString& path)
{
    switch (step) {
    case GenerateKeys:
        return tr("Cryptographic keys generation ...");
    case ReadKeys:
        return tr("Cryptographic keys loading from file \"%1\" ...").arg(path);
    case WriteBackup:
        return tr("Cryptographic keys backup into file \"%1\" ...").arg(path);
    case Erase:
        return tr("Current user data erasing ...");
    case LoadKeys:
        return tr("Cryptographic keys loading into Quorlin ...");
    case SetAdministratorPin:
        return tr("Administrator PIN setting ...");
    case SetUserPin:
        return tr("User PIN setting ...");
    case SetAlarmPin:
        return tr("Alarm PIN setting ...");
    case SetLabel:
        return tr("Quorlin label setting ...");
    case ReadBack:
        return tr("Quorlin state reading ...");
    }
    return QString();
}

// Draws random bytes and skips those already in the key, so the bytes of one key are all
// different. This ends only while KeyLength is at most 256, the number of distinct byte values.
void InitializationWorkflow::generateKey(unsigned char* key)
{
    unsigned char used[256] = {};
    int held = 0;
    while (held < KeyLength) {
        const auto byte = static_cast<unsigned char>(QRandomGenerator::system()->bounded(256u));
        if (used[byte])
            continue;
        used[byte] = 1;
        key[held++] = byte;
    }
    // The table shows which byte values the key consists of, so it is wiped like key material.
    mlitter(used, sizeof used);
}

// `keys` must have room for KEYS_ARRAY_LENGTH bytes and `error` must not be null, as it is written
// without a check. A refusal before the read leaves `keys` untouched; a failed read wipes it.
bool InitializationWorkflow::readKeyBackup(const QString& path, unsigned char* keys, QString* error)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        *error = tr("File \"%1\" dosen't exist. Select another backup file with cryptographic keys.").arg(path);
        return false;
    }
    // Also refuses directories and devices, so nothing below waits on a special file.
    if (!info.isFile() || info.size() != KEYS_ARRAY_LENGTH) {
        *error = tr("File \"%1\" is not a valid backup file with cryptographic keys: wrong size.").arg(path);
        return false;
    }
    QFile file(path);
    // Unbuffered: the keys go straight into the caller's array, with no copy in a buffer.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = tr("Couldn't open file \"%1\" for reading.").arg(path);
        return false;
    }
    // The size checked above may have changed since: exactly the array, nothing after it.
    char after = 0;
    // The second read must return 0, the end of the file; a further byte (1) or an error (-1)
    // refuses the file.
    if (file.read(reinterpret_cast<char*>(keys), KEYS_ARRAY_LENGTH) != KEYS_ARRAY_LENGTH || file.read(&after, 1) != 0) {
        mlitter(keys, KEYS_ARRAY_LENGTH);
        *error = tr("Couldn't read data from file \"%1\".").arg(path);
        return false;
    }
    return true;
}

bool InitializationWorkflow::authorise()
{
    if (!begin())
        return false;
    const security_info* security = device()->securityInfo();
    // Without initialization there is no PIN to ask for, and with no attempts left none could be
    // checked, so both cases go on without one.
    if (!security->initialized || security->admin_attempts == 0)
        return true;
    return administratorCode(nullptr);
}

bool InitializationWorkflow::run(const Settings& settings, const ProgressCallback& progress)
{
    progress_ = progress;
    current_ = Progress();
    // Seven steps always run: keys, erase, key loading, administrator PIN, user PIN, label,
    // reading back. A backup counts only for generated keys, since makeKeys() writes none for
    // supplied ones. Generated keys with a backup and an alarm PIN give 9; supplied keys without
    // an alarm PIN give 7, even with a backup path set.
    current_.count = 7 + (settings.keys || settings.keyBackupPath.isEmpty() ? 0 : 1) + (settings.alarmPinSet ? 1 : 0);
    // Set before the first report(), so that a failure in the checks below already names the step
    // the run would have started with.
    failed = settings.keys ? ReadKeys : GenerateKeys;
    if (!begin()) {
        // A device that failed or went meanwhile: its own error says what happened.
        if (device() && !device()->lastError().isEmpty())
            fail(device()->lastError(), ERR_INVALID_DEVICE);
        return false;
    }
    // Checked before anything is made or sent: a label the field cannot hold.
    unsigned char label[DEVICE_NAME_LENGTH] = {};
    if (settings.label.isEmpty())
        return fail(tr("the label is empty"), ERR_WRONG_ARGUMENTS);
    if (!labelBytesInUtf8(settings.label, label, DEVICE_NAME_LENGTH))
        return fail(tr("the label takes more than %1 bytes").arg(DEVICE_NAME_LENGTH - 1), ERR_WRONG_ARGUMENTS);

    SecureBuffer keys(KEYS_ARRAY_LENGTH);
    // Has to come before the erase: keys that could not be made or backed up must not cost the
    // device its present data.
    if (!makeKeys(settings, keys.data()))
        return false;

    const SPDevice& device = this->device();
    const int descriptor = device->descriptor();
    const unsigned char* administrator = settings.administratorPin.data();
    const unsigned char* user = settings.userPin.data();
    int code;

    report(Erase);
    {
        // The device's progress is not reported: the sequence counts steps, not percentages.
        LongDeviceCommand erase;
        code = erase.run([descriptor](void* context, progress_callback callback) {
            return reset_security_information(descriptor, context, callback);
        });
    }
    // The old user PIN is gone with the erase (a failed one may have gone part of the
    // way): a cached copy would cost the user an attempt on the next command.
    if (device->upSet())
        device->clearUP();
    // Looked at only after the cached PIN is dropped, because that is needed after a failed erase
    // too.
    if (!deviceStep(tr("Quorlin firmware or internal error: failed to reset security information: %1."), code))
        return false;

    report(LoadKeys);
    code = write_keys_array(descriptor, keys.data(), uint32_t(keys.size()));
    // Wiped before the result is examined, so the keys do not linger in this buffer when loading
    // fails either.
    keys.litter();
    if (!deviceStep(tr("Quorlin firmware or internal error: failed to load cryptographic keys: %1."), code))
        return false;

    report(SetAdministratorPin);
    // The first administrator PIN presents itself.
    code = set_puk_code(descriptor, administrator, administrator);
    if (!deviceStep(tr("Quorlin firmware or internal error: failed to set administartor PIN: %1."), code))
        return false;

    report(SetUserPin);
    // The administrator PIN authorizes this command, so it must have been set by the step before.
    // The alarm PIN below is in turn set with the user PIN, which fixes the order of the three.
    code = set_pin_code(descriptor, user, PINCODE_TYPE_ADMIN, administrator);
    if (!deviceStep(tr("Quorlin firmware or internal error: failed to set user PIN: %1."), code))
        return false;

    if (settings.alarmPinSet) {
        report(SetAlarmPin);
        code = set_alarm_code(descriptor, settings.alarmPin.data(), user);
        if (!deviceStep(tr("Quorlin firmware or internal error: failed to set alarm PIN: %1."), code))
            return false;
    }

    report(SetLabel);
    code = set_device_name(descriptor, label, administrator);
    if (!deviceStep(tr("Quorlin firmware or internal error: failed to set Quorlin label: %1."), code))
        return false;

    report(ReadBack);
    // Refreshes what the device object holds about label, security state and read-only mode, which
    // the commands above have made out of date. The first update that fails skips the rest.
    if (!device->updateLabelInfo() || !device->updateSecurityInfo() || !device->updateReadOnlyInfo())
        return fail(device->lastError());
    reportDone();
    return true;
}

// Fills `keys`, which must hold KEYS_ARRAY_LENGTH bytes, from the supplied keys or by generating
// them. The backup belongs to the generating path alone.
bool InitializationWorkflow::makeKeys(const Settings& settings, unsigned char* keys)
{
    if (settings.keys) {
        report(ReadKeys, settings.keySourcePath);
        mcpy(keys, settings.keys, KEYS_ARRAY_LENGTH);
        reportDone();
        return true;
    }
    // Refused before the keys are made: a backup that would not be written anyway.
    if (!settings.keyBackupPath.isEmpty() && !settings.replaceBackup && QFileInfo::exists(settings.keyBackupPath))
        return fail(tr("File \"%1\" already exists: the key backup does not replace it.").arg(settings.keyBackupPath));
    report(GenerateKeys);
    // Key i starts at offset i * KeyLength. The callback gets the count after each key while the
    // step number stays the same, so one step reports many times.
    for (int i = 0; i < KeyCount; ++i) {
        generateKey(keys + i * KeyLength);
        if (progress_) {
            current_.keysGenerated = i + 1;
            progress_(current_);
        }
    }
    reportDone();
    if (settings.keyBackupPath.isEmpty())
        return true;
    report(WriteBackup, settings.keyBackupPath);
    if (!writeBackup(settings, keys))
        return false;
    reportDone();
    return true;
}

bool InitializationWorkflow::writeBackup(const Settings& settings, const unsigned char* keys)
{
    const QString& path = settings.keyBackupPath;
    // Written to a temporary file readable by the user alone and put in place only when
    // complete: a failure leaves no partial backup and any earlier file as it was.
    SafeOutputFile file(path);
    file.setStaleCheck([](int, const struct stat& status) { return status.st_size <= KEYS_ARRAY_LENGTH; });
    file.setFinalMode(S_IRUSR | S_IWUSR);
    if (!file.create())
        return fail(tr("Couldn't open file \"%1\" for writing.").arg(path));
    // commit() is told again whether it may replace a file, which covers one that appeared after
    // the check in makeKeys(). EEXIST then gives the same refusal as there.
    if (!file.write(keys, KEYS_ARRAY_LENGTH) || !file.commit(settings.replaceBackup, true)) {
        // Noted before discard(), so that the cleanup cannot influence which message is chosen.
        const bool existed = file.error() == EEXIST;
        file.discard();
        if (existed)
            return fail(tr("File \"%1\" already exists: the key backup does not replace it.").arg(path));
        return fail(tr("Couldn't write data to file \"%1\".").arg(path));
    }
    return true;
}

// Closes a step with the library's result. `message` needs a %1 for the error text; on failure the
// full text goes to the device object as well as to this workflow, and the step is not reported as
// done.
bool InitializationWorkflow::deviceStep(const QString& message, int code)
{
    if (code == ERR_SUCCESS) {
        reportDone();
        return true;
    }
    const QString text = message.arg(libraryErrorText(code));
    device()->setLastError(text);
    return fail(text, code);
}

// Opens a step. `failed` is moved on here in advance, so a later failure needs no step of its own
// to name. The number grows from the 0 set in run(), making the first step 1, so each step must be
// reported once.
void InitializationWorkflow::report(Step step, const QString& path)
{
    failed = step;
    current_.step = step;
    ++current_.number;
    current_.text = stepText(step, path);
    current_.keysGenerated = 0;
    current_.done = false;
    if (progress_)
        progress_(current_);
}

// Sends the current step again with its number and text unchanged, now marked as done.
void InitializationWorkflow::reportDone()
{
    current_.done = true;
    if (progress_)
        progress_(current_);
}

/*
 * Prepares everything that can fail harmlessly first: the label bytes, the administrator PIN of an
 * initialized device, the new keys and their backup file. After that the device is erased and
 * loaded step by step, each step needing the PIN set by an earlier one. The first failing device
 * call ends the run, and what was done before it is not rolled back.
 */
#include "workflows/DeviceInitialization.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>

#include <sys/stat.h>

#include "device/ByteHelpers.h"
#include "device/LibraryErrorText.h"
#include "device/LongDeviceCommand.h"
#include "device/SafeOutputFile.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DeviceInitialization", text);
}

constexpr int KeyLength = 32;
constexpr int KeyCount = KEYS_ARRAY_LENGTH / KeyLength;

// 1024 keys, in each of which no byte value occurs twice, drawn byte by byte from the
// system's cryptographically secure generator.
void generateKeys(SecureBuffer& keys)
{
    for (int k = 0; k < KeyCount; ++k) {
        unsigned char* key = keys.data() + k * KeyLength;
        // Fresh for each key: a byte value may recur in another key, but not in the same one.
        bool used[256] = {};
        int held = 0;
        while (held < KeyLength) {
            const auto byte = static_cast<unsigned char>(QRandomGenerator::system()->bounded(256u));
            // A repeated value is drawn again. With 31 bytes held, 31 of 256 draws are rejected,
            // so the loop still ends quickly.
            if (used[byte])
                continue;
            used[byte] = true;
            key[held++] = byte;
        }
    }
}

}  // namespace

bool DeviceInitialization::run(const DevicePins& pins, const QString& label, const QString& keyBackup)
{
    if (!begin())
        return false;
    unsigned char name[DEVICE_NAME_LENGTH] = {};
    if (label.isEmpty() || !labelBytesInUtf8(label, name, DEVICE_NAME_LENGTH))
        return fail(tr("the label takes more than %1 bytes").arg(DEVICE_NAME_LENGTH - 1), ERR_WRONG_ARGUMENTS);
    // A device that is not initialized is not asked for a PIN. The accepted code is needed here
    // only as permission for the erasure.
    if (device()->securityInfo()->initialized) {
        SecureBuffer code(CODE_LENGTH);
        if (!administratorCode(code.data()))
            return cancelled() ? fail(tr("the administrator PIN given for this device was refused")) : false;
    }

    SecureBuffer keys(KEYS_ARRAY_LENGTH);
    generateKeys(keys);
    {
        SafeOutputFile file(keyBackup);
        file.setStaleCheck([](int, const struct stat& status) { return status.st_size <= KEYS_ARRAY_LENGTH; });
        file.setFinalMode(S_IRUSR | S_IWUSR);
        if (!file.create())
            return fail(tr("Couldn't open file \"%1\" for writing.").arg(keyBackup));
        // Without a complete backup the run stops here, while the device still has its old
        // contents.
        if (!file.write(keys.data(), KEYS_ARRAY_LENGTH) || !file.commit(false, true)) {
            file.discard();
            return fail(tr("Couldn't write data to file \"%1\".").arg(keyBackup));
        }
    }

    const SPDevice& quorlin = device();
    const int descriptor = quorlin->descriptor();
    // Leaves the same text on the device object and in this workflow. The messages come in as
    // variables, so QT_TR_NOOP at the calls marks them for translation.
    const auto deviceFailed = [&](const char* message, int code) {
        const QString text = tr(message).arg(libraryErrorText(code));
        quorlin->setLastError(text);
        return fail(text, code);
    };
    int code = 0;
    {
        LongDeviceCommand erase;
        code = erase.run([descriptor](void* context, progress_callback callback) {
            return reset_security_information(descriptor, context, callback);
        });
    }
    // Done before code is checked, so it happens after a failed reset too.
    if (quorlin->upSet())
        quorlin->clearUP();
    if (code != 0)
        return deviceFailed(QT_TR_NOOP("Quorlin firmware or internal error: failed to reset security information: %1."), code);
    if ((code = write_keys_array(descriptor, keys.data(), KEYS_ARRAY_LENGTH)) != 0)
        return deviceFailed(QT_TR_NOOP("Quorlin firmware or internal error: failed to load cryptographic keys: %1."), code);
    // No later step reads the keys, so they are wiped from memory before the remaining device
    // calls.
    keys.litter();
    // The order of the PINs matters: the administrator PIN authorises setting the user PIN and the
    // label, and the user PIN authorises setting the alarm PIN.
    if ((code = set_puk_code(descriptor, pins.admin.data(), pins.admin.data())) != 0)
        return deviceFailed(QT_TR_NOOP("Quorlin firmware or internal error: failed to set administartor PIN: %1."), code);
    if ((code = set_pin_code(descriptor, pins.user.data(), PINCODE_TYPE_ADMIN, pins.admin.data())) != 0)
        return deviceFailed(QT_TR_NOOP("Quorlin firmware or internal error: failed to set user PIN: %1."), code);
    if (pins.hasAlarm && (code = set_alarm_code(descriptor, pins.alarm.data(), pins.user.data())) != 0)
        return deviceFailed(QT_TR_NOOP("Quorlin firmware or internal error: failed to set alarm PIN: %1."), code);
    if ((code = set_device_name(descriptor, name, pins.admin.data())) != 0)
        return deviceFailed(QT_TR_NOOP("Quorlin firmware or internal error: failed to set Quorlin label: %1."), code);
    // Reads the device's state again, since what was cached before the erasure no longer holds.
    if (!quorlin->updateLabelInfo() || !quorlin->updateSecurityInfo() || !quorlin->updateReadOnlyInfo()
        || !quorlin->updateStorageInfo())
        return fail(quorlin->lastError());
    return true;
}

/*
 * Keeps a device's records, label and error state in step with library calls, and obtains PINs
 * through the installed prompt. The first descriptor triggers the device-info read, which sets the
 * mode and validity that the other refreshes test before they talk to the device. Library failures
 * in refreshes pass through fail(), which stores the text and ends validity; a refused PIN sets
 * only the text. An accepted user PIN is stored masked while a timer runs, and it is unmasked into
 * a second buffer for each command.
 */
#include "device/Device.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include "device/ByteHelpers.h"
#include "device/LibraryErrorText.h"
#include "device/PinPrompt.h"

namespace {

constexpr int UpCacheMilliseconds = 60000;
constexpr int MinimumPinLength = 4;

// Devices travel in queued signals between the workers and the user interface.
[[maybe_unused]] const int spDeviceMetaType = qRegisterMetaType<SPDevice>("SPDevice");

}  // namespace

Device::Device(int descriptor, QObject* parent) : QObject(parent), label_(tr("Unnamed device"))
{
    // Neither buffer holds a PIN yet; upSet_ and the inactive timer are what mark the cache as
    // empty.
    storedCode.litter();
    shownCode.litter();
    upTimer = new QTimer(this);
    upTimer->setObjectName(QStringLiteral("upTimer"));
    upTimer->setSingleShot(true);
    upTimer->setTimerType(Qt::PreciseTimer);  // a coarse timer may keep the PIN seconds longer
    upTimer->setInterval(UpCacheMilliseconds);
    connect(upTimer, &QTimer::timeout, this, &Device::clearUPByTimer);
    // Comes last because adding the first descriptor already queries the device and may set
    // lastError_ and valid_.
    addDescriptor(descriptor);
}

Device::~Device() = default;

void Device::setLastError(const QString& text)
{
    lastError_ = text;
    valid_ = false;
}

bool Device::fail(const QString& message, int code)
{
    // The message must contain %1, which takes the library's text for the code. Returning false
    // lets callers end with this call.
    setLastError(message.arg(libraryErrorText(code)));
    return false;
}

void Device::addDescriptor(int descriptor)
{
    // Tested before the insert, as the set is never empty afterwards. A device whose descriptors
    // were all removed counts as new again, so its info is re-read and it can become valid once
    // more.
    const bool first = descriptors.empty();
    descriptor_ = descriptor;
    descriptors.insert(descriptor);
    if (first) {
        // Needs descriptor_ already set, since the read goes through descriptor(). If it fails,
        // valid_ is false and setConnectionTime() returns without a call.
        updateDeviceInfo();
        setConnectionTime();
    }
}

void Device::removeDescriptor(int descriptor)
{
    if (!descriptors.erase(descriptor))
        return;
    if (descriptors.empty()) {
        descriptor_ = -1;
        setLastError(tr("Quorlin \"%1\" was removed").arg(label_));
    } else if (descriptor_ == descriptor) {
        // Falls back to the highest number left: with 3, 5 and 7 open and 7 in use, removing 7
        // selects 5. Removing 3 instead would leave 7 in use.
        descriptor_ = *descriptors.rbegin();
    }
}

bool Device::match(const device_info* info) const
{
    // Only the unique id decides; mode and the other fields play no part. A null info matches
    // nothing.
    return info && std::memcmp(info->unique_id, deviceInfo_.unique_id, UNIQUE_ID_LENGTH) == 0;
}

QString Device::uniqueId() const
{
    QString id;
    for (unsigned char byte : deviceInfo_.unique_id)
        id += QString::asprintf("%02X", byte);
    return id;
}

void Device::setLabelByUniqueId()
{
    // Same digits as uniqueId() but with dots: bytes 0x0A and 0xFF give "0A.FF" here and "0AFF"
    // there.
    QStringList bytes;
    for (unsigned char byte : deviceInfo_.unique_id)
        bytes << QString::asprintf("%02X", byte);
    label_ = bytes.join(QLatin1Char('.'));
}

// Does not test valid_ first, unlike the other refreshes, because a successful read here is what
// makes the device valid again.
bool Device::updateDeviceInfo()
{
    lastError_.clear();
    const int r = get_device_info(descriptor(), &deviceInfo_);
    if (r)
        return fail(tr("failed to get device info, error: %1"), r);
    valid_ = true;
    return true;
}

// The shape every refresh but the device-info read shares: nothing on a device that is
// not valid, nothing to ask outside firmware mode, the message on a library error.
template <typename Command>
bool Device::runInFirmwareMode(const char* message, Command command)
{
    if (!valid_)
        return false;
    lastError_.clear();
    // Outside firmware mode this is success without a call, so true does not prove that a record
    // was refreshed; it keeps its former value.
    if (!firmwareMode())
        return true;
    const int r = command();
    // QT_TR_NOOP at the callers only marks the literal for translation; the lookup happens here,
    // at run time.
    return r ? fail(tr(message), r) : true;
}

void Device::setConnectionTime()
{
    // The result is dropped, but a failure still leaves its text in lastError_ and makes the
    // device not valid.
    runInFirmwareMode(QT_TR_NOOP("failed to set connection time, error: %1"), [this] {
        return set_time(descriptor(), static_cast<uint32_t>(QDateTime::currentMSecsSinceEpoch() / 1000));
    });
}

bool Device::updateLastPowerOffTime()
{
    return runInFirmwareMode(QT_TR_NOOP("failed to get last time disconnected, error: %1"), [this] {
        uint32_t seconds = 0;
        const int r = get_last_poweroff_time(descriptor(), &seconds);
        // Copied only on success, so a failed read keeps the earlier time.
        if (r == 0)
            lastDisconnected_ = seconds;
        return r;
    });
}

bool Device::updateSecurityInfo()
{
    return runInFirmwareMode(QT_TR_NOOP("failed to get security info, error: %1"),
                             [this] { return get_security_info(descriptor(), &securityInfo_); });
}

bool Device::updateStorageInfo()
{
    return runInFirmwareMode(QT_TR_NOOP("failed to get storage info, error: %1"),
                             [this] { return get_storage_info(descriptor(), &storageInfo_); });
}

bool Device::resetStorageFlags(unsigned char flags)
{
    const bool reset = runInFirmwareMode(QT_TR_NOOP("failed to reset storage flags, error: %1"),
                                         [this, flags] { return reset_storage_flags(descriptor(), flags); });
    // Reads the storage record again so that it shows the state after the reset. Outside firmware
    // mode nothing was reset and there is nothing to read.
    return reset && (!firmwareMode() || updateStorageInfo());
}

bool Device::updateReadOnlyInfo()
{
    return runInFirmwareMode(QT_TR_NOOP("failed to get read only info, error: %1"), [this] {
        return get_read_only_state(descriptor(), &readOnlyInfo_.may_change, &readOnlyInfo_.read_only);
    });
}

bool Device::updateLabelInfo()
{
    if (!valid_)
        return false;
    lastError_.clear();
    if (deviceInfo_.mode == DEVICE_MODE_LOADER) {
        setLabelByUniqueId();
    } else if (firmwareMode()) {
        uint8_t name[DEVICE_NAME_LENGTH] = {};
        const int r = get_device_name(descriptor(), name);
        // The length limit matters because a name may fill the whole field and leave no zero byte.
        if (r == 0)
            label_ = labelStringFromUtf8(name, DEVICE_NAME_LENGTH);
        else if (r == ERR_NAME_NOT_SET)
            setLabelByUniqueId();
        else
            return fail(tr("failed to get device name, error: %1"), r);
    }
    return true;
}

bool Device::updateInfo()
{
    // Stops at the first failure, leaving the later records as they were. The device info is not
    // read again here, so the mode is the one from the last updateDeviceInfo().
    return updateLastPowerOffTime() && updateLabelInfo() && updateSecurityInfo() && updateStorageInfo()
           && updateReadOnlyInfo();
}

bool Device::requestUP()
{
    if (!valid_)
        return false;
    lastError_.clear();
    // A running timer is the proof that storedCode holds a checked PIN. Restarting it extends the
    // cache by a full interval from this use, without asking the user or the device.
    if (upTimer->isActive()) {
        upTimer->start();
        return true;
    }

    const std::unique_ptr<PinPrompt::Entry> entry = openPinEntry(NS_PinDialog::UserPINEnter);
    if (!entry)
        return false;
    SecureBuffer code(CODE_LENGTH);
    for (;;) {
        // A false answer ends the request without setting an error, so callers can tell it from a
        // failure by isError().
        if (!entry->ask(code))
            return false;
        const int r = check_pin(descriptor(), code.data());
        if (r == 0) {
            // The PIN is stored before the timer starts and the signal goes out last, so a
            // directly connected slot finds the cache complete.
            encryptData(storedCode.data(), code.data(), CODE_LENGTH);
            code.litter();
            upTimer->start();
            upSet_ = true;
            emit upStateChanged(true);
            return true;
        }
        code.litter();
        if (r != ERR_WRONG_PIN && r != ERR_PIN_BLOCKED) {
            // A refused PIN says nothing about the device's state: it stays valid.
            lastError_ = tr("Failed to check user PIN: %1").arg(libraryErrorText(r));
            return false;
        }
        // On a negative result the failed read has already set the error and validity.
        const int attemptsLeft = updateAttemptsAfterRefusal(PINCODE_TYPE_USER);
        if (attemptsLeft < 0)
            return false;
        if (attemptsLeft == 0 || r == ERR_PIN_BLOCKED) {
            lastError_ = tr("Failed to check user PIN: %1").arg(libraryErrorText(ERR_PIN_BLOCKED));
            return false;
        }
        // Tells the open entry how many attempts remain; the loop then asks again in that same
        // entry.
        entry->refused(attemptsLeft);
    }
}

const unsigned char* Device::getUP()
{
    // The stored code is masked, so commands get the unmasked copy, as from showUP().
    return showUP();
}

const unsigned char* Device::showUP()
{
    if (!requestUP())
        return nullptr;
    // Refilled on each call, so the returned pointer always refers to this one buffer and its
    // content lasts only until hideUP() or clearUP().
    decryptData(shownCode.data(), storedCode.data(), CODE_LENGTH);
    return shownCode.data();
}

void Device::hideUP()
{
    shownCode.litter();
}

void Device::clearUP()
{
    // The timer must stop along with the wipe: requestUP() would otherwise take the overwritten
    // buffer for a cached PIN. The signal is sent even when nothing was cached.
    upTimer->stop();
    hideUP();
    storedCode.litter();
    upSet_ = false;
    emit upStateChanged(false);
}

int Device::upMillisecondsLeft() const
{
    return upSet_ && upTimer->isActive() ? std::max(0, upTimer->remainingTime()) : 0;
}

void Device::clearUPByTimer()
{
    clearUP();
}

int Device::upCacheTimeout() const
{
    return upTimer->interval();
}

void Device::setUPCacheTimeout(int milliseconds)
{
    // When the timer is running, Qt restarts the countdown with the new interval.
    upTimer->setInterval(milliseconds);
}

bool Device::requestAP(unsigned char* out)
{
    if (!valid_)
        return false;
    lastError_.clear();

    const std::unique_ptr<PinPrompt::Entry> entry = openPinEntry(NS_PinDialog::AdminPINEnter);
    if (!entry)
        return false;
    SecureBuffer code(CODE_LENGTH);
    for (;;) {
        if (!entry->ask(code))
            return false;
        const int r = check_puk(descriptor(), code.data());
        if (r == 0) {
            // mcpy() skips a null `out`, so a caller can have the PIN checked without receiving
            // it. On failure `out` stays untouched.
            mcpy(out, code.data(), CODE_LENGTH);
            return true;  // `code` is wiped when it goes out of scope
        }
        code.litter();
        if (r != ERR_WRONG_PUK && r != ERR_PUK_BLOCKED) {
            lastError_ = tr("Failed to check administrator PIN: %1").arg(libraryErrorText(r));
            return false;
        }
        const int attemptsLeft = updateAttemptsAfterRefusal(PINCODE_TYPE_ADMIN);
        if (attemptsLeft < 0) {
            // Wraps the text left by the failed security-info read, and setLastError() also marks
            // the device not valid.
            setLastError(tr("Failed to check administrator PIN: %1.").arg(lastError_));
            return false;
        }
        if (attemptsLeft == 0 || r == ERR_PUK_BLOCKED) {
            lastError_ = tr("Failed to check administrator PIN: %1").arg(libraryErrorText(ERR_PUK_BLOCKED));
            return false;
        }
        entry->refused(attemptsLeft);
    }
}

std::unique_ptr<PinPrompt::Entry> Device::openPinEntry(NS_PinDialog::PinDialogType type)
{
    PinPrompt* prompt = PinPrompt::installed();
    if (!prompt) {
        // A program that never installed one: say so instead of a silent cancel.
        lastError_ = tr("No PIN prompt is available");
        return nullptr;
    }
    return prompt->open(label_, type, MinimumPinLength);
}

int Device::updateAttemptsAfterRefusal(int pincodeType)
{
    if (!updateSecurityInfo())
        return -1;
    // Taken from the record just refreshed, so the count already includes the refused attempt.
    const int attemptsLeft =
        pincodeType == PINCODE_TYPE_ADMIN ? securityInfo_.admin_attempts : securityInfo_.user_attempts;
    if (attemptsLeft == 0)
        emit pinBlocked();
    return attemptsLeft;
}

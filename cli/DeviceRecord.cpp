/*
 * Renders a device's state in three forms: a JSON object, titled rows and a single summary line.
 * All three draw on the same private functions, which bring the USB and SD data into one shape and
 * reduce the PIN state to a word, so the forms agree with each other. Storage, security and
 * read-only data are consulted only in firmware mode; in loader mode the storage list is empty and
 * the PIN state is "unknown". Row titles are translated, JSON keys are not.
 */
#include "cli/DeviceRecord.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QStringList>

#include <cstring>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DeviceRecord", text);
}

bool firmwareMode(const Device& device)
{
    return device.deviceInfo()->mode == DEVICE_MODE_FIRMWARE;
}

QString modeName(const Device& device)
{
    return firmwareMode(device) ? QStringLiteral("firmware") : QStringLiteral("loader");
}

// A fixed-length text field of the device, not always zero-terminated.
QString field(const char* text, size_t length)
{
    return QString::fromUtf8(text, int(::strnlen(text, length)));
}

// One storage, USB or SD, in a common shape. `key` is the short form for JSON and the summary
// line, `name` the title of a text row; both point to string literals and are never freed.
struct Storage {
    const char* key;
    const char* name;
    bool present;
    bool initialized;
    bool mounted;
    quint64 publicBytes;
    quint64 privateBytes;
    QString publicLabel;
    QString privateLabel;
};

// In firmware mode both entries are returned, USB first, even for a storage that is not present,
// so callers test `present` themselves. The values are matched to the fields of Storage by
// position: reordering the struct means reordering these lists.
QList<Storage> storages(const Device& device)
{
    if (!firmwareMode(device))
        return {};
    // Sizes are counted in blocks and widened to 64 bits before multiplying: 8388608 blocks of 512
    // bytes are 4294967296 bytes, which would wrap to 0 in 32 bits.
    const storage_info* s = device.storageInfo();
    return {
        {"usb", "USB flash", (s->flags & STORAGE_FLAG_USB_PRESENT) != 0,
         (s->usb_state & STORAGE_STATE_INITIALIZED) != 0, (s->flags & STORAGE_FLAG_USB_MOUNTED) != 0,
         quint64(s->usb_public_size) * s->usb_block_size, quint64(s->usb_private_size) * s->usb_block_size,
         field(s->usb_public_label, STORAGE_LABEL_LENGTH), field(s->usb_private_label, STORAGE_LABEL_LENGTH)},
        {"sd", "SD card", (s->flags & STORAGE_FLAG_SD_PRESENT) != 0, (s->sd_state & STORAGE_STATE_INITIALIZED) != 0,
         (s->flags & STORAGE_FLAG_SD_MOUNTED) != 0, quint64(s->sd_public_size) * s->sd_block_size,
         quint64(s->sd_private_size) * s->sd_block_size, field(s->sd_public_label, STORAGE_LABEL_LENGTH),
         field(s->sd_private_label, STORAGE_LABEL_LENGTH)},
    };
}

// The order of the tests matters: absence hides the other flags, and mounting is mentioned only
// for an initialized storage.
QString storageState(const Storage& storage)
{
    if (!storage.present)
        return QStringLiteral("not connected");
    if (!storage.initialized)
        return QStringLiteral("uninitialized");
    return storage.mounted ? QStringLiteral("private disk mounted") : QStringLiteral("private disk not mounted");
}

// Initialization is tested before the counter, so a device without PINs is not called blocked when
// its counter is 0. Only the user PIN's counter decides; an exhausted administrator PIN does not
// show here.
QString pinState(const Device& device)
{
    if (!firmwareMode(device))
        return QStringLiteral("unknown");
    const security_info* security = device.securityInfo();
    if (!security->initialized)
        return QStringLiteral("not initialized");
    if (security->user_attempts == 0)
        return QStringLiteral("blocked");
    return QStringLiteral("set");
}

QString sizeText(quint64 bytes)
{
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes);
    int unit = 0;
    // Stops at the last unit, index 4, so larger values just grow: 1536 bytes give "1.5 KiB", and
    // 2048 TiB stay "2048.0 TiB". Below 1024 the exact byte count is printed without a decimal.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return unit == 0 ? QStringLiteral("%1 B").arg(bytes)
                     : QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

}  // namespace

QJsonObject deviceRecord(const Device& device)
{
    QJsonObject record;
    record[QStringLiteral("id")] = device.uniqueId();
    record[QStringLiteral("label")] = device.label();
    record[QStringLiteral("mode")] = modeName(device);
    // QJsonValue has no constructor for unsigned integers, hence the signed casts here and for the
    // sizes.
    record[QStringLiteral("firmwareVersion")] = qint64(device.deviceInfo()->firmware_version);
    QJsonArray list;
    for (const Storage& storage : storages(device)) {
        QJsonObject item;
        item[QStringLiteral("storage")] = QLatin1String(storage.key);
        item[QStringLiteral("present")] = storage.present;
        item[QStringLiteral("initialized")] = storage.initialized;
        item[QStringLiteral("privateDiskMounted")] = storage.mounted;
        // Keys that don't apply are left out rather than set to empty or 0, so a reader of the
        // JSON must check that they exist. The public pair depends on presence, the private pair
        // on initialization.
        if (storage.present) {
            item[QStringLiteral("publicLabel")] = storage.publicLabel;
            item[QStringLiteral("publicBytes")] = qint64(storage.publicBytes);
        }
        if (storage.initialized) {
            item[QStringLiteral("privateLabel")] = storage.privateLabel;
            item[QStringLiteral("privateBytes")] = qint64(storage.privateBytes);
        }
        list.append(item);
    }
    record[QStringLiteral("storages")] = list;
    record[QStringLiteral("pin")] = pinState(device);
    // The attempt counters and read-only flags are missing altogether in loader mode, whereas
    // "storages" and "pin" are there in both modes. Comparing with 0 makes the flags JSON booleans
    // instead of numbers.
    if (firmwareMode(device)) {
        record[QStringLiteral("userPinAttempts")] = int(device.securityInfo()->user_attempts);
        record[QStringLiteral("adminPinAttempts")] = int(device.securityInfo()->admin_attempts);
        record[QStringLiteral("readOnly")] = device.readOnlyInfo()->read_only != 0;
        record[QStringLiteral("readOnlyUserMayChange")] = device.readOnlyInfo()->may_change != 0;
    }
    return record;
}

output::Fields deviceFields(const Device& device)
{
    output::Fields fields;
    fields << qMakePair(tr("Unique id"), device.uniqueId()) << qMakePair(tr("Label"), device.label())
           << qMakePair(tr("Mode"), modeName(device))
           << qMakePair(tr("Firmware version"), QString::number(device.deviceInfo()->firmware_version));
    for (const Storage& storage : storages(device)) {
        // The state comes first and the disks are appended, for example "private disk mounted,
        // public disk TOOLS 1.0 GiB, private disk DATA 7.0 GiB".
        QString text = storageState(storage);
        if (storage.present)
            text += QStringLiteral(", public disk %1 %2").arg(storage.publicLabel, sizeText(storage.publicBytes));
        if (storage.initialized)
            text += QStringLiteral(", private disk %1 %2").arg(storage.privateLabel, sizeText(storage.privateBytes));
        fields << qMakePair(QLatin1String(storage.name), text);
    }
    fields << qMakePair(tr("PIN"), pinState(device));
    if (firmwareMode(device)) {
        const security_info* security = device.securityInfo();
        fields << qMakePair(tr("User PIN attempts left"), QString::number(security->user_attempts))
               << qMakePair(tr("Administrator PIN attempts left"), QString::number(security->admin_attempts))
               << qMakePair(tr("Read-only mode"), device.readOnlyInfo()->read_only ? tr("on") : tr("off"))
               << qMakePair(tr("User may switch read-only mode"),
                            device.readOnlyInfo()->may_change ? tr("yes") : tr("no"));
    }
    return fields;
}

QString deviceLine(const Device& device)
{
    // Absent storages are skipped here, unlike in the other two forms, and "none" stands in when
    // nothing is left, as it does in loader mode.
    QStringList storageTexts;
    for (const Storage& storage : storages(device))
        if (storage.present)
            storageTexts << QStringLiteral("%1 %2").arg(QLatin1String(storage.key),
                                                        storage.initialized ? QStringLiteral("initialized")
                                                                            : QStringLiteral("uninitialized"));
    // Gives for example "A1B2  -  firmware  firmware 7  storages: usb initialized  PIN: set". The
    // "-" for an empty label keeps that position filled.
    return QStringLiteral("%1  %2  %3  firmware %4  storages: %5  PIN: %6")
        .arg(device.uniqueId(), device.label().isEmpty() ? QStringLiteral("-") : device.label(), modeName(device))
        .arg(device.deviceInfo()->firmware_version)
        .arg(storageTexts.isEmpty() ? QStringLiteral("none") : storageTexts.join(QStringLiteral(", ")),
             pinState(device));
}

/*
 * Picks one device out of a list by a name the user typed, or explains why it can't. Candidates
 * are first gathered into a list and then counted: exactly one is returned, while none or several
 * become a message naming the choices.
 */
#include "cli/DeviceChoice.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DeviceChoice", text);
}

QString names(const QList<SPDevice>& devices)
{
    QStringList list;
    for (const SPDevice& device : devices)
        list << deviceName(*device);
    return list.join(QStringLiteral(", "));
}

}  // namespace

QString deviceName(const Device& device)
{
    if (device.label().isEmpty() || device.label() == device.uniqueId())
        return device.uniqueId();
    // Both values go into a single arg() call, so a "%1" inside an id or label is not substituted
    // again.
    return QStringLiteral("%1 (%2)").arg(device.uniqueId(), device.label());
}

SPDevice chooseDevice(const QList<SPDevice>& present, const QString& wanted, QString* error)
{
    if (present.isEmpty()) {
        *error = tr("no Quorlin device is connected");
        return SPDevice();
    }
    QList<SPDevice> matching;
    if (wanted.isEmpty()) {
        matching = present;
    } else {
        for (const SPDevice& device : present)
            if (device->uniqueId().compare(wanted, Qt::CaseInsensitive) == 0)
                matching << device;
        // Labels are tried only when no id matched, so an id takes precedence over another
        // device's identical label. Unlike ids, labels must match in case.
        if (matching.isEmpty())
            for (const SPDevice& device : present)
                if (device->label() == wanted)
                    matching << device;
    }
    if (matching.size() == 1)
        return matching.first();
    if (matching.isEmpty())
        *error = tr("no device %1; connected: %2").arg(wanted, names(present));
    else if (wanted.isEmpty())
        *error = tr("several devices are connected, choose one with -d: %1").arg(names(matching));
    else
        *error = tr("several devices are labelled %1, choose one by its unique id: %2").arg(wanted, names(matching));
    return SPDevice();
}

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <vector>

#include "cli/AdministratorPin.h"
#include "cli/Command.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "device/LibraryErrorText.h"
#include "protocol/quorlin_protocol.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("LogCommand", text);
}

struct PowerEvent {
    quint32 time;  // seconds since 1970, UTC
    quint32 kind;  // 1 connected, 2 disconnected
};

quint32 le32(const unsigned char* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// The whole power event log, slots 0 to 511 in reads of at most 255 records; false with
// the reason in `error` (nothing is printed from a log read only in part).
bool readPowerEvents(int descriptor, const unsigned char* code, std::vector<PowerEvent>* events, QString* error)
{
    constexpr unsigned Batch = 255;
    std::vector<unsigned char> buffer(Batch * POWER_EVENT_LISTED_LENGTH);
    for (unsigned first = 0; first < POWER_EVENT_SLOTS; first += Batch) {
        const unsigned count = std::min(Batch, POWER_EVENT_SLOTS - first);
        const int r = get_power_events(descriptor, code, first, count, buffer.data());
        if (r != 0) {
            *error = tr("Failed to get power event list: %1.").arg(libraryErrorText(r));
            return false;
        }
        for (unsigned i = 0; i < count; ++i) {
            const unsigned char* record = buffer.data() + i * POWER_EVENT_LISTED_LENGTH;
            if (record[0] == 0xFF && record[1] == 0xFF)
                continue;
            events->push_back({le32(record + 6), le32(record + 10)});
        }
    }
    return true;
}

QString eventText(quint32 kind)
{
    switch (kind) {
    case 1:
        return tr("Quorlin device is connected");
    case 2:
        return tr("Quorlin device is disconnected");
    case 0:
        return QString();
    default:
        return tr("unknown event %1").arg(kind);
    }
}

QString eventName(quint32 kind)
{
    switch (kind) {
    case 1:
        return QStringLiteral("connected");
    case 2:
        return QStringLiteral("disconnected");
    case 0:
        return QStringLiteral("none");
    default:
        return QStringLiteral("unknown");
    }
}

QDateTime eventTime(const PowerEvent& event)
{
    return QDateTime::fromSecsSinceEpoch(qint64(event.time), Qt::UTC);
}

}  // namespace

// quorlin log [-d DEVICE] [--csv|--json]: the power event log, newest first.
int logCommand(Session& session, const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows the event log of a device (each time it was connected or disconnected), newest "
                       "first. Asks for the administrator PIN."));
    const QCommandLineOption device = deviceOption();
    const QCommandLineOption json = jsonOption();
    const QCommandLineOption csv(QStringLiteral("csv"),
                                 QStringLiteral("Print comma-separated values: time (UTC, ISO 8601), seconds since "
                                                "1970, kind, event."));
    parser.addOption(device);
    parser.addOption(json);
    parser.addOption(csv);
    const int status = parseArguments(parser, QStringLiteral("log"), arguments);
    if (status >= 0)
        return status;
    if (!parser.positionalArguments().isEmpty())
        return output::usage(QStringLiteral("log: unexpected argument %1").arg(parser.positionalArguments().first()));
    if (parser.isSet(json) && parser.isSet(csv))
        return output::usage(QStringLiteral("log: --csv and --json exclude each other"));

    QString error;
    const SPDevice chosen = session.choose(parser.value(device), &error);
    if (!chosen)
        return output::fail(error);
    SecureBuffer code(CODE_LENGTH);
    if (!administratorPin(chosen, code, &error))
        return output::fail(error);
    std::vector<PowerEvent> events;
    const bool read = readPowerEvents(chosen->descriptor(), code.data(), &events, &error);
    code.litter();
    if (!read)
        return output::fail(error);
    // The device appends: of two events in the same second the later slot is the newer.
    std::reverse(events.begin(), events.end());
    std::stable_sort(events.begin(), events.end(),
                     [](const PowerEvent& a, const PowerEvent& b) { return a.time > b.time; });

    if (parser.isSet(json)) {
        QJsonArray list;
        for (const PowerEvent& event : events)
            list.append(QJsonObject{{QStringLiteral("time"), eventTime(event).toString(Qt::ISODate)},
                                    {QStringLiteral("seconds"), qint64(event.time)},
                                    {QStringLiteral("kind"), qint64(event.kind)},
                                    {QStringLiteral("event"), eventName(event.kind)}});
        output::json(list);
    } else if (parser.isSet(csv)) {
        output::line(QStringLiteral("time,seconds,kind,event"));
        for (const PowerEvent& event : events)
            output::line(QStringLiteral("%1,%2,%3,%4")
                             .arg(eventTime(event).toString(Qt::ISODate))
                             .arg(event.time)
                             .arg(event.kind)
                             .arg(eventName(event.kind)));
    } else {
        for (const PowerEvent& event : events)
            output::line(QStringLiteral("%1  %2")
                             .arg(eventTime(event).toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                                  eventText(event.kind))
                             .trimmed());
    }
    return 0;
}

/*
 * Reads a device's power event log and prints it as text, CSV or JSON. Control runs one way: the
 * options are checked, a device is chosen, the administrator PIN is fetched into a buffer, and the
 * whole log is read with it before the first event is printed. The three formats walk the same
 * vector, so they show the same events in the same order.
 */
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include "cli/AdministratorPin.h"
#include "cli/Command.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "protocol/quorlin_protocol.h"
#include "workflows/EventLogReading.h"

namespace {

// Takes the stored time as seconds since 1970 in UTC, whatever the computer's time zone: 86400
// becomes 1970-01-02T00:00:00Z in the ISO form.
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
    // Refused before a device is chosen, so nobody types a PIN for a call that cannot succeed.
    if (parser.isSet(json) && parser.isSet(csv))
        return output::usage(QStringLiteral("log: --csv and --json exclude each other"));

    QString error;
    const SPDevice chosen = session.choose(parser.value(device), &error);
    if (!chosen)
        return output::fail(error);
    SecureBuffer code(CODE_LENGTH);
    if (!administratorPin(chosen, code, &error))
        return output::fail(error);
    // Nothing is printed from a log read only in part.
    EventLogReading reading;
    // The result is kept rather than tested at once, so that the PIN buffer is littered on the
    // failing path as well as on the good one.
    const bool read = reading.read(chosen->descriptor(), code.data());
    code.litter();
    if (!read)
        return output::fail(reading.lastError());
    const std::vector<PowerEvent> events = reading.newestFirst();

    if (parser.isSet(json)) {
        QJsonArray list;
        for (const PowerEvent& event : events)
            list.append(QJsonObject{{QStringLiteral("time"), eventTime(event).toString(Qt::ISODate)},
                                    {QStringLiteral("seconds"), qint64(event.time)},
                                    {QStringLiteral("kind"), qint64(event.kind)},
                                    {QStringLiteral("event"), EventLogReading::eventName(event.kind)}});
        output::json(list);
    } else if (parser.isSet(csv)) {
        // The header is printed even when the log has no events.
        output::line(QStringLiteral("time,seconds,kind,event"));
        for (const PowerEvent& event : events)
            output::line(QStringLiteral("%1,%2,%3,%4")
                             .arg(eventTime(event).toString(Qt::ISODate))
                             .arg(event.time)
                             .arg(event.kind)
                             .arg(EventLogReading::eventName(event.kind)));
    } else {
        // Text output is for people and shows local time, unlike the UTC of the other two formats.
        // Trimming drops the two spaces that would be left at the end if an event had no text.
        for (const PowerEvent& event : events)
            output::line(QStringLiteral("%1  %2")
                             .arg(eventTime(event).toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                                  EventLogReading::eventText(event.kind))
                             .trimmed());
    }
    return 0;
}

/*
 * Shows one device, either as the JSON of deviceRecord or as the text fields of deviceFields. The
 * arguments are checked completely before the session chooses a device, so a usage error is
 * reported whether or not one is connected.
 */
#include "cli/Command.h"
#include "cli/DeviceRecord.h"
#include "cli/Output.h"
#include "cli/Session.h"

// quorlin info [-d DEVICE] [--json]: one device's record.
int infoCommand(Session& session, const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows one Quorlin device."));
    const QCommandLineOption device = deviceOption();
    const QCommandLineOption json = jsonOption();
    parser.addOptions({device, json});
    const int status = parseArguments(parser, QStringLiteral("info"), arguments);
    // Only a negative status lets the command continue; otherwise parsing has already settled the
    // exit status.
    if (status >= 0)
        return status;
    if (!parser.positionalArguments().isEmpty())
        return output::usage(QStringLiteral("info: unexpected argument %1").arg(parser.positionalArguments().first()));

    QString error;
    const SPDevice chosen = session.choose(parser.value(device), &error);
    if (!chosen)
        return output::fail(error);
    if (parser.isSet(json))
        output::json(deviceRecord(*chosen));
    else
        output::record(deviceFields(*chosen));
    return 0;
}

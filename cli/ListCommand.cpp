/*
 * Parses the options, opens the session and prints what it holds, one line a device or a single
 * JSON array. The command line is checked in full before the session is opened, so a usage error
 * is reported without opening it.
 */
#include <QJsonArray>

#include "cli/Command.h"
#include "cli/DeviceRecord.h"
#include "cli/Output.h"
#include "cli/Session.h"

// quorlin list [--json]: every connected device, one a line.
int listCommand(Session& session, const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Lists the connected Quorlin devices: unique id, label, mode, "
                                                    "firmware version, storages and PIN state."));
    const QCommandLineOption json = jsonOption();
    parser.addOption(json);
    const int status = parseArguments(parser, QStringLiteral("list"), arguments);
    // Zero or more is an exit status and ends the command here; a negative value lets it go on.
    if (status >= 0)
        return status;
    if (!parser.positionalArguments().isEmpty())
        return output::usage(QStringLiteral("list: unexpected argument %1").arg(parser.positionalArguments().first()));

    QString error;
    if (!session.open(&error))
        return output::fail(error);
    const QList<SPDevice> devices = session.devices();
    if (parser.isSet(json)) {
        // Filled first and printed once, so an empty device list still gives an array.
        QJsonArray list;
        for (const SPDevice& device : devices)
            list.append(deviceRecord(*device));
        output::json(list);
        return 0;
    }
    for (const SPDevice& device : devices)
        output::line(deviceLine(*device));
    return 0;
}

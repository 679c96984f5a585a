/*
 * Parses a subcommand's options with help added, answers --help and usage errors itself, and
 * builds the option objects that subcommands share.
 */
#include "cli/Command.h"

#include <QCoreApplication>

#include <cstdio>

#include "cli/Output.h"

int parseArguments(QCommandLineParser& parser, const QString& name, const QStringList& arguments)
{
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QCoreApplication::translate("Command", "Show this text and exit."));
    parser.addOption(help);
    // Short options may be packed together: -rh reads as -r -h and not as one long option named
    // rh.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    QStringList all = arguments;
    // QCommandLineParser takes the first entry for the program's name and skips it, so without
    // this one the first real argument would be lost.
    all.prepend(QStringLiteral("quorlin ") + name);
    // parse() only records what it found, where process() would end the program itself; that
    // leaves errors and help to be turned into statuses here.
    if (!parser.parse(all))
        return output::usage(name + QStringLiteral(": ") + parser.errorText());
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // Qt names the program by argv[0]; the usage line names the subcommand too.
        text.replace(QCoreApplication::arguments().value(0), QStringLiteral("quorlin ") + name);
        std::fputs(text.toLocal8Bit().constData(), stdout);
        std::fputs("\nOptions every subcommand takes: --emulate[=STATE_FILE], --pin-fd N (see quorlin --help).\n",
                   stdout);
        return 0;
    }
    return -1;
}

QCommandLineOption deviceOption()
{
    return QCommandLineOption({QStringLiteral("d"), QStringLiteral("device")},
                              QCoreApplication::translate("Command",
                                                          "The device, by unique id or label (may be left out when "
                                                          "one device is connected)."),
                              QStringLiteral("DEVICE"));
}

QCommandLineOption jsonOption()
{
    return QCommandLineOption(QStringLiteral("json"),
                              QCoreApplication::translate("Command", "Print JSON instead of text."));
}

/*
 * Lists the key groups of a corporate key database file, or copies chosen groups onto one device
 * or all connected ones. The arguments are checked, the file opened and every group looked up
 * before the session is asked for a device, so a wrong name ends the run with no device touched.
 * The groups stay in one Database for the whole run, and later steps pass plain pointers into it.
 * Each device then yields its own Outcome, from which its text line or JSON object and the exit
 * status are made.
 */
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <cstring>
#include <memory>

#include "cli/AdministratorPin.h"
#include "cli/Command.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "cli/TerminalPinPrompt.h"
#include "device/ByteHelpers.h"
#include "device/DeviceKeyStore.h"
#include "device/LibraryErrorText.h"
#include "keystores/database/CorporateKeyDatabaseFile.h"
#include "keystores/database/ExternalCorporateKeyGroup.h"
#include "protocol/quorlin_protocol.h"
#include "workflows/CorporateGroupsWorkflow.h"

using namespace NS_CorporateKeyManager;

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("CorporateCommand", text);
}

// Owns the groups that CorporateKeyDatabaseFile::open() puts in the list and deletes them on every
// way out of the command. Pointers taken from it must not outlive it, and it is handed on by
// reference because a copy would delete the same groups a second time.
struct Database {
    QList<ExternalCorporateKeyGroup*> groups;
    ~Database() { qDeleteAll(groups); }
};

QString hex(const unsigned char* bytes, int length)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), length).toHex());
}

// GROUP names a group of the file: by its exact name, else by its number (from 1, in file
// order, as `corporate list` shows it). Null with the reason in `error`.
const ExternalCorporateKeyGroup* findFileGroup(const Database& database, const QString& wanted, QString* error)
{
    // Names win over numbers: if the second group of the file is named 1, then the word 1 picks
    // that second group and not the first.
    for (const ExternalCorporateKeyGroup* group : database.groups)
        if (group->name == wanted)
            return group;
    bool isNumber = false;
    const int number = wanted.toInt(&isNumber);
    // The range is checked before the number becomes an index: with three groups, 3 gives index 2,
    // while 0, -1 and 4 fall through to the error.
    if (isNumber && number >= 1 && number <= database.groups.size())
        return database.groups.at(number - 1);
    *error = tr("no corporate key group %1 in the database").arg(wanted);
    return nullptr;
}

// What became of one device.
struct Outcome {
    QStringList added;
    QStringList present;
    QString error;  // empty: everything was applied
};

// Adds the file groups the device does not hold yet (same identifier: already there).
Outcome applyToDevice(const SPDevice& device, const QList<const ExternalCorporateKeyGroup*>& wanted)
{
    Outcome outcome;
    // Checked before the workflow is made, so that a device without an administrator PIN to ask
    // for gets a reason that names it.
    if (!device->securityInfo()->initialized) {
        outcome.error = tr("the device %1 is not initialized").arg(deviceName(device));
        return outcome;
    }
    CorporateGroupsWorkflow workflow(device);
    if (!workflow.apply(wanted)) {
        const auto* prompt = dynamic_cast<const TerminalPinPrompt*>(PinPrompt::installed());
        // The workflow's own error comes first; if it has none, the failure is put down to the PIN
        // prompt. The general text at the end keeps the error from staying empty, which the caller
        // would read as success.
        outcome.error = !workflow.lastError().isEmpty()          ? workflow.lastError()
                        : prompt && !prompt->failure().isEmpty() ? prompt->failure()
                                                                 : tr("no administrator PIN was given");
    }
    // Read after a failure too, so an Outcome can hold an error together with the groups the
    // workflow did report.
    outcome.added = workflow.added();
    outcome.present = workflow.present();
    return outcome;
}

QString resultLine(const SPDevice& device, const Outcome& outcome)
{
    // Only parts with something in them are joined, as in "ID: added A, B; already there C".
    // simplified() takes line breaks out of the error, which keeps the result to one line per
    // device.
    QStringList parts;
    if (!outcome.added.isEmpty())
        parts << tr("added %1").arg(outcome.added.join(QStringLiteral(", ")));
    if (!outcome.present.isEmpty())
        parts << tr("already there %1").arg(outcome.present.join(QStringLiteral(", ")));
    if (!outcome.error.isEmpty())
        parts << tr("failed: %1").arg(outcome.error.simplified());
    return deviceName(device) + QStringLiteral(": ") + parts.join(QStringLiteral("; "));
}

int listDatabase(const Database& database, bool json)
{
    if (json) {
        QJsonArray list;
        for (int i = 0; i < database.groups.size(); ++i) {
            const ExternalCorporateKeyGroup* group = database.groups.at(i);
            list.append(
                QJsonObject{{QStringLiteral("number"), i + 1},
                            {QStringLiteral("name"), group->name},
                            {QStringLiteral("identifier"), hex(group->groupIdentifier(), GroupIdentifierLength)},
                            {QStringLiteral("keys"), group->keyCount()}});
        }
        output::json(list);
        return 0;
    }
    for (int i = 0; i < database.groups.size(); ++i) {
        const ExternalCorporateKeyGroup* group = database.groups.at(i);
        // Each arg() call fills the lowest-numbered marker left, so the name, which is free text,
        // goes in last: a name that itself holds %1 is then not filled by a later call.
        output::line(QStringLiteral("%1  %2  %3 key(s)  %4")
                         .arg(i + 1, 3)
                         .arg(hex(group->groupIdentifier(), GroupIdentifierLength))
                         .arg(group->keyCount(), 2)
                         .arg(group->name));
    }
    return 0;
}

}  // namespace

// quorlin corporate list DATABASE [--json]
// quorlin corporate apply DATABASE GROUP... [-d DEVICE | --all-devices] [--json]
int corporateCommand(Session& session, const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "corporate list DATABASE: lists the groups of a corporate key database file.\n"
        "corporate apply DATABASE GROUP...: copies the groups (by name, or by their number in the list) with "
        "their keys onto the device, or onto every connected device with --all-devices; one line of result "
        "per device. A group the device holds already is left as it is. Asks for each device's administrator "
        "PIN."));
    parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("list or apply."));
    parser.addPositionalArgument(QStringLiteral("DATABASE"), QStringLiteral("The corporate key database file."));
    parser.addPositionalArgument(QStringLiteral("GROUP"), QStringLiteral("Groups to apply."),
                                 QStringLiteral("[GROUP...]"));
    const QCommandLineOption device = deviceOption();
    const QCommandLineOption all(QStringLiteral("all-devices"), QStringLiteral("Apply to every connected device."));
    const QCommandLineOption json = jsonOption();
    parser.addOption(device);
    parser.addOption(all);
    parser.addOption(json);
    const int status = parseArguments(parser, QStringLiteral("corporate"), arguments);
    if (status >= 0)
        return status;
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return output::usage(QStringLiteral("corporate: say what to do: list or apply"));
    // Each takeFirst() shortens the list: first the action goes, then the database file, and what
    // remains is the GROUP words.
    const QString action = positional.takeFirst();
    if (action != QLatin1String("list") && action != QLatin1String("apply"))
        return output::usage(QStringLiteral("corporate: unknown action %1").arg(action));
    if (positional.isEmpty())
        return output::usage(QStringLiteral("corporate %1: no database file given").arg(action));
    const QString fileName = positional.takeFirst();
    if (action == QLatin1String("list") && !positional.isEmpty())
        return output::usage(QStringLiteral("corporate list: unexpected argument %1").arg(positional.first()));
    if (action == QLatin1String("apply") && positional.isEmpty())
        return output::usage(QStringLiteral("corporate apply: no group given"));
    if (parser.isSet(all) && parser.isSet(device))
        return output::usage(QStringLiteral("corporate apply: -d and --all-devices exclude each other"));

    Database database;
    QString error;
    if (!CorporateKeyDatabaseFile::open(fileName, &database.groups, &error))
        return output::fail(error);
    if (action == QLatin1String("list"))
        return listDatabase(database, parser.isSet(json));

    QList<const ExternalCorporateKeyGroup*> wanted;
    for (const QString& name : qAsConst(positional)) {
        const ExternalCorporateKeyGroup* group = findFileGroup(database, name, &error);
        if (!group)
            return output::fail(error);
        // A group given twice, say once by name and once by number, is the same pointer both times
        // and is applied once.
        if (!wanted.contains(group))
            wanted << group;
    }

    QList<SPDevice> targets;
    if (parser.isSet(all)) {
        if (!session.open(&error))
            return output::fail(error);
        targets = session.devices();
        // Without this check an empty list would skip the loop below and end with status 0, as if
        // the groups had been applied.
        if (targets.isEmpty())
            return output::fail(tr("no Quorlin device is connected"));
    } else {
        const SPDevice chosen = session.choose(parser.value(device), &error);
        if (!chosen)
            return output::fail(error);
        targets << chosen;
    }

    bool failed = false;
    QJsonArray results;
    // A failed device does not stop the loop: the others still get their groups, and `failed`
    // keeps the failure for the exit status.
    for (const SPDevice& target : qAsConst(targets)) {
        const Outcome outcome = applyToDevice(target, wanted);
        failed = failed || !outcome.error.isEmpty();
        if (parser.isSet(json))
            results.append(QJsonObject{{QStringLiteral("device"), target->uniqueId()},
                                       {QStringLiteral("added"), QJsonArray::fromStringList(outcome.added)},
                                       {QStringLiteral("present"), QJsonArray::fromStringList(outcome.present)},
                                       {QStringLiteral("error"), outcome.error}});
        else
            output::line(resultLine(target, outcome));
    }
    // Text lines go out as each device is done, but JSON has to be one array and waits for the
    // last. It is printed before the failure is reported, so a failed run still gives the result
    // of each device.
    if (parser.isSet(json))
        output::json(results);
    if (failed)
        return output::fail(targets.size() == 1 ? tr("the groups were not all applied")
                                                : tr("the groups were not applied to every device"));
    return 0;
}

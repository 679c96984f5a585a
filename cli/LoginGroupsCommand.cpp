/*
 * Lists, adds, relabels and deletes the groups of login entries on one device. The action and its
 * argument count are checked first, then the device is chosen and the user PIN obtained, and then
 * groups and entries are read once into two lists. Each action works from these lists: the group
 * the user names is looked up there and changed on the device by its number. The lists are not
 * read again after a change, so messages printed afterwards combine them with what the store
 * returned.
 */
#include <QJsonArray>
#include <QJsonObject>

#include "cli/AdministratorPin.h"
#include "cli/Command.h"
#include "cli/Confirmation.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "workflows/LoginEntries.h"

namespace {

using Entry = LoginEntries::Entry;
using Group = LoginEntries::Group;

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Meant for use right after a call on the store has failed. An empty lastError() is reported as a
// missing user PIN, so the user still gets a reason.
QString failure(const LoginEntries& store)
{
    return store.lastError().isEmpty() ? QStringLiteral("no user PIN was given") : store.lastError();
}

// Counts the entries that were read and that the group contains. A number held by the group
// without a matching entry in the list is therefore not counted.
int members(const Group& group, const QList<Entry>& entries)
{
    return int(std::count_if(entries.begin(), entries.end(),
                             [&](const Entry& entry) { return group.contains(entry.number); }));
}

}  // namespace

// quorlin logins group list|add|relabel|delete: the groups the login entries are filed in.
int loginGroupsCommand(Session& session, const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "logins group list: the groups (number, label, entries filed in them).\n"
        "logins group add LABEL: a new empty group.\n"
        "logins group relabel GROUP LABEL: gives a group a new label; its entries stay in it.\n"
        "logins group delete GROUP [--yes]: deletes a group after asking; its entries stay on the device, in "
        "\"General\".\n"
        "GROUP is a group's label or number. All ask for the user PIN."));
    parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("list, add, relabel or delete"));
    const QCommandLineOption device = deviceOption();
    const QCommandLineOption json = jsonOption();
    const QCommandLineOption yes({QStringLiteral("y"), QStringLiteral("yes")},
                                 QStringLiteral("delete: without asking first."));
    for (const QCommandLineOption& option : {device, json, yes})
        parser.addOption(option);
    const int status = parseArguments(parser, QStringLiteral("logins group"), arguments);
    if (status >= 0)
        return status;
    const QStringList positional = parser.positionalArguments();
    // value(0) gives an empty string when there is no argument, which the check below turns into
    // its own message.
    const QString action = positional.value(0);
    // The number of positional arguments for each action, with the action word itself counted:
    // "relabel GROUP LABEL" makes 3.
    const QHash<QString, int> wanted{{QStringLiteral("list"), 1},
                                     {QStringLiteral("add"), 2},
                                     {QStringLiteral("relabel"), 3},
                                     {QStringLiteral("delete"), 2}};
    if (!wanted.contains(action))
        return output::usage(action.isEmpty()
                                 ? QStringLiteral("logins group: say what to do: list, add, relabel or delete")
                                 : QStringLiteral("logins group: unknown action %1").arg(action));
    // "list" cannot end up here, since the action word alone satisfies its count of 1; the last
    // message is left for delete.
    if (positional.size() < wanted.value(action))
        return output::usage(action == QLatin1String("add") ? QStringLiteral("logins group add: give the label")
                             : action == QLatin1String("relabel")
                                 ? QStringLiteral("logins group relabel: give the group and its new label")
                                 : QStringLiteral("logins group delete: say which group"));
    // The count is also the index of the first surplus argument. "add My bank" without quotes has
    // 3 arguments against 2, so at(2) reports "bank" instead of a group being added as "My".
    if (positional.size() > wanted.value(action))
        return output::usage(
            QStringLiteral("logins group %1: unexpected argument %2").arg(action, positional.at(wanted.value(action))));
    if (parser.isSet(yes) && action != QLatin1String("delete"))
        return output::usage(QStringLiteral("logins group %1: --yes is for delete").arg(action));

    QString error;
    const SPDevice chosen = session.choose(parser.value(device), &error);
    if (!chosen)
        return output::fail(error);
    if (!session.userPin(chosen, &error))
        return output::fail(error);
    chosen->hideUP();
    LoginEntries store(chosen);
    QList<Group> groups;
    QList<Entry> entries;
    // Both lists are needed even for a change: the groups to find the one named, the entries to
    // count its members. If the groups cannot be read, the entries are not tried and the error is
    // the one of the first failure.
    if (!store.readGroups(&groups) || !store.readEntries(&entries))
        return output::fail(failure(store));

    if (action == QLatin1String("list")) {
        // Used with --json only; text lines are printed as the loop runs.
        QJsonArray array;
        for (const Group& group : groups) {
            if (parser.isSet(json))
                array.append(QJsonObject{{QStringLiteral("number"), qint64(group.number)},
                                         {QStringLiteral("label"), group.label},
                                         {QStringLiteral("entries"), members(group, entries)}});
            else
                output::line(QStringLiteral("%1  %2  (%3 entries)")
                                 .arg(group.number, 2)
                                 .arg(group.label)
                                 .arg(members(group, entries)));
        }
        if (parser.isSet(json))
            output::json(array);
        return 0;
    }

    if (action == QLatin1String("add")) {
        quint32 number = 0;
        if (!store.addGroup(positional.at(1), &number))
            return output::fail(failure(store));
        if (parser.isSet(json))
            output::json(QJsonObject{{QStringLiteral("added"), true}, {QStringLiteral("number"), qint64(number)}});
        else
            output::line(QStringLiteral("Added group %1 as number %2.").arg(quoted(positional.at(1))).arg(number));
        return 0;
    }

    // Kept in 64 bits so that a negative "not found" stays distinct from every 32-bit group
    // number. Both refusals come before the cast to quint32 below.
    const qint64 number = LoginEntries::groupNamed(groups, positional.at(1));
    if (number < 0 || number == LoginEntries::General)
        return output::fail(number < 0 ? QStringLiteral("no group %1").arg(quoted(positional.at(1)))
                                       : QStringLiteral("\"General\" is no group of the device: it lists every entry"));
    // Points into `groups`, so that list must not be changed while the pointer is in use.
    const Group* group = nullptr;
    for (const Group& candidate : groups)
        if (candidate.number == quint32(number))
            group = &candidate;

    if (action == QLatin1String("relabel")) {
        // Starts as the old number and is passed to the store to be updated, because the message
        // has to give the number valid after the change. The label in `group` is still the old
        // one, which is why it can be printed as what was renamed.
        quint32 newNumber = group->number;
        const bool relabelled = store.relabelGroup(group->number, positional.at(2), &newNumber);
        if (!relabelled)
            return output::fail(failure(store));
        if (parser.isSet(json))
            output::json(
                QJsonObject{{QStringLiteral("relabelled"), true}, {QStringLiteral("number"), qint64(newNumber)}});
        else
            output::line(QStringLiteral("Group %1 is now %2 (number %3).")
                             .arg(quoted(group->label), quoted(positional.at(2)))
                             .arg(newNumber));
        return 0;
    }

    // Counted before asking, so that the question tells how many entries the deletion affects.
    const int filed = members(*group, entries);
    const QString question =
        filed == 0 ? QStringLiteral("Delete the empty group %1 from %2?").arg(quoted(group->label), deviceName(chosen))
                   : QStringLiteral("Delete group %1 from %2? Its %3 entries stay on the device, in \"General\".")
                         .arg(quoted(group->label), deviceName(chosen))
                         .arg(filed);
    // The question comes after the lookup and shows the label found on the device, so someone who
    // typed a number sees which group it means. Without consent the command ends before
    // removeGroup().
    if (!confirmOnTerminal(question, parser.isSet(yes), &error))
        return output::fail(error);
    if (!store.removeGroup(group->number))
        return output::fail(failure(store));
    if (parser.isSet(json))
        output::json(QJsonObject{{QStringLiteral("deleted"), true}, {QStringLiteral("number"), qint64(group->number)}});
    else
        output::line(QStringLiteral("Deleted group %1 (number %2).").arg(quoted(group->label)).arg(group->number));
    return 0;
}

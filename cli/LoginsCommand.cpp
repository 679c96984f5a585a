/*
 * Lists, shows, adds, edits, deletes and copies the login entries kept on a device, and hands the
 * group actions to loginGroupsCommand(). The command function first checks the whole command line,
 * then chooses a device and has the user PIN obtained and all entries and groups read into one
 * Store. The actions find entries and groups in that snapshot and go back to the device by entry
 * number for passwords and changes. Passwords are not part of the snapshot: they are read one at a
 * time into a SecureBuffer, which is littered once it has been used.
 */
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstring>

#include "cli/AdministratorPin.h"
#include "cli/Command.h"
#include "cli/Confirmation.h"
#include "cli/DesktopClipboard.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "device/SecureBuffer.h"
#include "workflows/LoginEntries.h"

namespace {

using Entry = LoginEntries::Entry;
using Group = LoginEntries::Group;

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// To be called right after a failed call on the store. With no lastError() the failure is put down
// to a user PIN that was not given.
QString failure(const LoginEntries& store)
{
    return store.lastError().isEmpty() ? QStringLiteral("no user PIN was given") : store.lastError();
}

// The labels of the groups containing this entry number, in the order of `groups`. The list is
// empty for an entry in no group and has several labels for one in several.
QStringList groupsOf(const QList<Group>& groups, quint32 entry)
{
    QStringList labels;
    for (const Group& group : groups)
        if (group.contains(entry))
            labels << group.label;
    return labels;
}

// The entry `wanted` names: its number, or its description when only one entry has it.
bool findEntry(const QList<Entry>& entries, const QString& wanted, Entry* found, QString* error)
{
    // Text that reads as a whole number is compared with entry numbers only: "12" finds entry 12,
    // not an entry described as "12". Anything else must equal the description exactly, including
    // upper and lower case.
    bool isNumber = false;
    const uint number = wanted.toUInt(&isNumber);
    QList<Entry> matching;
    for (const Entry& entry : entries)
        if ((isNumber && entry.number == number) || (!isNumber && entry.description == wanted))
            matching << entry;
    // Two entries may share a description, so a guess could show or delete the wrong one. With
    // none or several matches `found` is left untouched and the message tells which case it was.
    if (matching.size() == 1) {
        *found = matching.first();
        return true;
    }
    *error = matching.isEmpty() ? QStringLiteral("no login entry %1").arg(quoted(wanted))
                                : QStringLiteral("%1 login entries are described %2: name one by its number")
                                      .arg(matching.size())
                                      .arg(quoted(wanted));
    return false;
}

// Holds no password; show() adds one itself when it was asked for.
QJsonObject entryJson(const Entry& entry, const QList<Group>& groups)
{
    return QJsonObject{{QStringLiteral("number"), qint64(entry.number)},
                       {QStringLiteral("description"), entry.description},
                       {QStringLiteral("login"), entry.login},
                       {QStringLiteral("website"), entry.website},
                       {QStringLiteral("groups"), QJsonArray::fromStringList(groupsOf(groups, entry.number))}};
}

// The secret's bytes as text, overwritten after use by the caller.
QString passwordText(const SecureBuffer& password)
{
    // The length is bounded by the buffer, because a password that fills it completely has no zero
    // byte at its end to stop at.
    const auto* bytes = reinterpret_cast<const char*>(password.data());
    return QString::fromUtf8(bytes, int(::strnlen(bytes, size_t(password.size()))));
}

// The characters are overwritten before clear(), which by itself lets go of them without writing
// over them.
void wipe(QString& text)
{
    text.fill(QChar(0));
    text.clear();
}

// What the device held when the command began. It is not updated after a change, so it must not be
// used to report the state after one.
struct Store {
    QList<Entry> entries;
    QList<Group> groups;
};

// Gets the user PIN first, then reads entries and groups, and sets `error` on each failing path.
// After a failure `store` may be filled in part, for instance with entries but no groups, so the
// caller must not use it.
bool readStore(Session& session, const SPDevice& device, LoginEntries& logins, Store* store, QString* error)
{
    if (!session.userPin(device, error))
        return false;
    device->hideUP();
    if (logins.readEntries(&store->entries) && logins.readGroups(&store->groups))
        return true;
    *error = failure(logins);
    return false;
}

// Number, description, login, website and [groups], two spaces apart; empty fields at
// the end are left out, so that no line ends in spaces.
QString listLine(const Entry& entry, const QStringList& groups)
{
    // The number is padded to three places, so that 7 and 120 line up; a longer one is not cut.
    QStringList fields{QStringLiteral("%1").arg(entry.number, 3), entry.description, entry.login, entry.website,
                       groups.isEmpty() ? QString() : QStringLiteral("[%1]").arg(groups.join(QStringLiteral(", ")))};
    // The loop stops at the number at the latest, as that field is never empty. An empty field in
    // the middle stays and leaves a wider gap: entry 7 with description "Mail", no login and
    // website "W" gives "  7  Mail    W".
    while (fields.last().isEmpty())
        fields.removeLast();
    return fields.join(QStringLiteral("  "));
}

// Prints the entries of one group or, without a group, all of them. `General` serves as the value
// for "no filter", so naming a group that resolves to it lists everything too.
int list(const Store& store, const QString& group, bool json)
{
    qint64 only = LoginEntries::General;
    if (!group.isEmpty()) {
        only = LoginEntries::groupNamed(store.groups, group);
        if (only < 0)
            return output::fail(QStringLiteral("no group %1").arg(quoted(group)));
    }
    QJsonArray array;
    for (const Entry& entry : store.entries) {
        // Groups hold entry numbers, not the other way round, so the filter looks for the wanted
        // group and asks it about this entry. The cast is sound because negative results have been
        // turned away above.
        if (only != LoginEntries::General
            && !std::any_of(store.groups.begin(), store.groups.end(),
                            [&](const Group& g) { return g.number == quint32(only) && g.contains(entry.number); }))
            continue;
        if (json) {
            // The record names all groups of the entry, also when the list is limited to one.
            array.append(entryJson(entry, store.groups));
            continue;
        }
        output::line(listLine(entry, groupsOf(store.groups, entry.number)));
    }
    // Printed after the loop even if nothing matched, so that --json gives an empty array then.
    if (json)
        output::json(array);
    return 0;
}

// Prints one entry. The password is fetched from the device only when asked for, and the failure
// of that read ends the command before anything is printed.
int show(LoginEntries& logins, const Store& store, const Entry& entry, bool withPassword, bool json)
{
    SecureBuffer password(LoginEntries::PasswordField);
    if (withPassword && !logins.readPassword(entry.number, password))
        return output::fail(failure(logins));
    QString text = withPassword ? passwordText(password) : QString();
    // From here on the password is needed as text only, so the byte buffer is given up before the
    // output is built.
    password.litter();
    if (json) {
        QJsonObject record = entryJson(entry, store.groups);
        // The key is left out without --password, so a reader of the JSON can tell "not asked for"
        // from an empty password.
        if (withPassword)
            record.insert(QStringLiteral("password"), text);
        output::json(record);
    } else {
        output::Fields fields{
            {QStringLiteral("Number"), QString::number(entry.number)},
            {QStringLiteral("Description"), entry.description},
            {QStringLiteral("Login"), entry.login},
            {QStringLiteral("Website"), entry.website},
            {QStringLiteral("Groups"), groupsOf(store.groups, entry.number).join(QStringLiteral(", "))}};
        if (withPassword)
            fields.append({QStringLiteral("Password"), text});
        output::record(fields);
        // The rows hold QStrings of their own, the password among them, so they are wiped as well
        // as `text`.
        for (auto& field : fields)
            wipe(field.second);
    }
    wipe(text);
    return 0;
}

// How long a copy stays on the clipboard: as in the window; tests shorten it.
int clipboardMilliseconds()
{
    // A variable that is unset or no integer leaves isNumber false. The value can only shorten the
    // time: with a usual 30000, a setting of 500 is taken, while 0, -5 and 60000 all give 30000.
    bool isNumber = false;
    const int wanted = qEnvironmentVariableIntValue("QUORLIN_CLIPBOARD_MILLISECONDS", &isNumber);
    const int usual = LoginEntries::ClipboardSeconds * 1000;
    return isNumber && wanted > 0 && wanted < usual ? wanted : usual;
}

// Puts the password or the login on the clipboard and reports when it will be cleared. Both travel
// in a SecureBuffer with an explicit length, so the clipboard call is the same for either.
int copy(LoginEntries& logins, const Entry& entry, const QString& field, bool json)
{
    // An empty field means that --field was not given. Every value other than "password" counts as
    // the login here; loginsCommand() has refused other words before.
    const bool password = field.isEmpty() || field == QLatin1String("password");
    // The login is measured in bytes once encoded, and UTF-8 takes up to four of them for one
    // character.
    SecureBuffer value(password ? LoginEntries::PasswordField : LoginEntries::LoginField * 4);
    int length = 0;
    if (password) {
        if (!logins.readPassword(entry.number, value))
            return output::fail(failure(logins));
        length = int(::strnlen(reinterpret_cast<const char*>(value.data()), size_t(value.size())));
    } else {
        QByteArray login = entry.login.toUtf8();
        // Limits the copy to the buffer, so an unexpectedly long login is cut instead of written
        // past the end.
        length = std::min(int(login.size()), value.size());
        std::memcpy(value.data(), login.constData(), size_t(length));
    }
    const int milliseconds = clipboardMilliseconds();
    QString error;
    // The result is stored first so that the buffer is littered whether or not the copy worked.
    const bool copied = copyToDesktopClipboard(value, length, password, milliseconds, &error);
    value.litter();
    if (!copied)
        return output::fail(QStringLiteral("not copied: %1").arg(error));
    // Rounded up to whole seconds, so that a short time is not announced as 0: 500 gives 1, 1500
    // gives 2 and 30000 stays 30.
    const int seconds = (milliseconds + 999) / 1000;
    if (json)
        output::json(
            QJsonObject{{QStringLiteral("copied"), password ? QStringLiteral("password") : QStringLiteral("login")},
                        {QStringLiteral("number"), qint64(entry.number)},
                        {QStringLiteral("clearedInSeconds"), seconds}});
    else
        output::line(
            QStringLiteral("%1 of %2 copied; the clipboard is cleared in %3 seconds.")
                .arg(password ? QStringLiteral("Password") : QStringLiteral("Login"), quoted(entry.description))
                .arg(seconds));
    return 0;
}

// Deletes every entry, or every entry of one group, after one question for all of them. The
// numbers are collected before asking, so the count in the question is that of the entries handed
// to remove().
int removeAll(const SPDevice& device, LoginEntries& logins, const Store& store, const QString& group, bool yes,
              bool json)
{
    qint64 only = LoginEntries::General;
    if (!group.isEmpty()) {
        only = LoginEntries::groupNamed(store.groups, group);
        if (only < 0)
            return output::fail(QStringLiteral("no group %1").arg(quoted(group)));
    }
    QList<quint32> numbers;
    for (const Entry& entry : store.entries)
        if (only == LoginEntries::General || std::any_of(store.groups.begin(), store.groups.end(), [&](const Group& g) {
                // The same rule as in list(), so "logins list --group G" shows beforehand what
                // would go. An entry that is in a second group as well is deleted all the same.
                return g.number == quint32(only) && g.contains(entry.number);
            }))
            numbers << entry.number;
    // Begins with a space and is empty without a group, so the messages below can take it in right
    // after a word.
    const QString which = only == LoginEntries::General ? QString() : QStringLiteral(" of group %1").arg(quoted(group));
    // Nothing to delete counts as success and asks no question.
    if (numbers.isEmpty()) {
        if (json)
            output::json(QJsonObject{{QStringLiteral("deleted"), 0}, {QStringLiteral("failed"), 0}});
        else
            output::line(QStringLiteral("No login entries%1 to delete.").arg(which));
        return 0;
    }
    QString error;
    if (!confirmOnTerminal(
            QStringLiteral("Delete all %1 login entries%2 from %3?").arg(numbers.size()).arg(which, deviceName(device)),
            yes, &error))
        return output::fail(error);
    // Receives the numbers that were really deleted, so a run that stops halfway can say how far
    // it came, such as "deleted 3 of 10".
    QList<quint32> deleted;
    const bool done = logins.remove(numbers, &deleted);
    if (!done)
        return output::fail(QStringLiteral("deleted %1 of %2 login entries%3: %4")
                                .arg(deleted.size())
                                .arg(numbers.size())
                                .arg(which, failure(logins)));
    // "failed" can only be 0 here, as an incomplete deletion has already ended in output::fail().
    if (json)
        output::json(QJsonObject{{QStringLiteral("deleted"), deleted.size()}, {QStringLiteral("failed"), 0}});
    else
        output::line(QStringLiteral("Deleted %1 login entries%2.").arg(deleted.size()).arg(which));
    return 0;
}

}  // namespace

// Declared here by hand; it must keep the same signature as the definition in
// cli/LoginGroupsCommand.cpp, or the program does not link.
int loginGroupsCommand(Session& session, const QStringList& arguments);

// quorlin logins list|show|add|edit|delete|copy|group: the login entries kept on a device.
int loginsCommand(Session& session, const QStringList& arguments)
{
    // Has to come before the parser below, which does not know the group actions and their
    // arguments. "group" must be the very first argument; it is cut off, so the other function
    // sees its action as the first one.
    if (arguments.value(0) == QLatin1String("group"))
        return loginGroupsCommand(session, arguments.mid(1));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "logins list [--group G]: the login entries (number, description, login, website, groups).\n"
        "logins show ENTRY [--password]: one entry; its password only with --password.\n"
        "logins add DESCRIPTION --login L [--website W] [--group G]: a new entry; its password is asked twice on "
        "the terminal, or read as the line after the PIN from --pin-fd.\n"
        "logins edit ENTRY [--description D] [--login L] [--website W] [--group G] [--new-password]: changes what is "
        "given; the entry is stored anew before the old one goes (with --group alone it only moves).\n"
        "logins delete ENTRY [--yes]: deletes an entry after asking.\n"
        "logins delete --all [--group G] [--yes]: deletes every entry (of a group) after asking.\n"
        "logins copy ENTRY [--field password|login]: puts the password (or the login) on the desktop's "
        "clipboard, which is cleared again after 30 seconds.\n"
        "logins group list|add|relabel|delete: the groups (see logins group --help).\n"
        "ENTRY is an entry's number or its description. All ask for the user PIN."));
    parser.addPositionalArgument(QStringLiteral("action"),
                                 QStringLiteral("list, show, add, edit, delete, copy or group"));
    const QCommandLineOption device = deviceOption();
    const QCommandLineOption json = jsonOption();
    const QCommandLineOption group(QStringLiteral("group"), QStringLiteral("A group, by label or number."),
                                   QStringLiteral("G"));
    const QCommandLineOption login(QStringLiteral("login"), QStringLiteral("The login."), QStringLiteral("L"));
    const QCommandLineOption website(QStringLiteral("website"), QStringLiteral("The website."), QStringLiteral("W"));
    const QCommandLineOption description(QStringLiteral("description"), QStringLiteral("edit: a new description."),
                                         QStringLiteral("D"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("show: the password too."));
    const QCommandLineOption newPassword(QStringLiteral("new-password"), QStringLiteral("edit: a new password."));
    const QCommandLineOption yes({QStringLiteral("y"), QStringLiteral("yes")},
                                 QStringLiteral("delete: without asking first."));
    const QCommandLineOption all(QStringLiteral("all"),
                                 QStringLiteral("delete: every entry, or every one of --group."));
    const QCommandLineOption field(QStringLiteral("field"), QStringLiteral("copy: password (the default) or login."),
                                   QStringLiteral("F"));
    for (const QCommandLineOption& option :
         {device, json, group, login, website, description, password, newPassword, yes, all, field})
        parser.addOption(option);
    const int status = parseArguments(parser, QStringLiteral("logins"), arguments);
    if (status >= 0)
        return status;
    const QStringList positional = parser.positionalArguments();
    const QString action = positional.value(0);
    const QStringList actions{QStringLiteral("list"), QStringLiteral("show"),   QStringLiteral("add"),
                              QStringLiteral("edit"), QStringLiteral("delete"), QStringLiteral("copy")};
    if (!actions.contains(action))
        return output::usage(
            action.isEmpty() ? QStringLiteral("logins: say what to do: list, show, add, edit, delete, copy or group")
                             : QStringLiteral("logins: unknown action %1").arg(action));
    // With --all the command takes no ENTRY. That changes the argument count below, so "delete
    // --all 5" is refused as having an unexpected argument rather than deleting everything.
    const bool deleteAll = action == QLatin1String("delete") && parser.isSet(all);
    const int wanted = action == QLatin1String("list") || deleteAll ? 1 : 2;
    if (positional.size() < wanted)
        return output::usage(QStringLiteral("logins %1: say which entry").arg(action));
    if (positional.size() > wanted)
        return output::usage(QStringLiteral("logins %1: unexpected argument %2").arg(action, positional.at(wanted)));
    // Which options go with which action. The table holds the addresses of the option objects
    // above and is searched by address, so a new option has to be entered here and in the loop
    // below as the same variable.
    const QHash<QString, QList<const QCommandLineOption*>> allowed{
        {QStringLiteral("list"), {&group, &json}},
        {QStringLiteral("show"), {&password, &json}},
        {QStringLiteral("add"), {&login, &website, &group, &json}},
        {QStringLiteral("edit"), {&description, &login, &website, &group, &newPassword, &json}},
        {QStringLiteral("delete"), {&yes, &all, &group, &json}},
        {QStringLiteral("copy"), {&field, &json}}};
    // --json and --device are not in this list because they go with every action. The last name of
    // an option is its long one, so -y is reported as --yes.
    for (const QCommandLineOption* option :
         {&group, &login, &website, &description, &password, &newPassword, &yes, &all, &field})
        if (parser.isSet(*option) && !allowed.value(action).contains(option))
            return output::usage(
                QStringLiteral("logins %1: --%2 is not for this action").arg(action, option->names().last()));
    if (action == QLatin1String("add") && !parser.isSet(login))
        return output::usage(QStringLiteral("logins add: --login is needed"));
    // --group counts as a change: on its own it moves the entry.
    const QCommandLineOption* const changes[] = {&description, &login, &website, &group, &newPassword};
    if (action == QLatin1String("edit")
        && std::none_of(std::begin(changes), std::end(changes),
                        [&](const QCommandLineOption* option) { return parser.isSet(*option); }))
        return output::usage(QStringLiteral("logins edit: say what to change"));
    // Keeps "delete ENTRY --group G" from being read as a deletion limited to that group.
    if (action == QLatin1String("delete") && parser.isSet(group) && !deleteAll)
        return output::usage(QStringLiteral("logins delete: --group goes with --all"));
    // copy() depends on this check, since it would take a misspelt word for the login.
    if (parser.isSet(field) && parser.value(field) != QLatin1String("password")
        && parser.value(field) != QLatin1String("login"))
        return output::usage(
            QStringLiteral("logins copy: --field is password or login, not %1").arg(parser.value(field)));

    QString error;
    // All usage errors have been dealt with by now, so a device is chosen and a PIN obtained only
    // for a call that makes sense.
    const SPDevice chosen = session.choose(parser.value(device), &error);
    if (!chosen)
        return output::fail(error);
    LoginEntries logins(chosen);
    Store store;
    if (!readStore(session, chosen, logins, &store, &error))
        return output::fail(error);
    if (action == QLatin1String("list"))
        return list(store, parser.value(group), parser.isSet(json));
    if (deleteAll)
        return removeAll(chosen, logins, store, parser.value(group), parser.isSet(yes), parser.isSet(json));

    // Stays `General` without --group, which for a new entry means that no group was named. A name
    // that is not found ends the command before a password is asked for or anything is changed.
    qint64 groupNumber = LoginEntries::General;
    if (parser.isSet(group)) {
        groupNumber = LoginEntries::groupNamed(store.groups, parser.value(group));
        if (groupNumber < 0)
            return output::fail(QStringLiteral("no group %1").arg(quoted(parser.value(group))));
    }
    if (action == QLatin1String("add")) {
        // Checked before the password prompt, so the user does not type a password for an entry
        // that has no room.
        if (store.entries.size() >= LoginEntries::Capacity)
            return output::fail(
                QStringLiteral("the device holds %1 login entries, as many as it can").arg(store.entries.size()));
        // The 0 is only a placeholder; the number to report comes back from add().
        const Entry entry{0, positional.at(1), parser.value(login), parser.value(website)};
        SecureBuffer secret(LoginEntries::PasswordField);
        int length = 0;
        // Must follow readStore(), which obtains the PIN: with --pin-fd the password is the line
        // after it, so the order of the two reads is part of the interface.
        if (!session.pinPrompt().readSecret(QStringLiteral("Password for %1: ").arg(quoted(entry.description)), secret,
                                            &length, &error))
            return output::fail(QStringLiteral("password: %1").arg(error));
        quint32 number = 0;
        // The length goes along separately, as the buffer is larger than most passwords. The
        // result is kept so that the buffer is littered before a failure returns.
        const bool added = logins.add(entry, secret.data(), length, quint32(groupNumber), &number);
        secret.litter();
        if (!added)
            return output::fail(failure(logins));
        if (parser.isSet(json))
            output::json(QJsonObject{{QStringLiteral("added"), true}, {QStringLiteral("number"), qint64(number)}});
        else
            output::line(
                QStringLiteral("Added login entry %1 as number %2.").arg(quoted(entry.description)).arg(number));
        return 0;
    }

    Entry entry;
    // The remaining actions all work on one existing entry, which is copied out of the snapshot
    // here.
    if (!findEntry(store.entries, positional.at(1), &entry, &error))
        return output::fail(error);
    if (action == QLatin1String("show"))
        return show(logins, store, entry, parser.isSet(password), parser.isSet(json));
    if (action == QLatin1String("copy"))
        return copy(logins, entry, parser.value(field), parser.isSet(json));

    if (action == QLatin1String("delete")) {
        // Asks with the description and number found on the device, so a person who gave only one
        // of them can check the other.
        if (!confirmOnTerminal(QStringLiteral("Delete login entry %1 (number %2) from %3?")
                                   .arg(quoted(entry.description))
                                   .arg(entry.number)
                                   .arg(deviceName(chosen)),
                               parser.isSet(yes), &error))
            return output::fail(error);
        if (!logins.remove(entry.number))
            return output::fail(failure(logins));
        if (parser.isSet(json))
            output::json(
                QJsonObject{{QStringLiteral("deleted"), true}, {QStringLiteral("number"), qint64(entry.number)}});
        else
            output::line(
                QStringLiteral("Deleted login entry %1 (number %2).").arg(quoted(entry.description)).arg(entry.number));
        return 0;
    }

    // edit: what is not given stays as it is; the entry keeps its groups unless --group
    // moves it out of its first one.
    Entry changed = entry;
    if (parser.isSet(description))
        changed.description = parser.value(description);
    if (parser.isSet(login))
        changed.login = parser.value(login);
    if (parser.isSet(website))
        changed.website = parser.value(website);
    // An entry may be in several groups, but only the first one in the list's order is taken as
    // its origin. For an entry in A and B, "--group C" passes A as the group to leave, and B is
    // not touched by this choice.
    quint32 fromGroup = LoginEntries::General;
    for (const Group& candidate : store.groups)
        if (candidate.contains(entry.number)) {
            fromGroup = candidate.number;
            break;
        }
    // Without --group both ends are the same, which tells the store to leave the filing as it is.
    const quint32 toGroup = parser.isSet(group) ? quint32(groupNumber) : fromGroup;
    // Only the group changes: the entry stays where it is and only the groups' maps change.
    if (!parser.isSet(description) && !parser.isSet(login) && !parser.isSet(website) && !parser.isSet(newPassword)) {
        // No password has to be read on this path, and the entry keeps its number, hence "still
        // number" in the message.
        if (!logins.move(entry.number, fromGroup, toGroup))
            return output::fail(failure(logins));
        if (parser.isSet(json))
            output::json(
                QJsonObject{{QStringLiteral("edited"), true}, {QStringLiteral("number"), qint64(entry.number)}});
        else
            output::line(QStringLiteral("Changed login entry %1, still number %2.")
                             .arg(quoted(entry.description))
                             .arg(entry.number));
        return 0;
    }
    SecureBuffer secret(LoginEntries::PasswordField);
    int length = 0;
    if (parser.isSet(newPassword)) {
        if (!session.pinPrompt().readSecret(QStringLiteral("New password for %1: ").arg(quoted(entry.description)),
                                            secret, &length, &error))
            return output::fail(QStringLiteral("password: %1").arg(error));
    } else {
        // The edited entry is stored anew together with its password, so one that is not being
        // changed must first be read back from the device. Without this step the new copy would
        // have none.
        if (!logins.readPassword(entry.number, secret))
            return output::fail(failure(logins));
        length = int(::strnlen(reinterpret_cast<const char*>(secret.data()), size_t(secret.size())));
    }
    // Passed to edit() to be updated, since an entry stored anew can get another number. Scripts
    // must go on with the number printed here and not with the one they gave.
    quint32 number = entry.number;
    const bool edited = logins.edit(entry.number, changed, secret.data(), length, fromGroup, toGroup, &number);
    // Littered before the result is looked at, for the old password as well as for a new one.
    secret.litter();
    if (!edited)
        return output::fail(failure(logins));
    if (parser.isSet(json))
        output::json(QJsonObject{{QStringLiteral("edited"), true}, {QStringLiteral("number"), qint64(number)}});
    else
        output::line(
            QStringLiteral("Changed login entry %1, now number %2.").arg(quoted(changed.description)).arg(number));
    return 0;
}

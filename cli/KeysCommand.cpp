/*
 * Lists a device's synchro keys and corporate key groups, and passes "keys synchro" on to
 * synchroKeysCommand. For a listing, the arguments are checked first, then the device is chosen
 * and the user PIN obtained; readKeyStores uses that one PIN to fill a KeyStores, which printJson
 * or printText turns into output. Printing starts only after all reads have succeeded, so a
 * failure leaves no partial list.
 */
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include "cli/AdministratorPin.h"
#include "cli/Command.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "device/ByteHelpers.h"
#include "device/DeviceKeyStore.h"

namespace {

// Owns the objects behind both lists and deletes them, also when readKeyStores gives up halfway.
// Pass it by pointer or reference: a copy would hold the same pointers and delete them a second
// time.
struct KeyStores {
    QList<DeviceSynchroKey*> synchroKeys;
    QList<DeviceCorporateKeyGroup*> groups;
    // Number of keys by group number. A group without keys has no entry, and value() then gives 0.
    QHash<quint32, int> keysOfGroup;

    ~KeyStores()
    {
        qDeleteAll(synchroKeys);
        qDeleteAll(groups);
    }
};

// All three stores with the one user PIN code; false with the reason in `error`.
bool readKeyStores(const SPDevice& device, const unsigned char* code, KeyStores* stores, QString* error)
{
    // Failure is recognized by the text in `error` alone, so the caller must pass it in empty; an
    // old message would make the first read look failed.
    const int descriptor = device->descriptor();
    stores->synchroKeys = getSynchroKeyList(descriptor, code, error);
    if (!error->isEmpty())
        return false;
    stores->groups = getCorporateKeyGroupList(descriptor, code, error, PINCODE_TYPE_USER);
    if (!error->isEmpty())
        return false;
    // The keys of all groups are fetched in one call and only counted, so they never enter
    // `stores`. Keys in groups 2, 2 and 5 give the counts 2 for group 2 and 1 for group 5.
    const QList<DeviceCorporateKey*> keys =
        getCorporateKeyList(descriptor, code, error, PINCODE_TYPE_USER, AllCorporateKeyGroups);
    for (const DeviceCorporateKey* key : keys)
        ++stores->keysOfGroup[key->groupNumber];
    // Freed before the error is looked at, so keys returned along with an error are released too.
    qDeleteAll(keys);
    return error->isEmpty();
}

QString synchroKeyLabel(const DeviceSynchroKey* key)
{
    // The size is that of the whole label field, which bounds the read; this works only while
    // `label` is an array and not a pointer.
    return labelStringFromUtf8(key->label, sizeof key->label);
}

QString groupName(const DeviceCorporateKeyGroup* group)
{
    return labelStringFromUtf8(group->name, sizeof group->name);
}

QString identifierHex(const DeviceCorporateKeyGroup* group)
{
    // The identifier is raw bytes that may include zero, so its length is given explicitly. The
    // result has two digits per byte.
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(group->groupIdentifier), GroupIdentifierLength).toHex());
}

void printJson(const KeyStores& stores)
{
    QJsonArray synchroKeys;
    for (const DeviceSynchroKey* key : stores.synchroKeys)
        synchroKeys.append(QJsonObject{{QStringLiteral("slot"), qint64(key->number)},
                                       {QStringLiteral("label"), synchroKeyLabel(key)}});
    QJsonArray groups;
    for (const DeviceCorporateKeyGroup* group : stores.groups)
        groups.append(QJsonObject{{QStringLiteral("number"), qint64(group->number)},
                                  {QStringLiteral("name"), groupName(group)},
                                  {QStringLiteral("identifier"), identifierHex(group)},
                                  {QStringLiteral("keys"), stores.keysOfGroup.value(group->number)}});
    output::json(
        QJsonObject{{QStringLiteral("synchroKeys"), synchroKeys}, {QStringLiteral("corporateKeyGroups"), groups}});
}

void printText(const KeyStores& stores)
{
    output::line(QStringLiteral("Synchro keys:"));
    if (stores.synchroKeys.isEmpty())
        output::line(QStringLiteral("  none"));
    for (const DeviceSynchroKey* key : stores.synchroKeys)
        output::line(QStringLiteral("  %1  %2").arg(key->number, 3).arg(synchroKeyLabel(key)));
    output::line(QStringLiteral("Corporate key groups:"));
    if (stores.groups.isEmpty())
        output::line(QStringLiteral("  none"));
    for (const DeviceCorporateKeyGroup* group : stores.groups) {
        const int keys = stores.keysOfGroup.value(group->number);
        // The widths right-align the numbers, so group 7 is printed as "  7" under group 123. The
        // name comes last because its length varies, and because a "%1" inside it would be
        // replaced by a later arg().
        output::line(QStringLiteral("  %1  %2  %3 key(s)  %4")
                         .arg(group->number, 3)
                         .arg(identifierHex(group))
                         .arg(keys, 2)
                         .arg(groupName(group)));
    }
}

}  // namespace

// Declared by hand instead of through a header, so a change to the function's parameters has to be
// repeated here.
int synchroKeysCommand(Session& session, const QStringList& arguments);

// quorlin keys list [-d DEVICE] [--json]: the synchro keys and corporate key groups;
// quorlin keys synchro ...: adds or deletes a synchro key.
int keysCommand(Session& session, const QStringList& arguments)
{
    // Decided before the parser sees the arguments, so the options of "synchro" are left to its
    // own command. value(0) is empty for an empty list, which then gets the usage message below.
    if (arguments.value(0) == QLatin1String("synchro"))
        return synchroKeysCommand(session, arguments.mid(1));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("keys list: lists the synchro keys (slot, label) and the corporate key groups (number, "
                       "identifier, key count, name) of a device. Asks for the user PIN.\n"
                       "keys synchro add|delete: see quorlin keys synchro --help."));
    parser.addPositionalArgument(QStringLiteral("list"), QStringLiteral("The only action."));
    const QCommandLineOption device = deviceOption();
    const QCommandLineOption json = jsonOption();
    parser.addOption(device);
    parser.addOption(json);
    const int status = parseArguments(parser, QStringLiteral("keys"), arguments);
    if (status >= 0)
        return status;
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return output::usage(QStringLiteral("keys: say what to do: keys list, or keys synchro add|delete"));
    if (positional.first() != QLatin1String("list"))
        return output::usage(QStringLiteral("keys: unknown action %1").arg(positional.first()));
    if (positional.size() > 1)
        return output::usage(QStringLiteral("keys list: unexpected argument %1").arg(positional.at(1)));

    QString error;
    const SPDevice chosen = session.choose(parser.value(device), &error);
    if (!chosen)
        return output::fail(error);
    const unsigned char* code = session.userPin(chosen, &error);
    if (!code)
        return output::fail(error);
    KeyStores stores;
    const bool read = readKeyStores(chosen, code, &stores, &error);
    // Called before the result is checked, so it happens after a failed read as well.
    chosen->hideUP();
    if (!read)
        return output::fail(error);
    if (parser.isSet(json))
        printJson(stores);
    else
        printText(stores);
    return 0;
}

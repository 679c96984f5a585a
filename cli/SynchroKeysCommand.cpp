/*
 * Adds a synchro key to a device or deletes one, each behind the user PIN. synchroKeysCommand
 * checks the whole command line before it chooses a device, then hands over to add or remove. Both
 * first read the device's present keys through listKeys, because the checks for a duplicate label,
 * a full device or an ambiguous name need that list. The helpers pass error texts back through a
 * QString, and the command functions print them and return the exit status. Results go out as one
 * line of text or, with --json, as one object.
 */
#include <QCoreApplication>
#include <QJsonObject>

#include "cli/AdministratorPin.h"
#include "cli/Command.h"
#include "cli/Confirmation.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "device/SecureBuffer.h"
#include "workflows/SynchroKeys.h"

namespace {

// The position in this list is the algorithm's number, as handed to SynchroKeys::add and turned
// back into a name for the JSON output. Reordering the names would change which algorithm a name
// selects.
const QStringList kAlgorithms{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")};

// "first", "second", "third" or their numbers 0, 1, 2; -1 for anything else.
int algorithmNumber(const QString& text)
{
    // Names are tried first, in any letter case: "Second" gives 1. The list is in lower case, so
    // the text is lowered to match.
    const int named = kAlgorithms.indexOf(text.toLower());
    if (named >= 0)
        return named;
    bool number = false;
    const int value = text.toInt(&number);
    // The flag is needed because toInt returns 0 for text that is no number, and 0 is a valid
    // algorithm. "2" gives 2, while "3" and "x" give -1.
    return number && value >= 0 && value < kAlgorithms.size() ? value : -1;
}

QString quoted(const QString& label)
{
    return QLatin1Char('"') + label + QLatin1Char('"');
}

// The keys of the device, with the user PIN; false after printing why not.
bool listKeys(Session& session, const SPDevice& device, SynchroKeys& store, QList<SynchroKeys::Key>* keys,
              QString* error)
{
    // The PIN is obtained through the session first, so that a failure there has its own text in
    // `error`. It is hidden again before the list is read.
    if (!session.userPin(device, error))
        return false;
    device->hideUP();
    if (store.list(keys))
        return true;
    *error = store.lastError().isEmpty() ? QStringLiteral("no user PIN was given") : store.lastError();
    // Nothing is printed here: the caller passes the text in `error` to output::fail.
    return false;
}

// The checks that need no secret come first: nobody types a key sentence twice just to learn that
// the label is taken or the device is full. `algorithm` must be an index into kAlgorithms, which
// synchroKeysCommand has made sure of.
int add(Session& session, const SPDevice& device, const QString& label, int algorithm, bool json)
{
    QString error;
    SynchroKeys store(device);
    QList<SynchroKeys::Key> keys;
    if (!listKeys(session, device, store, &keys, &error))
        return output::fail(error);
    // Labels are kept distinct when adding, since delete finds a key by its label.
    if (SynchroKeys::hasLabel(keys, label))
        return output::fail(QStringLiteral("Synchro key %1 already exists.").arg(quoted(label)));
    if (keys.size() >= SynchroKeys::MaximumCount)
        return output::fail(QStringLiteral("the device holds %1 synchro keys, as many as it can").arg(keys.size()));
    // As large as the longest sentence taken; readSecret refuses a longer one instead of cutting
    // it, as a cut sentence would be a different one.
    SecureBuffer sentence(SynchroKeys::SentenceFieldLength);
    int length = 0;
    // With --pin-fd this takes the next line of the same descriptor the PIN comes from, so the PIN
    // must have been read before it, as listKeys does.
    if (!session.pinPrompt().readSecret(QStringLiteral("Key sentence for %1: ").arg(quoted(label)), sentence, &length,
                                        &error))
        return output::fail(QStringLiteral("key sentence: %1").arg(error));
    quint32 slot = 0;
    const bool added = store.add(label, static_cast<unsigned char>(algorithm), sentence.data(), length, &slot);
    // Wiped before the result is looked at, so the sentence does not linger on the failure path
    // either.
    sentence.litter();
    if (!added)
        return output::fail(store.lastError().isEmpty() ? QStringLiteral("no user PIN was given") : store.lastError());
    if (json)
        output::json(QJsonObject{{QStringLiteral("added"), true},
                                 {QStringLiteral("slot"), qint64(slot)},
                                 {QStringLiteral("label"), label},
                                 {QStringLiteral("algorithm"), kAlgorithms.at(algorithm)}});
    else
        output::line(QStringLiteral("Added synchro key %1 in slot %2.").arg(quoted(label)).arg(slot));
    return 0;
}

// Settles on exactly one key before asking, so that the question can name its label and slot, and
// then deletes by slot. `label` is used when `slotText` is empty.
int remove(Session& session, const SPDevice& device, const QString& label, const QString& slotText, bool yes, bool json)
{
    QString error;
    SynchroKeys store(device);
    QList<SynchroKeys::Key> keys;
    if (!listKeys(session, device, store, &keys, &error))
        return output::fail(error);
    QList<SynchroKeys::Key> matching;
    // The slot is compared as text with the plain decimal number: "7" finds slot 7, while "07" or
    // "x" finds none and ends in the message below.
    for (const SynchroKeys::Key& key : keys)
        if (slotText.isEmpty() ? key.label == label : QString::number(key.slot) == slotText)
            matching << key;
    if (matching.isEmpty())
        return output::fail(slotText.isEmpty()
                                ? QStringLiteral("no synchro key %1 on %2").arg(quoted(label), deviceName(device))
                                : QStringLiteral("no synchro key in slot %1 on %2").arg(slotText, deviceName(device)));
    // Labels on the device need not be unique. Instead of deleting the first match, the command
    // asks for the slot, which tells the keys apart.
    if (matching.size() > 1)
        return output::fail(QStringLiteral("%1 synchro keys are labelled %2: name one with --slot")
                                .arg(matching.size())
                                .arg(quoted(label)));
    const SynchroKeys::Key key = matching.first();
    // Asked after the PIN and the lookup, because the key must be known for the question. With
    // `yes` set, the flag is passed on and confirmOnTerminal decides.
    if (!confirmOnTerminal(QStringLiteral("Delete synchro key %1 (slot %2) from %3? Files encrypted with it can no "
                                          "longer be decrypted.")
                               .arg(quoted(key.label))
                               .arg(key.slot)
                               .arg(deviceName(device)),
                           yes, &error))
        return output::fail(error);
    if (!store.remove(key.slot))
        return output::fail(store.lastError().isEmpty() ? QStringLiteral("no user PIN was given") : store.lastError());
    if (json)
        output::json(QJsonObject{{QStringLiteral("deleted"), true},
                                 {QStringLiteral("slot"), qint64(key.slot)},
                                 {QStringLiteral("label"), key.label}});
    else
        output::line(QStringLiteral("Deleted synchro key %1 (slot %2).").arg(quoted(key.label)).arg(key.slot));
    return 0;
}

}  // namespace

// quorlin keys synchro add LABEL [--algorithm A] | delete LABEL|--slot N [--yes]: adds or
// deletes one synchro key of a device.
int synchroKeysCommand(Session& session, const QStringList& arguments)
{
    // Which options fit depends on the action, and the parser does not know that: it takes them
    // all, and the checks below sort out the combinations.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "keys synchro add LABEL: adds a synchro key; the device makes it from the key sentence (4 to 256 bytes), "
        "asked twice on the terminal or read as the line after the PIN from --pin-fd.\n"
        "keys synchro delete LABEL (or --slot N): deletes a synchro key, after asking (unless --yes); files "
        "encrypted with it can no longer be decrypted.\nBoth ask for the user PIN."));
    parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("add or delete"));
    parser.addPositionalArgument(QStringLiteral("label"), QStringLiteral("The key's label."));
    const QCommandLineOption device = deviceOption();
    const QCommandLineOption json = jsonOption();
    const QCommandLineOption algorithm(QStringLiteral("algorithm"),
                                       QStringLiteral("add: first (the default), second or third."),
                                       QStringLiteral("ALGORITHM"), QStringLiteral("first"));
    const QCommandLineOption slot(QStringLiteral("slot"), QStringLiteral("delete: the key in this slot."),
                                  QStringLiteral("N"));
    const QCommandLineOption yes({QStringLiteral("y"), QStringLiteral("yes")},
                                 QStringLiteral("delete: without asking first."));
    for (const QCommandLineOption& option : {device, json, algorithm, slot, yes})
        parser.addOption(option);
    const int status = parseArguments(parser, QStringLiteral("keys synchro"), arguments);
    if (status >= 0)
        return status;
    const QStringList positional = parser.positionalArguments();
    // value(0) gives an empty string when there is no argument at all, which the message then
    // tells apart from an unknown action.
    const QString action = positional.value(0);
    if (action != QLatin1String("add") && action != QLatin1String("delete"))
        return output::usage(action.isEmpty() ? QStringLiteral("keys synchro: say what to do: add or delete")
                                              : QStringLiteral("keys synchro: unknown action %1").arg(action));
    // With --slot the key is already named, so the action is the only word allowed: "delete Work
    // --slot 3" stops at "Work". For add, --slot does not count here and is refused further down.
    const bool bySlot = action == QLatin1String("delete") && parser.isSet(slot);
    if (positional.size() > (bySlot ? 1 : 2))
        return output::usage(QStringLiteral("keys synchro %1: unexpected argument %2").arg(action, positional.last()));
    if (!bySlot && positional.size() < 2)
        return output::usage(QStringLiteral("keys synchro %1: no label given").arg(action));
    // Runs for delete as well; there the option's default "first" gives 0 and passes.
    const int algorithmValue = algorithmNumber(parser.value(algorithm));
    if (algorithmValue < 0)
        return output::usage(QStringLiteral("keys synchro add: unknown algorithm %1").arg(parser.value(algorithm)));
    if (action == QLatin1String("add") && (parser.isSet(slot) || parser.isSet(yes)))
        return output::usage(QStringLiteral("keys synchro add: --slot and --yes are for delete"));
    // isSet is true only for an option really typed, so the default value does not trip this.
    if (action == QLatin1String("delete") && parser.isSet(algorithm))
        return output::usage(QStringLiteral("keys synchro delete: --algorithm is for add"));

    QString error;
    const SPDevice chosen = session.choose(parser.value(device), &error);
    if (!chosen)
        return output::fail(error);
    if (action == QLatin1String("add"))
        return add(session, chosen, positional.at(1), algorithmValue, parser.isSet(json));
    // With --slot there is no second word, and value(1) then gives an empty label where at(1)
    // would be out of range.
    return remove(session, chosen, positional.value(1), bySlot ? parser.value(slot) : QString(), parser.isSet(yes),
                  parser.isSet(json));
}

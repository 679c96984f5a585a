// quorlin init: a device made ready as the initialization wizard makes it, on the same
// workflow. An initialized device is initialized again only after a question and its
// administrator PIN (none when that PIN is blocked: this is the way out of it).

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include "cli/AdministratorPin.h"
#include "cli/Command.h"
#include "cli/Confirmation.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "cli/TerminalPinPrompt.h"
#include "device/SecureBuffer.h"
#include "workflows/InitializationWorkflow.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("InitCommand", text);
}

// Handed to the prompt as the lower limit; newPin does not measure the entered PIN itself.
constexpr int MinimumPinLength = 4;

// The wizard's label field starts with this text.
const char* const DefaultLabel = "Quorlin";

// A new PIN of `type` into `code`: typed twice on the terminal, one line of --pin-fd.
bool newPin(const SPDevice& device, NS_PinDialog::PinDialogType type, const QString& which, SecureBuffer& code,
            QString* error)
{
    // With no prompt installed `entry` stays null and the function fails the same way as for an
    // entry given up. The entry lives until the return, so it is there for the whole of ask().
    PinPrompt* prompt = PinPrompt::installed();
    const std::unique_ptr<PinPrompt::Entry> entry =
        prompt ? prompt->open(device->label(), type, MinimumPinLength) : nullptr;
    if (entry && entry->ask(code))
        return true;
    // Reached on failure only: the buffer is littered so that nothing ask() may have left in it
    // goes back to the caller.
    code.litter();
    // Only the terminal prompt has a failure text to add; for another prompt, or none, the cast
    // gives null and the general sentence is used.
    const auto* terminal = dynamic_cast<const TerminalPinPrompt*>(prompt);
    *error = terminal && !terminal->failure().isEmpty() ? tr("new %1: %2").arg(which, terminal->failure())
                                                        : tr("no new %1 was given").arg(which);
    return false;
}

// What a step did, for the line printed once it is done.
QString doneText(const InitializationWorkflow::Progress& step, const InitializationWorkflow::Settings& settings)
{
    // No default branch, so that a compiler with switch warnings can point out a step added to the
    // enumeration but not here. The texts take paths and label from the same settings the run was
    // given.
    switch (step.step) {
    case InitializationWorkflow::GenerateKeys:
        return tr("%1 cryptographic keys generated").arg(InitializationWorkflow::KeyCount);
    case InitializationWorkflow::ReadKeys:
        return tr("cryptographic keys read from \"%1\"").arg(settings.keySourcePath);
    case InitializationWorkflow::WriteBackup:
        return tr("key backup written to \"%1\"").arg(settings.keyBackupPath);
    case InitializationWorkflow::Erase:
        return tr("security information erased");
    case InitializationWorkflow::LoadKeys:
        return tr("cryptographic keys loaded into the device");
    case InitializationWorkflow::SetAdministratorPin:
        return tr("administrator PIN set");
    case InitializationWorkflow::SetUserPin:
        return tr("user PIN set");
    case InitializationWorkflow::SetAlarmPin:
        return tr("alarm PIN set");
    case InitializationWorkflow::SetLabel:
        return tr("label set to \"%1\"").arg(settings.label);
    case InitializationWorkflow::ReadBack:
        return tr("device read back");
    }
    return QString();
}

// The step's name in --json.
QString stepName(InitializationWorkflow::Step step)
{
    // These names are data for scripts and are not translated, unlike doneText. They end up in
    // "stepsDone", so renaming one changes the JSON for its readers.
    switch (step) {
    case InitializationWorkflow::GenerateKeys:
        return QStringLiteral("generateKeys");
    case InitializationWorkflow::ReadKeys:
        return QStringLiteral("readKeys");
    case InitializationWorkflow::WriteBackup:
        return QStringLiteral("writeBackup");
    case InitializationWorkflow::Erase:
        return QStringLiteral("erase");
    case InitializationWorkflow::LoadKeys:
        return QStringLiteral("loadKeys");
    case InitializationWorkflow::SetAdministratorPin:
        return QStringLiteral("setAdministratorPin");
    case InitializationWorkflow::SetUserPin:
        return QStringLiteral("setUserPin");
    case InitializationWorkflow::SetAlarmPin:
        return QStringLiteral("setAlarmPin");
    case InitializationWorkflow::SetLabel:
        return QStringLiteral("setLabel");
    case InitializationWorkflow::ReadBack:
        return QStringLiteral("readBack");
    }
    // Reached only for a value outside the cases above, which would appear as an empty name.
    return QString();
}

}  // namespace

// quorlin init (--backup FILE [--force] | --no-backup | --keys-from FILE) [--label LABEL]
//              [--alarm-pin] [--yes] [-d DEVICE] [--json]
int initCommand(Session& session, const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Initializes a Quorlin device: erases its security information (cryptographic keys, synchro keys, logins, "
        "corporate keys and log), loads a key array (1024 keys, generated or read from a key backup), sets the "
        "administrator PIN, the user PIN, the alarm PIN when asked and the label. Name where the keys come from: "
        "--backup FILE or --no-backup for generated keys, --keys-from FILE for a backup. The new administrator PIN, "
        "user PIN and alarm PIN (with --alarm-pin) are asked in this order, twice each on the terminal, one line "
        "each with --pin-fd. An initialized device is initialized again only after a question and its current "
        "administrator PIN, asked before the new ones (not when that PIN is blocked: initializing the device again "
        "is the way out of a blocked administrator PIN)."));
    const QCommandLineOption device = deviceOption();
    const QCommandLineOption json = jsonOption();
    const QCommandLineOption backup(QStringLiteral("backup"),
                                    QStringLiteral("Generate the keys and write them to FILE first (readable by you "
                                                   "alone) to load into this or another device later with "
                                                   "--keys-from. An existing FILE is not replaced without --force."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption noBackup(QStringLiteral("no-backup"),
                                      QStringLiteral("Generate the keys without a backup: files encrypted by them "
                                                     "cannot be decrypted once the device is lost or erased."));
    const QCommandLineOption keysFrom(QStringLiteral("keys-from"),
                                      QStringLiteral("Load the keys from a key backup FILE (exactly 32768 bytes)."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption force(QStringLiteral("force"), QStringLiteral("Replace an existing --backup FILE."));
    const QCommandLineOption label(QStringLiteral("label"),
                                   QStringLiteral("The device's label (default: %1; at most 255 bytes in UTF-8).")
                                       .arg(QLatin1String(DefaultLabel)),
                                   QStringLiteral("LABEL"));
    const QCommandLineOption alarm(QStringLiteral("alarm-pin"),
                                   QStringLiteral("Also set an alarm PIN, asked after the user PIN."));
    const QCommandLineOption yes(QStringLiteral("yes"),
                                 QStringLiteral("Initialize an initialized device again without asking."));
    parser.addOptions({device, json, backup, noBackup, keysFrom, force, label, alarm, yes});
    const int status = parseArguments(parser, QStringLiteral("init"), arguments);
    if (status >= 0)
        return status;
    if (!parser.positionalArguments().isEmpty())
        return output::usage(QStringLiteral("init: unexpected argument %1").arg(parser.positionalArguments().first()));
    // Each isSet() counts as 0 or 1, and the sum has to be exactly 1. With --backup and
    // --no-backup together it is 2 and refused; with none of the three it is 0, because generating
    // keys without a backup must be asked for by name.
    const int sources = int(parser.isSet(backup)) + int(parser.isSet(noBackup)) + int(parser.isSet(keysFrom));
    if (sources != 1)
        return output::usage(sources == 0 ? QStringLiteral("init: say where the keys come from: --backup FILE, "
                                                           "--no-backup or --keys-from FILE")
                                          : QStringLiteral("init: give one of --backup, --no-backup and --keys-from"));
    if (parser.isSet(force) && !parser.isSet(backup))
        return output::usage(QStringLiteral("init: --force is for --backup"));
    // An empty path later means "no backup", so --backup "" would pass for --no-backup and
    // generate keys that are saved nowhere. It is stopped here, while the option can still be told
    // from its value.
    if (parser.isSet(backup) && parser.value(backup).isEmpty())
        return output::usage(QStringLiteral("init: --backup needs a file"));
    if (parser.isSet(keysFrom) && parser.value(keysFrom).isEmpty())
        return output::usage(QStringLiteral("init: --keys-from needs a file"));

    InitializationWorkflow::Settings settings;
    // The default stands in only for a missing option. An explicit --label "" is not replaced by
    // it but refused below.
    settings.label = parser.isSet(label) ? parser.value(label) : QLatin1String(DefaultLabel);
    if (settings.label.isEmpty())
        return output::usage(QStringLiteral("init: the label is empty"));
    // The limit is in UTF-8 bytes, not characters, and the comparison leaves one byte of
    // DEVICE_NAME_LENGTH unused. A label of 200 Cyrillic letters takes 400 bytes and is refused
    // although it has fewer than 255 characters.
    if (settings.label.toUtf8().size() >= DEVICE_NAME_LENGTH)
        return output::fail(tr("the label takes more than %1 bytes").arg(DEVICE_NAME_LENGTH - 1));
    settings.alarmPinSet = parser.isSet(alarm);
    // value() is empty for an option not given, so both --no-backup and --keys-from leave this
    // path empty.
    settings.keyBackupPath = parser.value(backup);
    settings.replaceBackup = parser.isSet(force);

    // Refused before any question: a backup that would not be written anyway.
    if (!settings.keyBackupPath.isEmpty() && !settings.replaceBackup && QFileInfo::exists(settings.keyBackupPath))
        return output::fail(tr("File \"%1\" already exists: the key backup does not replace it (--force replaces "
                               "it).")
                                .arg(settings.keyBackupPath));
    // The backup is read before any question, so that a wrong file costs nothing.
    SecureBuffer keys(KEYS_ARRAY_LENGTH);
    QString error;
    // Whether settings.keys is set is what tells the two sources apart: it points at the keys read
    // here, and without --keys-from it is left alone and the record below says "generated".
    if (parser.isSet(keysFrom)) {
        settings.keySourcePath = parser.value(keysFrom);
        if (!InitializationWorkflow::readKeyBackup(settings.keySourcePath, keys.data(), &error))
            return output::fail(error);
        // This is a pointer into `keys`, not a copy, so the buffer must stay alive and unlittered
        // until workflow.run() has returned.
        settings.keys = keys.data();
    }

    // The first contact with a device comes after the options and files are checked, so mistakes
    // in them are reported even with no device connected.
    const SPDevice chosen = session.choose(parser.value(device), &error);
    if (!chosen)
        return output::fail(error);
    if (chosen->deviceInfo()->mode != DEVICE_MODE_FIRMWARE)
        return output::fail(tr("the device %1 is in loader mode").arg(deviceName(chosen)));

    const security_info* security = chosen->securityInfo();
    InitializationWorkflow workflow(chosen);
    // A device that was never initialized skips the whole block: it has nothing to lose, so
    // neither the question nor a current PIN is asked for.
    if (security->initialized) {
        // Zero attempts left means a blocked PIN, and the question then also says that the PIN is
        // unblocked. Both texts name the loss of the keys, as that is what the user agrees to.
        const QString question =
            security->admin_attempts == 0
                ? tr("The administrator PIN of %1 is blocked. Initializing the device again unblocks it and erases its "
                     "cryptographic keys, synchro keys, logins and corporate keys: files encrypted with them can no "
                     "longer be decrypted. Continue?")
                      .arg(deviceName(chosen))
                : tr("%1 is already initialized. Initializing it again erases its cryptographic keys, synchro keys, "
                     "logins and corporate keys: files encrypted with them can no longer be decrypted. Continue?")
                      .arg(deviceName(chosen));
        // --yes answers this question only; authorise() below is called all the same.
        if (!confirmOnTerminal(question, parser.isSet(yes), &error))
            return output::fail(error);
        // Called for a blocked PIN too: this function does not decide whether a PIN is asked. It
        // also comes before the new PINs, so with --pin-fd the current one, when needed, has to be
        // on the first line.
        if (!workflow.authorise()) {
            const auto* prompt = dynamic_cast<const TerminalPinPrompt*>(PinPrompt::installed());
            // The first source with something to say wins: the workflow, then the device, then the
            // terminal prompt, and last the general sentence for an entry that was simply given
            // up.
            if (!workflow.lastError().isEmpty())
                return output::fail(workflow.lastError());
            if (!chosen->lastError().isEmpty())
                return output::fail(chosen->lastError());
            return output::fail(prompt && !prompt->failure().isEmpty() ? prompt->failure()
                                                                       : tr("no administrator PIN was given"));
        }
    }

    // The order is part of the interface, as --pin-fd supplies one line for each PIN in turn. The
    // short circuit stops at the first failure and reaches the alarm PIN only when it was
    // requested. All PINs are collected before workflow.run(), so giving up here leaves the
    // erasing step unstarted.
    if (!newPin(chosen, NS_PinDialog::AdminPINSet, tr("administrator PIN"), settings.administratorPin, &error)
        || !newPin(chosen, NS_PinDialog::UserPINSet, tr("user PIN"), settings.userPin, &error)
        || (settings.alarmPinSet
            && !newPin(chosen, NS_PinDialog::AlarmPINSet, tr("alarm PIN"), settings.alarmPin, &error)))
        return output::fail(error);

    const bool printJson = parser.isSet(json);
    // Taken once before the run, so all progress lines and the final record carry the same
    // identifier while the device is being rewritten.
    const QString id = chosen->uniqueId();
    QJsonArray done;
    // The callback also hears of steps that are not done yet and ignores them. `done` therefore
    // holds only completed steps in their order, and after a failure it shows how far the run got.
    const bool initialized = workflow.run(settings, [&](const InitializationWorkflow::Progress& step) {
        if (!step.done)
            return;
        done.append(stepName(step.step));
        // Gives lines such as "ID: 2/9 text" for step 2 of 9. The text is filled in last on
        // purpose: arg() replaces the lowest marker in the string built so far, so a path or label
        // containing "%1" would be damaged if another arg() followed it.
        if (!printJson)
            output::line(
                QStringLiteral("%1: %2/%3 %4").arg(id).arg(step.number).arg(step.count).arg(doneText(step, settings)));
    });
    // Done for a failed run as well as a good one. settings.keys still points at this buffer, so
    // from here on it may be tested for null but its bytes are no longer the keys.
    keys.litter();
    // With --json the record is printed for a failed run too, with "initialized" false, the
    // finished steps and the error, so a script can see what state the device was left in.
    if (printJson) {
        QJsonObject record;
        record[QStringLiteral("device")] = id;
        record[QStringLiteral("initialized")] = initialized;
        // Asked from the device, not taken from settings: after a failure before the label step it
        // need not be the requested one.
        record[QStringLiteral("label")] = chosen->label();
        record[QStringLiteral("keys")] = settings.keys ? QStringLiteral("read") : QStringLiteral("generated");
        // An absent path is written as JSON null rather than as an empty string; the same holds
        // for the backup path.
        record[QStringLiteral("keySource")] = settings.keySourcePath.isEmpty() ? QJsonValue() : settings.keySourcePath;
        record[QStringLiteral("keyBackup")] = settings.keyBackupPath.isEmpty() ? QJsonValue() : settings.keyBackupPath;
        record[QStringLiteral("alarmPin")] = settings.alarmPinSet;
        record[QStringLiteral("stepsDone")] = done;
        if (!initialized)
            record[QStringLiteral("error")] = workflow.lastError();
        output::json(record);
    }
    // A failed --json run comes here as well, after its record, and so still ends through
    // output::fail().
    if (!initialized)
        return output::fail(workflow.lastError());
    if (!printJson)
        output::line(tr("%1: initialized, labelled \"%2\"").arg(id, chosen->label()));
    return 0;
}

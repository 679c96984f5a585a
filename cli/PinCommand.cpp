// quorlin pin change|unblock: the device's codes, on the workflow the PIN reset dialog
// uses. The authorising PIN is checked first (asked again on the terminal after a wrong
// one), then the new PIN is asked.

#include <QCoreApplication>

#include <cstring>

#include "cli/AdministratorPin.h"
#include "cli/Command.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "cli/TerminalPinPrompt.h"
#include "device/SecureBuffer.h"
#include "workflows/PinChangeWorkflow.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("PinCommand", text);
}

constexpr int MinimumPinLength = 4;

// One row per accepted pair of words: verb and pin are matched against the command line, change
// tells the workflow what to do and so decides the authorising PIN, newPin picks the kind of
// prompt, and done is the text for success, translated when it is printed.
struct Action {
    const char* verb;
    const char* pin;
    PinChangeWorkflow::Change change;
    NS_PinDialog::PinDialogType newPin;
    const char* done;
};

const Action kActions[] = {
    {"change", "user", PinChangeWorkflow::UserPinByUser, NS_PinDialog::UserPINSet, "user PIN changed"},
    {"change", "admin", PinChangeWorkflow::AdministratorPin, NS_PinDialog::AdminPINSet, "administrator PIN changed"},
    {"change", "alarm", PinChangeWorkflow::AlarmPin, NS_PinDialog::AlarmPINSet, "alarm PIN changed"},
    {"unblock", "user", PinChangeWorkflow::UserPinByAdministrator, NS_PinDialog::UserPINSet,
     "user PIN set by the administrator"},
};

// The checked code of the PIN that authorises `change`, in `code`.
bool authorisingCode(Session& session, const SPDevice& device, PinChangeWorkflow::Change change, SecureBuffer& code,
                     QString* error)
{
    // Both ways leave the code in the caller's buffer, but only the user PIN comes through the
    // session, which refuses a device that is not initialized or has no attempts left.
    if (PinChangeWorkflow::authorisingPin(change) == PINCODE_TYPE_ADMIN)
        return administratorPin(device, code, error);
    const unsigned char* user = session.userPin(device, error);
    if (!user)
        return false;
    // The session hands out the pointer that the device gave it, so the bytes are copied before
    // hideUP() is called on that device. The buffer must hold CODE_LENGTH bytes, as the one from
    // pinCommand() does.
    std::memcpy(code.data(), user, CODE_LENGTH);
    device->hideUP();
    return true;
}

bool newCode(const SPDevice& device, NS_PinDialog::PinDialogType type, SecureBuffer& code, QString* error)
{
    // There may be no prompt installed; then no entry is opened and the call ends in the failure
    // below.
    PinPrompt* prompt = PinPrompt::installed();
    const std::unique_ptr<PinPrompt::Entry> entry =
        prompt ? prompt->open(device->label(), type, MinimumPinLength) : nullptr;
    if (entry && entry->ask(code))
        return true;
    code.litter();
    // The terminal prompt can say why it failed. The cast gives null for another kind of prompt
    // and for no prompt at all, and then the general message is used.
    const auto* terminal = dynamic_cast<const TerminalPinPrompt*>(prompt);
    *error = terminal && !terminal->failure().isEmpty() ? tr("new PIN: %1").arg(terminal->failure())
                                                        : tr("no new PIN was given");
    return false;
}

}  // namespace

// quorlin pin change user|admin|alarm, quorlin pin unblock user [-d DEVICE].
int pinCommand(Session& session, const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Changes a PIN of a Quorlin device: change user (by the user PIN), change admin (by the "
                       "administrator PIN), change alarm (by the user PIN), unblock user (a new user PIN by the "
                       "administrator PIN). The current PIN is asked first, then the new one."));
    parser.addPositionalArgument(QStringLiteral("change|unblock"), QStringLiteral("the action"));
    parser.addPositionalArgument(QStringLiteral("user|admin|alarm"), QStringLiteral("the PIN"));
    const QCommandLineOption device = deviceOption();
    parser.addOption(device);
    // A status of zero or more is an exit status and ends the command here; a negative one means
    // go on.
    const int status = parseArguments(parser, QStringLiteral("pin"), arguments);
    if (status >= 0)
        return status;
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2)
        return output::usage(positional.size() < 2
                                 ? QStringLiteral("pin: say change or unblock, and which PIN")
                                 : QStringLiteral("pin: unexpected argument %1").arg(positional.at(2)));
    const QString verb = positional.at(0);
    const QString pin = positional.at(1);
    if (verb != QLatin1String("change") && verb != QLatin1String("unblock"))
        return output::usage(QStringLiteral("pin: unknown action %1 (change or unblock)").arg(verb));
    const Action* action = nullptr;
    for (const Action& candidate : kActions)
        if (verb == QLatin1String(candidate.verb) && pin == QLatin1String(candidate.pin))
            action = &candidate;
    // "unblock admin" has no row but is an understandable wish, so it gets an explanation and exit
    // status 1; "unblock alarm" goes on to the usage error and status 2.
    if (!action) {
        if (verb == QLatin1String("unblock") && pin == QLatin1String("admin"))
            return output::fail(tr("a blocked administrator PIN is unblocked only by initializing the device "
                                   "again, which erases its keys, its authentication data storage and its log: "
                                   "quorlin init (see quorlin init --help)"));
        return output::usage(verb == QLatin1String("change")
                                 ? QStringLiteral("pin change: unknown PIN %1 (user, admin or alarm)").arg(pin)
                                 : QStringLiteral("pin unblock: unknown PIN %1 (user or admin)").arg(pin));
    }

    QString error;
    const SPDevice chosen = session.choose(parser.value(device), &error);
    if (!chosen)
        return output::fail(error);
    // Checked before any PIN is asked, and here rather than only in Session::userPin(), because
    // the administrator PIN does not come through that method.
    if (chosen->deviceInfo()->mode != DEVICE_MODE_FIRMWARE)
        return output::fail(tr("the device %1 is in loader mode").arg(deviceName(chosen)));
    SecureBuffer current(CODE_LENGTH);
    if (!authorisingCode(session, chosen, action->change, current, &error))
        return output::fail(error);
    SecureBuffer replacement(CODE_LENGTH);
    if (!newCode(chosen, action->newPin, replacement, &error))
        return output::fail(error);
    PinChangeWorkflow workflow(chosen);
    const bool changed = workflow.change(action->change, current.data(), replacement.data());
    // litter() runs on both codes before the result is looked at, so they are treated alike
    // whether the change succeeded or failed.
    current.litter();
    replacement.litter();
    if (!changed)
        return output::fail(workflow.lastError());
    // One arg() call with two values fills both places in a single pass, so a "%2" inside the
    // first value would not be taken for a place.
    output::line(QStringLiteral("%1: %2").arg(chosen->uniqueId(), tr(action->done)));
    return 0;
}

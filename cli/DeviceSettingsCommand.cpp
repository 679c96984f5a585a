// quorlin label set and quorlin readonly: the device's settings, on the same workflows
// as the window's dialogs.

#include <QCoreApplication>
#include <QJsonObject>

#include "cli/AdministratorPin.h"
#include "cli/Command.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "cli/TerminalPinPrompt.h"
#include "workflows/DeviceLabelWorkflow.h"
#include "workflows/ReadOnlyModeWorkflow.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DeviceSettingsCommand", text);
}

// The device must be in firmware mode and initialized for a PIN to be asked.
bool readyForPins(const SPDevice& device, QString* error)
{
    // The mode is tested first, so the security data is read only in firmware mode. `error` is
    // written only when the result is false.
    if (device->deviceInfo()->mode != DEVICE_MODE_FIRMWARE)
        *error = tr("the device %1 is in loader mode").arg(deviceName(device));
    else if (!device->securityInfo()->initialized)
        *error = tr("the device %1 is not initialized").arg(deviceName(device));
    else
        return true;
    return false;
}

// Why `workflow` ended without success: its error, or why no PIN was given.
int workflowFailure(const Workflow& workflow, const QString& noPin)
{
    // A workflow that was not cancelled has its own error to report. For a cancelled one the
    // reason lies with the PIN prompt, if the installed one is the terminal's and recorded a
    // failure; the cast gives null for another kind or for none, and then `noPin` is used.
    if (!workflow.cancelled())
        return output::fail(workflow.lastError());
    const auto* prompt = dynamic_cast<const TerminalPinPrompt*>(PinPrompt::installed());
    return output::fail(prompt && !prompt->failure().isEmpty() ? prompt->failure() : noPin);
}

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

}  // namespace

// quorlin label set LABEL [-d DEVICE] [--json]: the administrator PIN is asked.
int labelCommand(Session& session, const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Sets the label of a Quorlin device (administrator PIN)."));
    parser.addPositionalArgument(QStringLiteral("set"), QStringLiteral("the action: set"));
    parser.addPositionalArgument(QStringLiteral("LABEL"), QStringLiteral("the new label"));
    const QCommandLineOption device = deviceOption();
    const QCommandLineOption json = jsonOption();
    parser.addOptions({device, json});
    // A negative status means to carry on; 0 or more is already the command's exit status.
    const int status = parseArguments(parser, QStringLiteral("label"), arguments);
    if (status >= 0)
        return status;
    // The positional arguments declared above only feed the help text. QCommandLineParser does not
    // enforce them, so the action and the count are checked by hand.
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty() || positional.first() != QLatin1String("set"))
        return output::usage(positional.isEmpty() ? QStringLiteral("label: no action given (set)")
                                                  : QStringLiteral("label: unknown action %1").arg(positional.first()));
    // A label with spaces must be quoted: `label set My stick` yields three arguments and is
    // refused, naming "stick".
    if (positional.size() != 2)
        return output::usage(positional.size() < 2
                                 ? QStringLiteral("label set: no label given")
                                 : QStringLiteral("label set: unexpected argument %1").arg(positional.at(2)));

    QString error;
    const SPDevice chosen = session.choose(parser.value(device), &error);
    // The short circuit keeps a null device from being dereferenced in readyForPins.
    if (!chosen || !readyForPins(chosen, &error))
        return output::fail(error);
    DeviceLabelWorkflow workflow(chosen);
    if (!workflow.setLabel(positional.at(1)))
        return workflowFailure(workflow, tr("no administrator PIN was given"));
    if (parser.isSet(json)) {
        // The label is taken from the device object after the change, not from the command line,
        // so the output shows what the device now reports. The same holds for the text form.
        QJsonObject record;
        record[QStringLiteral("id")] = chosen->uniqueId();
        record[QStringLiteral("label")] = chosen->label();
        output::json(record);
    } else {
        output::line(tr("%1: label set to \"%2\"").arg(chosen->uniqueId(), chosen->label()));
    }
    return 0;
}

// quorlin readonly on|off [--admin [--user-may-change yes|no]] [-d DEVICE] [--json]:
// by the user PIN while the administrator allows it, or by the administrator PIN.
int readonlyCommand(Session& session, const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Switches read only mode of a Quorlin device's storages: with the user PIN when the "
                       "administrator lets the user switch it, with --admin by the administrator PIN."));
    parser.addPositionalArgument(QStringLiteral("on|off"), QStringLiteral("the new mode"));
    const QCommandLineOption device = deviceOption();
    const QCommandLineOption json = jsonOption();
    const QCommandLineOption admin(QStringLiteral("admin"), QStringLiteral("Use the administrator PIN."));
    const QCommandLineOption mayChange(QStringLiteral("user-may-change"),
                                       QStringLiteral("With --admin: whether the user may switch the mode (yes|no; "
                                                      "unchanged when not given)."),
                                       QStringLiteral("yes|no"));
    parser.addOptions({device, json, admin, mayChange});
    const int status = parseArguments(parser, QStringLiteral("readonly"), arguments);
    if (status >= 0)
        return status;
    // Every check of the arguments comes before a device is chosen, so a mistyped command ends
    // without asking for a PIN.
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return output::usage(positional.isEmpty()
                                 ? QStringLiteral("readonly: say on or off")
                                 : QStringLiteral("readonly: unexpected argument %1").arg(positional.at(1)));
    const QString mode = positional.first();
    if (mode != QLatin1String("on") && mode != QLatin1String("off"))
        return output::usage(QStringLiteral("readonly: say on or off, not %1").arg(mode));
    // Empty when the option is absent, which is why the checks below ask isSet() and not the
    // value. The missing --admin is reported before a bad value: `on --user-may-change maybe` is
    // told that it needs --admin.
    const QString mayChangeValue = parser.value(mayChange);
    if (parser.isSet(mayChange) && !parser.isSet(admin))
        return output::usage(QStringLiteral("readonly: --user-may-change needs --admin"));
    if (parser.isSet(mayChange) && mayChangeValue != QLatin1String("yes") && mayChangeValue != QLatin1String("no"))
        return output::usage(QStringLiteral("readonly: --user-may-change takes yes or no, not %1").arg(mayChangeValue));

    QString error;
    const SPDevice chosen = session.choose(parser.value(device), &error);
    if (!chosen || !readyForPins(chosen, &error))
        return output::fail(error);
    // Only "on" and "off" get this far, so false reliably means "off".
    const bool on = mode == QLatin1String("on");
    ReadOnlyModeWorkflow workflow(chosen);
    if (parser.isSet(admin)) {
        // manage() takes both settings together, so without the option the device's current
        // permission is passed back to leave it unchanged. `readonly off --admin` on a device
        // whose may_change is 1 becomes manage(true, false).
        const bool userMayChange =
            parser.isSet(mayChange) ? mayChangeValue == QLatin1String("yes") : chosen->readOnlyInfo()->may_change != 0;
        if (!workflow.manage(userMayChange, on))
            return workflowFailure(workflow, tr("no administrator PIN was given"));
    } else {
        // A blocked user PIN is reported here, before the workflow starts. When the user may not
        // switch the mode at all, this test stays silent and the outcome is left to switchMode().
        if (chosen->readOnlyInfo()->may_change != 0 && chosen->securityInfo()->user_attempts == 0)
            return output::fail(tr("the user PIN of %1 is blocked").arg(deviceName(chosen)));
        if (!workflow.switchMode(on))
            return workflowFailure(workflow, tr("no user PIN was given"));
    }
    // Fetched after the workflow, so both output forms give the state the device object holds now
    // and not the one requested.
    const read_only_state* state = chosen->readOnlyInfo();
    if (parser.isSet(json)) {
        QJsonObject record;
        record[QStringLiteral("id")] = chosen->uniqueId();
        record[QStringLiteral("readOnly")] = state->read_only != 0;
        record[QStringLiteral("userMayChange")] = state->may_change != 0;
        output::json(record);
    } else {
        // Reads for example "A1B2: read only mode on, the user may not switch it".
        output::line(
            tr("%1: read only mode %2, the user %3 switch it")
                .arg(chosen->uniqueId(), onOff(state->read_only != 0), state->may_change ? tr("may") : tr("may not")));
    }
    return 0;
}

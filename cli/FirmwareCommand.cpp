// quorlin firmware update|info IMAGE: a device's firmware replaced by an image file, on the
// workflow the firmware update wizard uses; the image's facts without a device.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonObject>

#include <memory>

#include "cli/AdministratorPin.h"
#include "cli/Command.h"
#include "cli/Confirmation.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "cli/TerminalPinPrompt.h"
#include "workflows/FirmwareUpdateWorkflow.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("FirmwareCommand", text);
}

// Gives 64 lowercase hexadecimal digits, two for each of the 32 hash bytes.
QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The firmware a device runs now, in words.
QString installed(const SPDevice& device)
{
    // The version number alone does not tell whether the firmware runs; the mode does. Version 7
    // gives "7" in firmware mode but "7 (loader mode: it does not start)" otherwise, and version 0
    // outside firmware mode counts as no firmware at all.
    const device_info* info = device->deviceInfo();
    if (info->mode == DEVICE_MODE_FIRMWARE)
        return QString::number(info->firmware_version);
    if (info->firmware_version == 0)
        return tr("none (loader mode)");
    return tr("%1 (loader mode: it does not start)").arg(info->firmware_version);
}

// Both actions build their JSON on this record; update adds the device's fields to it. The
// checksum is passed in, so the value shown in the question and the one in the final record come
// from a single calculation.
QJsonObject imageRecord(const FirmwareImage& image, const QString& checksum)
{
    QJsonObject record;
    record[QStringLiteral("image")] = image.path;
    record[QStringLiteral("bytes")] = image.bytes.size();
    record[QStringLiteral("sha256")] = checksum;
    record[QStringLiteral("imageVersion")] = qint64(image.version);
    return record;
}

int imageFacts(const FirmwareImage& image, bool json)
{
    const QString checksum = sha256(image.bytes);
    if (json) {
        output::json(imageRecord(image, checksum));
        return 0;
    }
    output::record({{tr("image"), image.path},
                    {tr("bytes"), QString::number(image.bytes.size())},
                    {tr("version"), QString::number(image.version)},
                    {QStringLiteral("SHA-256"), checksum}});
    return 0;
}

// The progress on the terminal: the step's text and how far the whole update is.
class UpdateProgress {
public:
    // Each step gets a line of its own, while the percentage belongs to the whole update. The new
    // line therefore starts at the value kept from the step before: a step that begins at 40
    // percent shows 40 at once, not 0.
    void status(const QString& text)
    {
        line = std::make_unique<output::Progress>(text);
        line->setTotal(100);
        line->update(value);
    }
    // A value that arrives before the first status text has no line to go to; it is kept and shown
    // when status() makes one.
    void progress(int now)
    {
        value = now;
        if (line)
            line->update(value);
    }
    void finish()
    {
        if (line)
            line->finish();
    }

private:
    // Null until the first status text, which is why progress() and finish() test it: a run may
    // fail before it names a step.
    std::unique_ptr<output::Progress> line;
    int value = 0;
};

// Runs the update in a fixed order: choose the device, show the facts, ask, get the authorization,
// write, report. The return value is the command's exit status, and each failure before
// workflow.run() ends the command with the image not yet handed over for writing.
int updateCommand(Session& session, const FirmwareImage& image, const QString& wanted, bool yes, bool json)
{
    QString error;
    const SPDevice chosen = session.choose(wanted, &error);
    if (!chosen)
        return output::fail(error);

    const QString checksum = sha256(image.bytes);
    // The version and the mode are copied before the run, because deviceInfo() is asked again
    // afterwards for the new version and the JSON reports both sides.
    const quint32 previousVersion = chosen->deviceInfo()->firmware_version;
    const bool fromLoader = chosen->deviceInfo()->mode != DEVICE_MODE_FIRMWARE;
    if (!json)
        output::record({{tr("image"), image.path},
                        {QStringLiteral("SHA-256"), checksum},
                        {tr("device"), deviceName(chosen)},
                        {tr("current version"), installed(chosen)},
                        {tr("new version"), QString::number(image.version)}});
    // With --json nothing is printed before the end: the question names the checksum.
    const QString question =
        json ? tr("The firmware of %1 will be replaced by version %2 from the image with SHA-256 %3; the device "
                  "restarts twice. Continue?")
                   .arg(deviceName(chosen))
                   .arg(image.version)
                   .arg(checksum)
             : tr("The firmware of %1 will be replaced by version %2; the device restarts twice. Continue?")
                   .arg(deviceName(chosen))
                   .arg(image.version);
    // Standard output may be buffered, above all when it is redirected; the flush puts the image
    // and device facts out before the question that relies on them.
    std::fflush(stdout);
    // The workflow is built only after this consent, and `yes` is passed on for the confirmation
    // to take into account.
    if (!confirmOnTerminal(question, yes, &error))
        return output::fail(error);

    FirmwareUpdateWorkflow workflow(chosen);
    {
        // The inner braces limit `purpose` to the authorization: it is destroyed before
        // workflow.run() starts.
        const PinPurpose purpose(tr("to update the firmware"));
        if (!workflow.authorize()) {
            // Two kinds of refusal are told apart. One that is not a cancellation has its reason
            // in the workflow. For a cancelled one the terminal prompt may know more, so its
            // failure text comes first and the general sentence is the fallback. The cast gives
            // null when there is no prompt or one of another kind.
            if (!workflow.cancelled())
                return output::fail(workflow.lastError());
            const auto* prompt = dynamic_cast<const TerminalPinPrompt*>(PinPrompt::installed());
            return output::fail(prompt && !prompt->failure().isEmpty() ? prompt->failure()
                                                                       : tr("no administrator PIN was given"));
        }
    }

    // Both callbacks hold a reference to `shown`, so it has to outlive the run. It is finished
    // before the result is looked at, which ends the progress line ahead of an error message as
    // well as of the success line.
    UpdateProgress shown;
    const bool done = workflow.run(
        image.bytes, [&shown](int value) { shown.progress(value); },
        [&shown](const QString& text) { shown.status(text); });
    shown.finish();
    if (!done)
        return output::fail(workflow.lastError());

    // Read from the device after the run instead of being copied from image.version, so the report
    // shows what the device itself states.
    const quint32 version = chosen->deviceInfo()->firmware_version;
    if (json) {
        QJsonObject record = imageRecord(image, checksum);
        record[QStringLiteral("id")] = chosen->uniqueId();
        // QJsonValue has no constructor for quint32, and a bare one would be ambiguous between
        // int, qint64 and double; qint64 holds the full range.
        record[QStringLiteral("previousVersion")] = qint64(previousVersion);
        record[QStringLiteral("fromLoader")] = fromLoader;
        record[QStringLiteral("version")] = qint64(version);
        output::json(record);
    } else {
        output::line(tr("%1: %2; firmware version %3")
                         .arg(chosen->uniqueId(), FirmwareUpdateWorkflow::successText())
                         .arg(version));
    }
    return 0;
}

}  // namespace

// quorlin firmware update IMAGE [-d DEVICE] [--yes] [--json], quorlin firmware info IMAGE.
int firmwareCommand(Session& session, const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "update: replaces the firmware of a Quorlin device with an image file (the administrator PIN when the device "
        "has one); the image's SHA-256 checksum is shown and the question asked first. The device restarts into its "
        "loader and back. info: shows an image file's size, version and checksum."));
    parser.addPositionalArgument(QStringLiteral("update|info"), QStringLiteral("the action"));
    parser.addPositionalArgument(QStringLiteral("IMAGE"), QStringLiteral("the firmware image file"));
    const QCommandLineOption device = deviceOption();
    const QCommandLineOption json = jsonOption();
    const QCommandLineOption yes(QStringLiteral("yes"), QStringLiteral("update: replace the firmware without asking."));
    parser.addOptions({device, json, yes});
    const int status = parseArguments(parser, QStringLiteral("firmware"), arguments);
    if (status >= 0)
        return status;
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return output::usage(QStringLiteral("firmware: say update or info"));
    const QString verb = positional.first();
    // The action is checked before the number of arguments, so that the messages below can name
    // it.
    if (verb != QLatin1String("update") && verb != QLatin1String("info"))
        return output::usage(QStringLiteral("firmware: unknown action %1 (update or info)").arg(verb));
    // Exactly the action and one image: "firmware update a.bin b.bin" is refused with b.bin named,
    // not run with the first file.
    if (positional.size() != 2)
        return output::usage(positional.size() < 2
                                 ? QStringLiteral("firmware %1: no image file given").arg(verb)
                                 : QStringLiteral("firmware %1: unexpected argument %2").arg(verb, positional.at(2)));
    // Options that would have no effect are refused, so nobody takes the output of info for facts
    // about the device given with -d.
    if (verb == QLatin1String("info") && (parser.isSet(device) || parser.isSet(yes)))
        return output::usage(QStringLiteral("firmware info: reads only the image; -d and --yes are for update"));

    // The image is read and checked before any device is looked at.
    FirmwareUpdateWorkflow reader{SPDevice()};
    // `reader` has a null device and serves only to read the image; updateCommand builds a second
    // workflow on the chosen device. The braces in its declaration matter: with parentheses the
    // line would declare a function.
    FirmwareImage image;
    if (!reader.readImage(positional.at(1), &image))
        return output::fail(reader.lastError());
    // info ends here, before `session` is used, and so works with no device connected.
    if (verb == QLatin1String("info"))
        return imageFacts(image, parser.isSet(json));
    return updateCommand(session, image, parser.value(device), parser.isSet(yes), parser.isSet(json));
}

// quorlin provision PROFILE [-d DEVICE ... | --all-devices] [--yes] [--json]: every device
// made as a profile says, one thread per device.

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <memory>
#include <vector>

#include "cli/Command.h"
#include "cli/Confirmation.h"
#include "cli/DeviceChoice.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "keystores/database/CorporateKeyDatabaseFile.h"
#include "keystores/database/ExternalCorporateKeyGroup.h"
#include "workflows/DeviceProvisioning.h"
#include "workflows/FleetProvisioning.h"
#include "workflows/ProvisioningPins.h"
#include "workflows/ProvisioningProfile.h"

using NS_CorporateKeyManager::ExternalCorporateKeyGroup;

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ProvisionCommand", text);
}

// Owns the groups read from the corporate database. provisionCommand() passes bare pointers to
// them to each DeviceProvisioning, so it declares its Database before the targets, which makes the
// groups outlive them.
struct Database {
    QList<ExternalCorporateKeyGroup*> groups;
    ~Database() { qDeleteAll(groups); }
};

// One device of the run and what became of it.
struct Target {
    SPDevice device;
    QString uniqueId;
    std::unique_ptr<DeviceProvisioning> provisioning;
    QString planFailure;  // set: the device is left alone
    bool ok = false;
};

// The values are indexes into counts in provisionCommand(), which has three places: Done is 0,
// Skipped is 1, Failed is 2.
enum class Result { Done, Skipped, Failed };

// Has a meaning once the plan has failed or the run has ended. A device that succeeded without a
// change is Skipped, one with at least one change is Done; a failed one stays Failed even when
// some changes were made before.
Result resultOf(const Target& target)
{
    if (!target.planFailure.isEmpty() || !target.ok)
        return Result::Failed;
    return target.provisioning->changes().isEmpty() ? Result::Skipped : Result::Done;
}

// Call it only for a failed target: without a plan failure it asks the provisioning for its failed
// step. simplified() folds line breaks in the error, which keeps the report on one line.
QString failureText(const Target& target)
{
    if (!target.planFailure.isEmpty())
        return target.planFailure;
    return DeviceProvisioning::stepName(target.provisioning->failedStep()) + QStringLiteral(": ")
           + target.provisioning->lastError().simplified();
}

QString resultLine(const Target& target)
{
    const QString name = deviceName(*target.device);
    switch (resultOf(target)) {
    case Result::Done:
        return tr("%1: done: %2").arg(name, target.provisioning->changes().join(QStringLiteral(", ")));
    case Result::Skipped:
        return tr("%1: skipped: already as the profile says").arg(name);
    case Result::Failed:
        break;
    }
    QString line = tr("%1: failed: %2").arg(name, failureText(target));
    if (target.provisioning && !target.provisioning->changes().isEmpty())
        line += tr(" (done before: %1)").arg(target.provisioning->changes().join(QStringLiteral(", ")));
    return line;
}

// Every record has device, label, result and changes, the last as an empty list when nothing was
// changed; reason comes only with "skipped", error and step only with "failed". A device that
// failed before the run has the step "plan".
QJsonObject resultRecord(const Target& target)
{
    const Result result = resultOf(target);
    QJsonObject record{{QStringLiteral("device"), target.uniqueId},
                       {QStringLiteral("label"), target.device->label()},
                       {QStringLiteral("result"), result == Result::Done      ? QStringLiteral("done")
                                                  : result == Result::Skipped ? QStringLiteral("skipped")
                                                                              : QStringLiteral("failed")}};
    record[QStringLiteral("changes")] =
        QJsonArray::fromStringList(target.provisioning ? target.provisioning->changes() : QStringList());
    if (result == Result::Skipped)
        record[QStringLiteral("reason")] = tr("already as the profile says");
    if (result == Result::Failed) {
        record[QStringLiteral("error")] = failureText(target);
        record[QStringLiteral("step")] = target.planFailure.isEmpty()
                                             ? DeviceProvisioning::stepName(target.provisioning->failedStep())
                                             : QStringLiteral("plan");
    }
    return record;
}

// The devices named by -d (each once), or all with --all-devices, or the only one.
bool chooseTargets(Session& session, const QStringList& wanted, bool all, QList<SPDevice>* chosen, QString* error)
{
    if (!session.open(error))
        return false;
    const QList<SPDevice> present = session.devices();
    if (all) {
        *chosen = present;
        if (chosen->isEmpty())
            *error = tr("no Quorlin device is connected");
        return !chosen->isEmpty();
    }
    // Without -d the list holds one empty name, so chooseDevice() is still asked once. The first
    // name that finds no device ends the choice, so a run does not start with only part of the
    // devices asked for.
    for (const QString& name : (wanted.isEmpty() ? QStringList{QString()} : wanted)) {
        const SPDevice device = chooseDevice(present, name, error);
        if (!device)
            return false;
        // One device can be named twice, by id and by label; it must get a single target, as each
        // target becomes a job of its own.
        if (!chosen->contains(device))
            *chosen << device;
    }
    // The same order as Session::devices(), so the order of the -d options changes neither the
    // report nor the index each device is planned with.
    std::sort(chosen->begin(), chosen->end(),
              [](const SPDevice& a, const SPDevice& b) { return a->uniqueId() < b->uniqueId(); });
    return true;
}

// The PINs of the run: from --pin-fd, or generated ones from the profile's PIN file.
bool readPins(Session& session, const ProvisioningProfile& profile, PinTable* table, QString* error)
{
    // The file is read even when PINs are to be generated, so that a device already listed in it
    // keeps its PINs.
    if (profile.pins == ProvisioningProfile::PinSource::Generate)
        return table->readFile(profile.pinFile(), error);
    // No descriptor is no error here: the table stays empty, and each device whose plan succeeds
    // then fails with a message of its own.
    if (session.pinDescriptor() < 0)
        return true;
    return table->readDescriptor(session.pinDescriptor(), error);
}

}  // namespace

int provisionCommand(Session& session, const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Makes every chosen device as the profile says (initialization, label, storages, synchro keys, corporate "
        "groups, read-only mode), the devices in parallel; the profile's keys are described in "
        "/usr/share/doc/quorlin-manager/PROVISIONING.md. PINs come from --pin-fd, a line UNIQUEID,USER,ADMIN[,ALARM] "
        "per device (* for all), or are generated into the profile's pins.csv. Asks once before anything is "
        "erased, unless --yes. One line of result per device (done, skipped or failed, and why) and a count; the "
        "exit status is 1 when a device failed."));
    parser.addPositionalArgument(QStringLiteral("PROFILE"), QStringLiteral("The profile file."));
    const QCommandLineOption device({QStringLiteral("d"), QStringLiteral("device")},
                                    QStringLiteral("A device (unique id or label); may be given several times."),
                                    QStringLiteral("DEVICE"));
    const QCommandLineOption all(QStringLiteral("all-devices"), QStringLiteral("Every connected device."));
    const QCommandLineOption yes(QStringLiteral("yes"), QStringLiteral("Erase without asking."));
    const QCommandLineOption json = jsonOption();
    parser.addOptions({device, all, yes, json});
    const int status = parseArguments(parser, QStringLiteral("provision"), arguments);
    if (status >= 0)
        return status;
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return output::usage(QStringLiteral("provision: no profile given"));
    if (positional.size() > 1)
        return output::usage(QStringLiteral("provision: unexpected argument %1").arg(positional.at(1)));
    if (parser.isSet(all) && parser.isSet(device))
        return output::usage(QStringLiteral("provision: -d and --all-devices exclude each other"));

    QString error;
    ProvisioningProfile profile;
    // Profile, groups and PINs are read before the session is opened, so a mistake in them ends
    // the command before any device is looked for.
    if (!ProvisioningProfile::read(positional.first(), &profile, &error))
        return output::fail(error);
    Database database;
    QList<const ExternalCorporateKeyGroup*> groups;
    if (!profile.corporateGroups.isEmpty()) {
        if (!NS_CorporateKeyManager::CorporateKeyDatabaseFile::open(profile.corporateDatabase, &database.groups,
                                                                    &error))
            return output::fail(error);
        // The groups follow the order of the names in the profile. Every group with a matching
        // name is taken, and a name listed twice adds nothing the second time.
        for (const QString& name : qAsConst(profile.corporateGroups))
            for (const ExternalCorporateKeyGroup* group : qAsConst(database.groups))
                if (group->name == name && !groups.contains(group))
                    groups << group;
    }
    PinTable pins;
    if (!readPins(session, profile, &pins, &error))
        return output::fail(error);
    QList<SPDevice> chosen;
    if (!chooseTargets(session, parser.values(device), parser.isSet(all), &chosen, &error))
        return output::fail(error);

    // The plan: nothing is sent to a device that changes it before the one question.
    std::vector<Target> targets(size_t(chosen.size()));
    QList<QString> generated;
    QStringList erasures;
    for (int i = 0; i < chosen.size(); ++i) {
        // The vector has its full size from the start and must not grow: running keeps pointers to
        // its elements, and the report compares their addresses.
        Target& target = targets[size_t(i)];
        target.device = chosen.at(i);
        target.uniqueId = target.device->uniqueId();
        // The index i counts every chosen device in order of unique id, so one that fails its plan
        // does not shift the number of those after it.
        target.provisioning = std::make_unique<DeviceProvisioning>(target.device, profile, i, groups);
        if (!target.provisioning->plan()) {
            target.planFailure = target.provisioning->lastError();
            continue;
        }
        std::shared_ptr<const DevicePins> found = pins.find(target.uniqueId);
        // New PINs are made only for a device that will be initialized. One that keeps its state
        // must already have its line in the file, because made-up PINs would not be the ones it
        // has.
        if (!found && target.provisioning->initializes() && profile.pins == ProvisioningProfile::PinSource::Generate) {
            found = pins.generate(target.uniqueId, profile.alarm);
            generated << target.uniqueId;
        }
        if (!found) {
            target.planFailure = profile.pins == ProvisioningProfile::PinSource::Generate
                                     ? tr("no PINs for this device in %1").arg(profile.pinFile())
                                 : session.pinDescriptor() < 0
                                     ? tr("no PINs for this device (they come from --pin-fd)")
                                     : tr("no PINs for this device on descriptor %1").arg(session.pinDescriptor());
            continue;
        }
        target.provisioning->setPins(found);
        for (const QString& erased : target.provisioning->erasures())
            erasures << tr("%1: %2").arg(deviceName(*target.device), erased);
    }
    // The question names erasures only for devices whose plan succeeded and whose PINs are known.
    // A refusal returns before the PIN file is written and before any job starts.
    if (!erasures.isEmpty()
        && !confirmOnTerminal(tr("Provisioning will erase %1. Continue?").arg(erasures.join(QStringLiteral("; "))),
                              parser.isSet(yes), &error))
        return output::fail(error);
    // The generated PINs are kept before any device takes them.
    if (!generated.isEmpty() && !pins.append(profile.pinFile(), generated, &error))
        return output::fail(error);

    // jobs and running are filled together, so one index means the same device in both; jobs holds
    // bare pointers, while targets keeps the ownership.
    std::vector<FleetProvisioning::Job> jobs;
    std::vector<Target*> running;
    for (Target& target : targets) {
        if (!target.planFailure.isEmpty())
            continue;
        // The device's PINs as the run starts: its table line, or those just generated.
        jobs.push_back({target.provisioning.get(), pins.find(target.uniqueId)});
        running.push_back(&target);
    }
    int counts[3] = {0, 0, 0};
    QJsonArray records;
    // The lines come in device order, each as soon as its device and those before it are
    // done; a device failed in the plan has its line at its place.
    size_t next = 0;
    const auto report = [&](const Target& target) {
        const Result result = resultOf(target);
        ++counts[int(result)];
        if (parser.isSet(json))
            records.append(resultRecord(target));
        else
            output::line(resultLine(target));
    };
    // Take devices A, B and C, with B failed in the plan: only A and C are jobs. When A ends, next
    // becomes 1; when C ends, B is reported first, then C, and next is 3. With null the loop runs
    // to the end, which reports failed plans that come after the last job.
    const auto reportPlanFailuresUpTo = [&](const Target* end) {
        for (; next < targets.size() && &targets[next] != end; ++next)
            report(targets[next]);
    };
    size_t job = 0;
    // The nth call is taken to be about the nth job, and the counters are changed without a lock,
    // so this depends on run() calling back in job order and one call at a time.
    FleetProvisioning::run(jobs, [&](const FleetProvisioning::Job& ended) {
        Target* target = running.at(job++);
        target->ok = ended.ok;
        reportPlanFailuresUpTo(target);
        report(*target);
        ++next;
    });
    reportPlanFailuresUpTo(nullptr);

    if (parser.isSet(json)) {
        output::json(QJsonObject{{QStringLiteral("devices"), records},
                                 {QStringLiteral("done"), counts[int(Result::Done)]},
                                 {QStringLiteral("skipped"), counts[int(Result::Skipped)]},
                                 {QStringLiteral("failed"), counts[int(Result::Failed)]}});
    } else {
        output::line(tr("%1 done, %2 skipped, %3 failed")
                         .arg(counts[int(Result::Done)])
                         .arg(counts[int(Result::Skipped)])
                         .arg(counts[int(Result::Failed)]));
    }
    // This message goes to standard error, so JSON on standard output stays whole. A skipped
    // device is not a failure and leaves the status at 0.
    if (counts[int(Result::Failed)] > 0)
        return output::fail(tr("%1 of %2 devices failed").arg(counts[int(Result::Failed)]).arg(targets.size()));
    return 0;
}

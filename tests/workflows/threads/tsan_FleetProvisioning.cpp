// Four emulated devices provisioned at once, one thread each, on the in-process bus: each
// ends as the profile says with its own PINs, the device objects are back on the main
// thread, and ThreadSanitizer sees no race between them.

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <cstring>

#include "device/DeviceKeyStore.h"
#include "support/EmulatedDevices.h"
#include "support/EmulatorStates.h"
#include "workflows/FleetProvisioning.h"

// Two fleet runs share one shape: plug four emulated devices, build a DeviceProvisioning and a Job
// for each on the main thread, hand all jobs to FleetProvisioning::run, then ask each device what
// it now holds. The first run initializes the devices with PINs generated for each; the second
// changes settings on devices that were set up beforehand with known PINs. In both, plan() must
// succeed before initializes() is asked and the PINs are set. Jobs point into the provisionings
// list, so that list has to outlive them, and the emulator is stopped last.
class tst_FleetProvisioning : public QObject {
    Q_OBJECT
private slots:
    void initializedAtOnce();
    void settingsAtOnce();
};

// Initialization and the storage, whose long commands run on threads of their own below
// each device's thread.
void tst_FleetProvisioning::initializedAtOnce()
{
#if defined(__SANITIZE_THREAD__)
    // QSKIP returns from the test at this point, before the emulator is started, so nothing needs
    // to be stopped.
    QSKIP("a long command's thread hands its end over through QThread::wait and Qt's event "
          "queue, which ThreadSanitizer cannot see into; settingsAtOnce covers the fleet's threads");
#endif
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(emulated::start());
    // A seed configures a device and later finds it again through deviceWithId, so the four values
    // must differ.
    const QList<uint8_t> seeds{0x10, 0x20, 0x30, 0x40};
    for (const uint8_t seed : seeds) {
        quorlin_emu::Config config = emulated::config(DEVICE_MODE_FIRMWARE, seed);
        config.processing_polls = 0;
        emulated::plug(config);
    }
    // deviceWithId is asked further down, so the device list must show all four first; events are
    // pumped until it does.
    QVERIFY(emulated::pumpUntil([&] { return emulated::list()->count() == seeds.size(); }));

    ProvisioningProfile profile;
    // {n} becomes the device's number: with firstNumber left alone, index 0 gives "Desk 1" and
    // index 3 gives "Desk 4".
    profile.labelPattern = QStringLiteral("Desk {n}");
    profile.initialize = ProvisioningProfile::Initialize::New;
    profile.folder = folder.path();
    profile.usb.wanted = true;
    profile.usb.privateSizeGiven = true;
    profile.usb.privateMegabytes = 1;
    profile.usb.publicLabel = QStringLiteral("PUB");
    profile.usb.privateLabel = QStringLiteral("PRIV");
    profile.readOnlyWanted = true;
    profile.userMayChange = false;

    PinTable table;
    std::vector<std::unique_ptr<DeviceProvisioning>> provisionings;
    // A job holds a raw pointer to its provisioning. The unique_ptr entries keep those objects in
    // place when the other vector grows.
    std::vector<FleetProvisioning::Job> jobs;
    for (int i = 0; i < seeds.size(); ++i) {
        const SPDevice device = emulated::deviceWithId(seeds.at(i));
        QVERIFY(device);
        provisionings.push_back(std::make_unique<DeviceProvisioning>(
            device, profile, i, QList<const NS_CorporateKeyManager::ExternalCorporateKeyGroup*>()));
        QVERIFY2(provisionings.back()->plan(), qPrintable(provisionings.back()->lastError()));
        QVERIFY(provisionings.back()->initializes());
        // The job and its provisioning get the same PINs, so the checks after the run can read
        // from the job what the device should have received.
        jobs.push_back({provisionings.back().get(), table.generate(device->uniqueId(), false)});
        provisionings.back()->setPins(jobs.back().pins);
    }
    int ended = 0;
    FleetProvisioning::run(jobs, [&](const FleetProvisioning::Job& job) {
        // Jobs are expected back in list order, whichever device ends first. A failed QCOMPARE
        // returns from the lambda only, which skips ++ended and makes the count after the run fail
        // too.
        QCOMPARE(job.provisioning, jobs.at(size_t(ended)).provisioning);
        ++ended;
    });
    QCOMPARE(ended, seeds.size());

    for (int i = 0; i < seeds.size(); ++i) {
        const FleetProvisioning::Job& job = jobs.at(size_t(i));
        QVERIFY2(job.ok, qPrintable(job.provisioning->lastError()));
        const SPDevice& device = job.provisioning->device();
        QCOMPARE(device->thread(), QThread::currentThread());
        QCOMPARE(device->label(), QStringLiteral("Desk %1").arg(i + 1));
        QVERIFY(!device->upSet());
        // PINs swapped between two devices would fail here, since each device is asked about the
        // pair in its own job.
        QCOMPARE(check_pin(device->descriptor(), job.pins->user.data()), 0);
        QCOMPARE(check_puk(device->descriptor(), job.pins->admin.data()), 0);
        storage_info storages{};
        QCOMPARE(get_storage_info(device->descriptor(), &storages), 0);
        QVERIFY(storages.usb_state & STORAGE_STATE_INITIALIZED);
        // The backup's path comes from the device's unique id. A backup that was not written has
        // size 0 and fails as well.
        QCOMPARE(QFileInfo(profile.keyBackup(device->uniqueId())).size(), qint64(KEYS_ARRAY_LENGTH));
    }
    // Jobs go first because they point into provisionings; both go before the emulator stops,
    // since the provisionings still refer to its devices.
    jobs.clear();
    provisionings.clear();
    emulated::stop();
}

// Label, synchro keys and read-only flags on initialized devices: no thread but the
// devices' own.
void tst_FleetProvisioning::settingsAtOnce()
{
    QVERIFY(emulated::start());
    const QList<uint8_t> seeds{0x10, 0x20, 0x30, 0x40};
    for (const uint8_t seed : seeds) {
        quorlin_emu::Config config = emulated::config(DEVICE_MODE_FIRMWARE, seed);
        config.processing_polls = 0;
        emulated::plug(config);
    }
    QVERIFY(emulated::pumpUntil([&] { return emulated::list()->count() == seeds.size(); }));
    PinTable table;
    QString error;
    {
        // One "*" line serves all four devices, whose unique ids the table does not list.
        const QByteArray lines = "*," + initialized::UserPin + "," + initialized::AdminPin + "\n";
        int pipe[2];
        QCOMPARE(::pipe(pipe), 0);
        // The short line fits into the pipe's buffer, so writing it before anyone reads does not
        // block. The write end is closed before the read, or a reader waiting for the end of the
        // input would hang.
        QCOMPARE(::write(pipe[1], lines.constData(), size_t(lines.size())), ssize_t(lines.size()));
        ::close(pipe[1]);
        QVERIFY2(table.readDescriptor(pipe[0], &error), qPrintable(error));
        ::close(pipe[0]);
    }
    for (const uint8_t seed : seeds) {
        const SPDevice device = emulated::deviceWithId(seed);
        QVERIFY(device);
        // The set-up goes straight to the descriptor, past the device object; updateInfo() then
        // refreshes that object before a plan is made from it.
        QVERIFY(initialized::setUpSecurity(device->descriptor()));
        QVERIFY(device->updateInfo());
    }

    ProvisioningProfile profile;
    profile.labelPattern = QStringLiteral("Desk {n}");
    // Numbering starts at 3, so indexes 0 to 3 give "Desk 3" to "Desk 6".
    profile.firstNumber = 3;
    profile.readOnlyWanted = true;
    profile.userMayChange = false;
    profile.readOnly = true;
    ProvisioningProfile::SynchroKey key;
    key.label = QStringLiteral("Shared");
    key.sentence = std::make_shared<SecureBuffer>(16);
    // Ten characters are copied without a terminating zero into a buffer of 16, so sentenceLength
    // alone tells where the text ends.
    std::memcpy(key.sentence->data(), "a sentence", 10);
    key.sentenceLength = 10;
    profile.synchroKeys << key;

    std::vector<std::unique_ptr<DeviceProvisioning>> provisionings;
    std::vector<FleetProvisioning::Job> jobs;
    for (int i = 0; i < seeds.size(); ++i) {
        const SPDevice device = emulated::deviceWithId(seeds.at(i));
        provisionings.push_back(std::make_unique<DeviceProvisioning>(
            device, profile, i, QList<const NS_CorporateKeyManager::ExternalCorporateKeyGroup*>()));
        QVERIFY2(provisionings.back()->plan(), qPrintable(provisionings.back()->lastError()));
        QVERIFY(!provisionings.back()->initializes());
        jobs.push_back({provisionings.back().get(), table.find(device->uniqueId())});
        provisionings.back()->setPins(jobs.back().pins);
    }
    // No callback is needed here: the results are read from the jobs afterwards.
    FleetProvisioning::run(jobs, {});

    for (int i = 0; i < seeds.size(); ++i) {
        const FleetProvisioning::Job& job = jobs.at(size_t(i));
        QVERIFY2(job.ok, qPrintable(job.provisioning->lastError()));
        // Three changes: the label, the synchro key and the read-only flags.
        QCOMPARE(job.provisioning->changes().size(), 3);
        const SPDevice& device = job.provisioning->device();
        QCOMPARE(device->thread(), QThread::currentThread());
        QVERIFY(!device->upSet());
        QCOMPARE(device->label(), QStringLiteral("Desk %1").arg(3 + i));
        // The flags are read from the device again, so the two comparisons below see its state
        // after the run.
        QVERIFY(device->updateReadOnlyInfo());
        QCOMPARE(int(device->readOnlyInfo()->may_change), 0);
        QCOMPARE(int(device->readOnlyInfo()->read_only), 1);
        QString text;
        // The caller owns the returned keys, hence qDeleteAll below.
        const QList<DeviceSynchroKey*> keys =
            getSynchroKeyList(device->descriptor(), initialized::code(initialized::UserPin).data(), &text);
        QCOMPARE(keys.size(), 1);
        QCOMPARE(labelStringFromUtf8(keys.first()->label, sizeof keys.first()->label), QStringLiteral("Shared"));
        qDeleteAll(keys);
    }
    jobs.clear();
    provisionings.clear();
    emulated::stop();
}

QTEST_GUILESS_MAIN(tst_FleetProvisioning)
#include "tsan_FleetProvisioning.moc"

// Four emulated devices provisioned at once, one thread each, on the in-process bus: each
// ends initialized with its own PINs and label and its storage laid out, the device
// objects are back on the main thread, and ThreadSanitizer sees no race between them.

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/device/EmulatedDevices.h"
#include "workflows/FleetProvisioning.h"

class tst_FleetProvisioning : public QObject {
    Q_OBJECT
private slots:
    void fourAtOnce();
};

void tst_FleetProvisioning::fourAtOnce()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(emulated::start());
    const QList<uint8_t> seeds{0x10, 0x20, 0x30, 0x40};
    for (const uint8_t seed : seeds) {
        quorlin_emu::Config config = emulated::config(DEVICE_MODE_FIRMWARE, seed);
        config.processing_polls = 0;
        emulated::plug(config);
    }
    QVERIFY(emulated::pumpUntil([&] { return emulated::list()->count() == seeds.size(); }));

    ProvisioningProfile profile;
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
    std::vector<FleetProvisioning::Job> jobs;
    for (int i = 0; i < seeds.size(); ++i) {
        const SPDevice device = emulated::deviceWithId(seeds.at(i));
        QVERIFY(device);
        provisionings.push_back(std::make_unique<DeviceProvisioning>(device, profile, i, QList<const NS_CorporateKeyManager::ExternalCorporateKeyGroup*>()));
        QVERIFY2(provisionings.back()->plan(), qPrintable(provisionings.back()->lastError()));
        QVERIFY(provisionings.back()->initializes());
        jobs.push_back({provisionings.back().get(), table.generate(device->uniqueId(), false)});
        provisionings.back()->setPins(jobs.back().pins);
    }
    int ended = 0;
    FleetProvisioning::run(jobs, [&](const FleetProvisioning::Job& job) {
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
        QCOMPARE(check_pin(device->descriptor(), job.pins->user.data()), 0);
        QCOMPARE(check_puk(device->descriptor(), job.pins->admin.data()), 0);
        storage_info storages{};
        QCOMPARE(get_storage_info(device->descriptor(), &storages), 0);
        QVERIFY(storages.usb_state & STORAGE_STATE_INITIALIZED);
        QCOMPARE(QFileInfo(profile.keyBackup(device->uniqueId())).size(), qint64(KEYS_ARRAY_LENGTH));
    }
    jobs.clear();
    provisionings.clear();
    emulated::stop();
}

QTEST_GUILESS_MAIN(tst_FleetProvisioning)
#include "tsan_FleetProvisioning.moc"

// quorlin provision run as a process on several emulated devices kept in state files:
// a fleet with one device that refuses a step, the second run that finds everything as
// the profile says, generated PINs that open their devices, and bad profiles and PIN
// tables that leave every device as it was.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include "device/DeviceKeyStore.h"
#include "keystores/database/CorporateKeyDatabaseFile.h"
#include "keystores/database/ExternalCorporateKeyGroup.h"
#include "support/EmulatorStates.h"
#include "support/QuorlinRun.h"

using namespace initialized;
using NS_CorporateKeyManager::CorporateKeyDatabaseFile;
using NS_CorporateKeyManager::ExternalCorporateKeyGroup;

namespace {

// Runs the real quorlin program against saved device states and judges it by what it leaves
// behind. Each test writes state files and a profile into its own work directory, starts the
// process through provision(), and then checks exit status, output and files. The devices
// themselves are inspected with readBack(), which plugs a loaded copy of a state file into the
// emulated bus inside the test process. Two master states and a corporate key database are made
// once and have to stay as they are, so tests run quorlin on copies of them.
const QByteArray Sentence("a sentence the fleet shares");

// The label is a fixed-size field, so the length limit goes along with the pointer; the cast is
// needed because the helper takes unsigned characters.
QString labelField(const char* text)
{
    return labelStringFromUtf8(reinterpret_cast<const unsigned char*>(text), STORAGE_LABEL_LENGTH);
}

// What a state file says about its device, read with `userPin` and `adminPin`.
struct Effect {
    // The defaults stand for "not read". Attempts and flags start at -1 because 0 is a real value
    // for them (a blocked PIN, a flag that is off), so a failed query cannot pass for a result.
    bool loaded = false;
    QString uniqueId;
    bool initialized = false;
    QString label;
    bool userPinOpens = false;
    bool adminPinOpens = false;
    int userAttempts = -1;
    int adminAttempts = -1;
    QStringList usb;  // initialized or not, public label, private label, private MiB
    int mayChange = -1;
    int readOnly = -1;
    QStringList synchroKeys;
    QStringList corporateGroups;
};

// Loads the state into a firmware object, plugs it in, waits for the device list to announce it
// and then queries it through its descriptor. If the state does not load or the emulation does not
// start, the untouched defaults come back, with `loaded` false. The file is not saved again here,
// so a test may read the same state repeatedly.
Effect readBack(const QString& state, const QByteArray& userPin, const QByteArray& adminPin)
{
    Effect effect;
    std::string error;
    std::unique_ptr<quorlin_emu::Firmware> firmware = quorlin_emu::Firmware::load(state.toStdString(), &error);
    if (!firmware || !emulated::start())
        return effect;
    // The spy has to exist before the device is plugged in, or the signal could be missed and the
    // wait below would not see its count reach 1.
    QSignalSpy added(emulated::list(), &DeviceList::deviceAdded);
    emulated::bus().plug(std::shared_ptr<quorlin_emu::Firmware>(std::move(firmware)));
    if (emulated::pumpUntil([&] { return added.count() == 1; })) {
        effect.loaded = true;
        const SPDevice device = added.at(0).at(0).value<SPDevice>();
        const int d = device->descriptor();
        effect.uniqueId = device->uniqueId();
        effect.label = device->label();
        security_info security{};
        // The attempts are read before any PIN is tried, because the checks further down change
        // them. This way the numbers are those the quorlin run left, such as 9 after one refused
        // PIN out of 10.
        if (get_security_info(d, &security) == 0) {
            effect.initialized = security.initialized;
            effect.userAttempts = security.user_attempts;
            effect.adminAttempts = security.admin_attempts;
        }
        storage_info storages{};
        // The block count is widened to 64 bits before it is multiplied, so a large disk does not
        // overflow. The product in bytes is then divided by 1 MiB: 2048 blocks of 512 bytes would
        // give 1048576 bytes and the text "1".
        if (get_storage_info(d, &storages) == 0)
            effect.usb =
                QStringList{(storages.usb_state & STORAGE_STATE_INITIALIZED) ? "initialized" : "uninitialized",
                            labelField(storages.usb_public_label), labelField(storages.usb_private_label),
                            QString::number(quint64(storages.usb_private_size) * storages.usb_block_size / 1048576)};
        read_only_state flags{};
        if (get_read_only_state(d, &flags.may_change, &flags.read_only) == 0) {
            effect.mayChange = flags.may_change;
            effect.readOnly = flags.read_only;
        }
        // A right PIN restores the attempts; a wrong one costs one, in this copy only.
        if (effect.userAttempts > 0)
            effect.userPinOpens = check_pin(d, code(userPin).data()) == 0;
        // The administrator PIN is tried even when the user PIN has no attempts left;
        // eraseAskedFirst() relies on this to see that a device with a blocked user PIN still has
        // its administrator PIN.
        effect.adminPinOpens = check_puk(d, code(adminPin).data()) == 0;
        QString text;
        if (effect.userPinOpens) {
            // The list can be read with a working user PIN alone, so an empty `synchroKeys` means
            // either that there are no keys or that the PIN did not open the device. The returned
            // objects belong to this function, which deletes them after copying their labels.
            const QList<DeviceSynchroKey*> keys = getSynchroKeyList(d, code(userPin).data(), &text);
            for (const DeviceSynchroKey* key : keys)
                effect.synchroKeys << labelStringFromUtf8(key->label, sizeof key->label);
            qDeleteAll(keys);
        }
        if (effect.adminPinOpens) {
            // The groups are read with the administrator PIN, and the last argument tells the call
            // which kind of PIN it gets. They can therefore be listed while the user PIN is
            // blocked.
            const QList<DeviceCorporateKeyGroup*> groups =
                getCorporateKeyGroupList(d, code(adminPin).data(), &text, PINCODE_TYPE_ADMIN);
            for (const DeviceCorporateKeyGroup* group : groups)
                effect.corporateGroups << labelStringFromUtf8(group->name, sizeof group->name);
            qDeleteAll(groups);
        }
    }
    // This is reached whether or not the device appeared in time, so a failed wait does not leave
    // its device on the bus for the next call, which expects exactly one arrival.
    emulated::stop();
    return effect;
}

// The id is twelve consecutive byte values starting at the seed, each as two uppercase hex digits:
// 0x10 gives 101112131415161718191A1B. It has to match the id the emulated device gets for the
// same seed. The sum is an int and does not wrap, so seeds above 0xF4 would yield three-digit
// parts.
QString uniqueId(uint8_t seed)
{
    QString id;
    for (int i = 0; i < 12; ++i)
        id += QStringLiteral("%1").arg(seed + i, 2, 16, QLatin1Char('0')).toUpper();
    return id;
}

bool writeFile(const QString& name, const QByteArray& content, QFile::Permissions permissions)
{
    QFile file(name);
    // The conditions run in order: open, write, then set the permissions. A short write counts as
    // failure, and callers wrap the result in QVERIFY or turn it into an empty name, so a test
    // does not go on with half a file.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size()
           && file.setPermissions(permissions);
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look alike; a
// test comparing contents before and after must first know that the file was written.
QByteArray readFile(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// This is mode 0600. Sentence files need it, since quorlin refuses one that others may read, as a
// row of badInput_data() shows.
const QFile::Permissions OwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

// The file's permission bits.
int mode(const QString& name)
{
    struct stat status {};
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky. A file that cannot be examined gives -1, which equals no real mode, so comparing
    // with 0600 also proves that the file exists.
    return ::stat(QFile::encodeName(name).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

}  // namespace

// Qt Test calls initTestCase() once and init() before every test function and every data row, so
// rows do not see each other's files. A slot ending in _data fills the table for the test of the
// same name.
class tst_QuorlinProvision : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void fleetWithOneRefusingDevice();
    void generatedPins();
    void wrongPinCostsOneAttempt_data();
    void wrongPinCostsOneAttempt();
    void badInput_data();
    void badInput();
    void eraseAskedFirst_data();
    void eraseAskedFirst();

private:
    // Builds the command line in the order quorlin, one --emulate per state, --pin-fd 3, the
    // provision command and its own arguments. The order of `states` matters, because {n} in a
    // label counts the devices in that order. Without `pinDescriptor` the option is left out, for
    // runs whose PINs come from the profile's own generation.
    QuorlinRun provision(const QStringList& states, const QStringList& arguments, const QList<QByteArray>& pins = {},
                         bool pinDescriptor = true)
    {
        QStringList command{QStringLiteral(QUORLIN)};
        for (const QString& state : states)
            command << QStringLiteral("--emulate=") + state;
        if (pinDescriptor)
            command << QStringLiteral("--pin-fd") << QStringLiteral("3");
        return runQuorlin(command + QStringList{QStringLiteral("provision")} + arguments, pins, work->path());
    }
    QString path(const QString& name) const { return work->filePath(name); }
    // Fresh devices numbered by `seeds`, and the blocked one when asked; their state files.
    QStringList devices(const QList<uint8_t>& seeds, bool withBlocked = false);
    QString profile(const QByteArray& text);

    // Holds the master states and the database as long as the test object lives, unlike `work`,
    // which is replaced for each test and row.
    QTemporaryDir masterDir;
    QString blockedMaster;
    QString readyMaster;
    QString database;
    // Assigning a new directory destroys the previous one, and QTemporaryDir then removes it from
    // disk with its contents.
    std::unique_ptr<QTemporaryDir> work;
};

void tst_QuorlinProvision::initTestCase()
{
    QVERIFY(masterDir.isValid());
    // An initialized device whose user PIN is blocked: it takes its label (administrator
    // PIN) and then refuses its storage (user PIN).
    quorlin_emu::Config config = emulated::config(DEVICE_MODE_FIRMWARE, 0x40);
    const Quorlin q = plugInitialized(config);
    QVERIFY(q.device);
    readyMaster = masterDir.filePath(QStringLiteral("ready.state"));
    std::string error;
    // The ready state must be saved before the wrong PINs below are tried, so that it keeps its
    // full attempts; the blocked state is saved from the same device afterwards.
    QVERIFY2(q.firmware()->save(readyMaster.toStdString(), &error), error.c_str());
    const QByteArray wrong("0000");
    // The counter is refreshed on every pass, since a stale value would keep the loop going. If a
    // refresh fails the loop just ends, and the comparison after it catches a device that is not
    // yet blocked. The PIN tried has to differ from the real one, or the check inside fails.
    while (q.device->updateSecurityInfo() && q.device->securityInfo()->user_attempts > 0)
        QVERIFY(check_pin(q.descriptor(), code(wrong).data()) != 0);
    QCOMPARE(int(q.device->securityInfo()->user_attempts), 0);
    blockedMaster = masterDir.filePath(QStringLiteral("blocked.state"));
    QVERIFY2(q.firmware()->save(blockedMaster.toStdString(), &error), error.c_str());
    emulated::stop();

    database = masterDir.filePath(QStringLiteral("corporate.qrlc"));
    // Two groups are stored although the profile asks for Sales alone, so the fleet test can tell
    // a chosen group from a whole database being loaded.
    QList<ExternalCorporateKeyGroup*> groups{new ExternalCorporateKeyGroup(QStringLiteral("Sales"), 2),
                                             new ExternalCorporateKeyGroup(QStringLiteral("Everyone"), 1)};
    QString text;
    const bool saved = CorporateKeyDatabaseFile::save(database, groups, &text);
    // The groups are deleted before the result is verified, because a failing QVERIFY2 returns
    // from the function at once and would leak them.
    qDeleteAll(groups);
    QVERIFY2(saved, qPrintable(text));
}

void tst_QuorlinProvision::init()
{
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
    // The profiles name this folder for key backups, and quorlin refuses a folder that does not
    // exist, so it has to be there before the run.
    QVERIFY(QDir(work->path()).mkdir(QStringLiteral("fleet")));
    QVERIFY(writeFile(path(QStringLiteral("shared.sentence")), Sentence + '\n', OwnerOnly));
}

QStringList tst_QuorlinProvision::devices(const QList<uint8_t>& seeds, bool withBlocked)
{
    QStringList states;
    for (const uint8_t seed : seeds) {
        quorlin_emu::Config config = emulated::config(DEVICE_MODE_FIRMWARE, seed);
        config.processing_polls = 0;
        const QString state = path(QStringLiteral("%1.state").arg(seed, 2, 16, QLatin1Char('0')));
        std::string error;
        if (!quorlin_emu::Firmware(config).save(state.toStdString(), &error))
            return {};
        states << state;
    }
    if (withBlocked) {
        states << path(QStringLiteral("blocked.state"));
        if (!QFile::copy(blockedMaster, states.last()))
            return {};
    }
    return states;
}

QString tst_QuorlinProvision::profile(const QByteArray& text)
{
    const QString name = path(QStringLiteral("fleet.ini"));
    // An empty name reports a failed write. The file name is fixed, so a second call in the same
    // test replaces the first profile. The profile is readable by others, which quorlin accepts
    // for it but not for a sentence file.
    return writeFile(name, text, OwnerOnly | QFile::ReadGroup | QFile::ReadOther) ? name : QString();
}

void tst_QuorlinProvision::fleetWithOneRefusingDevice()
{
    const QStringList states = devices({0x10, 0x20, 0x30}, true);
    QCOMPARE(states.size(), 4);
    // The profile asks for every kind of step at once, so it shows where the failing device
    // stopped. With `first` at 7 the four devices become Dept-7 to Dept-10. [initialize] gives no
    // `when`, and the blocked device, which is already initialized, is not initialized again: its
    // only reported change is the label.
    const QString fleet = profile("[device]\n"
                                  "label = Dept-{n}\n"
                                  "first = 7\n"
                                  "[initialize]\n"
                                  "folder = fleet\n"
                                  "[storage usb]\n"
                                  "private-size = 1\n"
                                  "public-label = PUB\n"
                                  "private-label = PRIV\n"
                                  "[synchro-key Shared]\n"
                                  "sentence-file = shared.sentence\n"
                                  "[corporate]\n"
                                  "database = "
                                  + database.toUtf8()
                                  + "\n"
                                    "group = Sales\n"
                                    "[read-only]\n"
                                    "user-may-change = no\n"
                                    "read-only = yes\n");
    QVERIFY(!fleet.isEmpty());
    // One set of PINs for every device: the blocked one has them too.
    const QList<QByteArray> pins{"*," + UserPin + "," + AdminPin};

    // --yes is needed here because the blocked device's storage would be erased and there is no
    // terminal to ask on. With --json the report goes to standard output, while the failure count
    // still goes to standard error.
    const QuorlinRun first = provision(
        states, {fleet, QStringLiteral("--all-devices"), QStringLiteral("--yes"), QStringLiteral("--json")}, pins);
    QCOMPARE(first.status, 1);
    QVERIFY2(first.err.contains("quorlin: 1 of 4 devices failed"), first.err.constData());
    const QJsonObject report = QJsonDocument::fromJson(first.out).object();
    QCOMPARE(report.value("done").toInt(), 3);
    QCOMPARE(report.value("skipped").toInt(), 0);
    QCOMPARE(report.value("failed").toInt(), 1);
    const QJsonArray lines = report.value("devices").toArray();
    QCOMPARE(lines.size(), 4);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject line = lines.at(i).toObject();
        // Devices are reported in the order of the --emulate options: index 0 is seed 0x10 with
        // Dept-7, index 2 is seed 0x30 with Dept-9.
        QCOMPARE(line.value("device").toString(), uniqueId(uint8_t(0x10 * (i + 1))));
        QCOMPARE(line.value("result").toString(), QStringLiteral("done"));
        QCOMPARE(line.value("label").toString(), QStringLiteral("Dept-%1").arg(7 + i));
    }
    const QJsonObject refused = lines.at(3).toObject();
    QCOMPARE(refused.value("device").toString(), uniqueId(0x40));
    QCOMPARE(refused.value("result").toString(), QStringLiteral("failed"));
    QCOMPARE(refused.value("step").toString(), QStringLiteral("USB flash"));
    QVERIFY2(refused.value("error").toString().contains("blocked"), qPrintable(refused.value("error").toString()));
    QCOMPARE(refused.value("changes").toArray(), QJsonArray{QStringLiteral("labelled Dept-10")});
    // No secret in the report.
    QVERIFY(!first.out.contains(AdminPin) && !first.err.contains(AdminPin) && !first.out.contains(Sentence));

    for (int i = 0; i < 3; ++i) {
        const Effect effect = readBack(states.at(i), UserPin, AdminPin);
        QVERIFY(effect.loaded);
        QVERIFY(effect.initialized);
        QCOMPARE(effect.label, QStringLiteral("Dept-%1").arg(7 + i));
        QVERIFY(effect.userPinOpens);
        QVERIFY(effect.adminPinOpens);
        QCOMPARE(effect.usb, (QStringList{"initialized", "PUB", "PRIV", "1"}));
        QCOMPARE(effect.mayChange, 0);
        QCOMPARE(effect.readOnly, 1);
        QCOMPARE(effect.synchroKeys, QStringList{"Shared"});
        QCOMPARE(effect.corporateGroups, QStringList{"Sales"});
        const QString backup = path(QStringLiteral("fleet/%1.keys").arg(effect.uniqueId));
        // A missing file has size 0 for QFileInfo, so this also checks that the backup was written
        // under the device's unique id.
        QCOMPARE(QFileInfo(backup).size(), qint64(KEYS_ARRAY_LENGTH));
        QCOMPARE(mode(backup), 0600);
    }
    const Effect blocked = readBack(states.at(3), UserPin, AdminPin);
    QCOMPARE(blocked.label, QStringLiteral("Dept-10"));
    QCOMPARE(blocked.usb.value(0), QStringLiteral("uninitialized"));
    // The flag still allows changes and no group was loaded, so the steps after the failed storage
    // were not carried out on this device.
    QCOMPARE(blocked.mayChange, 1);
    QCOMPARE(blocked.corporateGroups, QStringList());

    // The second run finds the three as the profile says; the blocked one (whose storage
    // is still to be erased, so --yes again) fails again at the same step.
    const QuorlinRun second =
        provision(states, {fleet, QStringLiteral("--all-devices"), QStringLiteral("--yes")}, pins);
    QCOMPARE(second.status, 1);
    QCOMPARE(second.err, QByteArray("quorlin: 1 of 4 devices failed\n"));
    // Trimming removes the final line break, which would otherwise add an empty sixth item to the
    // four device lines and the tally.
    const QList<QByteArray> said = second.out.trimmed().split('\n');
    QCOMPARE(said.size(), 5);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(said.at(i),
                 uniqueId(uint8_t(0x10 * (i + 1))).toUtf8()
                     + QStringLiteral(" (Dept-%1): skipped: already as the profile says").arg(7 + i).toUtf8());
    QVERIFY2(said.at(3).startsWith(uniqueId(0x40).toUtf8() + " (Dept-10): failed: USB flash: "),
             said.at(3).constData());
    // The label was already Dept-10 from the first run, so this time nothing was changed before
    // the failure and the line must not claim otherwise.
    QVERIFY2(!said.at(3).contains("done before"), said.at(3).constData());
    QCOMPARE(said.at(4), QByteArray("0 done, 3 skipped, 1 failed"));
    // Listing exactly one key shows that the repeated run did not add Shared a second time.
    QCOMPARE(readBack(states.at(0), UserPin, AdminPin).synchroKeys, QStringList{"Shared"});
}

void tst_QuorlinProvision::generatedPins()
{
    QStringList states = devices({0x10, 0x20});
    QCOMPARE(states.size(), 2);
    const QString fleet = profile("[device]\nlabel = Room {n}\n[initialize]\npins = generate\nalarm = yes\n"
                                  "folder = fleet\n");
    // The second device's key backup is there from an earlier run: it is loaded, not replaced.
    const QString backup = path(QStringLiteral("fleet/%1.keys").arg(uniqueId(0x20)));
    QByteArray keys(KEYS_ARRAY_LENGTH, '\0');
    // The random bytes are fetched 32 at a time. Each call writes a full 32 bytes at its offset,
    // so KEYS_ARRAY_LENGTH has to be a multiple of 32 or the last call would write past the end.
    for (int offset = 0; offset < keys.size(); offset += 32)
        QVERIFY(generateByteArray(reinterpret_cast<unsigned char*>(keys.data()) + offset, 32));
    QVERIFY(writeFile(backup, keys, OwnerOnly));
    // No PINs are handed over, because the profile generates them, and no --yes either: the
    // devices are fresh, so nothing on them would be erased and no question arises.
    const QuorlinRun run = provision(states, {fleet, QStringLiteral("--all-devices")}, {}, false);
    QCOMPARE(run.status, 0);
    QVERIFY2(run.out.endsWith("2 done, 0 skipped, 0 failed\n"), run.out.constData());
    QVERIFY2(run.out.contains("(Room 1): done: initialized (keys backed up in "
                              + path(QStringLiteral("fleet/%1.keys").arg(uniqueId(0x10))).toUtf8() + ")"),
             run.out.constData());
    QVERIFY2(run.out.contains("(Room 2): done: initialized (keys loaded from " + backup.toUtf8() + ")"),
             run.out.constData());
    QCOMPARE(readFile(backup), keys);

    const QString csv = path(QStringLiteral("fleet/pins.csv"));
    QCOMPARE(mode(csv), 0600);
    const QByteArray first = readFile(csv);
    QList<QByteArray> lines = first.split('\n');
    QCOMPARE(lines.size(), 4);  // a heading, two devices, the end
    QCOMPARE(lines.at(0), QByteArray("# unique id,user PIN,administrator PIN,alarm PIN"));
    QCOMPARE(lines.at(3), QByteArray());
    // Takes one line of the PIN file and proves that its PINs open the device it names. A failing
    // check inside returns from the lambda alone, so the test is marked as failed but its
    // remaining calls still run. The field count is verified first, since the later lines index up
    // to the fourth field.
    const auto check = [&](const QByteArray& line, uint8_t seed, const QString& state, int number) {
        const QList<QByteArray> fields = line.split(',');
        QCOMPARE(fields.size(), 4);
        QCOMPARE(fields.at(0), uniqueId(seed).toUtf8());
        QCOMPARE(fields.at(1).size(), 8);
        QCOMPARE(fields.at(2).size(), 12);
        QCOMPARE(fields.at(3).size(), 8);
        QVERIFY(fields.at(1) != fields.at(3));
        QVERIFY(!run.out.contains(fields.at(1)) && !run.out.contains(fields.at(2)) && !run.err.contains(fields.at(1)));
        const Effect effect = readBack(state, fields.at(1), fields.at(2));
        QVERIFY(effect.initialized);
        QVERIFY(effect.userPinOpens);
        QVERIFY(effect.adminPinOpens);
        QCOMPARE(effect.label, QStringLiteral("Room %1").arg(number));
    };
    check(lines.at(1), 0x10, states.at(0), 1);
    check(lines.at(2), 0x20, states.at(1), 2);

    // A device more: the two are found as the profile says with their PINs from the file,
    // the new one gets its own, appended; the lines before stay as they were.
    states << devices({0x30});
    const QuorlinRun again = provision(states, {fleet, QStringLiteral("--all-devices")}, {}, false);
    QCOMPARE(again.status, 0);
    QVERIFY2(again.out.endsWith("1 done, 2 skipped, 0 failed\n"), again.out.constData());
    const QByteArray second = readFile(csv);
    QVERIFY(second.startsWith(first));
    // Cutting off the old content leaves what was appended: one line and its line break, which
    // split into two items, the second of them empty.
    lines = second.mid(first.size()).split('\n');
    QCOMPARE(lines.size(), 2);
    // The new device is number 3, so {n} counts the skipped devices as well.
    check(lines.at(0), 0x30, states.at(2), 3);
    QCOMPARE(mode(csv), 0600);
}

void tst_QuorlinProvision::wrongPinCostsOneAttempt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("pins");
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("userAttempts");
    QTest::addColumn<int>("adminAttempts");

    // The synchro key step uses the user PIN, which the table gives wrongly as 9999. One refusal
    // takes the user attempts from 10 to 9, and the administrator attempts stay at 10.
    QTest::newRow("user PIN") << QByteArray("[synchro-key Shared]\nsentence-file = shared.sentence\n")
                              << QByteArray("*,9999," + AdminPin) << "synchro keys" << 9 << 10;
    // Labelling uses the administrator PIN, so here that counter drops to 9 and the user PIN keeps
    // its 10 attempts.
    QTest::newRow("administrator PIN") << QByteArray("[device]\nlabel = Dept-{n}\n")
                                       << QByteArray("*," + UserPin + ",99999999") << "label" << 10 << 9;
}

// A PIN of the table that the device refuses is not offered again: the device loses one
// attempt, not all of them, and its line says why it failed.
void tst_QuorlinProvision::wrongPinCostsOneAttempt()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, pins);
    QFETCH(QString, step);
    QFETCH(int, userAttempts);
    QFETCH(int, adminAttempts);
    const QString state = path(QStringLiteral("ready.state"));
    QVERIFY(QFile::copy(readyMaster, state));

    const QuorlinRun run = provision({state}, {profile(text)}, {pins});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.out.startsWith(uniqueId(0x40).toUtf8()), run.out.constData());
    QVERIFY2(run.out.contains(": failed: " + step.toUtf8() + ": "), run.out.constData());
    QVERIFY2(run.out.contains("refused"), run.out.constData());
    // Reading back with the right PINs does not hide the loss, because readBack() notes the
    // attempts before it tries a PIN.
    const Effect effect = readBack(state, UserPin, AdminPin);
    QCOMPARE(effect.userAttempts, userAttempts);
    QCOMPARE(effect.adminAttempts, adminAttempts);
    QCOMPARE(effect.synchroKeys, QStringList());
    // The label is compared with the master's, which was not given to quorlin, so a label written
    // despite the refused PIN would show.
    QCOMPARE(effect.label, readBack(readyMaster, UserPin, AdminPin).label);
}

void tst_QuorlinProvision::badInput_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("pins");
    // WORK and DATABASE are placeholders too, for paths not known until the test runs. Messages
    // count lines from 1, blank and comment lines included; those about something missing or about
    // the profile as a whole carry no line number.
    QTest::addColumn<QString>("error");  // after "quorlin: "; FILE for the profile's name

    // These PINs are well formed, so in the rows that use them the error can come from the profile
    // alone.
    const QList<QByteArray> pins{"*,1234,87654321"};
    QTest::newRow("unknown section") << QByteArray("[device]\nlabel = A\n[storage usb2]\n") << pins
                                     << "FILE:3: unknown section [storage usb2]";
    QTest::newRow("unknown key") << QByteArray("[device]\nlable = A-{n}\n") << pins
                                 << "FILE:2: [device] has no key lable";
    QTest::newRow("key twice") << QByteArray("[device]\nlabel = A\n\nlabel = B\n") << pins
                               << "FILE:4: label is given twice in [device]";
    QTest::newRow("section twice") << QByteArray("[device]\nlabel = A\n[device]\n") << pins
                                   << "FILE:3: [device] is given twice";
    QTest::newRow("outside a section") << QByteArray("label = A\n") << pins << "FILE:1: label is outside any [section]";
    QTest::newRow("no key and value") << QByteArray("[device]\nDept-{n}\n") << pins
                                      << "FILE:2: neither a [section] nor KEY = VALUE: Dept-{n}";
    QTest::newRow("mistyped placeholder")
        << QByteArray("[device]\nlabel = Dept-{N}\n") << pins << "FILE:2: label: the only placeholder is {n}: Dept-{N}";
    QTest::newRow("first not a number") << QByteArray("[device]\nlabel = A{n}\nfirst = one\n") << pins
                                        << "FILE:3: first is a number from 0 to 999999, not one";
    // The length is judged with the number filled in. The template has 253 bytes and would fit,
    // but 250 letters and the six digits of 999999 make 256, one more than allowed.
    QTest::newRow("label too long") << "[device]\nlabel = " + QByteArray(250, 'x') + "{n}\nfirst = 999999\n"
                                    << pins << "FILE: [device] label is longer than 255 bytes";
    QTest::newRow("private disk too large")
        << QByteArray("[storage usb]\nprivate-size = 4096\npublic-label = P\nprivate-label = Q\n") << pins
        << "FILE:2: private-size is a size in MiB from 0 to 2048, not 4096";
    QTest::newRow("disk label too long") << "[storage sd]\npublic-label = " + QByteArray(32, 'p') + "\n"
                                         << pins << "FILE:2: public-label is longer than 31 bytes";
    QTest::newRow("no private label") << QByteArray("[storage usb]\npublic-label = P\n") << pins
                                      << "FILE: [storage usb] needs private-label (or private-size = 0)";
    QTest::newRow("not yes or no") << QByteArray("[read-only]\nread-only = maybe\n") << pins
                                   << "FILE:2: read-only is yes or no, not maybe";
    QTest::newRow("initialize without folder")
        << QByteArray("[initialize]\nwhen = new\n") << pins << "FILE: [initialize] needs folder (for the key backups)";
    QTest::newRow("folder missing") << QByteArray("[initialize]\nfolder = nowhere\n") << pins
                                    << "FILE:2: folder: WORK/nowhere is no folder";
    QTest::newRow("generated PINs without initialization")
        << QByteArray("[initialize]\nwhen = sometimes\n") << pins << "FILE:2: when is new or always, not sometimes";
    QTest::newRow("sentence readable by others")
        << QByteArray("[synchro-key K]\nsentence-file = open.sentence\n") << pins
        << "FILE:2: sentence-file: WORK/open.sentence may be read by others; make it readable by its owner alone "
           "(chmod 600)";
    // The file holds "abc" and a line break. That is four bytes, which would pass, so the refusal
    // shows that the line break is not counted as part of the sentence.
    QTest::newRow("sentence too short")
        << QByteArray("[synchro-key K]\nsentence-file = short.sentence\n") << pins
        << "FILE:2: sentence-file: the sentence in WORK/short.sentence has 4 to 256 bytes";
    QTest::newRow("synchro key without sentence")
        << QByteArray("[synchro-key K]\nalgorithm = second\n") << pins << "FILE: [synchro-key K] needs sentence-file";
    QTest::newRow("group not in the database")
        << QByteArray("[corporate]\ndatabase = DATABASE\ngroup = Sales\ngroup = Nobody\n") << pins
        << "FILE: [corporate]: no group Nobody in DATABASE";
    // The byte 0xff cannot occur in UTF-8. The escape ends before the brace, which is no hex
    // digit.
    QTest::newRow("not UTF-8") << QByteArray("[device]\nlabel = Dept-\xff{n}\n") << pins << "FILE:2: not UTF-8 text";
    QTest::newRow("asks for nothing") << QByteArray("# nothing\n[device]\nfirst = 3\n") << pins
                                      << "FILE: the profile asks for nothing";
    const QByteArray good("[device]\nlabel = Dept-{n}\n");
    QTest::newRow("PIN line without administrator PIN") << good << QList<QByteArray>{"*,1234"}
                                                        << "descriptor 3, line 1: a line holds a unique id, the user "
                                                           "and the administrator PIN, and the alarm PIN if any";
    QTest::newRow("PIN too short") << good << QList<QByteArray>{"# fleet", "*,123,87654321"}
                                   << "descriptor 3, line 2: the user PIN has 4 to 16 characters";
    QTest::newRow("two lines for every device") << good << QList<QByteArray>{"*,1234,87654321", "*,1234,87654321"}
                                                << "descriptor 3, line 2: a second line for every device (*)";
}

// Nothing reaches a device: the profile and the PINs are read before the device library
// starts, so the state file is not even rewritten.
void tst_QuorlinProvision::badInput()
{
    QFETCH(QByteArray, text);
    QFETCH(QList<QByteArray>, pins);
    QFETCH(QString, error);
    QVERIFY(writeFile(path(QStringLiteral("open.sentence")), Sentence, OwnerOnly | QFile::ReadOther));
    QVERIFY(writeFile(path(QStringLiteral("short.sentence")), "abc\n", OwnerOnly));
    text.replace("DATABASE", database.toUtf8());
    const QString fleet = profile(text);
    const QStringList states = devices({0x10});
    QCOMPARE(states.size(), 1);
    const QByteArray before = readFile(states.first());

    // With --yes given, a refusal to erase without asking cannot be what stops the run, which
    // leaves the bad input as the cause.
    const QuorlinRun run = provision(states, {fleet, QStringLiteral("--yes")}, pins);
    QCOMPARE(run.status, 1);
    error.replace(QStringLiteral("FILE"), fleet)
        .replace(QStringLiteral("WORK"), work->path())
        .replace(QStringLiteral("DATABASE"), database);
    // The whole of standard error is compared, so a second message or a different wording fails
    // the row.
    QCOMPARE(QString::fromUtf8(run.err), QStringLiteral("quorlin: ") + error + QLatin1Char('\n'));
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(readFile(states.first()), before);
    // The folder must hold neither a key backup nor a PIN file after a refused run.
    QCOMPARE(QDir(path(QStringLiteral("fleet"))).entryList(QDir::Files), QStringList());
}

void tst_QuorlinProvision::eraseAskedFirst_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("erased");

    QTest::newRow("initialized again") << QByteArray("[initialize]\nwhen = always\nfolder = fleet\n")
                                       << QStringLiteral("its keys, PINs, synchro keys, corporate keys and login "
                                                         "entries (initialization)");
    // With a private size of 0 there is just a public disk, which is why this row needs no private
    // label.
    QTest::newRow("storage laid out anew")
        << QByteArray("[storage usb]\nprivate-size = 0\npublic-label = ALL\n")
        << QStringLiteral("everything on its USB flash, on the public and the private "
                          "disk");
}

// Without a terminal and without --yes a run that would erase refuses before it touches
// any device; on the terminal it says what it erases on which device, and Return alone is
// No. A run that erases nothing needs no answer.
void tst_QuorlinProvision::eraseAskedFirst()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, erased);
    QStringList states = devices({});
    states << path(QStringLiteral("blocked.state"));
    QVERIFY(QFile::copy(blockedMaster, states.last()));
    const QString fleet = profile(text);
    const QList<QByteArray> pins{"*," + UserPin + "," + AdminPin};
    // The blocked device shows a change in several ways: it must still be initialized, open with
    // its old administrator PIN, have no user attempts left and have storage that was not set up.
    // An empty folder shows that no key backup was begun.
    const auto untouched = [&] {
        const Effect effect = readBack(states.first(), UserPin, AdminPin);
        return effect.initialized && effect.adminPinOpens && effect.userAttempts == 0
               && effect.usb.value(0) == QLatin1String("uninitialized")
               && QDir(path(QStringLiteral("fleet"))).entryList(QDir::Files).isEmpty();
    };

    const QuorlinRun refused = provision(states, {fleet}, pins);
    QCOMPARE(refused.status, 1);
    QCOMPARE(refused.err,
             QByteArray("quorlin: not done: no terminal to ask on; give --yes to do it without a question\n"));
    QVERIFY(untouched());

    const QString pinFile = path(QStringLiteral("pins"));
    QVERIFY(writeFile(pinFile, pins.first() + '\n', OwnerOnly));
    // The shell is there to open the PIN file as descriptor 3, which leaves the terminal free for
    // the answer; exec then puts quorlin in the shell's place. The four-argument arg() fills all
    // markers in one pass, so a percent sign inside a path is not taken for a marker.
    QuorlinTerminal terminal(QStringLiteral("exec '%1' --emulate='%2' --pin-fd 3 provision '%3' 3<'%4'")
                                 .arg(QStringLiteral(QUORLIN), states.first(), fleet, pinFile),
                             work->path());
    QProcess& process = terminal.process;
    QByteArray& screen = terminal.screen;
    QVERIFY(process.waitForStarted());
    // The prompt is awaited before anything is typed, so the line break sent below answers this
    // question.
    terminal.waitFor("[y/N]");
    const QByteArray question = "Provisioning will erase " + uniqueId(0x40).toUtf8() + " ("
                                + readBack(states.first(), UserPin, AdminPin).label.toUtf8() + "): " + erased.toUtf8()
                                + ". Continue? [y/N]";
    QVERIFY2(screen.contains(question), screen.constData());
    process.write("\n");
    QVERIFY(process.waitForFinished(60000));
    // Output that arrived after the prompt was seen has to be collected before the final message
    // is looked for.
    screen += process.readAll();
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(screen.contains("quorlin: not done: the answer was no"), screen.constData());
    QVERIFY(untouched());

    // Labelling erases nothing, so this run succeeds without --yes and without a terminal. It
    // needs the administrator PIN alone, so the blocked user PIN does not stop it.
    const QuorlinRun relabel = provision(states, {profile("[device]\nlabel = Quiet-{n}\n")}, pins);
    QCOMPARE(relabel.status, 0);
    QCOMPARE(readBack(states.first(), UserPin, AdminPin).label, QStringLiteral("Quiet-1"));
}

// The GUI-less main provides an event loop without needing a display. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_QuorlinProvision)
#include "tst_QuorlinProvision.moc"

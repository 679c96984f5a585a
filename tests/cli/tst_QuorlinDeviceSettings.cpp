// quorlin label set, readonly and pin run as processes on an emulated device kept in a
// state file: each command's effect read back from the device state it left, and the
// refusals that leave the device as it was.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "support/EmulatorStates.h"
#include "support/QuorlinRun.h"

using namespace initialized;

namespace {

// Stands in the rows both as a new user PIN and as a new administrator PIN. It has to differ from
// UserPin and AdminPin, since commands() expects exactly one of the old and the new value to open
// the device.
const QByteArray NewPin("24682468");

// What a state file says about the device.
struct Effect {
    QString label;
    // The counters and flags start at -1, a value no row expects, so a state file that cannot be
    // loaded or queried fails the comparison instead of passing for "off" or "unmounted".
    int mayChange = -1;
    int readOnly = -1;
    bool userPin = false;      // UserPin still opens the device
    bool newUserPin = false;   // NewPin does
    bool adminPin = false;     // AdminPin still does
    bool newAdminPin = false;  // NewPin does, as the administrator PIN
    int userAttempts = -1;
    int mounted = -1;  // the storages' mounted flags
    // Three strings in a fixed order, for example {"initialized", "PUBLIC", "PRIVATE"}. The list
    // stays empty when the storage query fails.
    QStringList usb;   // initialized or not, public and private label
    QStringList sd;
};

// Turns one fixed-size label field into the QString the rows compare with. The cast only changes
// the signedness of the bytes, so a UTF-8 label such as "Тайна" keeps its bytes.
QString labelField(const char* text)
{
    return labelStringFromUtf8(reinterpret_cast<const unsigned char*>(text), STORAGE_LABEL_LENGTH);
}

// Loads the state file into a fresh firmware object, plugs that into the emulated bus and asks the
// device itself through its descriptor. Nothing is saved here, so calling it before and after a
// run leaves the file as the program wrote it. When loading, starting or waiting for the device
// fails, the fields keep their defaults.
Effect readBack(const QString& state)
{
    Effect effect;
    std::string error;
    std::unique_ptr<quorlin_emu::Firmware> firmware = quorlin_emu::Firmware::load(state.toStdString(), &error);
    // The firmware is tested first: with nothing loaded the emulation is not started, and this
    // early return then owes no stop().
    if (!firmware || !emulated::start())
        return effect;
    // The spy has to exist before plug(), or a deviceAdded signal sent during the call would go
    // uncounted.
    QSignalSpy added(emulated::list(), &DeviceList::deviceAdded);
    // Ownership passes from the unique_ptr to the shared_ptr handed to the bus; the local pointer
    // is null from here on.
    emulated::bus().plug(std::shared_ptr<quorlin_emu::Firmware>(std::move(firmware)));
    if (emulated::pumpUntil([&] { return added.count() == 1; })) {
        const SPDevice device = added.at(0).at(0).value<SPDevice>();
        const int d = device->descriptor();
        effect.label = device->label();
        read_only_state flags{};
        // The query functions return 0 on success. Copying the flags only then keeps -1 apart from
        // a real 0.
        if (get_read_only_state(d, &flags.may_change, &flags.read_only) == 0) {
            effect.mayChange = flags.may_change;
            effect.readOnly = flags.read_only;
        }
        storage_info storages{};
        if (get_storage_info(d, &storages) == 0) {
            // Masks out the other flag bits, so 0 means that neither the USB flash nor the SD card
            // has its private disk mounted.
            effect.mounted = storages.flags & (STORAGE_FLAG_USB_MOUNTED | STORAGE_FLAG_SD_MOUNTED);
            effect.usb = QStringList{(storages.usb_state & STORAGE_STATE_INITIALIZED) ? "initialized" : "uninitialized",
                                     labelField(storages.usb_public_label), labelField(storages.usb_private_label)};
            effect.sd = QStringList{(storages.sd_state & STORAGE_STATE_INITIALIZED) ? "initialized" : "uninitialized",
                                    labelField(storages.sd_public_label), labelField(storages.sd_private_label)};
        }
        // Has to come before the PIN checks below, which change the count. After "readonly on,
        // wrong user PIN" the file holds 9 attempts; a check with the right UserPin would already
        // have put it back to 10.
        security_info security{};
        if (get_security_info(d, &security) == 0)
            effect.userAttempts = security.user_attempts;
        // A right PIN resets the attempts; the wrong one costs one, in this copy only.
        effect.userPin = check_pin(d, code(UserPin).data()) == 0;
        // After a successful "pin change user" the check of UserPin has just failed and this one
        // succeeds; in the rows that leave the PIN alone it is the other way round.
        effect.newUserPin = check_pin(d, code(NewPin).data()) == 0;
        // check_puk is the counterpart of check_pin for the administrator PIN. Both the old and
        // the new value are tried, so a change shows up as one flag falling and the other rising.
        effect.adminPin = check_puk(d, code(AdminPin).data()) == 0;
        effect.newAdminPin = check_puk(d, code(NewPin).data()) == 0;
    }
    // Ends the emulation begun above, so that the next readBack() can start it anew with another
    // state.
    emulated::stop();
    return effect;
}

}  // namespace

// Runs the program as a separate process against a state file and judges it twice: by its exit
// status and output, and by what readBack() finds in the file afterwards. initTestCase() prepares
// one master state; QtTest calls init() before each test function and each data row, so every row
// starts from a new copy of it. The slots ending in _data supply the rows for the test of the same
// name.
class tst_QuorlinDeviceSettings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void commands_data();
    void commands();
    void jsonAndInfo();
    void userMayNotSwitch();
    void disks_data();
    void disks();
    void storage_data();
    void storage();
    void eraseAskedOnTheTerminal();

private:
    // Runs the program on the current copy of the device. The PINs are given in the order in which
    // the command asks for them, and --pin-fd 3 is passed even with an empty list, which is how
    // the "no PIN was given" row comes about.
    QuorlinRun quorlin(const QStringList& arguments, const QList<QByteArray>& pins = {})
    {
        return runQuorlin(QStringList{QStringLiteral(QUORLIN), QStringLiteral("--emulate=") + state,
                                      QStringLiteral("--pin-fd"), QStringLiteral("3")}
                              + arguments,
                          pins, work.path());
    }

    // A QTemporaryDir removes its directory when destroyed. As members, both directories outlast
    // the single rows, and the master is kept apart from the copy the program changes.
    QTemporaryDir masterDir;
    QString master;
    // Read from the device while the master is built; it is the expected label of the rows that
    // leave their label column empty.
    QString originalLabel;
    QTemporaryDir work;
    QString state;
};

// Builds the master once: an initialized device, then its USB storage, then the save. The order
// matters, because the copies hold only what was on the device at the moment of saving.
void tst_QuorlinDeviceSettings::initTestCase()
{
    QVERIFY(masterDir.isValid());
    master = masterDir.filePath(QStringLiteral("device.state"));
    const Quorlin q = plugInitialized();
    QVERIFY(q.device);
    // The USB flash with a private disk; the SD card left uninitialized.
    QVERIFY(initializeStorage(q.descriptor(), 1, QStringLiteral("PRIVATE")));
    // Has to be read while the device is still plugged in, before stop().
    originalLabel = q.device->label();
    std::string error;
    QVERIFY2(q.firmware()->save(master.toStdString(), &error), error.c_str());
    // The emulation in this process ends here; readBack() starts its own for each state it loads.
    emulated::stop();
}

// Puts an untouched copy of the master in place, so a PIN attempt lost or a label set in one row
// does not reach the next.
void tst_QuorlinDeviceSettings::init()
{
    QVERIFY(work.isValid());
    state = work.filePath(QStringLiteral("device.state"));
    // QFile::copy() does not overwrite an existing file, so the old copy has to go first. The
    // result is not checked because before the first row there is nothing to remove.
    QFile::remove(state);
    QVERIFY(QFile::copy(master, state));
}

// Each row gives a command line, the PINs waiting for it, and the full state expected afterwards,
// also for the refusals. Exit status 1 goes with a request that was understood but refused, 2 with
// a command line that makes no sense, such as an unknown action.
void tst_QuorlinDeviceSettings::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<QByteArray>>("pins");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("said");  // on standard output when 0, else on standard error
    QTest::addColumn<QString>("label");    // empty: the label it had
    QTest::addColumn<int>("readOnly");
    QTest::addColumn<bool>("newUserPin");
    QTest::addColumn<bool>("newAdminPin");
    QTest::addColumn<int>("userAttempts");

    const QList<QByteArray> admin{AdminPin};
    const QList<QByteArray> user{UserPin};
    // A label outside ASCII has to survive the argument, the output and the state file: "Отдел 7"
    // is 7 characters but 12 bytes in UTF-8. The text expected on standard output begins at the
    // colon, leaving what precedes it open.
    QTest::newRow("label set") << QStringList{"label", "set", "Отдел 7"} << admin << 0
                               << QByteArray(": label set to \"Отдел 7\"") << QStringLiteral("Отдел 7") << 0 << false
                               << false << 10;
    // The 9 in the message counts administrator attempts. The user PIN has a count of its own,
    // which stays at 10.
    QTest::newRow("label set, wrong administrator PIN")
        << QStringList{"label", "set", "Other"} << QList<QByteArray>{"00000000"} << 1
        << QByteArray("quorlin: wrong PIN, 9 attempt(s) left") << QString() << 0 << false << false << 10;
    QTest::newRow("label set, no PIN") << QStringList{"label", "set", "Other"} << QList<QByteArray>{} << 1
                                       << QByteArray("quorlin: no PIN was given") << QString() << 0 << false << false
                                       << 10;
    // 256 one-byte characters, one more than the 255 bytes allowed. The right PIN is supplied, so
    // the length alone is the ground for refusal.
    QTest::newRow("label set, too long") << QStringList{"label", "set", QString(256, QLatin1Char('x'))} << admin << 1
                                         << QByteArray("quorlin: the label takes more than 255 bytes") << QString() << 0
                                         << false << false << 10;
    QTest::newRow("label without set") << QStringList{"label", "Other"} << admin << 2
                                       << QByteArray("quorlin: label: unknown action Other") << QString() << 0 << false
                                       << false << 10;
    QTest::newRow("readonly on") << QStringList{"readonly", "on"} << user << 0
                                 << QByteArray(": read only mode on, the user may switch it") << QString() << 1 << false
                                 << false << 10;
    // The one row group where a refusal does change the device: a wrong user PIN costs an attempt,
    // so the file is expected to hold 9 instead of 10.
    QTest::newRow("readonly on, wrong user PIN")
        << QStringList{"readonly", "on"} << QList<QByteArray>{"9999"} << 1
        << QByteArray("quorlin: wrong PIN, 9 attempt(s) left") << QString() << 0 << false << false << 9;
    // With --admin the administrator PIN is the one to supply, and --user-may-change becomes
    // available; the row further down shows it refused without --admin.
    QTest::newRow("readonly on by the administrator")
        << QStringList{"readonly", "on", "--admin", "--user-may-change", "no"} << admin << 0
        << QByteArray(": read only mode on, the user may not switch it") << QString() << 1 << false << false << 10;
    QTest::newRow("readonly maybe") << QStringList{"readonly", "maybe"} << user << 2
                                    << QByteArray("quorlin: readonly: say on or off, not maybe") << QString() << 0
                                    << false << false << 10;
    QTest::newRow("--user-may-change without --admin")
        << QStringList{"readonly", "off", "--user-may-change", "yes"} << user << 2
        << QByteArray("quorlin: readonly: --user-may-change needs --admin") << QString() << 0 << false << false << 10;
    // The current PIN comes first, the new one second. With newUserPin true, commands() also
    // requires that UserPin no longer opens the device.
    QTest::newRow("pin change user") << QStringList{"pin", "change", "user"} << QList<QByteArray>{UserPin, NewPin} << 0
                                     << QByteArray(": user PIN changed") << QString() << 0 << true << false << 10;
    // NewPin is waiting too, but the wrong current PIN ends the command: one attempt is gone and
    // UserPin still opens the device.
    QTest::newRow("pin change user, wrong current PIN")
        << QStringList{"pin", "change", "user"} << QList<QByteArray>{"9999", NewPin} << 1
        << QByteArray("quorlin: wrong PIN, 9 attempt(s) left") << QString() << 0 << false << false << 9;
    // "12" has 2 characters where at least 4 are required. The current PIN is right, so the count
    // stays at 10.
    QTest::newRow("pin change user, new PIN too short")
        << QStringList{"pin", "change", "user"} << QList<QByteArray>{UserPin, "12"} << 1
        << QByteArray("quorlin: new PIN: the PIN has at least 4 characters") << QString() << 0 << false << false << 10;
    // Only the current PIN is supplied; the list runs out at the second one, and the prefix "new
    // PIN:" tells which of the two was lacking.
    QTest::newRow("pin change user, no new PIN")
        << QStringList{"pin", "change", "user"} << user << 1 << QByteArray("quorlin: new PIN: no PIN was given")
        << QString() << 0 << false << false << 10;
    QTest::newRow("pin change admin") << QStringList{"pin", "change", "admin"} << QList<QByteArray>{AdminPin, NewPin}
                                      << 0 << QByteArray(": administrator PIN changed") << QString() << 0 << false
                                      << true << 10;
    // The alarm PIN is changed with the user PIN. Neither flag for NewPin may rise, and UserPin
    // and AdminPin have to go on opening the device.
    QTest::newRow("pin change alarm") << QStringList{"pin", "change", "alarm"} << QList<QByteArray>{UserPin, "5555"}
                                      << 0 << QByteArray(": alarm PIN changed") << QString() << 0 << false << false
                                      << 10;
    // Here the administrator PIN takes the place of the current user PIN, which is not supplied at
    // all; the outcome for the user PIN is the same as with "pin change user".
    QTest::newRow("pin unblock user") << QStringList{"pin", "unblock", "user"} << QList<QByteArray>{AdminPin, NewPin}
                                      << 0 << QByteArray(": user PIN set by the administrator") << QString() << 0
                                      << true << false << 10;
    QTest::newRow("pin unblock admin") << QStringList{"pin", "unblock", "admin"} << admin << 1
                                       << QByteArray("quorlin: a blocked administrator PIN is unblocked only by "
                                                     "initializing the device again")
                                       << QString() << 0 << false << false << 10;
    QTest::newRow("pin change card") << QStringList{"pin", "change", "card"} << admin << 2
                                     << QByteArray("quorlin: pin change: unknown PIN card") << QString() << 0 << false
                                     << false << 10;
}

// Checks the output first and then the device. The columns describe the whole expected state, so a
// command that also altered something it should leave alone fails its row.
void tst_QuorlinDeviceSettings::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<QByteArray>, pins);
    QFETCH(int, status);
    QFETCH(QByteArray, said);
    QFETCH(QString, label);
    QFETCH(int, readOnly);
    QFETCH(bool, newUserPin);
    QFETCH(bool, newAdminPin);
    QFETCH(int, userAttempts);

    const QuorlinRun run = quorlin(arguments, pins);
    QVERIFY2(run.status == status, QByteArray(run.out + run.err).constData());
    if (status == 0) {
        QVERIFY2(run.err.isEmpty(), run.err.constData());
        QVERIFY2(run.out.contains(said), run.out.constData());
    } else {
        // A refusal prints nothing on standard output and exactly one line on standard error,
        // which has to begin with the expected text.
        QVERIFY(run.out.isEmpty());
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY2(run.err.startsWith(said), run.err.constData());
    }

    const Effect effect = readBack(state);
    // An empty label column stands for the label read when the master was built.
    QCOMPARE(effect.label, label.isEmpty() ? originalLabel : label);
    QCOMPARE(effect.readOnly, readOnly);
    QCOMPARE(effect.newUserPin, newUserPin);
    // The old PIN is expected to work exactly when the new one does not, so one column covers both
    // checks.
    QCOMPARE(effect.userPin, !newUserPin);
    QCOMPARE(effect.newAdminPin, newAdminPin);
    QCOMPARE(effect.adminPin, !newAdminPin);
    QCOMPARE(effect.userAttempts, userAttempts);
}

// All runs here share one copy of the device, so each command sees what the earlier ones left: the
// mode set by the first run is what both forms of info report.
void tst_QuorlinDeviceSettings::jsonAndInfo()
{
    QuorlinRun run = quorlin({"readonly", "on", "--admin", "--user-may-change", "no", "--json"}, {AdminPin});
    QVERIFY2(run.status == 0, run.err.constData());
    const QJsonObject record = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(record.value(QStringLiteral("readOnly")).toBool(), true);
    QCOMPARE(record.value(QStringLiteral("userMayChange")).toBool(), false);

    run = quorlin({"info", "--json"});
    QVERIFY2(run.status == 0, run.err.constData());
    const QJsonObject info = QJsonDocument::fromJson(run.out).object();
    // info names the permission readOnlyUserMayChange, whereas the readonly command's own record
    // calls it userMayChange.
    QCOMPARE(info.value(QStringLiteral("readOnly")).toBool(), true);
    QCOMPARE(info.value(QStringLiteral("readOnlyUserMayChange")).toBool(), false);
    run = quorlin({"info"});
    // The padding between name and value is part of the expected text, so a change to the column
    // width of the output shows up here.
    QVERIFY(run.out.contains("Read-only mode:                  on"));
    QVERIFY(run.out.contains("User may switch read-only mode:  no"));

    // The label holds a real escape byte followed by "[2J", the terminal sequence that clears the
    // screen. In JSON it has to come back unchanged once parsed. The hexadecimal escape in the
    // literal ends at "[", which is not a hexadecimal digit.
    run = quorlin({"label", "set", "Desk \x1b[2J", "--json"}, {AdminPin});
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(QJsonDocument::fromJson(run.out).object().value(QStringLiteral("label")).toString(),
             QStringLiteral("Desk \x1b[2J"));
    // The text line shows the escape written out.
    run = quorlin({"label", "set", "Desk \x1b[2J"}, {AdminPin});
    // The doubled backslash makes the expected text the four visible characters \x1b in place of
    // the control byte.
    QVERIFY2(run.out.contains("Desk \\x1b[2J"), run.out.constData());
}

// The administrator first sets the mode off and withdraws the user's permission. The user then
// asks for on, the opposite value, so an accepted switch would be visible as readOnly 1.
void tst_QuorlinDeviceSettings::userMayNotSwitch()
{
    QVERIFY(quorlin({"readonly", "off", "--admin", "--user-may-change", "no"}, {AdminPin}).status == 0);
    const QuorlinRun run = quorlin({"readonly", "on"}, {UserPin});
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, QByteArray("quorlin: the administrator does not let the user switch read only mode\n"));
    const Effect effect = readBack(state);
    QCOMPARE(effect.readOnly, 0);
    QCOMPARE(effect.mayChange, 0);
}

// Rows for mounting and unmounting the private disks. The master has a USB private disk and an
// uninitialized SD card, which decides which of the mounts can succeed.
void tst_QuorlinDeviceSettings::disks_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<QByteArray>>("pins");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<int>("mounted");  // as the program read it back from the device, in --json
    QTest::newRow("mount usb") << QStringList{"disk", "mount", "usb"} << QList<QByteArray>{UserPin} << 0
                               << QByteArray(": private disk of the USB flash mounted")
                               << int(STORAGE_FLAG_USB_MOUNTED);
    QTest::newRow("mount usb, wrong PIN") << QStringList{"disk", "mount", "usb"} << QList<QByteArray>{"9999"} << 1
                                          << QByteArray("quorlin: wrong PIN, 9 attempt(s) left") << 0;
    // The expected text stops before the device's name. The right PIN does not help here: a card
    // that was not initialized has no private disk to mount.
    QTest::newRow("mount sd, not initialized") << QStringList{"disk", "mount", "sd"} << QList<QByteArray>{UserPin} << 1
                                               << QByteArray("quorlin: the SD card of ") << 0;
    // One unusable storage makes the whole command fail with status 1, although the USB flash
    // alone could be mounted.
    QTest::newRow("mount both, one not initialized")
        << QStringList{"disk", "mount", "usb", "sd"} << QList<QByteArray>{UserPin} << 1
        << QByteArray("quorlin: the SD card of ") << 0;
    // Unmounting takes no PIN, and a disk that is not mounted to begin with still gives success.
    QTest::newRow("unmount usb") << QStringList{"disk", "unmount", "usb"} << QList<QByteArray>{} << 0
                                 << QByteArray(": private disk of the USB flash not mounted") << 0;
    QTest::newRow("mount cd") << QStringList{"disk", "mount", "cd"} << QList<QByteArray>{UserPin} << 2
                              << QByteArray("quorlin: disk mount: unknown storage cd") << 0;
    QTest::newRow("no storage") << QStringList{"disk", "mount"} << QList<QByteArray>{UserPin} << 2
                                << QByteArray("quorlin: disk mount: name the storage") << 0;
}

// The program prints the state it read back from the device; an emulated device comes
// up again with its private disks unmounted, as after a power cycle.
void tst_QuorlinDeviceSettings::disks()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<QByteArray>, pins);
    QFETCH(int, status);
    QFETCH(QByteArray, said);
    QFETCH(int, mounted);
    const QuorlinRun run = quorlin(arguments, pins);
    QVERIFY2(run.status == status, QByteArray(run.out + run.err).constData());
    QVERIFY2((status == 0 ? run.out : run.err).contains(said), QByteArray(run.out + run.err).constData());
    if (status == 0) {
        // The same command runs a second time on the same file, now with --json. That works with
        // the same PINs because the first run was accepted and cost no attempt.
        const QuorlinRun json = quorlin(arguments + QStringList{"--json"}, pins);
        QVERIFY2(json.status == 0, json.err.constData());
        const QJsonArray list = QJsonDocument::fromJson(json.out).array();
        // The rows that succeed name a single storage, hence one record in the array.
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.at(0).toObject().value(QStringLiteral("privateDiskMounted")).toBool(), mounted != 0);
    }
    QCOMPARE(readBack(state).mounted, 0);
}

// For each storage a row gives either the three strings expected afterwards or an empty list,
// meaning that storage() compares with what it read before the run.
void tst_QuorlinDeviceSettings::storage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<QByteArray>>("pins");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<QStringList>("usb");  // empty: as it was
    QTest::addColumn<QStringList>("sd");

    const QList<QByteArray> user{UserPin};
    // Only the SD card may change. The empty list for the USB flash makes the row fail if the
    // initialization touched the other storage.
    QTest::newRow("init sd") << QStringList{"storage", "init",           "sd",   "--yes",           "--private-size",
                                            "1",       "--public-label", "Open", "--private-label", "Тайна"}
                             << user << 0 << QByteArray(": the SD card was initialized") << QStringList()
                             << QStringList{"initialized", "Open", "Тайна"};
    QTest::newRow("init sd without a terminal or --yes")
        << QStringList{"storage", "init", "sd", "--private-size", "1", "--public-label", "Open", "--private-label", "P"}
        << user << 1 << QByteArray("quorlin: not done: no terminal to ask on; give --yes to do it without a question")
        << QStringList() << QStringList();
    // Asks for 4096 MiB where 2048 is the most. With --yes and the right PIN given, the size is
    // what stops it, and both storages have to read as before.
    QTest::newRow("init usb, private disk too large")
        << QStringList{"storage", "init", "usb", "--yes", "--private-size", "4096"} << user << 1
        << QByteArray("quorlin: the private disk takes at most 2048 MiB here") << QStringList() << QStringList();
    QTest::newRow("init usb, wrong PIN") << QStringList{"storage", "init", "usb", "--yes"} << QList<QByteArray>{"9999"}
                                         << 1 << QByteArray("quorlin: wrong PIN, 9 attempt(s) left") << QStringList()
                                         << QStringList();
    QTest::newRow("init sd, no private label")
        << QStringList{"storage", "init", "sd", "--yes", "--public-label", "Open"} << user << 2
        << QByteArray("quorlin: storage init: the private disk needs a label") << QStringList() << QStringList();
    // Formatting keeps both labels, so the expected strings equal those of the master: "PRIVATE"
    // is the label initTestCase() gave.
    QTest::newRow("format usb") << QStringList{"storage", "format", "usb", "--yes"} << user << 0
                                << QByteArray(": the private disk of the USB flash was formatted")
                                << QStringList{"initialized", "PUBLIC", "PRIVATE"} << QStringList();
    QTest::newRow("format sd, not initialized")
        << QStringList{"storage", "format", "sd", "--yes"} << user << 1 << QByteArray("quorlin: the SD card of ")
        << QStringList() << QStringList();
    // Nothing is erased: no question.
    QTest::newRow("relabel usb") << QStringList{"storage", "relabel", "usb", "--private-label", "Desk"} << user << 0
                                 << QByteArray(": the disks of the USB flash were relabelled")
                                 << QStringList{"initialized", "PUBLIC", "Desk"} << QStringList();
    // 32 one-byte characters against a limit of 31 bytes. A disk label is much shorter than the
    // device label, which may take 255.
    QTest::newRow("relabel usb, label too long")
        << QStringList{"storage", "relabel", "usb", "--private-label", QString(32, QLatin1Char('x'))} << user << 1
        << QByteArray("quorlin: a disk label takes more than 31 bytes") << QStringList() << QStringList();
    QTest::newRow("format with a label") << QStringList{"storage", "format", "usb", "--public-label", "X"} << user << 2
                                         << QByteArray("quorlin: storage format: the labels stay") << QStringList()
                                         << QStringList();
    QTest::newRow("erase the card") << QStringList{"storage", "erase", "sd"} << user << 2
                                    << QByteArray("quorlin: storage: unknown action erase") << QStringList()
                                    << QStringList();
}

void tst_QuorlinDeviceSettings::storage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<QByteArray>, pins);
    QFETCH(int, status);
    QFETCH(QByteArray, said);
    QFETCH(QStringList, usb);
    QFETCH(QStringList, sd);
    // Read from the same file before the program runs, as the reference for the columns left
    // empty.
    const Effect beforeRun = readBack(state);
    // In a session of its own: no controlling terminal to ask on.
    const QuorlinRun run =
        runQuorlin(QStringList{QStringLiteral("setsid"), QStringLiteral("-w"), QStringLiteral(QUORLIN),
                               QStringLiteral("--emulate=") + state, QStringLiteral("--pin-fd"), QStringLiteral("3")}
                       + arguments,
                   pins, work.path());
    // setsid -w waits for the program and hands on its exit status; without the wait, setsid could
    // return before the program had finished with the state file.
    QVERIFY2(run.status == status, QByteArray(run.out + run.err).constData());
    QVERIFY2((status == 0 ? run.out : run.err).contains(said), QByteArray(run.out + run.err).constData());
    const Effect effect = readBack(state);
    QCOMPARE(effect.usb, usb.isEmpty() ? beforeRun.usb : usb);
    QCOMPARE(effect.sd, sd.isEmpty() ? beforeRun.sd : sd);
}

// The question on a terminal (a pseudo-terminal of script(1)): Return alone is No, and
// nothing is erased; "y" goes on to the PIN.
void tst_QuorlinDeviceSettings::eraseAskedOnTheTerminal()
{
    // On the terminal the PIN comes from a file that the shell opens as descriptor 3, which leaves
    // standard input free for the answer to the question.
    const QString pinFile = work.filePath(QStringLiteral("pin"));
    // Both replies use the same copy of the device, since init() runs once for the whole function.
    // Return comes first and erases nothing, so "y" meets the device in its first state.
    for (const QByteArray& reply : {QByteArray("\n"), QByteArray("y\n")}) {
        QFile file(pinFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(UserPin + '\n');
        // Closing flushes the PIN to disk before the shell opens the file for the program.
        file.close();
        const QString before = readBack(state).usb.join(QLatin1Char('|'));
        // exec puts the program in the place of the shell, and the single quotes keep paths with
        // spaces in one piece. The three values go into one arg() call, so a percent sign in a
        // path is not taken for another marker.
        QuorlinTerminal terminal(QStringLiteral("exec '%1' --emulate='%2' --pin-fd 3 storage format usb 3<'%3'")
                                     .arg(QStringLiteral(QUORLIN), state, pinFile),
                                 work.path());
        QProcess& process = terminal.process;
        QByteArray& screen = terminal.screen;
        QVERIFY(process.waitForStarted());
        // The reply is written only after the question has appeared, so it answers this question
        // and the text checked next is already in the buffer.
        terminal.waitFor("[y/N]");
        QVERIFY2(screen.contains("will be erased. Continue? [y/N]"), screen.constData());
        process.write(reply);
        QVERIFY(process.waitForFinished(60000));
        // Collects what was printed after the question, where the outcome is reported.
        screen += process.readAll();
        if (reply == "\n") {
            QCOMPARE(process.exitCode(), 1);
            QVERIFY2(screen.contains("quorlin: not done: the answer was no"), screen.constData());
        } else {
            QCOMPARE(process.exitCode(), 0);
            QVERIFY2(screen.contains("was formatted"), screen.constData());
        }
        // Holds for both replies: a format leaves the labels and the initialized state as they
        // were, so the two cases are told apart by exit code and message above.
        QCOMPARE(readBack(state).usb.join(QLatin1Char('|')), before);
    }
}

// Runs the tests with a QCoreApplication, without a display. The .moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_QuorlinDeviceSettings)
#include "tst_QuorlinDeviceSettings.moc"

// The key-store list readers against the emulated firmware.

#include <QtTest>

#include <cstring>

#include "device/DeviceKeyStore.h"
#include "support/EmulatorStates.h"

using initialized::code;

namespace {

// Held for the whole run, because the device calls take bare pointers into these vectors.
const std::vector<uint8_t> userPin = code(initialized::UserPin);
const std::vector<uint8_t> adminPin = code(initialized::AdminPin);

// Builds an identifier of consecutive bytes that wrap after 255: seed 250 gives 250 to 255, then
// 0, 1 and so on. Different seeds differ from the first byte on.
std::array<uint8_t, GroupIdentifierLength> groupIdentifier(uint8_t seed)
{
    std::array<uint8_t, GroupIdentifierLength> id{};
    for (int i = 0; i < GroupIdentifierLength; ++i)
        id[i] = static_cast<uint8_t>(seed + i);
    return id;
}

// Fills slots 0 to `count` - 1 of a store with `add(slot)` and empties all but `keep`.
template <typename Add, typename Remove>
bool occupy(unsigned count, const QSet<unsigned>& keep, Add add, Remove remove)
{
    // Expects an empty store that hands out slots in rising order. All records are added before
    // the first is removed, since a slot freed early could be given to a later record and break
    // the match of slot and index. Both callbacks return 0 on success; the first failure ends the
    // work and leaves the store partly filled.
    for (unsigned i = 0; i < count; ++i) {
        uint32_t slot = 0;
        if (add(i, &slot) != 0 || slot != i)
            return false;
    }
    for (unsigned i = 0; i < count; ++i)
        if (!keep.contains(i) && remove(i) != 0)
            return false;
    return true;
}

// Returns true on success, unlike addCorporateKey below, which passes on the device's own result
// code with 0 for success.
bool addCorporateGroup(int descriptor, const QString& name, uint8_t idSeed, uint32_t* slot)
{
    // Zeroed first, so that bytes not set below have a known value. The identifier follows
    // directly after the fixed-length name.
    uint8_t record[CORPGROUP_RECORD_LENGTH] = {};
    labelBytesInUtf8(name, record, CORPGROUP_NAME_LENGTH);
    const auto id = groupIdentifier(idSeed);
    std::memcpy(record + CORPGROUP_NAME_LENGTH, id.data(), id.size());
    return add_corpgroup(descriptor, adminPin.data(), record, slot) == 0;
}

// Builds a record from a key identifier in bytes 0 to 27, the group number in bytes 28 and 29, and
// a filler equal to the index in the remaining bytes.
int addCorporateKey(int descriptor, uint8_t idSeed, uint16_t group, uint32_t* slot)
{
    uint8_t record[CORP_KEY_RECORD_LENGTH] = {};
    for (int i = 0; i < KeyIdentifierLength; ++i)
        record[i] = static_cast<uint8_t>(idSeed + i);
    // The low byte goes first: group 0x105 is stored as 05 01.
    record[28] = static_cast<uint8_t>(group);
    record[29] = static_cast<uint8_t>(group >> 8);
    for (int i = 30; i < CORP_KEY_RECORD_LENGTH; ++i)
        record[i] = static_cast<uint8_t>(i);
    return add_corp_key(descriptor, adminPin.data(), record, slot);
}

// Keeps the order of the list, so comparing the result also checks the order of the slots. The
// records still belong to the caller.
template <typename Record>
QList<quint32> numbers(const QList<Record*>& records)
{
    QList<quint32> result;
    for (const Record* record : records)
        result << record->number;
    return result;
}

}  // namespace

// Each test stores records through the raw device calls and reads them back through the list
// readers, which return heap objects the test has to delete. The error text starts as "stale"
// where a test wants to see that a successful read empties it.
class TestDeviceKeyStore : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void occupiedSlotsBecomeRecords();
    void emptyStoresAndRefusals_data();
    void emptyStoresAndRefusals();
    void corporateKeysOfOneGroup();
    void failureInThirdGroupReadDiscardsEverything();
    void findCorporateKeyGroup_data();
    void findCorporateKeyGroup();

private:
    // The device of the running test, replaced by init() and released by cleanup().
    initialized::Quorlin q;
};

// Runs before every test and every data row, so slot numbers start again from an initialized
// device. If the plug-in fails, Qt Test skips the test body.
void TestDeviceKeyStore::init()
{
    q = initialized::plugInitialized();
    QVERIFY(q.device);
}

void TestDeviceKeyStore::cleanup()
{
    // The device is let go first, so the test holds none of it when the emulation stops.
    q = initialized::Quorlin();
    emulated::stop();
}

void TestDeviceKeyStore::occupiedSlotsBecomeRecords()
{
    const int d = q.descriptor();
    // Leaves gaps before, between and after the records (0 to 2, 4 to 6, from 8), so a reader that
    // stops at the first empty slot, or numbers records by list position, fails.
    const QSet<unsigned> keep{3, 7};
    QVERIFY(occupy(
        8, keep,
        [&](unsigned i, uint32_t* slot) {
            uint8_t record[SYNC_KEY_RECORD_LENGTH] = {};
            labelBytesInUtf8(QStringLiteral("synchro %1").arg(i), record, 256);
            // The label takes the first 256 bytes; the 16 bytes after it get a non-zero filler.
            std::memset(record + 256, 'k', 16);
            return add_sync_key(d, userPin.data(), 1, record, slot);
        },
        [&](unsigned i) { return remove_sync_key(d, userPin.data(), i); }));
    QVERIFY(occupy(
        8, keep,
        [&](unsigned i, uint32_t* slot) {
            uint8_t record[GROUP_RECORD_LENGTH] = {};
            labelBytesInUtf8(QStringLiteral("logins %1").arg(i), record, GROUP_RECORD_LENGTH);
            return add_group(d, userPin.data(), record, slot);
        },
        [&](unsigned i) { return remove_group(d, userPin.data(), i); }));
    QVERIFY(occupy(
        8, keep,
        [&](unsigned i, uint32_t* slot) {
            // Turns the true of addCorporateGroup into the 0 that occupy() takes as success. The
            // seeds wrap at 256: slot 3 gets 120, slot 7 gets 280 - 256 = 24.
            return addCorporateGroup(d, QStringLiteral("group %1").arg(i), static_cast<uint8_t>(i * 40), slot) ? 0 : 1;
        },
        [&](unsigned i) { return remove_corpgroup(d, adminPin.data(), i); }));
    // The keys all name group 3, one of the two corporate groups kept above.
    QVERIFY(occupy(
        8, keep, [&](unsigned i, uint32_t* slot) { return addCorporateKey(d, static_cast<uint8_t>(i * 20), 3, slot); },
        [&](unsigned i) { return remove_corp_key(d, adminPin.data(), i); }));

    const QList<quint32> expected{3, 7};
    QString error = QStringLiteral("stale");

    QList<DeviceSynchroKey*> keys = getSynchroKeyList(d, userPin.data(), &error);
    QCOMPARE(error, QString());
    QCOMPARE(numbers(keys), expected);
    QCOMPARE(labelStringFromUtf8(keys[0]->label), QStringLiteral("synchro 3"));
    QCOMPARE(labelStringFromUtf8(keys[1]->label), QStringLiteral("synchro 7"));
    qDeleteAll(keys);

    QList<DeviceAuthenticationDataGroup*> groups = getAuthenticationDataGroupList(d, userPin.data(), &error);
    QCOMPARE(error, QString());
    QCOMPARE(numbers(groups), expected);
    QCOMPARE(labelStringFromUtf8(groups[1]->label), QStringLiteral("logins 7"));
    qDeleteAll(groups);

    // Either PIN opens this list, and the code must match the type passed with it. Both have to
    // give the same groups.
    for (pincode_type pincode : {PINCODE_TYPE_USER, PINCODE_TYPE_ADMIN}) {
        const uint8_t* c = pincode == PINCODE_TYPE_USER ? userPin.data() : adminPin.data();
        QList<DeviceCorporateKeyGroup*> corporate = getCorporateKeyGroupList(d, c, &error, pincode);
        QCOMPARE(error, QString());
        QCOMPARE(numbers(corporate), expected);
        QCOMPARE(labelStringFromUtf8(corporate[0]->name), QStringLiteral("group 3"));
        // Index 1 is slot 7, whose seed 280 is cut to 24 here just as it was when the group was
        // stored.
        QVERIFY(std::memcmp(corporate[1]->groupIdentifier, groupIdentifier(static_cast<uint8_t>(7 * 40)).data(),
                            GroupIdentifierLength)
                == 0);
        qDeleteAll(corporate);
    }

    // Switches the group filter off, so keys are listed whatever group they name.
    QList<DeviceCorporateKey*> corporateKeys =
        getCorporateKeyList(d, userPin.data(), &error, PINCODE_TYPE_USER, AllCorporateKeyGroups);
    QCOMPARE(error, QString());
    QCOMPARE(numbers(corporateKeys), expected);
    QCOMPARE(corporateKeys[0]->groupNumber, 3u);
    QCOMPARE(corporateKeys[1]->keyIdentifier[0], uint8_t(7 * 20));
    // The last identifier byte, 140 + 27 = 167, shows that the identifier was copied to its full
    // length.
    QCOMPARE(corporateKeys[1]->keyIdentifier[27], uint8_t(7 * 20 + 27));
    qDeleteAll(corporateKeys);
}

// An empty store is an empty list without a text; a refusal is an empty list with one.
void TestDeviceKeyStore::emptyStoresAndRefusals_data()
{
    // Selects the reader in the test's switch: 0 synchro keys, 1 groups, 2 corporate groups, 3
    // corporate keys.
    QTest::addColumn<int>("store");
    QTest::addColumn<bool>("wrongPin");
    QTest::addColumn<QString>("message");
    // Taken from the library's own table, so the rows follow its wording and fix only the sentence
    // around it.
    const QString wrongPin = QString::fromUtf8(error_to_string(ERR_WRONG_PIN));
    QTest::newRow("synchro keys") << 0 << false << QString();
    QTest::newRow("groups") << 1 << false << QString();
    QTest::newRow("corporate groups") << 2 << false << QString();
    QTest::newRow("corporate keys") << 3 << false << QString();
    QTest::newRow("synchro keys, wrong pin")
        << 0 << true << QStringLiteral("Failed to get synchro key list: %1.").arg(wrongPin);
    QTest::newRow("groups, wrong pin") << 1 << true << QStringLiteral("Failed to get group list: %1.").arg(wrongPin);
    QTest::newRow("corporate groups, wrong pin")
        << 2 << true << QStringLiteral("Failed to get corporate key group list: %1.").arg(wrongPin);
    QTest::newRow("corporate keys, wrong pin")
        << 3 << true << QStringLiteral("Failed to get corporate key list: %1.").arg(wrongPin);
}

void TestDeviceKeyStore::emptyStoresAndRefusals()
{
    QFETCH(int, store);
    QFETCH(bool, wrongPin);
    QFETCH(QString, message);
    const int d = q.descriptor();
    uint32_t slot = 0;
    // Adds a corporate group and removes it again, so that store is empty after use and not just
    // untouched: the removed record must not be listed.
    QVERIFY(addCorporateGroup(d, QStringLiteral("only"), 1, &slot));
    QCOMPARE(remove_corpgroup(d, adminPin.data(), slot), 0);

    // The wrong-PIN rows rely on this code differing from the user PIN.
    const std::vector<uint8_t> pin = wrongPin ? code("9999") : userPin;
    QString error = QStringLiteral("stale");
    int count = -1;
    // The readers return lists of different record types, so each case counts and deletes its own
    // list, leaving only the number to compare.
    switch (store) {
    case 0: {
        auto list = getSynchroKeyList(d, pin.data(), &error);
        count = list.size();
        qDeleteAll(list);
        break;
    }
    case 1: {
        auto list = getAuthenticationDataGroupList(d, pin.data(), &error);
        count = list.size();
        qDeleteAll(list);
        break;
    }
    case 2: {
        auto list = getCorporateKeyGroupList(d, pin.data(), &error, PINCODE_TYPE_USER);
        count = list.size();
        qDeleteAll(list);
        break;
    }
    default: {
        auto list = getCorporateKeyList(d, pin.data(), &error, PINCODE_TYPE_USER, AllCorporateKeyGroups);
        count = list.size();
        qDeleteAll(list);
        break;
    }
    }
    // The count is 0 in both kinds of row, so a caller can tell an empty store from a refusal only
    // by the error text.
    QCOMPARE(count, 0);
    QCOMPARE(error, message);
}

void TestDeviceKeyStore::corporateKeysOfOneGroup()
{
    const int d = q.descriptor();
    uint32_t slot = 0;
    // Creates groups 0 to 0x105, 262 in all, so that the highest number needs two bytes. The
    // identifier seeds wrap, so groups 256 to 261 repeat the identifiers of 0 to 5; this test goes
    // by group number alone.
    for (unsigned i = 0; i <= 0x105; ++i)
        QVERIFY(addCorporateGroup(d, QStringLiteral("g%1").arg(i), static_cast<uint8_t>(i), &slot));
    // The keys take slots 0 to 3 in the order of these calls, which gives the numbers expected
    // below.
    QCOMPARE(addCorporateKey(d, 10, 5, &slot), 0);
    QCOMPARE(addCorporateKey(d, 20, 2, &slot), 0);
    QCOMPARE(addCorporateKey(d, 30, 5, &slot), 0);
    // A group number beyond one byte is still told apart from its low byte.
    QCOMPARE(addCorporateKey(d, 40, 0x105, &slot), 0);

    // A null error pointer is allowed when the caller does not want the text.
    QList<DeviceCorporateKey*> keys = getCorporateKeyList(d, adminPin.data(), nullptr, PINCODE_TYPE_ADMIN, 5);
    // The parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(numbers(keys), (QList<quint32>{0, 2}));
    QCOMPARE(keys[1]->keyIdentifier[0], uint8_t(30));
    qDeleteAll(keys);
    // The low byte of 0x105 is 5, so a filter that compared one byte would also return slots 0 and
    // 2 here, and slot 3 in the read for group 5.
    keys = getCorporateKeyList(d, adminPin.data(), nullptr, PINCODE_TYPE_ADMIN, 0x105);
    QCOMPARE(numbers(keys), (QList<quint32>{3}));
    qDeleteAll(keys);
    keys = getCorporateKeyList(d, adminPin.data(), nullptr, PINCODE_TYPE_ADMIN, AllCorporateKeyGroups);
    QCOMPARE(numbers(keys), (QList<quint32>{0, 1, 2, 3}));
    QCOMPARE(keys[3]->groupNumber, 0x105u);
    qDeleteAll(keys);
}

void TestDeviceKeyStore::failureInThirdGroupReadDiscardsEverything()
{
    const int d = q.descriptor();
    uint32_t slot = 0;
    // Both groups lie in the range of the first read, so the reader already has two records in
    // hand when the failure comes.
    QVERIFY(addCorporateGroup(d, QStringLiteral("first"), 1, &slot));
    QVERIFY(addCorporateGroup(d, QStringLiteral("second"), 2, &slot));

    // Each read is a challenge and the read itself: the nodes vanish before the third.
    emulated::bus().clear_trace();
    // Two complete reads use four commands. The limit is set after the groups are stored, so that
    // storing them does not count towards it.
    q.firmware()->faults().vanish_after_commands = 4;
    QString error;
    QList<DeviceCorporateKeyGroup*> groups = getCorporateKeyGroupList(d, userPin.data(), &error, PINCODE_TYPE_USER);
    // A partial list would look like a complete one, so the two groups already found must be
    // dropped.
    QVERIFY(groups.isEmpty());
    const std::vector<quorlin_emu::TraceEntry> reads = initialized::commands(0xD3);
    QCOMPARE(reads.size(), size_t(2));
    // The second read carries 255 in this byte, which fits a first read of slots 0 to 254. The
    // third would then begin at 510.
    QCOMPARE(int(reads[1].cdb[12]), 255);
    QVERIFY(error.startsWith(QStringLiteral("Failed to get corporate key group list: ")));
    QVERIFY(error.endsWith(QLatin1Char('.')));
    // Some reason must stand between the colon and the full stop; its wording is left open.
    QVERIFY(error.size() > QStringLiteral("Failed to get corporate key group list: .").size());
}

void TestDeviceKeyStore::findCorporateKeyGroup_data()
{
    QTest::addColumn<uint8_t>("seed");
    // The seeds match those the test gives to slots 0, 509 and 511.
    QTest::addColumn<int>("expected");  // slot, or -1 for none
    QTest::newRow("first") << uint8_t(100) << 0;
    // With 255 slots to a read, the second covers 255 to 509, so this row catches an error at the
    // upper edge.
    QTest::newRow("last slot of the second read") << uint8_t(150) << 509;
    QTest::newRow("in the third read") << uint8_t(200) << 511;
    // Holds nearly the same byte values as seed 100, shifted by one place, so only a comparison
    // byte by byte tells them apart.
    QTest::newRow("unknown") << uint8_t(99) << -1;
}

void TestDeviceKeyStore::findCorporateKeyGroup()
{
    QFETCH(uint8_t, seed);
    QFETCH(int, expected);
    const int d = q.descriptor();
    // Slots 0, 509 (last of the second read) and 511 (the third read) hold groups.
    uint32_t slot = 0;
    // Slots are handed out in order, so the high ones can be reached only by filling those below.
    // The other groups share seed 7, which no row looks for.
    for (unsigned i = 0; i < CORPGROUP_SLOTS; ++i) {
        const uint8_t idSeed = i == 0 ? 100 : i == 509 ? 150 : i == 511 ? 200 : 7;
        QVERIFY(addCorporateGroup(d, QStringLiteral("g%1").arg(i), idSeed, &slot));
    }
    // Starts at 1 because slot 0 keeps its group. Slot 510 is emptied too, so the third read finds
    // its match behind a gap.
    for (unsigned i = 1; i < CORPGROUP_SLOTS; ++i)
        if (i != 509 && i != 511)
            QCOMPARE(remove_corpgroup(d, adminPin.data(), i), 0);

    QString error = QStringLiteral("stale");
    const auto id = groupIdentifier(seed);
    // The leading :: is needed: inside this class the plain name means the test method, which
    // hides the global function.
    DeviceCorporateKeyGroup* group = ::findCorporateKeyGroup(d, userPin.data(), id.data(), &error, PINCODE_TYPE_USER);
    // Finding no group is not an error: the text is empty in the "unknown" row too, and the null
    // pointer alone tells the caller.
    QCOMPARE(error, QString());
    if (expected < 0) {
        QVERIFY(!group);
        return;
    }
    QVERIFY(group);
    QCOMPARE(int(group->number), expected);
    // The name was made from the slot number, so it shows that name and number come from the same
    // record.
    QCOMPARE(labelStringFromUtf8(group->name), QStringLiteral("g%1").arg(expected));
    // The group found belongs to the caller, like the records of the lists.
    delete group;
}

QTEST_MAIN(TestDeviceKeyStore)
#include "tst_DeviceKeyStore.moc"

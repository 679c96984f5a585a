// The emulated firmware's item stores: slot allocation, markers, layouts, group maps and
// the refusals of malformed requests.
#include <QtTest>

#include "support/TestPins.h"
#include "tst_firmware_host.h"

using namespace testhost;

namespace {
const Code kUser = code(test_pins::User);
const Code kAdmin = code(test_pins::Admin);

// Byte 0 equals fill, which lets slotAllocation recognize a record by its first byte; the i % 7
// pattern varies the rest.
Bytes record_of(uint32_t length, uint8_t fill)
{
    Bytes r(length, 0);
    for (uint32_t i = 0; i < length; ++i)
        r[i] = uint8_t(fill + i % 7);
    return r;
}
}  // namespace

// init() runs before every test and every data row, so each starts on a newly initialized device
// whose only item is a corporate group in slot 0. The tests then add, list and remove items
// through Host, building each hash just before use.
class TestFirmwareItems : public QObject {
    Q_OBJECT

private slots:
    void init();
    void slotAllocation_data();
    void slotAllocation();
    void loginEntries();
    void groupMaps();
    void corporateGroupName();
    void refusals_data();
    void refusals();
    void eventLog();

private:
    std::unique_ptr<Host> h;
    long corporate_group = -1;
};

void TestFirmwareItems::init()
{
    // This is unique_ptr's reset, which replaces the whole device; h->reset() would send the reset
    // command instead.
    h.reset(new Host);
    QVERIFY(h->initialize(kUser, kAdmin));
    // The record has a 224-byte name in front and the identifier right after it, at offset 224.
    Bytes group = text_field("Group", 252);
    group[224] = 0x42;  // group identifier
    corporate_group = h->add(5, h->admin(kAdmin), group);
    QCOMPARE(corporate_group, 0L);
}

void TestFirmwareItems::slotAllocation_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<uint>("addLength");
    QTest::addColumn<int>("pincodeType");
    QTest::addColumn<uint>("listed");
    QTest::addColumn<int>("firstFree");  // slots already taken by init()
    // The added and the listed lengths differ because a listing puts a two-byte marker in front
    // and may leave fields out: a corporate key goes in with 62 bytes and lists as 32.
    QTest::newRow("synchro keys") << 0 << 512u << 1 << 258u << 0;
    QTest::newRow("corporate keys") << 1 << 62u << 0 << 32u << 0;
    QTest::newRow("login entries") << 2 << 768u << 1 << 642u << 0;
    QTest::newRow("authentication groups") << 3 << 256u << 1 << 386u << 0;
    QTest::newRow("corporate groups") << 5 << 252u << 0 << 254u << 1;
}

void TestFirmwareItems::slotAllocation()
{
    QFETCH(int, type);
    QFETCH(uint, addLength);
    QFETCH(int, pincodeType);
    QFETCH(uint, listed);
    QFETCH(int, firstFree);
    const Code& c = pincodeType ? kUser : kAdmin;
    auto add = [&](uint8_t fill) {
        Bytes r = record_of(addLength, fill);
        // Bytes 28 and 29 name the corporate group. Left to the fill pattern they would point at a
        // group that does not exist, which is refused as in the "orphan" case.
        if (type == 1)
            r[28] = r[29] = 0;  // in corporate group 0
        return h->add(uint8_t(type), h->by_type(uint32_t(pincodeType), c), r);
    };
    QCOMPARE(add(10), long(firstFree));
    QCOMPARE(add(20), long(firstFree + 1));
    QCOMPARE(add(30), long(firstFree + 2));
    // With firstFree 0 the slots in use are 0, 1 and 2. Removing 1 leaves its neighbours in place,
    // removing it again gives 6, and the next add goes to 1 instead of 3.
    QCOMPARE(h->remove(uint8_t(type), h->by_type(uint32_t(pincodeType), c), uint32_t(firstFree + 1)), kGood);
    QCOMPARE(h->remove(uint8_t(type), h->by_type(uint32_t(pincodeType), c), uint32_t(firstFree + 1)), uint8_t(6));
    QCOMPARE(add(40), long(firstFree + 1));  // the first free slot again

    // One record more than is filled, counting from slot 0, so that the listing ends with an empty
    // one. For corporate groups that is 5: the group from init(), three added here and the empty
    // slot.
    const uint8_t count = uint8_t(firstFree + 4);
    Bytes list = h->get(uint8_t(type), uint32_t(pincodeType), c, 0, count, listed);
    QCOMPARE(uint(list.size()), count * listed);
    // Slot order, not order of adding: 40 went into the gap left by 20.
    const uint8_t fills[] = {10, 40, 30};
    for (int i = 0; i < 3; ++i) {
        const uint8_t* r = &list[(firstFree + i) * listed];
        QCOMPARE(rd16(r), uint16_t(firstFree + i));
        QCOMPARE(int(r[2]), int(fills[i]));  // the record's first field follows the marker
    }
    QCOMPARE(rd16(&list[(firstFree + 3) * listed]), uint16_t(0xFFFF));
}

void TestFirmwareItems::loginEntries()
{
    Bytes entry(768, 0);
    std::memcpy(&entry[0], "mail", 4);
    std::memcpy(&entry[256], "alice", 5);
    std::memcpy(&entry[384], "s3cret", 6);
    std::memcpy(&entry[512], "example.org", 11);
    QCOMPARE(h->add(2, h->user(kUser), entry), 0L);
    // An entry lists as 642 bytes: marker 2, then fields of 256, 128 and 256. The 128-byte
    // password at offset 384 of the added record is left out, so the last field moves up to 386.
    Bytes list = h->get(2, 1, kUser, 0, 1, 642);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(&list[2])), QByteArray("mail"));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(&list[258])), QByteArray("alice"));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(&list[386])), QByteArray("example.org"));
    QVERIFY(std::search(list.begin(), list.end(), entry.begin() + 384, entry.begin() + 390) == list.end());

    // Type 4 reads the password of an entry by its slot. Its records have no marker, so an empty
    // slot is answered with status 6 instead of 0xFFFF.
    Bytes password = h->get(4, 1, kUser, 0, 1, 128);
    QCOMPARE(password, Bytes(entry.begin() + 384, entry.begin() + 512));
    uint8_t status = 0;
    h->get(4, 1, kUser, 1, 1, 128, &status);
    QCOMPARE(status, uint8_t(6));  // no entry in that slot
}

void TestFirmwareItems::groupMaps()
{
    QCOMPARE(h->add(2, h->user(kUser), record_of(768, 1)), 0L);
    QCOMPARE(h->add(2, h->user(kUser), record_of(768, 2)), 1L);
    QCOMPARE(h->add(3, h->user(kUser), text_field("Work", 256)), 0L);
    Bytes list = h->get(3, 1, kUser, 0, 1, 386);
    // The map follows the marker and the 256-byte name, at offset 258. A set bit means "not a
    // member", so an empty group is all 0xFF.
    QCOMPARE(Bytes(list.begin() + 258, list.end()), Bytes(128, 0xFF));  // a new group is empty

    Bytes map(128, 0xFF);
    // 0xFC is 11111100 in binary: bits 0 and 1 are clear, which puts those two entries in the
    // group.
    map[0] = 0xFC;  // entries 0 and 1 belong to it
    QCOMPARE(h->send(Cdb(0xE5).u32(4, h->user(kUser)).u32(8, 0), map), kGood);
    QCOMPARE(h->get(3, 1, kUser, 0, 1, 386)[258], uint8_t(0xFC));

    // A removed entry leaves every group, so its slot starts clean when reused.
    QCOMPARE(h->remove(2, h->user(kUser), 1), kGood);
    // Removing entry 1 sets its bit again, turning 0xFC into 0xFE, while entry 0 stays a member.
    QCOMPARE(h->get(3, 1, kUser, 0, 1, 386)[258], uint8_t(0xFE));
    // Slot 1 exists but is empty, hence 6; slot 32 lies outside the store of 32 groups, hence 8.
    QCOMPARE(h->send(Cdb(0xE5).u32(4, h->user(kUser)).u32(8, 1), map), uint8_t(6));
    QCOMPARE(h->send(Cdb(0xE5).u32(4, h->user(kUser)).u32(8, 32), map), uint8_t(8));
}

void TestFirmwareItems::corporateGroupName()
{
    QCOMPARE(h->send(Cdb(0xE8).u32(4, h->admin(kAdmin)).u32(8, 0), text_field("Renamed", 224)), kGood);
    Bytes list = h->get(5, 1, kUser, 0, 1, 254);  // the user may list corporate groups
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(&list[2])), QByteArray("Renamed"));
    // Offset 224 of the record plus the two-byte marker. The rename sends just the 224 name bytes
    // and must not touch what follows.
    QCOMPARE(int(list[226]), 0x42);  // the identifier stays
    QCOMPARE(h->send(Cdb(0xE8).u32(4, h->user(kUser)).u32(8, 0), text_field("x", 224)), uint8_t(5));
    QCOMPARE(h->send(Cdb(0xE8).u32(4, h->admin(kAdmin)).u32(8, 9), text_field("x", 224)), uint8_t(6));
}

void TestFirmwareItems::refusals_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("status");
    // The first column selects a branch in refusals(). A word that matches no branch leaves the
    // status at 0, which no row expects, so a misspelled row fails.
    QTest::newRow("record of the wrong length") << "short" << 8;
    QTest::newRow("passwords cannot be added") << "add4" << 8;
    QTest::newRow("unknown algorithm") << "algo" << 8;
    QTest::newRow("corporate key without its group") << "orphan" << 8;
    QTest::newRow("run past the store's end") << "past" << 8;
    QTest::newRow("event log with the user PIN") << "events" << 8;
    QTest::newRow("synchro keys with the administrator PIN") << "synadmin" << 8;
    QTest::newRow("add answer without an add") << "answer" << 9;
    QTest::newRow("synchro key with the administrator hash") << "wrongcode" << 4;
    QTest::newRow("store full") << "full" << 2;
}

void TestFirmwareItems::refusals()
{
    QFETCH(QString, request);
    QFETCH(int, status);
    uint8_t s = 0;
    if (request == "short")
        h->add(0, h->user(kUser), Bytes(511, 1), 0, &s);
    if (request == "add4")
        h->add(4, h->user(kUser), Bytes(128, 1), 0, &s);
    if (request == "algo")
        h->add(0, h->user(kUser), Bytes(512, 1), 3, &s);
    if (request == "orphan") {
        Bytes key(62, 1);
        // Group slot 5, little-endian in bytes 28 and 29; init() created slot 0 only.
        key[28] = 5;
        key[29] = 0;
        h->add(1, h->admin(kAdmin), key, 0, &s);
    }
    // Starts at 300 and asks for 255 records, so the last one would be slot 554.
    if (request == "past")
        h->get(1, 0, kAdmin, 300, 255, 32, &s);
    // The hash itself is valid here, so 8 refuses the PIN type for this store and not the code.
    if (request == "events")
        h->get(6, 1, kUser, 0, 1, 16, &s);
    if (request == "synadmin")
        h->get(0, 0, kAdmin, 0, 1, 258, &s);
    // init() did add a group, but add() already fetched that answer, so there is none left to
    // read.
    if (request == "answer")
        h->read(Cdb(0xD4), 5, &s);
    if (request == "wrongcode")
        h->add(0, h->admin(kAdmin), Bytes(512, 1), 0, &s);
    if (request == "full") {
        // Authentication groups have 32 slots, all free after init(). The 33rd add gets status 2.
        for (int i = 0; i < 32; ++i)
            QCOMPARE(h->add(3, h->user(kUser), text_field("g", 256)), long(i));
        h->add(3, h->user(kUser), text_field("g", 256), 0, &s);
    }
    QCOMPARE(int(s), status);
}

void TestFirmwareItems::eventLog()
{
    // Leaves a failed check in the log, to be counted below along with the reset made by init().
    QCOMPARE(h->check(1, code("nope")), uint8_t(4));
    Bytes log = h->get(6, 0, kAdmin, 0, 255, 16);
    QCOMPARE(log.size(), size_t(255 * 16));
    int used = 0;
    // The bound is tested first, so a log with all 255 records in use does not lead to a read past
    // the end. Used records carry their own slot number as marker.
    while (used < 255 && rd16(&log[used * 16]) != 0xFFFF) {
        QCOMPARE(rd16(&log[used * 16]), uint16_t(used));
        ++used;
    }
    QVERIFY(used >= 2);  // the reset and the failed check at least
    // The first slot is a 32-bit field while the count is a single byte, so later parts of the log
    // are reached by a higher start; this reads slots 510 and 511.
    Bytes three = h->get(6, 0, kAdmin, 510, 2, 16);
    QCOMPARE(three.size(), size_t(32));
}

QTEST_MAIN(TestFirmwareItems)
#include "tst_firmware_items.moc"

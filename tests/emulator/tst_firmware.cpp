// The emulated firmware driven with raw CDBs: answers, codes, storages, clock and faults.
#include <QtTest>

#include "support/TestPins.h"
#include "tst_firmware_host.h"

using namespace testhost;
using quorlin_emu::Firmware;

// Lets a Bytes value travel through QVariant, which addColumn<Bytes> and QFETCH(Bytes, ...) need
// in the murmurVectors rows.
Q_DECLARE_METATYPE(Bytes)

namespace {
const Code kUser = code(test_pins::User);
const Code kAdmin = code(test_pins::Admin);
// Has to differ from the user PIN, because 0xDF refuses an alarm code equal to it; alarmPin checks
// that refusal.
const Code kAlarm = code("9999");
}  // namespace

// Qt Test runs each private slot, once per row where a matching _data slot exists. Every test that
// talks to a device builds its own Host on the stack, so PINs, attempt counters and storages do
// not leak from one test or row into the next. Most follow the same path: a Cdb is filled, Host
// turns the outcome into one status byte, and the test compares that byte and offsets in the
// answer.
class TestFirmware : public QObject {
    Q_OBJECT

private slots:
    void murmurVectors_data();
    void murmurVectors();
    void answerTypes_data();
    void answerTypes();
    void freshDevice();
    void configuredDevice_data();
    void configuredDevice();
    void initializationSequence();
    void hashForms_data();
    void hashForms();
    void attempts_data();
    void attempts();
    void alarmPin();
    void readOnlyRules();
    void storageLifecycle();
    void storageRefusals_data();
    void storageRefusals();
    void clockAndPowerEvents();
    void faults();
};

// The host's own hash must match published MurmurHash3 x86_32 (seed 0) values before the
// firmware's acceptance of it means anything.
void TestFirmware::murmurVectors_data()
{
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<uint>("hash");
    // With seed 0 and no input, each step of the hash leaves zero at zero, so the result is 0. The
    // "zero word" row differs from it through the added block constant and the length.
    QTest::newRow("empty") << Bytes{} << 0u;
    QTest::newRow("zero word") << Bytes{0, 0, 0, 0} << 0x2362F9DEu;
    // Four bytes go through the block loop alone; the next three rows leave tails of 3, 2 and 1
    // bytes with no block before them. The 43-byte "fox" row combines both: ten blocks and a tail
    // of 3.
    QTest::newRow("four") << Bytes{0x21, 0x43, 0x65, 0x87} << 0xF55B516Bu;
    QTest::newRow("three") << Bytes{0x21, 0x43, 0x65} << 0x7E4A8634u;
    QTest::newRow("two") << Bytes{0x21, 0x43} << 0xA0F7B07Au;
    QTest::newRow("one") << Bytes{0x21} << 0x72661CF4u;
    const char* fox = "The quick brown fox jumps over the lazy dog";
    QTest::newRow("fox") << Bytes(fox, fox + std::strlen(fox)) << 0x2E4FF723u;
}

void TestFirmware::murmurVectors()
{
    QFETCH(Bytes, data);
    QFETCH(uint, hash);
    QCOMPARE(murmur3(data.data(), data.size()), uint32_t(hash));
}

void TestFirmware::answerTypes_data()
{
    QTest::addColumn<int>("opcode");
    QTest::addColumn<uint>("allocation");
    QTest::addColumn<int>("type");
    QTest::addColumn<uint>("length");
    // Allocation is what the host asks for, length what the device must really return. The status
    // row asks for 65536 bytes and expects 2, so it also checks that a short answer is reported as
    // short.
    QTest::newRow("device info") << 0xC0 << 32u << 1 << 32u;
    QTest::newRow("storage info") << 0xC1 << 188u << 2 << 188u;
    QTest::newRow("security info") << 0xC2 << 10u << 3 << 10u;
    QTest::newRow("status") << 0xC3 << 65536u << 4 << 2u;
    QTest::newRow("challenge") << 0xCD << 65536u << 7 << 17u;
    QTest::newRow("status with progress") << 0xD0 << 65536u << 5 << 6u;
    QTest::newRow("ping") << 0xE1 << 5u << 10 << 5u;
}

void TestFirmware::answerTypes()
{
    QFETCH(int, opcode);
    QFETCH(uint, allocation);
    QFETCH(int, type);
    QFETCH(uint, length);
    Host h;
    Cdb c{uint8_t(opcode)};
    // The ping carries its word in CDB bytes 2 to 5; the other opcodes in the table are sent with
    // zero parameters.
    if (opcode == 0xE1)
        std::memcpy(&c.b[2], "PING", 4);
    uint8_t status = 0;
    Bytes a = h.read(c, allocation, &status);
    // Must come before the look at a[0]: read() hands back an empty vector on any failure, and a
    // failed QCOMPARE leaves the test here.
    QCOMPARE(status, kGood);
    QCOMPARE(uint(a.size()), length);
    QCOMPARE(int(a[0]), type);
}

void TestFirmware::freshDevice()
{
    // Gives the device a known identifier, A0 to AB, so that the twelve bytes at offset 20 of the
    // device information can be compared exactly.
    quorlin_emu::Config config = test_config();
    for (int i = 0; i < 12; ++i)
        config.unique_id[i] = uint8_t(0xA0 + i);
    Host h(config);
    Bytes info = h.read(Cdb(0xC0), 32);
    // Offset 8 holds the mode and offset 16 the firmware version; configuredDevice sets both
    // itself and reads them back from the same places.
    QCOMPARE(rd32(&info[8]), 2u);
    QCOMPARE(rd32(&info[16]), 147u);
    QVERIFY(std::equal(config.unique_id.begin(), config.unique_id.end(), &info[20]));

    Bytes sec = h.security();
    QCOMPARE(int(sec[6]), 0);  // not initialized
    // Attempts left: byte 8 for the user PIN, byte 9 for the administrator PIN. Both start full at
    // 10.
    QCOMPARE(int(sec[8]), 10);
    QCOMPARE(int(sec[9]), 10);

    Bytes st = h.storage();
    QCOMPARE(int(st[1]), 0x03);  // both present, nothing mounted or new
    // Bit 0x01 stands for the USB storage being present and 0x02 for the SD card. Later tests see
    // 0x08 after a mount and 0x10 after a card is inserted.
    QCOMPARE(int(st[2]), 0);
    // Bytes 2 and 3 hold the state of the USB storage and of the SD card, in that order; 0 means
    // not initialized.
    QCOMPARE(int(st[3]), 0);
    // From offset 4 on: block size, then block count at 8, private size at 20 and public size at
    // 24, the last three counted in blocks.
    QCOMPARE(rd32(&st[4]), 512u);
    QVERIFY(rd32(&st[8]) > 0);
    QCOMPARE(rd32(&st[24]), rd32(&st[8]));  // all public until initialized
    QCOMPARE(rd32(&st[20]), 0u);

    uint8_t status = 0;
    h.read(Cdb(0xC9), 256, &status);
    QCOMPARE(status, uint8_t(19));  // no label yet
    // The first byte tells whether the user may change the read-only setting, the second whether
    // it is on.
    QCOMPARE(h.read(Cdb(0xE4), 2), (Bytes{1, 0}));
    // This stays zero until a power-off has been recorded; clockAndPowerEvents reads the same four
    // bytes after one.
    QCOMPARE(h.read(Cdb(0xE9), 4), (Bytes{0, 0, 0, 0}));
    // A repeated challenge would let an old hash pass again, so two requests in a row must differ.
    QVERIFY(h.challenge() != h.challenge());
    // No built-in PIN: nothing authenticates before the codes are set.
    QCOMPARE(h.check(1, code("")), uint8_t(17));
    // The two missing codes have their own statuses: 17 for the user PIN, 18 for the administrator
    // PIN.
    QCOMPARE(h.check(0, code("")), uint8_t(18));

    Host other;
    QVERIFY(other.fw().unique_id() != h.fw().unique_id());
}

void TestFirmware::configuredDevice_data()
{
    QTest::addColumn<uint>("mode");
    QTest::addColumn<uint>("version");
    QTest::addColumn<uint>("blockSize");
    QTest::newRow("loader without firmware") << 1u << 0u << 512u;
    QTest::newRow("firmware 146, 4096-byte blocks") << 2u << 146u << 4096u;
}

void TestFirmware::configuredDevice()
{
    QFETCH(uint, mode);
    QFETCH(uint, version);
    QFETCH(uint, blockSize);
    quorlin_emu::Config config = test_config();
    config.mode = mode;
    config.firmware_version = version;
    config.usb.block_size = blockSize;
    config.usb.block_count = 100000;
    config.sd.present = false;
    Host h(config);
    // The loader shows one node, the firmware mode four.
    QCOMPARE(h.fw().node_count(), mode == 1 ? 1 : 4);
    Bytes info = h.read(Cdb(0xC0), 32);
    QCOMPARE(rd32(&info[8]), uint32_t(mode));
    QCOMPARE(rd32(&info[16]), uint32_t(version));
    // The loader row ends here; the storage and PIN steps below run for the firmware row only.
    if (mode == 1)
        return;

    Bytes st = h.storage();
    QCOMPARE(int(st[1]), 0x01);
    QCOMPARE(rd32(&st[4]), uint32_t(blockSize));
    QCOMPARE(rd32(&st[8]), 100000u);
    QVERIFY(h.initialize(kUser, kAdmin));
    // Layout of the 0xE7 data: public size at 0 and private size at 4, both little-endian counts
    // of 512-byte sectors, then two 32-byte labels at 8 and 40. Byte 1 set to 0x10 gives 16 * 256
    // = 4096 sectors.
    Bytes block(72, 0);
    block[1] = 0x10;  // 4096 sectors public
    block[5] = 0x08;  // 2048 sectors private
    // CDB byte 8 picks the storage (1 USB, 2 SD) and byte 9 the action: 0 creates, 1 formats, 2
    // writes labels. A good status means that the work has started; wait() collects its result.
    QCOMPARE(h.send(Cdb(0xE7).u32(4, h.user(kUser)).u8(8, 1).u8(9, 0), block), kGood);
    QCOMPARE(h.wait(), kGood);
    st = h.storage();
    // The request counts 512-byte sectors but the answer counts the storage's own blocks. With
    // 4096-byte blocks, 4096 sectors are 2 MiB and come back as 512 blocks; the private 2048
    // sectors come back as 256.
    QCOMPARE(rd32(&st[24]) * uint64_t(blockSize), 4096ull * 512);  // sizes are in the storage's blocks
    QCOMPARE(rd32(&st[20]) * uint64_t(blockSize), 2048ull * 512);
}

void TestFirmware::initializationSequence()
{
    Host h;
    // One flipped bit in the guard word is enough for a refusal, so a stray 0xDC does not erase
    // anything.
    QCOMPARE(h.send(Cdb(0xDC).u32(4, kResetGuard ^ 1)), uint8_t(8));
    QCOMPARE(h.set_puk(kAdmin, kAdmin), uint8_t(20));  // keys first
    QCOMPARE(h.reset(), kGood);
    // One byte more than the 32768 that keys() builds and the next line sees accepted.
    QCOMPARE(h.write_keys(Bytes(32769, 1)), uint8_t(8));
    QCOMPARE(h.write_keys(Host::keys()), kGood);
    // Keys can be written once per reset; a second write gets 16 even when the data is the same.
    QCOMPARE(h.write_keys(Host::keys()), uint8_t(16));
    QCOMPARE(h.set_pin(kUser, 0, kAdmin), uint8_t(18));      // no administrator PIN yet
    QCOMPARE(h.set_puk(kAdmin, code("other")), uint8_t(5));  // must present itself
    // With no earlier administrator PIN to present, the first one is authorized by a hash of the
    // new code itself. That is why the same code appears twice here.
    QCOMPARE(h.set_puk(kAdmin, kAdmin), kGood);
    // The administrator PIN alone does not make the device initialized. The flag turns to 1 with
    // the user PIN below, before any alarm PIN or name is set.
    QCOMPARE(int(h.security()[6]), 0);
    QCOMPARE(h.set_pin(kUser, 0, kAdmin), kGood);
    QCOMPARE(int(h.security()[6]), 1);
    QCOMPARE(h.set_alarm(kAlarm, kUser), kGood);
    QCOMPARE(h.set_name("My Quorlin", kAdmin), kGood);
    Bytes name = h.read(Cdb(0xC9), 256);
    // The name comes back as a zero-padded 256-byte field, so the QByteArray made from a plain
    // pointer stops at the padding.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(name.data())), QByteArray("My Quorlin"));

    // A second run of the wizard starts from the reset: everything goes.
    QCOMPARE(h.reset(), kGood);
    Bytes sec = h.security();
    QCOMPARE(int(sec[6]), 0);
    // Status 17 rather than 4 shows that the reset removed the user PIN and did not merely change
    // it.
    QCOMPARE(h.check(1, kUser), uint8_t(17));
    QVERIFY(h.initialize(kUser, kAdmin));
    QCOMPARE(h.check(1, kUser), kGood);
    QCOMPARE(h.check(0, kAdmin), kGood);
}

void TestFirmware::hashForms_data()
{
    QTest::addColumn<int>("pincodeType");
    QTest::addColumn<bool>("pinForm");
    QTest::addColumn<int>("status");
    // The two PINs hash the same 32 bytes in opposite order. The right code in the wrong order
    // must be answered like a wrong code: 4 for the user PIN, 5 for the administrator PIN.
    QTest::newRow("user PIN, code then challenge") << 1 << true << int(kGood);
    QTest::newRow("user PIN, challenge then code") << 1 << false << 4;
    QTest::newRow("administrator PIN, challenge then code") << 0 << false << int(kGood);
    QTest::newRow("administrator PIN, code then challenge") << 0 << true << 5;
    QTest::newRow("unknown pincode type") << 2 << true << 8;
}

void TestFirmware::hashForms()
{
    QFETCH(int, pincodeType);
    QFETCH(bool, pinForm);
    QFETCH(int, status);
    Host h;
    QVERIFY(h.initialize(kUser, kAdmin));
    const Code& c = pincodeType == 0 ? kAdmin : kUser;
    const Challenge ch = h.challenge();
    const uint32_t hash = pinForm ? pin_form(c, ch) : puk_form(c, ch);
    // Sent by hand because check() picks the order from the PIN type and fetches a new challenge
    // on each call, which would hide both things tested here.
    QCOMPARE(int(h.send(Cdb(0xE6).u32(4, hash).u32(8, uint32_t(pincodeType)))), status);
    // The challenge is used up by the attempt.
    if (status == kGood)
        QCOMPARE(h.send(Cdb(0xE6).u32(4, hash).u32(8, uint32_t(pincodeType))), uint8_t(9));
}

void TestFirmware::attempts_data()
{
    QTest::addColumn<int>("pincodeType");
    QTest::addColumn<int>("wrongStatus");
    QTest::addColumn<int>("blockedStatus");
    QTest::addColumn<int>("attemptsByte");
    QTest::addColumn<bool>("lastAnswersBlocked");
    // The attemptsByte column is the offset of the counter in the security information: 8 for the
    // user PIN, 9 for the administrator PIN.
    QTest::newRow("user PIN") << 1 << 4 << 13 << 8 << false;
    QTest::newRow("administrator PIN") << 0 << 5 << 14 << 9 << false;
    QTest::newRow("user PIN, last attempt answers blocked") << 1 << 4 << 13 << 8 << true;
    QTest::newRow("administrator PIN, last attempt answers blocked") << 0 << 5 << 14 << 9 << true;
}

void TestFirmware::attempts()
{
    QFETCH(int, pincodeType);
    QFETCH(int, wrongStatus);
    QFETCH(int, blockedStatus);
    QFETCH(int, attemptsByte);
    QFETCH(bool, lastAnswersBlocked);
    quorlin_emu::Config config = test_config();
    config.last_wrong_attempt_answers_blocked = lastAnswersBlocked;
    Host h(config);
    QVERIFY(h.initialize(kUser, kAdmin));
    const Code& right = pincodeType ? kUser : kAdmin;
    const uint32_t type = uint32_t(pincodeType);

    for (int i = 0; i < 3; ++i)
        QCOMPARE(int(h.check(type, code("wrong"))), wrongStatus);
    // Three failures take the counter from 10 to 7; the correct code below puts it back to 10, not
    // to 8.
    QCOMPARE(int(h.security()[attemptsByte]), 7);
    QCOMPARE(h.check(type, right), kGood);
    QCOMPARE(int(h.security()[attemptsByte]), 10);

    // Nine failures leave one attempt. The tenth, on its own line below, brings the counter to 0,
    // and the configuration decides whether that attempt answers "wrong" or already "blocked".
    for (int i = 0; i < 9; ++i)
        QCOMPARE(int(h.check(type, code("wrong"))), wrongStatus);
    QCOMPARE(int(h.check(type, code("wrong"))), lastAnswersBlocked ? blockedStatus : wrongStatus);
    QCOMPARE(int(h.security()[attemptsByte]), 0);
    // At zero even the correct code is refused, with the blocked status and not the wrong-code
    // one.
    QCOMPARE(int(h.check(type, right)), blockedStatus);

    if (pincodeType == 1) {  // the administrator's reset of the user PIN unblocks it
        // This works because the rows for the user PIN spend only that counter; the
        // administrator's own attempts are still full.
        QCOMPARE(h.set_pin(code("4321"), 0, kAdmin), kGood);
        QCOMPARE(int(h.security()[attemptsByte]), 10);
        QCOMPARE(h.check(1, code("4321")), kGood);
    } else {  // only erasing the security information helps
        // Any command that needs the administrator hash is shut as well, not just the PIN check.
        // The reset below takes a guard word instead of a PIN, so it still gets through.
        QCOMPARE(h.set_name("x", kAdmin), uint8_t(14));
        QCOMPARE(h.reset(), kGood);
        QCOMPARE(int(h.security()[attemptsByte]), 10);
    }
}

void TestFirmware::alarmPin()
{
    Host h;
    QVERIFY(h.initialize(kUser, kAdmin, &kAlarm));
    QCOMPARE(h.set_alarm(kUser, kUser), uint8_t(8));  // must differ from the user PIN
    // Puts a record in slot 0, so that the empty marker read after the alarm proves a loss and not
    // a store that was empty all along.
    QVERIFY(h.add(0, h.user(kUser), text_field("synchro", 512)) == 0);

    // The duress code passes as the user PIN and destroys what the device protects.
    QCOMPARE(h.check(1, kAlarm), kGood);
    // The listing is itself authorized with the ordinary user PIN, which must go on working after
    // the alarm. The slot marker 0xFFFF means empty.
    Bytes list = h.get(0, 1, kUser, 0, 1, 258);
    QCOMPARE(list.size(), size_t(258));
    QCOMPARE(rd16(list.data()), uint16_t(0xFFFF));
    QCOMPARE(int(h.security()[6]), 1);  // still looks ready
    QCOMPARE(h.check(1, kAlarm), kGood);
    QCOMPARE(h.check(1, kUser), kGood);
}

void TestFirmware::readOnlyRules()
{
    Host h;
    QVERIFY(h.initialize(kUser, kAdmin));
    // Sends 0xE3 with the PIN type, the user's right to change the setting, and the setting
    // itself. Any type other than 0 is hashed as the user PIN, so type 2 arrives with a valid hash
    // and is refused for its type.
    auto manage = [&](uint8_t type, uint8_t may, uint8_t on) {
        return h.send(Cdb(0xE3).u32(4, h.by_type(type, type ? kUser : kAdmin)).u8(8, type).u8(9, may).u8(10, on));
    };
    QCOMPARE(manage(1, 1, 1), kGood);
    QCOMPARE(h.read(Cdb(0xE4), 2), (Bytes{1, 1}));
    QCOMPARE(manage(1, 0, 0), uint8_t(8));  // the user cannot take the right away
    QCOMPARE(manage(0, 0, 1), kGood);
    QCOMPARE(h.read(Cdb(0xE4), 2), (Bytes{0, 1}));
    QCOMPARE(manage(1, 0, 0), uint8_t(10));  // locked by the administrator
    QCOMPARE(manage(2, 1, 0), uint8_t(8));

    // With read-only still on from the administrator's call above, creating volumes is refused
    // with 28 although the user hash is right.
    Bytes block(72, 0);
    QCOMPARE(h.send(Cdb(0xE7).u32(4, h.user(kUser)).u8(8, 1).u8(9, 0), block), uint8_t(28));
}

void TestFirmware::storageLifecycle()
{
    Host h;
    QVERIFY(h.initialize(kUser, kAdmin));
    Bytes block(72, 0);
    // Sizes in 512-byte sectors, 2048 to the MiB: 1000 MiB public and 2048 MiB private.
    const uint32_t public_sectors = 1000 * 2048, private_sectors = 2048 * 2048;
    for (int i = 0; i < 4; ++i) {
        block[i] = uint8_t(public_sectors >> (8 * i));
        block[4 + i] = uint8_t(private_sectors >> (8 * i));
    }
    std::memcpy(&block[8], "PUBLIC", 6);
    // Fills bytes 40 to 71, the whole field, leaving no terminating zero. The label is therefore
    // compared below with an explicit length of 32.
    std::memset(&block[40], 'P', 32);  // a label that fills its field
    QCOMPARE(h.send(Cdb(0xE7).u32(4, h.user(kUser)).u8(8, 1).u8(9, 0), block), kGood);
    std::vector<uint32_t> progress;
    QCOMPARE(h.wait(&progress), kGood);
    // test_config() asks for two "processing" polls, so there are three answers in all. The last,
    // 100, arrives together with the final status, and wait() records it before looking at that
    // status.
    QCOMPARE(progress, (std::vector<uint32_t>{33, 66, 100}));

    Bytes st = h.storage();
    QCOMPARE(int(st[2]), 3);  // initialized, with this device's keys
    QCOMPARE(int(st[3]), 0);
    QCOMPARE(rd32(&st[20]), private_sectors);
    QCOMPARE(rd32(&st[24]), public_sectors);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(&st[60]), 6), QByteArray("PUBLIC"));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(&st[92]), 32), QByteArray(32, 'P'));

    // 0xCE names the SD card with 3, while 0xE7 and remove_storage() use 2.
    QCOMPARE(h.send(Cdb(0xCE).u32(4, h.user(kUser)).u8(8, 3)), uint8_t(24));  // SD uninitialized
    QCOMPARE(h.send(Cdb(0xCE).u32(4, h.user(kUser)).u8(8, 1)), kGood);
    QCOMPARE(int(h.storage()[1]), 0x03 | 0x08);
    // Unlike the mount, the dismount carries no PIN hash.
    QCOMPARE(h.send(Cdb(0xCF).u8(4, 1)), kGood);
    QCOMPARE(int(h.storage()[1]), 0x03);

    // Labels only, then an SD card pulled and pushed back in.
    std::memcpy(&block[8], "RENAMED", 7);
    // Action 2 must ignore the sizes still present in the block; the public size is compared again
    // below. "RENAMED" is one letter longer than "PUBLIC" and is followed by a zero, so it reads
    // back as a plain string.
    QCOMPARE(h.send(Cdb(0xE7).u32(4, h.user(kUser)).u8(8, 1).u8(9, 2), block), kGood);
    QCOMPARE(h.wait(), kGood);
    st = h.storage();
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(&st[60])), QByteArray("RENAMED"));
    QCOMPARE(rd32(&st[24]), public_sectors);

    h.fw().remove_storage(2);
    QCOMPARE(int(h.storage()[1]), 0x01);
    QCOMPARE(h.send(Cdb(0xE7).u32(4, h.user(kUser)).u8(8, 2).u8(9, 0), block), uint8_t(22));
    h.fw().insert_storage(2);
    // A card that comes back is flagged 0x10 until the host acknowledges it. The 0xCC below sends
    // 0x13, which is the flag byte just read.
    QCOMPARE(int(h.storage()[1]), 0x03 | 0x10);
    QCOMPARE(h.send(Cdb(0xCC).u8(4, 0x13)), kGood);
    QCOMPARE(int(h.storage()[1]), 0x03);
}

void TestFirmware::storageRefusals_data()
{
    QTest::addColumn<int>("storage");
    QTest::addColumn<int>("action");
    QTest::addColumn<uint>("publicSectors");
    QTest::addColumn<int>("status");
    QTest::newRow("larger than the storage") << 1 << 0 << 0xFFFFFFFFu << 8;
    // Uninitialized storages have separate statuses: 24 for the SD card and 23 for the USB
    // storage.
    QTest::newRow("format uninitialized SD") << 2 << 1 << 0u << 24;
    QTest::newRow("labels of uninitialized USB") << 1 << 2 << 0u << 23;
    QTest::newRow("unknown storage") << 3 << 0 << 0u << 8;
    QTest::newRow("unknown action") << 1 << 3 << 0u << 8;
}

void TestFirmware::storageRefusals()
{
    QFETCH(int, storage);
    QFETCH(int, action);
    QFETCH(uint, publicSectors);
    QFETCH(int, status);
    Host h;
    QVERIFY(h.initialize(kUser, kAdmin));
    Bytes block(72, 0);
    for (int i = 0; i < 4; ++i)
        block[i] = uint8_t(publicSectors >> (8 * i));
    // The refusal has to come from the command itself, before any work starts, so there is no
    // wait().
    QCOMPARE(int(h.send(Cdb(0xE7).u32(4, h.user(kUser)).u8(8, uint8_t(storage)).u8(9, uint8_t(action)), block)),
             status);
    // A refused request must leave the USB storage uninitialized.
    QCOMPARE(int(h.storage()[2]), 0);
}

void TestFirmware::clockAndPowerEvents()
{
    Host h;
    QVERIFY(h.initialize(kUser, kAdmin));
    QCOMPARE(h.send(Cdb(0xCB).u32(4, 1700000000u)), kGood);
    h.fw().power_off();
    QCOMPARE(h.fw().node_count(), 0);
    // With the power off there is no node to answer, so the exchange ends as kGone and not as a
    // vendor status.
    QCOMPARE(h.send(Cdb(0xC0)), kGone);
    h.fw().power_on();
    QCOMPARE(h.fw().node_count(), 4);
    // 0xE9 now gives the time of the power-off, and the disconnect record below must hold the same
    // number. The ten-second window allows for the time the test itself takes.
    const uint32_t off = rd32(h.read(Cdb(0xE9), 4).data());
    QVERIFY(off >= 1700000000u && off < 1700000010u);

    // Asks for three 14-byte records: slot marker at 0, time at 6, event at 10. The second record
    // starts at 14, so its event is at 24; the third starts at 28 and is still empty.
    Bytes log = h.get(7, 0, kAdmin, 0, 3, 14);
    QCOMPARE(log.size(), size_t(42));
    QCOMPARE(rd16(&log[0]), uint16_t(0));
    QCOMPARE(rd32(&log[6]), off);
    QCOMPARE(rd32(&log[10]), 2u);  // disconnected
    QCOMPARE(rd32(&log[24]), 1u);  // connected
    QCOMPARE(rd16(&log[28]), uint16_t(0xFFFF));
}

void TestFirmware::faults()
{
    Host h;
    // A reference into the live device, so a fault set here acts on the next matching command
    // without building a new Host.
    quorlin_emu::Faults& f = h.fw().faults();
    f.wrong_type_byte_for_opcode = 0xC3;
    QCOMPARE(int(h.read(Cdb(0xC3), 65536)[0]), 5);
    QCOMPARE(int(h.read(Cdb(0xC3), 65536)[0]), 4);  // once only

    f.refuse_opcode = 0xC0;
    f.refuse_status = 27;
    // 0xC2 returns data but is sent here without a read, which gives 8. The armed refusal for 0xC0
    // must survive this and strike the read below.
    QCOMPARE(h.send(Cdb(0xC2)), uint8_t(8));  // other opcodes unaffected (here: wrong direction)
    uint8_t status = 0;
    h.read(Cdb(0xC0), 32, &status);
    QCOMPARE(status, uint8_t(27));
    // 0x70 opens fixed-format sense data. Key 9 is the vendor-specific one, under which run()
    // takes the status from byte 13.
    QCOMPARE(int(h.last.sense[0]), 0x70);
    QCOMPARE(int(h.last.sense[2]), 9);

    f.non_vendor_sense_opcode = 0xC0;
    h.read(Cdb(0xC0), 32, &status);
    // Sense key 5 does not belong to the vendor, so byte 13 must not be read as a status; run()
    // answers with its own marker.
    QCOMPARE(status, kNotVendor);
    QCOMPARE(int(h.last.sense[2]), 5);

    f.timeout_opcode = 0xC0;
    h.read(Cdb(0xC0), 32, &status);
    QCOMPARE(status, kTimedOut);
    h.read(Cdb(0xC0), 32, &status);
    QCOMPARE(status, kGood);

    QCOMPARE(h.reset(), kGood);
    // Sent without Host::reset(), which would poll at once; the fault has to be set between the
    // start and the first poll.
    QCOMPARE(h.send(Cdb(0xDC).u32(4, kResetGuard)), kGood);
    f.processing_forever = true;
    // The 50 polls all report processing, so wait() gives up with 11. Clearing the fault then lets
    // the same reset finish.
    QCOMPARE(h.wait(nullptr, 50), uint8_t(11));
    f.processing_forever = false;
    QCOMPARE(h.wait(), kGood);

    // The next two commands are still answered; the device goes away after the second and stays
    // away until power_on().
    f.vanish_after_commands = 2;
    QCOMPARE(h.send(Cdb(0xCB)), kGood);
    QCOMPARE(h.send(Cdb(0xCB)), kGood);
    QCOMPARE(h.fw().node_count(), 0);
    QCOMPARE(h.send(Cdb(0xCB)), kGone);
    h.fw().power_on();
    QCOMPARE(h.send(Cdb(0xCB)), kGood);
}

QTEST_MAIN(TestFirmware)
#include "tst_firmware.moc"

// Device information commands against the emulated device: record filling, wire bytes,
// the answer type checks and the authenticated read-only switch.
#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

#include "CommandFixture.h"

// Calls the information commands on a fresh emulated device and checks both ends: the return code
// and record the caller gets, and the exchanges the fixture recorded on the way. Each test obtains
// its device from start(), and cleanup() drops it again, so no device state passes from one data
// row to the next. Commands that need a code also need provision() first, and their hash is
// recomputed from the challenge recorded before them.
class tst_information : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each data row too, and also when a failed check has returned early
    // from the test.
    void cleanup() { fixture.reset(); }

    void storageInfoFillsRecordAndTerminatesTexts();
    void deviceInfo_data();
    void deviceInfo();
    void wrongTypeByteLeavesRecordUntouched_data();
    void wrongTypeByteLeavesRecordUntouched();
    void setTimeLittleEndian();
    void deviceNameRoundTrip();
    void manageReadOnly_data();
    void manageReadOnly();
    void manageReadOnlyUnknownTypeFreesLock();
    void argumentsCheckedBeforeLock();

private:
    // Replaces the current device, so a reference from an earlier call is dead afterwards. It
    // stops with qFatal because the QVERIFY macros return without a value, which a function
    // returning a reference can't do.
    CommandFixture& start(const quorlin_emu::Config& config = CommandFixture::quickConfig())
    {
        fixture.reset(new CommandFixture(config));
        if (!fixture->ready())
            qFatal("no emulated device");
        return *fixture;
    }

    std::unique_ptr<CommandFixture> fixture;
};

void tst_information::storageInfoFillsRecordAndTerminatesTexts()
{
    CommandFixture& f = start();
    // The layout adds up to 188 bytes: 4 single bytes, ten 32-bit words up to offset 44, a 16-byte
    // name up to 60, then four 32-byte labels.
    std::vector<uint8_t> answer(188, 0);
    answer[0] = 2;
    answer[1] = 0x2B;
    answer[2] = 0x03;
    answer[3] = 0x01;
    for (uint32_t i = 0; i < 10; ++i)
        put_le32(answer.data() + 4 + 4 * i, 0x01020300u + i);
    // The texts fill their fields to the last byte with no terminator, so the terminators found
    // later must come from get_storage_info.
    std::memset(answer.data() + 44, 'n', 16);
    std::memset(answer.data() + 60, 'a', 32);
    std::memset(answer.data() + 92, 'b', 32);
    std::memset(answer.data() + 124, 'c', 32);
    std::memset(answer.data() + 156, 'd', 32);
    f.scriptAnswer(0xC1, answer);

    storage_info info;
    // With 0x55 in place beforehand, a field the command forgets to write can't pass as zero. This
    // matters most for the padding bytes checked below.
    std::memset(&info, 0x55, sizeof(info));
    QCOMPARE(get_storage_info(f.descriptor(), &info), 0);
    QCOMPARE(f.withOpcode(0xC1).front().length, 188u);

    QCOMPARE(info.flags, uint8_t(0x2B));
    QCOMPARE(info.usb_state, uint8_t(0x03));
    QCOMPARE(info.sd_state, uint8_t(0x01));
    QCOMPARE(info.pad0, uint8_t(0));
    const uint32_t words[] = {info.usb_block_size,   info.usb_block_count, info.sd_block_size,   info.sd_block_count,
                              info.usb_private_size, info.usb_public_size, info.sd_private_size, info.sd_public_size,
                              info.reserved36,       info.reserved40};
    // Ten consecutive values, 0x01020300 to 0x01020309, reveal swapped fields as well as a wrong
    // byte order.
    for (uint32_t i = 0; i < 10; ++i)
        QCOMPARE(words[i], 0x01020300u + i);
    QCOMPARE(info.pad44, uint8_t(0));
    // QByteArray reads up to the first zero byte, so a missing terminator would run on into the
    // following field and make the text longer than 16.
    QCOMPARE(QByteArray(info.usb_name), QByteArray(16, 'n'));
    QCOMPARE(QByteArray(info.usb_public_label), QByteArray(32, 'a'));
    QCOMPARE(QByteArray(info.usb_private_label), QByteArray(32, 'b'));
    QCOMPARE(QByteArray(info.sd_public_label), QByteArray(32, 'c'));
    QCOMPARE(QByteArray(info.sd_private_label), QByteArray(32, 'd'));
    QCOMPARE(info.pad194[0], uint8_t(0));
    QCOMPARE(info.pad194[1], uint8_t(0));
}

void tst_information::deviceInfo_data()
{
    QTest::addColumn<uint32_t>("mode");
    QTest::addColumn<uint32_t>("version");
    QTest::newRow("loader without firmware") << 1u << 0u;
    QTest::newRow("firmware") << 2u << 147u;
}

void tst_information::deviceInfo()
{
    QFETCH(uint32_t, mode);
    QFETCH(uint32_t, version);
    quorlin_emu::Config config;
    config.mode = mode;
    config.firmware_version = version;
    // Distinct bytes counting up from 0xA0 show a shifted or partly copied id, which a uniform
    // fill would hide.
    for (size_t i = 0; i < config.unique_id.size(); ++i)
        config.unique_id[i] = static_cast<uint8_t>(0xA0 + i);
    CommandFixture& f = start(config);

    device_info info;
    std::memset(&info, 0x55, sizeof(info));
    QCOMPARE(get_device_info(f.descriptor(), &info), 0);
    QCOMPARE(info.mode, mode);
    QCOMPARE(info.firmware_version, version);
    QVERIFY(std::memcmp(info.unique_id, config.unique_id.data(), UNIQUE_ID_LENGTH) == 0);
    const Exchange e = f.withOpcode(0xC0).front();
    QVERIFY(e.read);
    QCOMPARE(e.length, 32u);
}

void tst_information::wrongTypeByteLeavesRecordUntouched_data()
{
    QTest::addColumn<int>("opcode");
    QTest::newRow("device info") << 0xC0;
    QTest::newRow("storage info") << 0xC1;
    QTest::newRow("security info") << 0xC2;
}

void tst_information::wrongTypeByteLeavesRecordUntouched()
{
    QFETCH(int, opcode);
    CommandFixture& f = start();
    // The device now answers this one opcode with a wrong type byte, so the command must look at
    // that byte before it copies anything out.
    f.firmware().faults().wrong_type_byte_for_opcode = opcode;

    // One buffer large enough for any of the three records, filled with a pattern.
    alignas(storage_info) uint8_t record[sizeof(storage_info)];
    std::memset(record, 0x5A, sizeof(record));
    // Starting at -1 keeps a branch that never assigned a result from looking like success.
    int error = -1;
    if (opcode == 0xC0)
        error = get_device_info(f.descriptor(), reinterpret_cast<device_info*>(record));
    else if (opcode == 0xC1)
        error = get_storage_info(f.descriptor(), reinterpret_cast<storage_info*>(record));
    else
        error = get_security_info(f.descriptor(), reinterpret_cast<security_info*>(record));
    QCOMPARE(error, int(ERR_WRONG_OPCODE));
    // The whole buffer is compared, so for the smaller records this also covers the bytes behind
    // them.
    for (uint8_t byte : record)
        QCOMPARE(byte, uint8_t(0x5A));
}

void tst_information::setTimeLittleEndian()
{
    CommandFixture& f = start();
    QCOMPARE(set_time(f.descriptor(), 0x5F6E7D8Cu), 0);
    // A single exchange means that setting the time asks for no challenge and does not poll
    // afterwards.
    QCOMPARE(f.exchanges().size(), size_t(1));
    const Exchange& e = f.exchanges().front();
    // The time sits in bytes 4 to 7, lowest byte first: 0x5F6E7D8C becomes 8C 7D 6E 5F. The bytes
    // not listed are zero through aggregate initialisation, so the comparison also demands that
    // the rest of the block is clear.
    const std::array<uint8_t, CDB_LENGTH> expected{{0xCB, 0, 0, 0, 0x8C, 0x7D, 0x6E, 0x5F}};
    QVERIFY(e.cdb == expected);
    QVERIFY(!e.read);
    QCOMPARE(e.length, 0u);
}

void tst_information::deviceNameRoundTrip()
{
    CommandFixture& f = start();
    QCOMPARE(f.provision(), 0);
    uint8_t name[DEVICE_NAME_LENGTH];
    // A provisioned device still has no name, and that is reported as an error of its own, not as
    // an empty text.
    QCOMPARE(get_device_name(f.descriptor(), name), int(ERR_NAME_NOT_SET));

    uint8_t label[DEVICE_NAME_LENGTH] = {};
    std::memcpy(label, "Office stick", 12);
    // Naming the device takes the administrator's code; the user's PIN is refused with the PUK
    // error.
    QCOMPARE(set_device_name(f.descriptor(), label, CommandFixture::userPin()), int(ERR_WRONG_PUK));
    // Forgets the refused attempt, so the search for 0xCA below can't land on it.
    f.clearExchanges();
    QCOMPARE(set_device_name(f.descriptor(), label, CommandFixture::adminPin()), 0);

    const int index = f.indexOf(0xCA);
    // The index must be above 0 because the hash depends on a challenge fetched earlier in the
    // same record.
    QVERIFY(index > 0);
    const Exchange& e = f.exchanges()[index];
    uint8_t challenge[CHALLENGE_LENGTH];
    QVERIFY(f.challengeBefore(index, challenge));
    QCOMPARE(e.cdb32(4),
             generate_puk_secure_hash(CommandFixture::adminPin(), CODE_LENGTH, challenge, CHALLENGE_LENGTH));
    // The full fixed-length block is sent, including the zeros behind the 12 characters, not just
    // the text.
    QCOMPARE(e.length, uint32_t(DEVICE_NAME_LENGTH));
    QVERIFY(std::memcmp(e.data.data(), label, DEVICE_NAME_LENGTH) == 0);

    std::memset(name, 0x55, sizeof(name));
    QCOMPARE(get_device_name(f.descriptor(), name), 0);
    QVERIFY(std::memcmp(name, label, DEVICE_NAME_LENGTH) == 0);
}

void tst_information::manageReadOnly_data()
{
    QTest::addColumn<int>("pincodeType");
    QTest::addColumn<int>("mayChange");
    QTest::addColumn<int>("readOnly");
    QTest::newRow("administrator sets both") << 0 << 1 << 1;
    QTest::newRow("user switches read-only off") << 1 << 1 << 0;
}

void tst_information::manageReadOnly()
{
    QFETCH(int, pincodeType);
    QFETCH(int, mayChange);
    QFETCH(int, readOnly);
    CommandFixture& f = start();
    QCOMPARE(f.provision(), 0);
    // The code has to match the type sent with it, since the type also decides the order in which
    // code and challenge are hashed.
    const uint8_t* code = pincodeType == 1 ? CommandFixture::userPin() : CommandFixture::adminPin();
    // The user may only toggle when the administrator allowed it.
    if (pincodeType == 1)
        QCOMPARE(manage_read_only(f.descriptor(), 1, 1, PINCODE_TYPE_ADMIN, CommandFixture::adminPin()), 0);
    // In the user row the administrator's preparing call has sent 0xE3 as well. Without clearing,
    // the checks below could examine that command instead of the user's.
    f.clearExchanges();

    QCOMPARE(manage_read_only(f.descriptor(), uint8_t(mayChange), uint8_t(readOnly), uint8_t(pincodeType), code), 0);
    const int index = f.indexOf(0xE3);
    QVERIFY(index > 0);
    const Exchange& e = f.exchanges()[index];
    uint8_t challenge[CHALLENGE_LENGTH];
    QVERIFY(f.challengeBefore(index, challenge));
    const uint32_t hash = pincodeType == 1 ? generate_pin_secure_hash(code, CODE_LENGTH, challenge, CHALLENGE_LENGTH)
                                           : generate_puk_secure_hash(code, CODE_LENGTH, challenge, CHALLENGE_LENGTH);
    QCOMPARE(e.cdb32(4), hash);
    QCOMPARE(int(e.cdb[8]), pincodeType);
    QCOMPARE(int(e.cdb[9]), mayChange);
    QCOMPARE(int(e.cdb[10]), readOnly);
    QCOMPARE(e.length, 0u);

    // In the user row the administrator had switched read-only on, so reading back 1 and 0 shows
    // that the user's command took effect and left the permission standing.
    uint8_t may = 0x55, ro = 0x55;
    QCOMPARE(get_read_only_state(f.descriptor(), &may, &ro), 0);
    QCOMPARE(int(may), mayChange);
    QCOMPARE(int(ro), readOnly);
}

void tst_information::manageReadOnlyUnknownTypeFreesLock()
{
    CommandFixture& f = start();
    // Type 2 selects neither hash form, which is noticed only after the challenge has been
    // fetched. This error path therefore leaves from the middle of a command, while the lock is in
    // use.
    QCOMPARE(manage_read_only(f.descriptor(), 1, 1, 2, CommandFixture::userPin()), int(ERR_WRONG_ARGUMENTS));
    // Only the challenge went out.
    QCOMPARE(f.exchanges().size(), size_t(1));
    QCOMPARE(f.exchanges().front().opcode(), uint8_t(0xCD));
    // A second command has to finish within the lock timeout; if the failed call had kept the
    // lock, it could not.
    QCOMPARE(CommandFixture::runWithinLockTimeout([](int d) { return set_time(d, 1); }, f.descriptor()), 0);
}

void tst_information::argumentsCheckedBeforeLock()
{
    CommandFixture& f = start();
    const int d = f.descriptor();
    uint8_t byte = 0;
    QCOMPARE(get_device_info(d, nullptr), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(get_storage_info(d, nullptr), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(get_security_info(d, nullptr), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(get_last_poweroff_time(d, nullptr), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(get_device_name(d, nullptr), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(set_device_name(d, nullptr, CommandFixture::adminPin()), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(get_read_only_state(d, &byte, nullptr), int(ERR_WRONG_ARGUMENTS));
    // A null code is caught before the challenge is requested, unlike the unknown type above, so
    // the record stays empty.
    QCOMPARE(manage_read_only(d, 0, 0, 0, nullptr), int(ERR_WRONG_ARGUMENTS));
    QVERIFY(f.exchanges().empty());

    device_info info;
    // The record pointer is valid here, so the bad descriptor is the sole reason for the error.
    QCOMPARE(get_device_info(-1, &info), int(ERR_INVALID_DEVICE));
    QCOMPARE(set_time(-1, 0), int(ERR_INVALID_DEVICE));
    QCOMPARE(reset_storage_flags(-1, 0), int(ERR_INVALID_DEVICE));
}

QTEST_MAIN(tst_information)
#include "tst_information.moc"

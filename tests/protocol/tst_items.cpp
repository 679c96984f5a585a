// Item store commands against the emulated device: read lengths from the count byte,
// the add confirmation, slot choice and the login-entry store end to end.
#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

#include "CommandFixture.h"

// Adds, lists, reads and removes records through the store-specific wrappers, then compares the
// results with the recorded exchanges. start() supplies a provisioned device with an empty
// exchange record, which is why a test can expect one exchange, or none, straight after it. An
// authenticated command is checked by taking the challenge before it and recomputing the hash in
// the form that belongs to the code used. Slots returned by one call are passed to the next, so
// the order of calls inside a test matters.
class tst_items : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { fixture.reset(); }

    void readLengthFollowsCount_data();
    void readLengthFollowsCount();
    void addItemUnknownTypeFreesLock();
    void addTakesFirstFreeSlot();
    void addConfirmationOfAnotherStore();
    void loginEntryRoundTrip();
    void groupBlocks_data();
    void groupBlocks();
    void argumentsCheckedBeforeLock();

private:
    // Provisioning belongs to the setup here because the commands under test need the user or
    // administrator code to exist. A device that refuses it ends the run, since the later failures
    // would say nothing about the stores.
    CommandFixture& start()
    {
        fixture.reset(new CommandFixture());
        if (!fixture->ready())
            qFatal("no emulated device");
        if (fixture->provision() != 0)
            qFatal("emulated device refused its setup");
        return *fixture;
    }

    // Builds a zero-filled record with the label at offset 0 and a second text at 256. Neither
    // text is copied with its terminator; the zero fill provides it, so labels must stay short of
    // the second text.
    static std::vector<uint8_t> syncKeyRecord(const char* label)
    {
        std::vector<uint8_t> record(SYNC_KEY_RECORD_LENGTH, 0);
        std::memcpy(record.data(), label, std::strlen(label));
        std::memcpy(record.data() + 256, "a sentence to start from", 24);
        return record;
    }

    std::unique_ptr<CommandFixture> fixture;
};

void tst_items::readLengthFollowsCount_data()
{
    QTest::addColumn<int>("store");
    QTest::addColumn<unsigned>("count");
    QTest::addColumn<int>("expected");
    QTest::addColumn<uint32_t>("length");
    // The expected length is count times the size of one listed entry: 104 * 258 = 26832 here, 255
    // * 254 = 64770 for corporate groups and 2 * 14 = 28 for power events.
    QTest::newRow("synchro keys, whole store") << int(ITEM_SYNC_KEY) << 104u << 0 << 26832u;
    QTest::newRow("corporate groups, 255") << int(ITEM_CORPGROUP) << 255u << 0 << 64770u;
    // The count travels in a single byte, where 256 would become 0, so it must be refused and not
    // sent as an empty read.
    QTest::newRow("corporate groups, 256 wraps to 0") << int(ITEM_CORPGROUP) << 256u << int(ERR_WRONG_ARGUMENTS) << 0u;
    QTest::newRow("power events, 2") << int(ITEM_POWER_EVENT) << 2u << 0 << 28u;
    // 103 login entries would not fit the 65536-byte command buffer.
    QTest::newRow("login entries, 103") << int(ITEM_LOGINPASS) << 103u << int(ERR_WRONG_ARGUMENTS) << 0u;
}

void tst_items::readLengthFollowsCount()
{
    QFETCH(int, store);
    QFETCH(unsigned, count);
    QFETCH(int, expected);
    QFETCH(uint32_t, length);
    CommandFixture& f = start();
    const int d = f.descriptor();
    // Larger than the longest accepted answer of 64770 bytes, which leaves a patterned byte after
    // the data for the overrun check at the end.
    std::vector<uint8_t> buffer(256 * LOGINPASS_LISTED_LENGTH, 0x55);
    int error = -1;
    uint8_t pincodeType = PINCODE_TYPE_USER;
    const uint8_t* code = CommandFixture::userPin();
    // The wrapper fixes the store and, except for corporate groups, the code type. The type and
    // code used are remembered here because the expected hash depends on both.
    if (store == ITEM_SYNC_KEY) {
        error = get_sync_keys(d, code, 0, count, buffer.data());
    } else if (store == ITEM_CORPGROUP) {
        pincodeType = PINCODE_TYPE_ADMIN;
        code = CommandFixture::adminPin();
        error = get_corpgroup(d, code, pincodeType, 0, count, buffer.data());
    } else if (store == ITEM_POWER_EVENT) {
        pincodeType = PINCODE_TYPE_ADMIN;
        code = CommandFixture::adminPin();
        error = get_power_events(d, code, 0, count, buffer.data());
    } else {
        error = get_loginpass(d, code, 0, count, buffer.data());
    }
    QCOMPARE(error, expected);
    // A refused count must not even cost a challenge, so nothing at all may have been exchanged.
    if (expected != 0) {
        QVERIFY(f.exchanges().empty());
        return;
    }
    const int index = f.indexOf(0xD3);
    QVERIFY(index > 0);
    const Exchange& e = f.exchanges()[index];
    uint8_t challenge[CHALLENGE_LENGTH];
    QVERIFY(f.challengeBefore(size_t(index), challenge));
    const uint32_t hash = pincodeType == PINCODE_TYPE_USER
                              ? generate_pin_secure_hash(code, CODE_LENGTH, challenge, CHALLENGE_LENGTH)
                              : generate_puk_secure_hash(code, CODE_LENGTH, challenge, CHALLENGE_LENGTH);
    QVERIFY(e.read);
    QCOMPARE(e.length, length);
    QCOMPARE(int(e.cdb[3]), store);
    QCOMPARE(e.cdb32(4), hash);
    // Bytes 8 to 11 carry the first slot to read, with the count in byte 12 and the code type in
    // byte 13.
    QCOMPARE(e.cdb32(8), 0u);
    QCOMPARE(unsigned(e.cdb[12]), count);
    QCOMPARE(e.cdb[13], pincodeType);
    QVERIFY(std::memcmp(buffer.data(), e.data.data(), length) == 0);
    // The pattern directly behind the answer must survive, so exactly the computed length was
    // copied.
    QCOMPARE(buffer[length], uint8_t(0x55));
}

void tst_items::addItemUnknownTypeFreesLock()
{
    CommandFixture& f = start();
    const std::vector<uint8_t> record(LOGINPASS_RECORD_LENGTH, 'x');
    uint32_t slot = 77;
    // Code type 2 passes the null and length checks and fails once the challenge is there. The
    // caller's slot keeps its 77, because it may be written only on success.
    QCOMPARE(add_item(f.descriptor(), ITEM_LOGINPASS, CommandFixture::userPin(), 2, record.data(),
                      LOGINPASS_RECORD_LENGTH, &slot, 0),
             int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(slot, 77u);
    QCOMPARE(f.exchanges().size(), size_t(1));
    QCOMPARE(f.exchanges().front().opcode(), uint8_t(0xCD));
    // Shows that the error path gave the lock back: another command on the same descriptor
    // completes in time.
    QCOMPARE(CommandFixture::runWithinLockTimeout([](int d) { return set_time(d, 1); }, f.descriptor()), 0);
}

void tst_items::addTakesFirstFreeSlot()
{
    CommandFixture& f = start();
    const int d = f.descriptor();
    const uint8_t* pin = CommandFixture::userPin();
    uint32_t slot = 99;
    for (uint32_t expected = 0; expected < 3; ++expected) {
        // The temporary record lives until the whole call expression ends, so its data pointer
        // stays valid while the command runs.
        QCOMPARE(add_sync_key(d, pin, 2, syncKeyRecord("key").data(), &slot), 0);
        QCOMPARE(slot, expected);
    }
    // The add command and its confirmation, as they went out.
    const Exchange add = f.withOpcode(0xD1).front();
    QCOMPARE(add.cdb[3], uint8_t(ITEM_SYNC_KEY));
    QCOMPARE(add.cdb32(8), uint32_t(SYNC_KEY_RECORD_LENGTH));
    QCOMPARE(add.cdb[12], uint8_t(2));
    QCOMPARE(add.length, uint32_t(SYNC_KEY_RECORD_LENGTH));
    QVERIFY(add.data == syncKeyRecord("key"));
    const Exchange confirm = f.withOpcode(0xD4).front();
    std::array<uint8_t, CDB_LENGTH> bare{};
    bare[0] = 0xD4;
    // The confirmation carries no hash and no store; apart from the opcode its command block is
    // zero. The device must therefore remember which add came before it.
    QVERIFY(confirm.cdb == bare);
    QVERIFY(confirm.read);
    QCOMPARE(confirm.length, 5u);

    QCOMPARE(remove_sync_key(d, pin, 1), 0);
    const Exchange remove = f.withOpcode(0xD2).front();
    QCOMPARE(remove.cdb[3], uint8_t(ITEM_SYNC_KEY));
    // The word at offset 8 depends on the command: an add puts the record length there, a remove
    // puts the slot.
    QCOMPARE(remove.cdb32(8), 1u);
    QCOMPARE(remove.length, 0u);
    QCOMPARE(add_sync_key(d, pin, 2, syncKeyRecord("again").data(), &slot), 0);
    // Slots 0, 1 and 2 were taken and 1 was freed, so the next add must fill the gap and not
    // append at 3.
    QCOMPARE(slot, 1u);

    std::vector<uint8_t> listed(4 * SYNC_KEY_LISTED_LENGTH);
    QCOMPARE(get_sync_keys(d, pin, 0, 4, listed.data()), 0);
    const uint8_t* second = listed.data() + SYNC_KEY_LISTED_LENGTH;
    // The first two bytes of a listed entry tell whether the slot is used. FF FF marks a free one,
    // and the record's text starts right after them at offset 2.
    QVERIFY(second[0] != 0xFF || second[1] != 0xFF);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(second + 2)), QByteArray("again"));
    // Slot 3 was never filled, and listing it succeeds with the free marker instead of an error.
    const uint8_t* fourth = listed.data() + 3 * SYNC_KEY_LISTED_LENGTH;
    QCOMPARE(fourth[0], uint8_t(0xFF));
    QCOMPARE(fourth[1], uint8_t(0xFF));
}

void tst_items::addConfirmationOfAnotherStore()
{
    CommandFixture& f = start();
    // The last byte names the group store although a synchro key was added, so the slot in this
    // answer must not be believed.
    f.scriptAnswer(0xD4, {5, 0, 0, 0, ITEM_GROUP});
    uint32_t slot = 99;
    QCOMPARE(add_sync_key(f.descriptor(), CommandFixture::userPin(), 0, syncKeyRecord("key").data(), &slot),
             int(ERR_WRONG_STORAGE));
    // The slot from the mismatched confirmation must not leak to the caller.
    QCOMPARE(slot, 99u);
}

void tst_items::loginEntryRoundTrip()
{
    CommandFixture& f = start();
    const int d = f.descriptor();
    const uint8_t* pin = CommandFixture::userPin();
    // The record holds four texts, at 0, 256, 384 and 512, with the password at 384. The zero fill
    // terminates them.
    std::vector<uint8_t> entry(LOGINPASS_RECORD_LENGTH, 0);
    std::memcpy(entry.data(), "mail", 4);
    std::memcpy(entry.data() + 256, "alice", 5);
    std::memcpy(entry.data() + 384, "s3cret!", 7);
    std::memcpy(entry.data() + 512, "mail.example", 12);
    std::vector<uint8_t> first(LOGINPASS_RECORD_LENGTH, 0);
    std::memcpy(first.data() + 384, "first password", 14);
    uint32_t slot = 99;
    // Occupies slot 0 first, so the entry under test lands in slot 1. A read that ignored its slot
    // argument would then return the other password.
    QCOMPARE(add_loginpass(d, pin, first.data(), &slot), 0);
    QCOMPARE(slot, 0u);
    QCOMPARE(add_loginpass(d, pin, entry.data(), &slot), 0);
    QCOMPARE(slot, 1u);

    std::vector<uint8_t> listed(LOGINPASS_LISTED_LENGTH);
    QCOMPARE(get_loginpass(d, pin, slot, 1, listed.data()), 0);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(listed.data() + 2)), QByteArray("mail"));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(listed.data() + 258)), QByteArray("alice"));
    // Listed offsets are the record's plus 2 for the marker, but the 128-byte password is left
    // out: 512 - 128 + 2 = 386.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(listed.data() + 386)), QByteArray("mail.example"));

    uint8_t password[PASS_LISTED_LENGTH];
    QCOMPARE(get_pass(d, pin, slot, 1, password), 0);
    // Unlike a listed entry, the password comes back without the two marker bytes, so it is
    // compared from its first byte.
    QVERIFY(std::memcmp(password, entry.data() + 384, PASS_LISTED_LENGTH) == 0);
    // Listing and password reads share opcode 0xD3 and differ in the store byte, so the most
    // recent one has to be taken.
    const Exchange read = f.withOpcode(0xD3).back();
    QCOMPARE(read.cdb[3], uint8_t(ITEM_PASS));
    QCOMPARE(read.cdb32(8), slot);
    // Neither the written entry nor the password read back stays in the command buffer.
    const uint8_t* area = get_data_in();
    for (size_t i = 0; i < LOGINPASS_RECORD_LENGTH; ++i)
        QCOMPARE(area[i], uint8_t(0));

    // Login entries belong to the user, so the administrator's code is refused. The entry must
    // survive this attempt for the next line to remove it.
    QCOMPARE(remove_loginpass(d, CommandFixture::adminPin(), slot), int(ERR_WRONG_PIN));
    QCOMPARE(remove_loginpass(d, pin, slot), 0);
    QCOMPARE(get_loginpass(d, pin, slot, 1, listed.data()), 0);
    QCOMPARE(listed[0], uint8_t(0xFF));
    QCOMPARE(listed[1], uint8_t(0xFF));
}

void tst_items::groupBlocks_data()
{
    QTest::addColumn<bool>("split");
    QTest::newRow("group_split") << true;
    QTest::newRow("change_corpgroup_name") << false;
}

void tst_items::groupBlocks()
{
    QFETCH(bool, split);
    CommandFixture& f = start();
    const int d = f.descriptor();
    uint32_t slot = 99;
    uint8_t opcode = 0;
    uint32_t length = 0;
    std::vector<uint8_t> block;
    int error = -1;
    if (split) {
        std::vector<uint8_t> group(GROUP_RECORD_LENGTH, 0);
        std::memcpy(group.data(), "work", 4);
        QCOMPARE(add_group(d, CommandFixture::userPin(), group.data(), &slot), 0);
        block.assign(GROUP_MAP_LENGTH, 0);
        block[0] = 0x05;
        opcode = 0xE5;
        length = GROUP_MAP_LENGTH;
        // Drops the add and its challenge, so the index and challenge found below belong to the
        // call being tested.
        f.clearExchanges();
        error = group_split(d, CommandFixture::userPin(), slot, block.data());
    } else {
        std::vector<uint8_t> group(CORPGROUP_RECORD_LENGTH, 0x11);
        // Six bytes include the terminator, which is needed because this record is filled with
        // 0x11 and not with zeros.
        std::memcpy(group.data(), "sales", 6);
        QCOMPARE(add_corpgroup(d, CommandFixture::adminPin(), group.data(), &slot), 0);
        block.assign(CORPGROUP_NAME_LENGTH, 0);
        std::memcpy(block.data(), "marketing", 9);
        opcode = 0xE8;
        length = CORPGROUP_NAME_LENGTH;
        f.clearExchanges();
        error = change_corpgroup_name(d, CommandFixture::adminPin(), slot, block.data());
    }
    QCOMPARE(error, 0);
    const int index = f.indexOf(opcode);
    QVERIFY(index > 0);
    const Exchange& e = f.exchanges()[index];
    uint8_t challenge[CHALLENGE_LENGTH];
    QVERIFY(f.challengeBefore(size_t(index), challenge));
    // Splitting a group is authorised by the user, renaming a corporate group by the
    // administrator, hence the two hash forms.
    const uint32_t hash =
        split ? generate_pin_secure_hash(CommandFixture::userPin(), CODE_LENGTH, challenge, CHALLENGE_LENGTH)
              : generate_puk_secure_hash(CommandFixture::adminPin(), CODE_LENGTH, challenge, CHALLENGE_LENGTH);
    QCOMPARE(e.cdb32(4), hash);
    QCOMPARE(e.cdb32(8), slot);
    QCOMPARE(e.length, length);
    QVERIFY(e.data == block);

    if (!split) {
        std::vector<uint8_t> listed(CORPGROUP_LISTED_LENGTH);
        // The new name is read back with the user's PIN, which also shows that corporate groups
        // can be listed without the administrator's code.
        QCOMPARE(get_corpgroup(d, CommandFixture::userPin(), PINCODE_TYPE_USER, slot, 1, listed.data()), 0);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(listed.data() + 2)), QByteArray("marketing"));
    }
}

void tst_items::argumentsCheckedBeforeLock()
{
    CommandFixture& f = start();
    const int d = f.descriptor();
    uint8_t record[SYNC_KEY_RECORD_LENGTH] = {};
    uint32_t slot = 0;
    // Each call breaks a single argument and keeps the others usable, so an error can be traced to
    // one check.
    QCOMPARE(add_item(d, 0, nullptr, 1, record, 512, &slot, 0), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(add_item(d, 0, CommandFixture::userPin(), 1, nullptr, 512, &slot, 0), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(add_item(d, 0, CommandFixture::userPin(), 1, record, 0, &slot, 0), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(add_item(d, 0, CommandFixture::userPin(), 1, record, 512, nullptr, 0), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(get_item(d, 0, CommandFixture::userPin(), 1, 0, 1, nullptr, 258), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(get_item(d, 0, CommandFixture::userPin(), 1, 0, 1, record, 0), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(remove_item(d, 0, nullptr, 1, 0), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(group_split(d, CommandFixture::userPin(), 0, nullptr), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(change_corpgroup_name(d, nullptr, 0, record), int(ERR_WRONG_ARGUMENTS));
    QVERIFY(f.exchanges().empty());
    // The PIN is valid, which leaves the descriptor as the cause.
    QCOMPARE(remove_sync_key(-1, CommandFixture::userPin(), 0), int(ERR_INVALID_DEVICE));
}

QTEST_MAIN(tst_items)
#include "tst_items.moc"

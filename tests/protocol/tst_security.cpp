// Security and storage provisioning commands against the emulated device: which code
// is hashed in which form over which challenge, what goes out as data, and the
// storage commands with their progress polling.
#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

#include "CommandFixture.h"

namespace {

// The order in which code and challenge are joined before hashing: PinForm puts the code first,
// PukForm puts the challenge first. hashMatches rebuilds both orders byte by byte.
enum HashForm { PinForm, PukForm };

// One authenticated code command and what it must put on the wire.
struct CodeCase {
    const char* name;
    // Every entry is a captureless lambda, which converts to a plain function pointer. The codes
    // are fixed inside it, so the caller supplies only the descriptor.
    int (*run)(int d);
    uint8_t opcode;
    HashForm form;
    // The code that proves the caller's right to the command. It is expected only inside the hash,
    // while newCode is what travels as data.
    const uint8_t* (*presenting)();
    const uint8_t* (*newCode)();  // null: no data
    int typeField;                // CDB[8..11], -1: not sent
};

const uint8_t* userPin()
{
    return CommandFixture::userPin();
}
const uint8_t* adminPin()
{
    return CommandFixture::adminPin();
}
// Serves both as the new code in the set commands and as the wrong code in
// wrongPresentingCodeIsRefused, so it has to differ from the user PIN and the administrator PIN.
const uint8_t* otherCode()
{
    // Any bytes after the six digits are zero from the aggregate initialization, so comparisons
    // over CODE_LENGTH cover the padding as well.
    static const uint8_t code[CODE_LENGTH] = {'2', '4', '6', '8', '0', '2'};
    return code;
}

// Two opcodes appear twice: 0xDD and 0xE6 serve both roles, and only the hash form and the type
// field (1 for the user, 0 for the administrator) tell them apart. A new entry needs no other
// change, because the data function walks the whole array.
const CodeCase codeCases[] = {
    {"set_puk_code", [](int d) { return set_puk_code(d, otherCode(), adminPin()); }, 0xDE, PukForm, adminPin, otherCode,
     -1},
    {"set_pin_code by the user", [](int d) { return set_pin_code(d, otherCode(), PINCODE_TYPE_USER, userPin()); }, 0xDD,
     PinForm, userPin, otherCode, 1},
    {"set_pin_code by the administrator",
     [](int d) { return set_pin_code(d, otherCode(), PINCODE_TYPE_ADMIN, adminPin()); }, 0xDD, PukForm, adminPin,
     otherCode, 0},
    {"set_alarm_code", [](int d) { return set_alarm_code(d, otherCode(), userPin()); }, 0xDF, PinForm, userPin,
     otherCode, -1},
    {"check_pin", [](int d) { return check_pin(d, userPin()); }, 0xE6, PinForm, userPin, nullptr, 1},
    {"check_puk", [](int d) { return check_puk(d, adminPin()); }, 0xE6, PukForm, adminPin, nullptr, 0},
};

struct Progress {
    std::vector<uint32_t> values;
    // Static, so that it fits a plain callback pointer. The context must be a Progress, as the
    // cast is unchecked and the pointer is dereferenced.
    static void record(void* context, uint32_t value) { static_cast<Progress*>(context)->values.push_back(value); }
};

}  // namespace

class tst_security : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this after every data row, also when a failed check has left the test early, so
    // no device survives into the next row.
    void cleanup() { fixture.reset(); }

    void codeCommandsHashTheRightCode_data();
    void codeCommandsHashTheRightCode();
    void wrongPresentingCodeIsRefused_data();
    void wrongPresentingCodeIsRefused();
    void setPinCodeUnknownTypeFreesLock();
    void writeKeysArrayLength_data();
    void writeKeysArrayLength();
    void resetSecurityInformation();
    void initializeStorageThenMountBoth();
    void changeLabelsSendsWholeBlock();
    void argumentsCheckedBeforeLock();

private:
    // The new fixture is built before reset() deletes the previous one, so two would exist for a
    // moment if cleanup() had not emptied the pointer first. The returned reference is valid until
    // the next reset().
    CommandFixture& start(const quorlin_emu::Config& config = CommandFixture::quickConfig())
    {
        fixture.reset(new CommandFixture(config));
        // QVERIFY contains a bare return and cannot be used in a function that returns a
        // reference, so a missing device ends the whole run here.
        if (!fixture->ready())
            qFatal("no emulated device");
        return *fixture;
    }

    // Checks the hash in CDB[4..7] of exchange `index` against the challenge before it.
    static bool hashMatches(const CommandFixture& f, int index, HashForm form, const uint8_t* code)
    {
        uint8_t challenge[CHALLENGE_LENGTH];
        // An authenticated command cannot be the first exchange, because its challenge has to come
        // before it. Testing for zero and negative values first also keeps a negative index from
        // turning into a huge size_t.
        if (index <= 0 || !f.challengeBefore(size_t(index), challenge))
            return false;
        const uint32_t expected = form == PinForm
                                      ? generate_pin_secure_hash(code, CODE_LENGTH, challenge, CHALLENGE_LENGTH)
                                      : generate_puk_secure_hash(code, CODE_LENGTH, challenge, CHALLENGE_LENGTH);
        // Recomputed by hand as well, so that the form is checked, not only the helper.
        uint8_t joined[CODE_LENGTH + CHALLENGE_LENGTH];
        // Both halves are copied with CODE_LENGTH, which relies on the challenge being as long as
        // a code. With PinForm the buffer holds code then challenge, with PukForm challenge then
        // code.
        std::memcpy(joined, form == PinForm ? code : challenge, CODE_LENGTH);
        std::memcpy(joined + CODE_LENGTH, form == PinForm ? challenge : code, CODE_LENGTH);
        // Both comparisons are needed: the first ties the library helper to the expected order,
        // the second ties the transmitted word to the helper's result.
        return expected == murmur3_hash(joined, sizeof(joined)) && f.exchanges()[index].cdb32(4) == expected;
    }

    std::unique_ptr<CommandFixture> fixture;
};

void tst_security::codeCommandsHashTheRightCode_data()
{
    // The column carries an index rather than the CodeCase itself, since a column of a custom type
    // would first have to be declared to Qt's meta-type system.
    QTest::addColumn<int>("which");
    for (size_t i = 0; i < sizeof(codeCases) / sizeof(codeCases[0]); ++i)
        QTest::newRow(codeCases[i].name) << int(i);
}

void tst_security::codeCommandsHashTheRightCode()
{
    QFETCH(int, which);
    const CodeCase& c = codeCases[which];
    CommandFixture& f = start();
    // The commands present codes that must already be set on the device, so provisioning comes
    // before the command under test.
    QCOMPARE(f.provision(), 0);

    QCOMPARE(c.run(f.descriptor()), 0);
    const int index = f.indexOf(c.opcode);
    QVERIFY(index > 0);
    const Exchange& e = f.exchanges()[index];
    QVERIFY(hashMatches(f, index, c.form, c.presenting()));
    // Even the commands without data must not be sent as reads.
    QVERIFY(!e.read);
    // Zero is a real type value (administrator), which is why -1 marks a command that does not use
    // the field. For those commands the four bytes must still be zero.
    if (c.typeField >= 0)
        QCOMPARE(e.cdb32(8), uint32_t(c.typeField));
    else
        QCOMPARE(e.cdb32(8), 0u);
    if (c.newCode) {
        // The length equals one code, so the presenting code cannot have been sent along in clear
        // next to the new one.
        QCOMPARE(e.length, uint32_t(CODE_LENGTH));
        QVERIFY(std::memcmp(e.data.data(), c.newCode(), CODE_LENGTH) == 0);
        // The new code does not stay behind in the shared command buffer.
        const uint8_t* area = get_data_out();
        for (size_t i = 0; i < CODE_LENGTH; ++i)
            QCOMPARE(area[i], uint8_t(0));
    } else {
        QCOMPARE(e.length, 0u);
    }
}

void tst_security::wrongPresentingCodeIsRefused_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("expected");
    // The first number selects the branch in the test function; it is not an index into codeCases.
    QTest::newRow("check_pin") << 0 << int(ERR_WRONG_PIN);
    QTest::newRow("check_puk") << 1 << int(ERR_WRONG_PUK);
    QTest::newRow("mount_private") << 2 << int(ERR_WRONG_PIN);
}

void tst_security::wrongPresentingCodeIsRefused()
{
    QFETCH(int, which);
    QFETCH(int, expected);
    CommandFixture& f = start();
    QCOMPARE(f.provision(), 0);
    const int d = f.descriptor();
    int error = -1;
    if (which == 0)
        error = check_pin(d, otherCode());
    else if (which == 1)
        error = check_puk(d, otherCode());
    else
        error = mount_private(d, otherCode(), STORAGE_MASK_USB);
    QCOMPARE(error, expected);

    // One refusal must neither reset the device nor use up the attempts: it still reports itself
    // as initialized, with both counters above zero.
    security_info info;
    QCOMPARE(get_security_info(d, &info), 0);
    QVERIFY(info.initialized != 0);
    QVERIFY(info.user_attempts > 0 && info.admin_attempts > 0);
}

// Type 2 is neither the user's nor the administrator's. The error shows up only after the
// challenge 0xCD has been fetched, hence exactly one exchange, so the command already holds the
// lock and has to release it on this error path.
void tst_security::setPinCodeUnknownTypeFreesLock()
{
    CommandFixture& f = start();
    QCOMPARE(set_pin_code(f.descriptor(), otherCode(), 2, userPin()), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(f.exchanges().size(), size_t(1));
    QCOMPARE(f.exchanges().front().opcode(), uint8_t(0xCD));
    // A second command has to get the lock within the timeout; if the failed call had kept it,
    // this one would not return 0.
    QCOMPARE(CommandFixture::runWithinLockTimeout([](int d) { return set_time(d, 1); }, f.descriptor()), 0);
}

// The lengths are literals on purpose: they pin the accepted limit at 32768 bytes, whatever value
// the constant in the header takes.
void tst_security::writeKeysArrayLength_data()
{
    QTest::addColumn<uint32_t>("length");
    QTest::addColumn<int>("expected");
    QTest::newRow("whole array") << 32768u << 0;
    QTest::newRow("one byte over") << 32769u << int(ERR_WRONG_ARGUMENTS);
    QTest::newRow("empty") << 0u << int(ERR_WRONG_ARGUMENTS);
}

void tst_security::writeKeysArrayLength()
{
    QFETCH(uint32_t, length);
    QFETCH(int, expected);
    CommandFixture& f = start();
    QCOMPARE(reset_security_information(f.descriptor(), nullptr, CommandFixture::ignoreProgress), 0);
    // Drops the exchanges of the reset, so that the counts below see write_keys_array alone.
    f.clearExchanges();

    // One byte more than the array, so that the row with the excessive length still points at
    // memory that exists.
    std::vector<uint8_t> keys(KEYS_ARRAY_LENGTH + 1);
    // Mixing in the high byte makes neighbouring 256-byte blocks differ: index 0 gives 0, while
    // index 256 gives 0 ^ 1 = 1. A repeated or shifted block would therefore fail the comparison.
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = static_cast<uint8_t>(i ^ (i >> 8));
    QCOMPARE(write_keys_array(f.descriptor(), keys.data(), length), expected);
    // A refused length must be caught before anything is sent, not after a first exchange.
    if (expected != 0) {
        QVERIFY(f.exchanges().empty());
        return;
    }
    // The whole array goes out in one exchange and no challenge precedes it. The length sits at
    // CDB offset 2 here, not at 4 where the code commands put their hash.
    QCOMPARE(f.exchanges().size(), size_t(1));
    const Exchange& e = f.exchanges().front();
    QCOMPARE(e.opcode(), uint8_t(0xE0));
    QCOMPARE(e.cdb32(2), length);
    QCOMPARE(e.length, length);
    QVERIFY(std::memcmp(e.data.data(), keys.data(), length) == 0);
}

void tst_security::resetSecurityInformation()
{
    CommandFixture& f = start();
    QCOMPARE(f.provision(), 0);
    Progress progress;
    QCOMPARE(reset_security_information(f.descriptor(), &progress, Progress::record), 0);
    // Taking the front exchange also checks that the reset goes out without fetching a challenge.
    // It relies on the log holding nothing from provision().
    const Exchange& e = f.exchanges().front();
    QCOMPARE(e.opcode(), uint8_t(0xDC));
    // The guard word occupies the bytes that carry the hash in the authenticated commands.
    QCOMPARE(e.cdb32(4), QUORLIN_RESET_GUARD_WORD);
    QVERIFY(f.withOpcode(0xD0).size() >= 1);

    security_info info;
    QCOMPARE(get_security_info(f.descriptor(), &info), 0);
    QCOMPARE(int(info.initialized), 0);
    // The right PIN must now fail as not set, not as wrong, which shows that the reset removed the
    // code itself.
    QCOMPARE(check_pin(f.descriptor(), userPin()), int(ERR_PIN_NOT_SET));
}

void tst_security::initializeStorageThenMountBoth()
{
    CommandFixture& f = start();
    QCOMPARE(f.provision(), 0);
    const uint8_t publicLabel[STORAGE_LABEL_LENGTH] = {'P', 'U', 'B'};
    const uint8_t privateLabel[STORAGE_LABEL_LENGTH] = {'P', 'R', 'I', 'V'};
    storage_info before;
    QCOMPARE(get_storage_info(f.descriptor(), &before), 0);
    for (uint8_t storage : {uint8_t(STORAGE_USB), uint8_t(STORAGE_SD)}) {
        const uint32_t blocks = storage == STORAGE_USB ? before.usb_block_count : before.sd_block_count;
        // Keeps the unsigned subtraction below from wrapping: with 4097 blocks, 4097 - 2048 - 1024
        // leaves 1025.
        QVERIFY(blocks > 4096);
        QCOMPARE(initialize_storage(f.descriptor(), userPin(), storage, STORAGE_ACTION_INITIALIZE, 2048,
                                    blocks - 2048 - 1024, publicLabel, privateLabel, nullptr,
                                    CommandFixture::ignoreProgress),
                 0);
    }
    f.clearExchanges();

    // One command mounts both storages: the two mask bits combine to 3 in CDB byte 8, and the
    // count of 0xCE exchanges below must stay at one.
    QCOMPARE(mount_private(f.descriptor(), userPin(), STORAGE_MASK_USB | STORAGE_MASK_SD), 0);
    const int index = f.indexOf(0xCE);
    QVERIFY(hashMatches(f, index, PinForm, userPin()));
    QCOMPARE(f.exchanges()[index].cdb[8], uint8_t(3));
    QCOMPARE(f.withOpcode(0xCE).size(), size_t(1));

    storage_info info;
    QCOMPARE(get_storage_info(f.descriptor(), &info), 0);
    QVERIFY(info.flags & STORAGE_FLAG_USB_MOUNTED);
    QVERIFY(info.flags & STORAGE_FLAG_SD_MOUNTED);
    QVERIFY(info.usb_state & STORAGE_STATE_INITIALIZED);

    // Unmounting takes no code, so there is no hash to check, and the mask moves to CDB byte 4.
    QCOMPARE(unmount_private(f.descriptor(), STORAGE_MASK_USB | STORAGE_MASK_SD), 0);
    // Copied rather than bound by reference, so it does not depend on how long the list returned
    // by withOpcode lives.
    const Exchange unmount = f.withOpcode(0xCF).front();
    QCOMPARE(unmount.cdb[4], uint8_t(3));
    // The low byte of this word is the opcode and is masked out; CDB bytes 1 to 3 must be zero.
    QCOMPARE(unmount.cdb32(0) & 0xFFFFFF00u, 0u);
    QCOMPARE(get_storage_info(f.descriptor(), &info), 0);
    QVERIFY(!(info.flags & (STORAGE_FLAG_USB_MOUNTED | STORAGE_FLAG_SD_MOUNTED)));
}

void tst_security::changeLabelsSendsWholeBlock()
{
    quorlin_emu::Config config;
    // The checks at the end need status queries after the command, so the polling is set here
    // instead of taking the quick configuration.
    config.processing_polls = 1;
    CommandFixture& f = start(config);
    QCOMPARE(f.provision(), 0);
    storage_info info;
    QCOMPARE(get_storage_info(f.descriptor(), &info), 0);
    const uint8_t oldPublic[STORAGE_LABEL_LENGTH] = {'O', 'L', 'D'};
    const uint8_t oldPrivate[STORAGE_LABEL_LENGTH] = {'O', 'L', 'D', '2'};
    // Gives the storage other labels first, so that the labels read back at the end can only come
    // from the change.
    QCOMPARE(initialize_storage(f.descriptor(), userPin(), STORAGE_USB, STORAGE_ACTION_INITIALIZE, 4096,
                                info.usb_block_count / 2, oldPublic, oldPrivate, nullptr,
                                CommandFixture::ignoreProgress),
             0);
    f.clearExchanges();

    // Labels that fill their whole fields: no terminator on the wire.
    uint8_t publicLabel[STORAGE_LABEL_LENGTH];
    uint8_t privateLabel[STORAGE_LABEL_LENGTH];
    std::memset(publicLabel, 'p', sizeof(publicLabel));
    std::memset(privateLabel, 'q', sizeof(privateLabel));
    Progress progress;
    // All eight bytes of the two numbers differ, so a wrong byte order or swapped fields would
    // show. Both are expected on the wire unchanged although the action only changes labels.
    QCOMPARE(initialize_storage(f.descriptor(), userPin(), STORAGE_USB, STORAGE_ACTION_CHANGE_LABELS, 0x01020304u,
                                0x0A0B0C0Du, publicLabel, privateLabel, &progress, Progress::record),
             0);
    const int index = f.indexOf(0xE7);
    QVERIFY(hashMatches(f, index, PinForm, userPin()));
    const Exchange& e = f.exchanges()[index];
    QCOMPARE(e.cdb[8], uint8_t(STORAGE_USB));
    QCOMPARE(e.cdb[9], uint8_t(STORAGE_ACTION_CHANGE_LABELS));
    QCOMPARE(e.length, uint32_t(INITIALIZE_STORAGE_BLOCK_LENGTH));
    // Block layout: two little-endian words at 0 and 4, the public label at 8 and the private one
    // at 40. The first word therefore starts with the bytes 04 03 02 01.
    QCOMPARE(get_le32(e.data.data()), 0x01020304u);
    QCOMPARE(get_le32(e.data.data() + 4), 0x0A0B0C0Du);
    QVERIFY(std::memcmp(e.data.data() + 8, publicLabel, STORAGE_LABEL_LENGTH) == 0);
    QVERIFY(std::memcmp(e.data.data() + 40, privateLabel, STORAGE_LABEL_LENGTH) == 0);
    // The command held the lock through its polling: nothing but status queries follow.
    for (size_t i = size_t(index) + 1; i < f.exchanges().size(); ++i)
        QCOMPARE(f.exchanges()[i].opcode(), uint8_t(0xD0));
    // Without this check the loop above would also pass when no status query had been sent at all.
    QVERIFY(f.exchanges().size() > size_t(index) + 1);

    QCOMPARE(get_storage_info(f.descriptor(), &info), 0);
    // This QByteArray constructor reads up to a zero byte, so the comparison also requires a
    // terminator right after the 32 label characters.
    QCOMPARE(QByteArray(info.usb_public_label), QByteArray(32, 'p'));
    QCOMPARE(QByteArray(info.usb_private_label), QByteArray(32, 'q'));
}

// Each call has one missing argument. An empty exchange log shows that not even a challenge was
// fetched, unlike the unknown PIN type above, which is noticed later.
void tst_security::argumentsCheckedBeforeLock()
{
    CommandFixture& f = start();
    const int d = f.descriptor();
    const uint8_t label[STORAGE_LABEL_LENGTH] = {};
    // The missing callback is the fault here; a null context is accepted, as other tests pass one
    // together with ignoreProgress.
    QCOMPARE(reset_security_information(d, nullptr, nullptr), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(write_keys_array(d, nullptr, 16), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(set_puk_code(d, nullptr, adminPin()), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(set_pin_code(d, userPin(), 1, nullptr), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(set_alarm_code(d, nullptr, userPin()), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(check_pin(d, nullptr), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(check_puk(d, nullptr), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(mount_private(d, nullptr, 1), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(initialize_storage(d, userPin(), 1, 0, 1, 1, label, nullptr, nullptr, CommandFixture::ignoreProgress),
             int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(initialize_storage(d, userPin(), 1, 0, 1, 1, label, label, nullptr, nullptr), int(ERR_WRONG_ARGUMENTS));
    QVERIFY(f.exchanges().empty());
    // The arguments are valid in these two calls, so the descriptor alone decides the error.
    QCOMPARE(check_pin(-1, userPin()), int(ERR_INVALID_DEVICE));
    QCOMPARE(unmount_private(-1, 1), int(ERR_INVALID_DEVICE));
}

QTEST_MAIN(tst_security)
#include "tst_security.moc"

// Answers that come back shorter than their command's length, with GOOD status: every
// command group fails with the transport error and leaves the caller's record as it was,
// whatever the shared data area held from the command before.
#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

#include "CommandFixture.h"

namespace {

// Room for every record below and for one data part; filled with kUntouched first.
const size_t kOutLength = 4096;
// A non-zero filler, so that a record cleared to zeros on failure counts as changed too.
const uint8_t kUntouched = 0x5A;

// One command with the state it needs. The test runs prepare before arming the fault and hands run
// a buffer of kOutLength filler bytes, which the lambdas cast to the record type of their command.
struct Case {
    bool loader;                      // the device starts in loader mode
    int (*prepare)(CommandFixture&);  // state the command needs; 0 when ready
    int (*run)(CommandFixture&, uint8_t* out);
};

int nothing(CommandFixture&)
{
    return ERR_SUCCESS;
}
int provisioned(CommandFixture& f)
{
    return f.provision();
}

// The name can be set only after provisioning, because set_device_name presents the administrator
// PIN.
int labelled(CommandFixture& f)
{
    int error = f.provision();
    uint8_t name[DEVICE_NAME_LENGTH] = {'d', 'e', 's', 'k'};
    if (error == ERR_SUCCESS)
        error = set_device_name(f.descriptor(), name, CommandFixture::adminPin());
    return error;
}

// Stores the same record twice, because its case asks for two records and the matching row
// withholds exactly one. The loop stops at the first error and returns it.
int withCorporateGroups(CommandFixture& f)
{
    int error = f.provision();
    uint8_t record[CORPGROUP_RECORD_LENGTH] = {'g'};
    uint32_t slot = 0;
    for (int i = 0; i < 2 && error == ERR_SUCCESS; ++i)
        error = add_corpgroup(f.descriptor(), CommandFixture::adminPin(), record, &slot);
    return error;
}

// A random-key part whose plaintext is the caller's buffer (`out`).
int encodePart(CommandFixture& f, uint8_t* out)
{
    random_key_header header{};
    const int error = start_encoding_file_random_key(f.descriptor(), CommandFixture::userPin(), &header);
    if (error != ERR_SUCCESS)
        return -error;  // the start must not be what fails
    // The same buffer is the plaintext going in and the place for the result, so after a short
    // answer the caller must still find the plaintext there.
    return encode_file_part_random_key(f.descriptor(), &header, out, kOutLength);
}

// The order must match CaseIndex entry by entry. The compiler does not check this, so an entry
// added in the middle needs its enumerator at the same position.
const Case kCases[] = {
    // information
    {false, nothing,
     [](CommandFixture& f, uint8_t* out) {
         return get_device_info(f.descriptor(), reinterpret_cast<device_info*>(out));
     }},
    {false, nothing,
     [](CommandFixture& f, uint8_t* out) {
         return get_storage_info(f.descriptor(), reinterpret_cast<storage_info*>(out));
     }},
    {false, provisioned,
     [](CommandFixture& f, uint8_t* out) {
         return get_security_info(f.descriptor(), reinterpret_cast<security_info*>(out));
     }},
    {false, labelled, [](CommandFixture& f, uint8_t* out) { return get_device_name(f.descriptor(), out); }},
    {false, nothing, [](CommandFixture& f, uint8_t* out) { return get_read_only_state(f.descriptor(), out, out + 1); }},
    {false, nothing,
     [](CommandFixture& f, uint8_t* out) {
         return get_last_poweroff_time(f.descriptor(), reinterpret_cast<uint32_t*>(out));
     }},
    // security: the challenge and the progress of a long operation
    {false, provisioned,
     [](CommandFixture& f, uint8_t*) { return check_pin(f.descriptor(), CommandFixture::userPin()); }},
    {false, provisioned,
     [](CommandFixture& f, uint8_t*) {
         // Commands that ignore the buffer pass the comparison of its contents trivially; for them
         // the returned error is what counts.
         return reset_security_information(f.descriptor(), nullptr, CommandFixture::ignoreProgress);
     }},
    // items
    {false, provisioned,
     [](CommandFixture& f, uint8_t* out) {
         return get_sync_keys(f.descriptor(), CommandFixture::userPin(), 0, 1, out);
     }},
    {false, withCorporateGroups,
     [](CommandFixture& f, uint8_t* out) {
         return get_corpgroup(f.descriptor(), CommandFixture::adminPin(), PINCODE_TYPE_ADMIN, 0, 2, out);
     }},
    {false, provisioned,
     [](CommandFixture& f, uint8_t* out) {
         uint8_t record[SYNC_KEY_RECORD_LENGTH] = {'k'};
         // Only the slot number is written to the caller here; the record is input.
         return add_sync_key(f.descriptor(), CommandFixture::userPin(), 1, record, reinterpret_cast<uint32_t*>(out));
     }},
    // cipher
    {false, provisioned,
     [](CommandFixture& f, uint8_t* out) {
         return start_encoding_file_random_key(f.descriptor(), CommandFixture::userPin(),
                                               reinterpret_cast<random_key_header*>(out));
     }},
    {false, provisioned, encodePart},
    // loader
    {true, nothing, [](CommandFixture& f, uint8_t*) { return ping_pong(f.descriptor()); }},
    {true, nothing,
     [](CommandFixture& f, uint8_t* out) {
         return get_device_info(f.descriptor(), reinterpret_cast<device_info*>(out));
     }},
    {true, nothing, [](CommandFixture& f, uint8_t*) { return erase_firmware(f.descriptor()); }},
};

// Positions in kCases, used by the data rows so that several rows can share one command with
// different faults.
enum CaseIndex {
    kDeviceInfo,
    kStorageInfo,
    kSecurityInfo,
    kDeviceName,
    kReadOnlyState,
    kPoweroffTime,
    kCheckPin,
    kResetSecurity,
    kSyncKeys,
    kCorporateGroups,
    kAddSyncKey,
    kRandomKeyStart,
    kEncodePart,
    kPingPong,
    kLoaderDeviceInfo,
    kEraseFirmware
};

}  // namespace

class tst_short_answers : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { fixture.reset(); }

    void shortAnswerFailsAndLeavesTheRecord_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("opcode");  // whose answer comes back short
        QTest::addColumn<uint32_t>("missing");
        // The opcode column names the exchange that is cut short, which need not be the command's
        // main one: check_pin fails at its challenge 0xCD, and encoding a part can fail at 0xDA or
        // at the status query 0xC3.
        QTest::newRow("information 0xC0") << int(kDeviceInfo) << 0xC0 << 1u;
        // The answer to 0xC0 is 32 bytes long, so this row leaves none of it.
        QTest::newRow("information 0xC0, nothing sent") << int(kDeviceInfo) << 0xC0 << 32u;
        QTest::newRow("information 0xC1") << int(kStorageInfo) << 0xC1 << 1u;
        QTest::newRow("information 0xC2") << int(kSecurityInfo) << 0xC2 << 1u;
        QTest::newRow("information 0xC9") << int(kDeviceName) << 0xC9 << 1u;
        QTest::newRow("information 0xE4") << int(kReadOnlyState) << 0xE4 << 1u;
        QTest::newRow("information 0xE9") << int(kPoweroffTime) << 0xE9 << 1u;
        QTest::newRow("security challenge 0xCD") << int(kCheckPin) << 0xCD << 1u;
        QTest::newRow("security progress 0xD0") << int(kResetSecurity) << 0xD0 << 6u;
        QTest::newRow("items 0xD3") << int(kSyncKeys) << 0xD3 << 1u;
        // Without one whole record the answer still looks like a well-formed list of a single
        // group, so only comparing its length with the two records requested reveals the loss.
        QTest::newRow("items 0xD3, a record missing")
            << int(kCorporateGroups) << 0xD3 << uint32_t(CORPGROUP_LISTED_LENGTH);
        QTest::newRow("items 0xD4") << int(kAddSyncKey) << 0xD4 << 1u;
        QTest::newRow("cipher 0xD5") << int(kRandomKeyStart) << 0xD5 << 1u;
        QTest::newRow("cipher part 0xDA") << int(kEncodePart) << 0xDA << 1u;
        QTest::newRow("cipher part status 0xC3") << int(kEncodePart) << 0xC3 << 1u;
        QTest::newRow("loader 0xE1") << int(kPingPong) << 0xE1 << 1u;
        QTest::newRow("loader 0xC0") << int(kLoaderDeviceInfo) << 0xC0 << 1u;
        QTest::newRow("loader erase status 0xC3") << int(kEraseFirmware) << 0xC3 << 1u;
    }

    void shortAnswerFailsAndLeavesTheRecord()
    {
        QFETCH(int, index);
        QFETCH(int, opcode);
        QFETCH(uint32_t, missing);
        const Case& c = kCases[index];
        CommandFixture& f = start(c.loader);
        // Runs without a fault, so a failure here points at the setup and not at the case.
        QCOMPARE(c.prepare(f), int(ERR_SUCCESS));
        f.clearExchanges();

        // Armed only after prepare, whose own commands could otherwise use up the fault.
        f.firmware().faults().short_answer_opcode = opcode;
        f.firmware().faults().short_answer_bytes = missing;
        std::vector<uint8_t> out(kOutLength, kUntouched);
        QCOMPARE(c.run(f, out.data()), int(ERR_SCSI_DRIVER));
        // Compares the full 4096 bytes and not just the record, so a write past its end is caught
        // as well.
        QCOMPARE(out, std::vector<uint8_t>(kOutLength, kUntouched));

        // The fault met the command's own answer, which came with GOOD status, and
        // nothing went out after it.
        QCOMPARE(f.firmware().faults().short_answer_opcode, -1);
        // The log must end with the shortened exchange: a command that carried on after it would
        // leave a different opcode here.
        const Exchange& last = f.exchanges().back();
        QCOMPARE(int(last.opcode()), opcode);
        QVERIFY(last.read);
        QCOMPARE(last.result, int(ERR_SUCCESS));
    }

    // What the last command left in the shared area (a plaintext part, the bytes of a
    // record) never passes for the device's answer: the area is cleared before a read.
    void staleBytesNeverPassForAnAnswer()
    {
        CommandFixture& f = start(false);
        QCOMPARE(f.provision(), int(ERR_SUCCESS));
        // Fills the shared area with a recognizable non-zero value, standing for the leftovers of
        // an earlier command.
        std::memset(get_data_in(), 0xC3, DATA_AREA_LENGTH);
        f.firmware().faults().short_answer_opcode = 0xC0;
        f.firmware().faults().short_answer_bytes = 1;
        device_info info{};
        QCOMPARE(get_device_info(f.descriptor(), &info), int(ERR_SCSI_DRIVER));
        const Exchange e = f.withOpcode(0xC0).back();
        // 32 bytes requested less the one withheld.
        QCOMPARE(e.transferred, 31u);
        // The last byte is the one the device did not send. Zero means the area was cleared before
        // the read; 0xC3 would be the leftover.
        QCOMPARE(e.data.back(), uint8_t(0));
    }

private:
    CommandFixture& start(bool loader)
    {
        quorlin_emu::Config config = CommandFixture::quickConfig();
        if (loader) {
            config.mode = DEVICE_MODE_LOADER;
            config.firmware_version = 0;
        }
        fixture.reset(new CommandFixture(config));
        // Ends the run, as no case can say anything without a device and the reference returned
        // below must be usable.
        if (!fixture->ready())
            qFatal("no emulated device");
        return *fixture;
    }

    std::unique_ptr<CommandFixture> fixture;
};

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_short_answers)
#include "tst_short_answers.moc"

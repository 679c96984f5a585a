// The command channel and library lifecycle over a scripted driver, plus the real
// Linux driver's lock on a descriptor it does not know.
#include <QtTest>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include "protocol/channel.h"
#include "protocol/library.h"
#include "protocol/quorlin_protocol.h"
#include "protocol/transport/dev_list.h"
#include "protocol/transport/linux_driver.h"

namespace {

// The fake driver ignores the descriptor it is given, and no file is opened for this number.
const int kDescriptor = 5;

// One scripted answer of the fake driver to a read or write.
struct Reply {
    // A default Reply is a GOOD answer of zero bytes: right for a write, but too short for a read
    // of any length.
    int result = 0;
    std::vector<uint8_t> data;
    std::vector<uint8_t> sense;
    int64_t transferred = -1;  // what a read reports; -1: the size of `data`
};

// One global instance plays the device. Tests queue replies, each exchange takes the front one,
// and cdbs and lengths record what the channel sent. init() empties the queue and both records
// before each test or data row, but closes, scans and steps run on.
struct FakeDriver {
    bool active = false;
    int closes = 0;
    int scans = 0;
    int steps = 0;
    std::deque<Reply> replies;
    std::vector<std::array<uint8_t, CDB_LENGTH>> cdbs;
    std::vector<uint32_t> lengths;
    bool area_cleared = false;  // the data area was all zero over the length when a read came
    uint8_t sense[SENSE_AREA_LENGTH];
    uint8_t cdb[CDB_LENGTH];
    uint8_t data[DATA_AREA_LENGTH];
};

FakeDriver fake;

// Serves reads and writes alike. The command block and length are recorded before the queue is
// looked at, so an exchange without a scripted reply is counted too; it fails with ERR_SCSI_DRIVER
// and leaves `transferred` untouched.
int fake_exchange(int, uint32_t length, uint32_t* transferred)
{
    std::array<uint8_t, CDB_LENGTH> sent;
    memcpy(sent.data(), fake.cdb, CDB_LENGTH);
    fake.cdbs.push_back(sent);
    fake.lengths.push_back(length);
    if (fake.replies.empty())
        return ERR_SCSI_DRIVER;
    // A copy, because the reference from front() would dangle after pop_front().
    Reply reply = fake.replies.front();
    fake.replies.pop_front();
    // Overwrites only as many bytes as the reply holds. Whatever the channel failed to clear
    // beyond them stays visible, which the clearing tests depend on.
    std::copy(reply.data.begin(), reply.data.end(), fake.data);
    std::copy(reply.sense.begin(), reply.sense.end(), fake.sense);
    // Writes pass null here. A status reply reports its 6 bytes unless sent() set another count,
    // which may disagree with the data on purpose.
    if (transferred != nullptr)
        *transferred = uint32_t(reply.transferred >= 0 ? reply.transferred : int64_t(reply.data.size()));
    return reply.result;
}

int fake_read(int descriptor, uint32_t length, uint32_t* transferred)
{
    // Has to be checked before the exchange, which copies the reply into this same area. The flag
    // describes the latest read only.
    fake.area_cleared = std::all_of(fake.data, fake.data + length, [](uint8_t b) { return b == 0; });
    return fake_exchange(descriptor, length, transferred);
}

int fake_write(int descriptor, uint32_t length)
{
    return fake_exchange(descriptor, length, nullptr);
}

int fake_close()
{
    // Tells init() that the library must be initialized again before the next test.
    fake.active = false;
    ++fake.closes;
    return 0;
}
int fake_scan()
{
    ++fake.scans;
    return 0;
}
int fake_step()
{
    ++fake.steps;
    return 0;
}
uint8_t* fake_sense()
{
    return fake.sense;
}
uint8_t* fake_cdb()
{
    return fake.cdb;
}
uint8_t* fake_data()
{
    return fake.data;
}
// Fills both the lock and the unlock slot. It accepts any descriptor, so an error from
// channel_lock_device or channel_unlock_device comes from the channel itself.
int fake_lock(int)
{
    return 0;
}

// The table is filled by position, so the entries must follow the member order of drv_interface.
// fake_data appears twice because input and output share one area, and a member left out becomes
// null.
int fake_init(drv_interface* table, const lib_events*)
{
    *table = drv_interface{fake_close, fake_scan, fake_step, fake_write, fake_read, fake_sense,
                           fake_cdb,   fake_data, fake_data, fake_lock,  fake_lock};
    fake.active = true;
    return 0;
}

// Reports success with a hole in the table, so only a check of the table itself can refuse it.
// `active` is reset because fake_init set it, and init() would otherwise take the library for
// initialized.
int incomplete_init(drv_interface* table, const lib_events* callbacks)
{
    fake_init(table, callbacks);
    table->event_loop = nullptr;
    fake.active = false;
    return 0;
}

void on_node(int) {}
const lib_events callbacks{on_node, on_node};

// Byte 0 is the answer type, byte 1 the status, bytes 2 to 5 the progress with its low byte first:
// 77 becomes 4D 00 00 00.
Reply status_reply(uint8_t type, uint8_t status, uint32_t progress = 0)
{
    Reply reply;
    reply.data = {type, status, 0, 0, 0, 0};
    put_le32(reply.data.data() + 2, progress);
    return reply;
}

// The type byte followed by CHALLENGE_LENGTH equal filler bytes, the shortest answer that holds a
// whole challenge.
Reply challenge_reply(uint8_t type)
{
    Reply reply;
    reply.data.assign(1 + CHALLENGE_LENGTH, 0x3C);
    reply.data[0] = type;
    return reply;
}

// A GOOD answer that reports `transferred` bytes whatever it holds.
Reply sent(Reply reply, int64_t transferred)
{
    reply.transferred = transferred;
    return reply;
}

// Fixed-format sense data: response code 0x70 in byte 0, the sense key in the low nibble of byte
// 2. ERR_SCSI_DEVICE is the result under which the channel looks at the sense; the outcome then
// depends on key and status.
Reply sense_reply(uint8_t key, uint8_t status)
{
    Reply reply;
    reply.result = ERR_SCSI_DEVICE;
    reply.sense.assign(18, 0);
    reply.sense[0] = 0x70;
    reply.sense[2] = key;
    reply.sense[SENSE_STATUS_OFFSET] = status;
    return reply;
}

// Unlike sense_reply, this carries no sense, and its result must reach the caller unchanged.
Reply transport_failure()
{
    Reply reply;
    reply.result = ERR_SCSI_DRIVER;
    return reply;
}

// Collects the values passed to the progress callback; init() empties it, so a row sees only its
// own.
std::vector<uint32_t> reported;
void record_progress(void* context, uint32_t progress)
{
    // A failed QCOMPARE returns from this helper alone, so the value is then not recorded, but the
    // test is still marked as failed.
    QCOMPARE(context, static_cast<void*>(&reported));
    reported.push_back(progress);
}

}  // namespace

// Lets QVariant hold these types, which addColumn and QFETCH need. The macro has to stand outside
// the unnamed namespace, although Reply is defined inside it.
Q_DECLARE_METATYPE(Reply)
Q_DECLARE_METATYPE(std::vector<Reply>)
Q_DECLARE_METATYPE(std::vector<uint32_t>)

class TestChannel : public QObject {
    Q_OBJECT

private slots:
    // Runs first: the library starts uninitialized.
    void lifecycle()
    {
        // Nothing is initialized yet, so there is nothing to close, and the refusal must not
        // depend on a driver.
        QCOMPARE(deinitialize(), int(ERR_WRONG_ARGUMENTS));
        QCOMPARE(initialize(nullptr), int(ERR_WRONG_ARGUMENTS));
        QCOMPARE(library_first_scan(), 1);

        // The init function returned 0, but the table has no event loop. The refusal must also
        // leave the library uninitialized, which the -1 from events_pending shows.
        QCOMPARE(initialize_with_driver(&callbacks, incomplete_init), int(ERR_WRONG_ARGUMENTS));
        QCOMPARE(events_pending(), -1);
        QCOMPARE(initialize_with_driver(&callbacks, fake_init), int(ERR_SUCCESS));
        QCOMPARE(events_pending(), 1);  // the enumeration is due
        QCOMPARE(events_loop(nullptr), 0);
        QCOMPARE(events_pending(), -1);  // a driver without the query cannot tell
        QCOMPARE(events_loop(nullptr), 0);
        QCOMPARE(events_loop(nullptr), 0);
        // Three calls of events_loop have been made: the first did the enumeration and the other
        // two went to the driver's event step, hence 1 scan and 2 steps.
        QCOMPARE(fake.scans, 1);
        QCOMPARE(fake.steps, 2);
        QCOMPARE(library_first_scan(), 0);

        QCOMPARE(deinitialize(), 0);
        QCOMPARE(fake.closes, 1);
        // Closed means closed: no second driver close, no commands.
        QCOMPARE(deinitialize(), int(ERR_WRONG_ARGUMENTS));
        QCOMPARE(fake.closes, 1);
        // The descriptor itself is acceptable, so these errors come from the closed library and
        // not from the argument checks.
        QCOMPARE(channel_lock_device(kDescriptor), int(ERR_INVALID_DEVICE));
        QCOMPARE(channel_read(kDescriptor, 16), int(ERR_INVALID_DEVICE));
        QCOMPARE(events_loop(nullptr), int(ERR_WRONG_ARGUMENTS));
        QCOMPARE(events_pending(), -1);  // so a caller still hears events_loop's error
    }

    void init()
    {
        // QtTest calls this before each test function and each data row. lifecycle is left out
        // because it checks the uninitialized library; later tests get the fake driver back after
        // lifecycle has closed it.
        if (!fake.active && qstrcmp(QTest::currentTestFunction(), "lifecycle") != 0)
            QCOMPARE(initialize_with_driver(&callbacks, fake_init), int(ERR_SUCCESS));
        fake.replies.clear();
        fake.cdbs.clear();
        fake.lengths.clear();
        reported.clear();
    }

    void cleanupTestCase()
    {
        // The library stays initialized from test to test, so it is closed once here.
        if (fake.active)
            deinitialize();
    }

    void exchangeResult_data()
    {
        QTest::addColumn<bool>("write");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("expected");
        // Only sense key 9, the vendor-specific one, has its status translated. The same status 4
        // under key 5 stays ERR_SCSI_DEVICE.
        QTest::newRow("vendor sense, wrong pin") << false << sense_reply(9, 4) << int(ERR_WRONG_PIN);
        QTest::newRow("vendor sense on write") << true << sense_reply(9, 4) << int(ERR_WRONG_PIN);
        // 0x29 & 0x0F is 9, so the upper bits of the byte must be masked off before the key is
        // compared.
        QTest::newRow("key in low nibble only") << false << sense_reply(0x29, 13) << int(ERR_PIN_BLOCKED);
        QTest::newRow("illegal request") << false << sense_reply(5, 4) << int(ERR_SCSI_DEVICE);
        QTest::newRow("status beyond the table") << false << sense_reply(9, 29) << int(ERR_ERROR);
        QTest::newRow("sense processing") << false << sense_reply(9, 11) << int(ERR_PROCESSING);
        QTest::newRow("driver error kept") << false << transport_failure() << int(ERR_SCSI_DRIVER);
        // Tested as a write because an empty reply to a 16-byte read would count as a short
        // answer.
        QTest::newRow("good") << true << Reply{} << int(ERR_SUCCESS);
    }

    void exchangeResult()
    {
        QFETCH(bool, write);
        QFETCH(Reply, reply);
        QFETCH(int, expected);
        fake.replies.push_back(reply);
        QCOMPARE(write ? channel_write(kDescriptor, 16) : channel_read(kDescriptor, 16), expected);
        // One exchange per call: a failed command is not repeated by the channel.
        QCOMPARE(fake.lengths.size(), size_t(1));
    }

    // The sense of an earlier exchange must not leak into the decoding of this one.
    void senseClearedBeforeExchange()
    {
        fake.replies.push_back(sense_reply(9, 4));
        QCOMPARE(channel_read(kDescriptor, 16), int(ERR_WRONG_PIN));
        // Reports a device error but brings no sense bytes, so fake.sense keeps what was there. If
        // the channel did not clear it first, key 9 with status 4 would still be found and the
        // result would be ERR_WRONG_PIN.
        Reply bare;
        bare.result = ERR_SCSI_DEVICE;
        fake.replies.push_back(bare);
        QCOMPARE(channel_read(kDescriptor, 16), int(ERR_SCSI_DEVICE));
    }

    void argumentChecks()
    {
        QCOMPARE(channel_read(-1, 16), int(ERR_INVALID_DEVICE));
        QCOMPARE(channel_write(-1, 16), int(ERR_INVALID_DEVICE));
        QCOMPARE(channel_read(kDescriptor, 0), int(ERR_WRONG_ARGUMENTS));
        QCOMPARE(channel_read(kDescriptor, DATA_AREA_LENGTH + 1), int(ERR_WRONG_ARGUMENTS));
        QCOMPARE(channel_write(kDescriptor, DATA_AREA_LENGTH + 1), int(ERR_WRONG_ARGUMENTS));
        QCOMPARE(channel_lock_device(-1), int(ERR_INVALID_DEVICE));
        QCOMPARE(channel_unlock_device(-1), int(ERR_INVALID_DEVICE));
        // None of the refused calls reached the driver. Length 0 is refused for a read but allowed
        // for a write, as the next lines show.
        QCOMPARE(fake.lengths.size(), size_t(0));
        fake.replies.push_back(Reply{});
        QCOMPARE(channel_write(kDescriptor, 0), int(ERR_SUCCESS));  // the CDB alone
        QCOMPARE(fake.lengths, std::vector<uint32_t>{0});
    }

    void cdbZeroed()
    {
        // The filler makes any byte that get_cdb leaves uncleared show up. The pointer comparisons
        // below check that callers work in the driver's own buffers and not in copies.
        memset(fake.cdb, 0xAB, CDB_LENGTH);
        uint8_t* cdb = get_cdb();
        QCOMPARE(cdb, fake.cdb);
        for (int i = 0; i < CDB_LENGTH; ++i)
            QCOMPARE(cdb[i], uint8_t(0));
        QCOMPARE(get_data_in(), fake.data);
        QCOMPARE(get_data_out(), fake.data);
        QCOMPARE(get_sense(), fake.sense);
    }

    void statusToEc_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("expected");
        // Statuses 0 to 28 have entries of their own; the rows take both ends and the first value
        // past the table, from where everything tested becomes ERR_ERROR.
        QTest::newRow("idle") << 0 << int(ERR_IDLE);
        QTest::newRow("success") << 1 << int(ERR_SUCCESS);
        QTest::newRow("wrong pin") << 4 << int(ERR_WRONG_PIN);
        QTest::newRow("locked") << 10 << int(ERR_LOCKED);
        QTest::newRow("processing") << 11 << int(ERR_PROCESSING);
        QTest::newRow("ready") << 12 << int(ERR_READY);
        QTest::newRow("keys not set") << 20 << int(ERR_KEYS_NOT_SET);
        QTest::newRow("usb not ready") << 21 << int(ERR_USB_NOT_READY);
        QTest::newRow("last entry") << 28 << int(ERR_WRITE_PROTECTED);
        QTest::newRow("first unknown") << 29 << int(ERR_ERROR);
        QTest::newRow("largest") << 255 << int(ERR_ERROR);
    }

    void statusToEc()
    {
        QFETCH(int, status);
        QFETCH(int, expected);
        QCOMPARE(status_to_ec(uint8_t(status)), expected);
    }

    void errorTexts_data()
    {
        // The texts are compared byte for byte, so a changed letter in the library's table fails
        // its row.
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("0") << 0 << QByteArray("success");
        QTest::newRow("9") << 9 << QByteArray("scsi driver already locked");
        QTest::newRow("28") << 28 << QByteArray("illegal logic suqence");
        QTest::newRow("36") << 36 << QByteArray("write pritected");
        QTest::newRow("40") << 40 << QByteArray("idel");
        QTest::newRow("42") << 42 << QByteArray("warning, item is't empty");
        QTest::newRow("43") << 43 << QByteArray("erace_error");
        QTest::newRow("47") << 47 << QByteArray("address overflow");
        // Codes 48 and -1 lie just outside the range 0 to 47. The null QByteArray stands for a
        // null pointer from error_to_string.
        QTest::newRow("48") << 48 << QByteArray();
        QTest::newRow("-1") << -1 << QByteArray();
    }

    void errorTexts()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, text);
        const char* found = error_to_string(code);
        // isNull rather than isEmpty, so that an empty string in the table would not pass for a
        // missing one.
        if (text.isNull())
            QVERIFY(found == nullptr);
        else
            QCOMPARE(QByteArray(found), text);
    }

    void queries_data()
    {
        QTest::addColumn<int>("opcode");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("expected");
        // Each query accepts one answer type: 4 for 0xC3, 5 for 0xD0 and 7 for 0xCD. Another type
        // gives ERR_WRONG_OPCODE even when the status says success.
        QTest::newRow("status") << 0xC3 << status_reply(4, 1) << int(ERR_SUCCESS);
        QTest::newRow("status wrong pin") << 0xC3 << status_reply(4, 4) << int(ERR_WRONG_PIN);
        QTest::newRow("status of type 5") << 0xC3 << status_reply(5, 1) << int(ERR_WRONG_OPCODE);
        QTest::newRow("extended") << 0xD0 << status_reply(5, 12, 77) << int(ERR_READY);
        QTest::newRow("extended of type 4") << 0xD0 << status_reply(4, 1) << int(ERR_WRONG_OPCODE);
        QTest::newRow("challenge of type 6") << 0xCD << challenge_reply(6) << int(ERR_WRONG_OPCODE);
        QTest::newRow("challenge") << 0xCD << challenge_reply(7) << int(ERR_SUCCESS);
        // The room asked for is the whole area; the answer must still hold its fields.
        QTest::newRow("status of 1 byte") << 0xC3 << sent(status_reply(4, 1), 1) << int(ERR_SCSI_DRIVER);
        // The plain status needs only type and status, so 2 bytes do. The extended answer is
        // refused at 5 bytes, because its progress field ends with the sixth.
        QTest::newRow("status of 2 bytes") << 0xC3 << sent(status_reply(4, 1), 2) << int(ERR_SUCCESS);
        QTest::newRow("extended of 5 bytes") << 0xD0 << sent(status_reply(5, 12, 77), 5) << int(ERR_SCSI_DRIVER);
        QTest::newRow("challenge of 16 bytes") << 0xCD << sent(challenge_reply(7), 16) << int(ERR_SCSI_DRIVER);
        QTest::newRow("nothing sent") << 0xC3 << sent(status_reply(4, 1), 0) << int(ERR_SCSI_DRIVER);
        // A count larger than the room asked for cannot be right, so it is refused although the
        // bytes in the area look like a valid answer.
        QTest::newRow("more than the area")
            << 0xC3 << sent(status_reply(4, 1), DATA_AREA_LENGTH + 1) << int(ERR_SCSI_DRIVER);
        QTest::newRow("status refused") << 0xC3 << sense_reply(9, 27) << int(ERR_DEVICE_BUSY);
        QTest::newRow("challenge lost") << 0xCD << transport_failure() << int(ERR_SCSI_DRIVER);
    }

    void queries()
    {
        QFETCH(int, opcode);
        QFETCH(Reply, reply);
        QFETCH(int, expected);
        fake.replies.push_back(reply);
        // The comparison with an otherwise zero command block below fails if the query does not
        // clear this byte.
        get_cdb()[9] = 0x55;  // left over from an earlier command
        uint32_t progress = 0;
        int result = opcode == 0xC3   ? channel_check_status(kDescriptor)
                     : opcode == 0xD0 ? channel_check_status_extended(kDescriptor, &progress)
                                      : channel_update_random(kDescriptor);
        QCOMPARE(result, expected);
        // Exactly one exchange, asking for the whole data area.
        QCOMPARE(fake.lengths, std::vector<uint32_t>{DATA_AREA_LENGTH});
        std::array<uint8_t, CDB_LENGTH> cdb{};
        cdb[0] = uint8_t(opcode);
        QVERIFY(fake.cdbs[0] == cdb);
        // Only the successful extended row carries a progress value, 77, to compare.
        if (opcode == 0xD0 && expected == ERR_READY)
            QCOMPARE(progress, uint32_t(77));
    }

    void challenge()
    {
        Reply reply;
        reply.data.push_back(7);
        // Different bytes reveal a wrong offset: the challenge must start at byte 1 of the answer.
        // One byte more than needed is sent, which must be accepted and ignored.
        for (uint8_t i = 0; i < CHALLENGE_LENGTH + 1; ++i)
            reply.data.push_back(uint8_t(0xA0 + i));
        fake.replies.push_back(reply);
        QCOMPARE(channel_update_random(kDescriptor), 0);
        for (int i = 0; i < CHALLENGE_LENGTH; ++i)
            QCOMPARE(get_random()[i], uint8_t(0xA0 + i));

        // A failed fetch leaves no stale challenge to hash with.
        for (const Reply& failed : {challenge_reply(6), sent(challenge_reply(7), CHALLENGE_LENGTH)}) {
            fake.replies.push_back(reply);
            // A good fetch first puts non-zero bytes in place; without it the zeros expected after
            // the failure would prove nothing.
            QCOMPARE(channel_update_random(kDescriptor), 0);
            fake.replies.push_back(failed);
            QVERIFY(channel_update_random(kDescriptor) != 0);
            for (int i = 0; i < CHALLENGE_LENGTH; ++i)
                QCOMPARE(get_random()[i], uint8_t(0));
        }
    }

    // A fixed-length answer must come whole: the area beyond what the device sent is not
    // its answer.
    void readNeedsTheWholeAnswer_data()
    {
        QTest::addColumn<qint64>("transferred");
        QTest::addColumn<int>("expected");
        QTest::newRow("whole") << qint64(32) << int(ERR_SUCCESS);
        // The read asks for 32 bytes, so 31 and 33 test the limit from both sides.
        QTest::newRow("one byte short") << qint64(31) << int(ERR_SCSI_DRIVER);
        QTest::newRow("nothing") << qint64(0) << int(ERR_SCSI_DRIVER);
        QTest::newRow("more than asked") << qint64(33) << int(ERR_SCSI_DRIVER);
    }

    void readNeedsTheWholeAnswer()
    {
        QFETCH(qint64, transferred);
        QFETCH(int, expected);
        // The reply holds no data at all: the channel must judge by the reported count alone.
        fake.replies.push_back(sent(Reply{}, transferred));
        QCOMPARE(channel_read(kDescriptor, 32), expected);
    }

    // The data area is shared by both directions: what a write left there is gone before
    // a read starts.
    void readStartsOnAClearedArea()
    {
        memset(fake.data, 0xAB, sizeof(fake.data));
        fake.replies.push_back(sent(Reply{}, 32));
        QCOMPARE(channel_read(kDescriptor, 32), 0);
        QVERIFY(fake.area_cleared);
        // Filled again because the first read cleared only what it had to. The status query asks
        // for the whole area, so here all DATA_AREA_LENGTH bytes must be zero.
        memset(fake.data, 0xAB, sizeof(fake.data));
        fake.replies.push_back(status_reply(4, 1));
        QCOMPARE(channel_check_status(kDescriptor), 0);
        QVERIFY(fake.area_cleared);
    }

    void codeHash()
    {
        Reply reply;
        reply.data.assign(1 + CHALLENGE_LENGTH, 0x3C);
        reply.data[0] = 7;
        fake.replies.push_back(reply);
        // The hash is computed over the stored challenge, so one has to be fetched first.
        QCOMPARE(channel_update_random(kDescriptor), 0);
        // The rest of the array is zero, and the expected hashes cover all CODE_LENGTH bytes,
        // padding included.
        uint8_t code[CODE_LENGTH] = {'1', '2', '3', '4'};
        uint32_t hash = 0;
        QCOMPARE(channel_code_hash(PINCODE_TYPE_USER, code, &hash), 0);
        QCOMPARE(hash, generate_pin_secure_hash(code, CODE_LENGTH, get_random(), CHALLENGE_LENGTH));
        QCOMPARE(channel_code_hash(PINCODE_TYPE_ADMIN, code, &hash), 0);
        QCOMPARE(hash, generate_puk_secure_hash(code, CODE_LENGTH, get_random(), CHALLENGE_LENGTH));
        // The two hashes differ for the same code and challenge, so mixing up the user and admin
        // types could not pass unnoticed.
        QVERIFY(hash != generate_pin_secure_hash(code, CODE_LENGTH, get_random(), CHALLENGE_LENGTH));
        QCOMPARE(channel_code_hash(2, code, &hash), int(ERR_WRONG_ARGUMENTS));
        QCOMPARE(channel_code_hash(PINCODE_TYPE_USER, nullptr, &hash), int(ERR_WRONG_ARGUMENTS));
        QCOMPARE(channel_code_hash(PINCODE_TYPE_USER, code, nullptr), int(ERR_WRONG_ARGUMENTS));
    }

    void waitFor_data()
    {
        QTest::addColumn<std::vector<Reply>>("replies");
        // `count` limits the number of status queries, while `queries` is how many must really be
        // sent.
        QTest::addColumn<unsigned>("count");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("queries");
        const Reply busy = status_reply(4, 11);
        QTest::newRow("success") << std::vector<Reply>{status_reply(4, 1)} << 5u << 0 << 1;
        QTest::newRow("ready") << std::vector<Reply>{status_reply(4, 12)} << 5u << 0 << 1;
        QTest::newRow("processing then done") << std::vector<Reply>{busy, busy, status_reply(4, 1)} << 5u << 0 << 3;
        QTest::newRow("idle") << std::vector<Reply>{status_reply(4, 0)} << 5u << int(ERR_IDLE) << 1;
        // Exactly 5 replies for a count of 5: a sixth query would find the queue empty and turn
        // the time-out into ERR_SCSI_DRIVER.
        QTest::newRow("always processing") << std::vector<Reply>(5, busy) << 5u << int(ERR_TIMEOUT) << 5;
        QTest::newRow("count 0") << std::vector<Reply>{} << 0u << int(ERR_TIMEOUT) << 0;
        // Only the processing status keeps the wait going; an error ends it at once, here after
        // the second query.
        QTest::newRow("transport error") << std::vector<Reply>{busy, transport_failure()} << 5u << int(ERR_SCSI_DRIVER)
                                         << 2;
        QTest::newRow("wrong answer type")
            << std::vector<Reply>{status_reply(5, 1)} << 5u << int(ERR_WRONG_OPCODE) << 1;
    }

    void waitFor()
    {
        QFETCH(std::vector<Reply>, replies);
        QFETCH(unsigned, count);
        QFETCH(int, expected);
        QFETCH(int, queries);
        fake.replies.assign(replies.begin(), replies.end());
        QCOMPARE(channel_wait_for(kDescriptor, count, 1), expected);
        QCOMPARE(int(fake.cdbs.size()), queries);
        for (const auto& cdb : fake.cdbs)
            QCOMPARE(cdb[0], uint8_t(0xC3));
    }

    void waitForExtended_data()
    {
        QTest::addColumn<std::vector<Reply>>("replies");
        QTest::addColumn<unsigned>("count");
        QTest::addColumn<int>("expected");
        QTest::addColumn<std::vector<uint32_t>>("progress");
        // Only changes are reported. The first 0 equals the starting value and the second 10
        // repeats the first, so 10 and 20 remain; the 20 arrives with the final success answer and
        // still counts.
        QTest::newRow("0 10 10 20") << std::vector<Reply>{status_reply(5, 11, 0), status_reply(5, 11, 10),
                                                          status_reply(5, 11, 10), status_reply(5, 1, 20)}
                                    << 10u << 0 << std::vector<uint32_t>{10, 20};
        // An error after progress was shown reports a closing 0, so the caller's display falls
        // back.
        QTest::newRow("failure after progress") << std::vector<Reply>{status_reply(5, 11, 10), transport_failure()}
                                                << 10u << int(ERR_SCSI_DRIVER) << std::vector<uint32_t>{10, 0};
        QTest::newRow("refusal after progress") << std::vector<Reply>{status_reply(5, 11, 30), sense_reply(9, 4)} << 10u
                                                << int(ERR_WRONG_PIN) << std::vector<uint32_t>{30, 0};
        // A time-out reports no closing 0: the 5 is reported once and stays the last value.
        QTest::newRow("timeout") << std::vector<Reply>(3, status_reply(5, 11, 5)) << 3u << int(ERR_TIMEOUT)
                                 << std::vector<uint32_t>{5};
        QTest::newRow("count 0") << std::vector<Reply>{} << 0u << int(ERR_TIMEOUT) << std::vector<uint32_t>{};
        // The progress is still at 0 when the wait fails, so nothing is reported.
        QTest::newRow("idle") << std::vector<Reply>{status_reply(5, 0, 0)} << 3u << int(ERR_IDLE)
                              << std::vector<uint32_t>{};
    }

    void waitForExtended()
    {
        QFETCH(std::vector<Reply>, replies);
        QFETCH(unsigned, count);
        QFETCH(int, expected);
        QFETCH(std::vector<uint32_t>, progress);
        fake.replies.assign(replies.begin(), replies.end());
        // The address of `reported` goes through as the context, and record_progress checks that
        // it arrives unchanged.
        QCOMPARE(channel_wait_for_extended(kDescriptor, count, 1, &reported, record_progress), expected);
        QCOMPARE(reported, progress);
        for (const auto& cdb : fake.cdbs)
            QCOMPARE(cdb[0], uint8_t(0xD0));
    }

    void waitForExtendedWithoutCallback()
    {
        // The progress changes twice, so a missing null check on the callback would crash here.
        fake.replies.push_back(status_reply(5, 11, 10));
        fake.replies.push_back(status_reply(5, 1, 20));
        QCOMPARE(channel_wait_for_extended(kDescriptor, 5, 1, nullptr, nullptr), 0);
    }

    // The real driver's lock refuses an unknown descriptor without taking the lock.
    void linuxLockUnknownDescriptor()
    {
        // The table is local and the Linux functions are called directly, so the library itself
        // keeps the fake driver.
        drv_interface table{};
        if (linux_driver_init(&table, &callbacks) != 0) {
            if (qgetenv("CI") == "true")
                QFAIL("udev is not available, and CI runs every test");
            QSKIP("udev is not available here");
        }
        // Just a number to put in the list; this test opens no file for it. Its successor, 1018,
        // is never listed.
        const int known = 1017;
        QCOMPARE(linux_driver_lock_device(known + 1), int(ERR_INVALID_DEVICE));
        uint32_t sent = 0;
        QCOMPARE(linux_driver_read(known + 1, 16, &sent), int(ERR_INVALID_DEVICE));
        QCOMPARE(linux_driver_write(known + 1, 0), int(ERR_INVALID_DEVICE));
        // For a read, length 0 is refused before the unknown descriptor is noticed. The write
        // above allows length 0 and so gets as far as the descriptor.
        QCOMPARE(linux_driver_read(known + 1, 0, &sent), int(ERR_WRONG_ARGUMENTS));

        QVERIFY(linux_dev_list_add(known, "/dev/sg-test"));
        // Another thread gets the lock at once only if the refusal left it free.
        auto locker = std::async(std::launch::async, [] {
            int locked = linux_driver_lock_device(known);
            return locked == 0 ? linux_driver_unlock_device(known) : locked;
        });
        const bool done = locker.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        // The future of std::async waits for its thread when destroyed. Unlocking here lets a
        // stuck locker finish, so the test can report the failure instead of hanging.
        if (!done) {
            linux_driver_unlock_device(known);
            locker.wait();
        }
        QVERIFY2(done, "driver_lock was left held");
        QCOMPARE(locker.get(), 0);
        // Taken off the list before close, since no file opened by this test stands behind the
        // number.
        QVERIFY(linux_dev_list_remove(linux_dev_list_search_by_fd(known)));
        QCOMPARE(table.close(), 0);
    }
};

// QtTest runs the private slots in the order of their declaration, which lifecycle relies on. The
// include below brings in the moc output, needed because the Q_OBJECT class is defined in this
// source file.
QTEST_MAIN(TestChannel)
#include "tst_channel.moc"

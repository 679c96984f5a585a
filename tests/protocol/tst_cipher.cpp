// Streaming cipher commands against the emulated device: random-key streams with their
// CRC check, synchro-key streams, and the wire form of the start commands and parts.
#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

#include "CommandFixture.h"

namespace {

using Parts = std::vector<std::vector<uint8_t>>;

// Fills parts with repeatable pseudo-random bytes. The seed is set once per call and runs on from
// part to part, so two parts of equal size get different bytes, while the same sizes give the same
// data in every run. An empty list gives no parts.
Parts makeParts(const QList<int>& sizes)
{
    Parts parts;
    uint32_t seed = 12345;
    for (int size : sizes) {
        std::vector<uint8_t> part(static_cast<size_t>(size));
        for (uint8_t& byte : part) {
            // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The byte comes
            // from bits 16 to 23 because the low bits of such a generator repeat after short
            // periods. From seed 12345 the first step gives 3554416254, and so the byte 0xDC.
            seed = seed * 1103515245u + 12345u;
            byte = static_cast<uint8_t>(seed >> 16);
        }
        parts.push_back(part);
    }
    return parts;
}

uint32_t plaintextCrc(const Parts& parts)
{
    // The register starts at all ones and is returned without the final inversion of the usual
    // CRC-32, as the header stores it. It runs on across parts, so only the bytes and their order
    // count, not where they are split; no parts at all give 0xFFFFFFFF.
    uint32_t crc = 0xFFFFFFFFu;
    for (const auto& part : parts)
        crc = update_crc32(crc, part.data(), part.size());
    return crc;
}

}  // namespace

// Qt Test runs the private slots as tests and feeds each slot that has a _data twin one row at a
// time. Apart from the pure CRC test, each test builds a fixture of its own, so injected faults,
// stored keys and recorded exchanges do not carry over to the next.
class tst_cipher : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and data row, also when a failed check has
    // returned early, so the fixture is gone before the next one is built.
    void cleanup() { fixture.reset(); }

    void crcStepMatchesTheReflectedTable();
    void randomKeyRoundTrip_data();
    void randomKeyRoundTrip();
    void changedCiphertextFailsCrc();
    void decryptionsSideBySide();
    void randomKeyStartWrongType();
    void partGoesOutAndComesBack();
    void syncKeyStartWire();
    void syncKeyRoundTrip();
    void partLength_data();
    void partLength();
    void partBeyondTheFirmwareBlock_data();
    void partBeyondTheFirmwareBlock();
    void processingPartIsPolledSoon();
    void processingPartGivesUpAfterTenSeconds();

private:
    // Builds the device with the default configuration and provisions it. The QCOMPARE and QVERIFY
    // macros leave by a plain return, which a function returning a reference cannot do, so a
    // failed setup ends the whole run through qFatal.
    CommandFixture& start()
    {
        fixture.reset(new CommandFixture());
        if (!fixture->ready())
            qFatal("no emulated device");
        if (fixture->provision() != 0)
            qFatal("emulated device refused its setup");
        return *fixture;
    }

    // Encrypts the parts in place with a new random key; 0 or the first error.
    static int encryptRandomKey(int d, Parts& parts, random_key_header* header)
    {
        // After an error the remaining parts are skipped and finish is not called, so the caller
        // gets the first error and the stream is not closed here. An empty list sends just the
        // start and the finish.
        int error = start_encoding_file_random_key(d, CommandFixture::userPin(), header);
        for (auto& part : parts)
            if (error == 0)
                error = encode_file_part_random_key(d, header, part.data(), uint32_t(part.size()));
        return error != 0 ? error : finish_encoding_file_random_key(d);
    }

    // Decrypts the parts in place; the result of the finish (5 on a CRC mismatch).
    static int decryptRandomKey(int d, Parts& parts, const random_key_header& header)
    {
        // The running check value belongs to the caller: start sets it, each part advances it, and
        // finish compares it with the one in the header.
        uint32_t crc = 0;
        int error = start_decoding_file_random_key(d, CommandFixture::userPin(), &header, &crc);
        for (auto& part : parts)
            if (error == 0)
                error = decode_file_part_random_key(d, &crc, part.data(), uint32_t(part.size()));
        return error != 0 ? error : finish_decoding_file_random_key(d, &header, crc);
    }

    // A second provisioned device on the same bus; its descriptor, or -1.
    int plugSecondDevice(uint32_t firmwareVersion = 147)
    {
        quorlin_emu::Config config = CommandFixture::quickConfig();
        config.firmware_version = firmwareVersion;
        const int handle = quorlin_emu::EmulatorBus::instance().plug(std::make_shared<quorlin_emu::Firmware>(config));
        // Descriptors appear as events are processed, so the loop turns the event loop until four
        // are there, ten times at most; a device that does not show up cannot hang the test.
        for (int step = 0; step < 10 && quorlin_emu::EmulatorBus::instance().descriptors(handle).size() < 4; ++step)
            events_loop(nullptr);
        const std::vector<int> nodes = quorlin_emu::EmulatorBus::instance().descriptors(handle);
        if (nodes.empty())
            return -1;
        const int d = nodes.front();
        std::vector<uint8_t> keys(KEYS_ARRAY_LENGTH, 0x5A);
        // The && chain stops at the first command that fails, and its order matters: the user PIN
        // is set by presenting the admin PIN, which the step before has put in place.
        const bool ready =
            reset_security_information(d, nullptr, CommandFixture::ignoreProgress) == 0
            && write_keys_array(d, keys.data(), KEYS_ARRAY_LENGTH) == 0
            && set_puk_code(d, CommandFixture::adminPin(), CommandFixture::adminPin()) == 0
            && set_pin_code(d, CommandFixture::userPin(), PINCODE_TYPE_ADMIN, CommandFixture::adminPin()) == 0;
        return ready ? d : -1;
    }

    std::unique_ptr<CommandFixture> fixture;
};

// The register step, bit by bit as the reflected CRC-32 defines it, from any register and
// over any length: what the random-key header stores.
void tst_cipher::crcStepMatchesTheReflectedTable()
{
    // The lengths lie below, at and above 8 bytes, some of them odd, so an implementation that
    // takes several bytes at a time must also get its leftover bytes right.
    const Parts data = makeParts({1, 3, 8, 15, 64, 1000, 4096, 70001});
    for (uint32_t start : {0xFFFFFFFFu, 0u, 0x12345678u, 0x80000001u}) {
        for (const auto& bytes : data) {
            uint32_t expected = start;
            for (uint8_t byte : bytes) {
                // The byte enters at the low end and the register shifts right; 0xEDB88320 is the
                // CRC-32 polynomial with its bits reversed. From register 0, the byte 0x01 gives
                // 0xEDB88320 after the first shift and 0x77073096 after all eight.
                expected ^= byte;
                for (int bit = 0; bit < 8; ++bit)
                    expected = (expected & 1u) ? (expected >> 1) ^ 0xEDB88320u : expected >> 1;
            }
            QCOMPARE(update_crc32(start, bytes.data(), bytes.size()), expected);
        }
    }
}

void tst_cipher::randomKeyRoundTrip_data()
{
    QTest::addColumn<QList<int>>("sizes");
    QTest::newRow("empty plaintext") << QList<int>();
    QTest::newRow("one small part") << QList<int>{5};
    QTest::newRow("blocks and a remainder") << QList<int>{4096, 4096, 1000};
    QTest::newRow("whole blocks of version 147") << QList<int>{32768, 32768, 1};
}

void tst_cipher::randomKeyRoundTrip()
{
    QFETCH(QList<int>, sizes);
    CommandFixture& f = start();
    const int d = f.descriptor();
    const Parts plaintext = makeParts(sizes);
    // Encryption and decryption work in place, so the plaintext is kept apart for the comparisons.
    Parts data = plaintext;

    random_key_header header;
    std::memset(&header, 0, sizeof(header));
    QCOMPARE(encryptRandomKey(d, data, &header), 0);
    QCOMPARE(header.magic, RANDOM_KEY_MAGIC);
    // Checks the bytes as they lie in memory, which the comparison of the integer value alone
    // would not pin down.
    QVERIFY(std::memcmp(&header.magic, "qrls", 4) == 0);
    QCOMPARE(header.crc, plaintextCrc(plaintext));
    const Exchange startExchange = f.withOpcode(0xD5).front();
    QVERIFY(startExchange.read);
    QCOMPARE(startExchange.length, 8u);
    // The start command answers with 8 bytes; the token is the little-endian word in bytes 4 to 7.
    QCOMPARE(header.key_token, get_le32(startExchange.data.data() + 4));
    // A part of a few bytes may encrypt to itself by chance (a 1-byte part once in 256
    // runs); from 16 bytes on an unchanged part means no encryption.
    for (size_t i = 0; i < plaintext.size(); ++i)
        if (plaintext[i].size() >= 16)
            QVERIFY(data[i] != plaintext[i]);

    // Drops the exchanges of the encryption, so the lookups below see the decryption alone.
    f.clearExchanges();
    QCOMPARE(decryptRandomKey(d, data, header), 0);
    QVERIFY(data == plaintext);
    const int index = f.indexOf(0xD6);
    // The index must be above 0, not just valid, because the challenge that the PIN hash depends
    // on is read in an exchange before the start command.
    QVERIFY(index > 0);
    const Exchange& e = f.exchanges()[index];
    uint8_t challenge[CHALLENGE_LENGTH];
    QVERIFY(f.challengeBefore(size_t(index), challenge));
    // The start command carries the token at byte 4 and the PIN hash at byte 8. The hash covers
    // the fresh challenge, so it has to be recomputed here from the recorded one.
    QCOMPARE(e.cdb32(4), header.key_token);
    QCOMPARE(e.cdb32(8), generate_pin_secure_hash(CommandFixture::userPin(), CODE_LENGTH, challenge, CHALLENGE_LENGTH));
    QCOMPARE(e.length, 0u);
    QCOMPARE(f.exchanges().back().opcode(), uint8_t(0xDB));
}

void tst_cipher::changedCiphertextFailsCrc()
{
    CommandFixture& f = start();
    const int d = f.descriptor();
    const Parts plaintext = makeParts({4096, 300});
    Parts data = plaintext;
    random_key_header header;
    QCOMPARE(encryptRandomKey(d, data, &header), 0);
    // Saved before the change and before decryption overwrites the data, for the second run below.
    const Parts ciphertext = data;
    // A single flipped bit in the second part; the parts themselves still decrypt without an
    // error, and the mismatch comes out at the finish.
    data[1][17] ^= 0x01;
    QCOMPARE(decryptRandomKey(d, data, header), int(ERR_WRONG_CRC));

    // A clean decryption afterwards starts from a fresh register.
    data = ciphertext;
    QCOMPARE(decryptRandomKey(d, data, header), 0);
    QVERIFY(data == plaintext);
}

// Two devices decrypt at the same time, their parts interleaved: each stream keeps its
// own check value.
void tst_cipher::decryptionsSideBySide()
{
    CommandFixture& f = start();
    const int first = f.descriptor();
    const int second = plugSecondDevice();
    QVERIFY(second >= 0);
    // Both lists have three parts, so one index drives both streams, but the sizes differ: the
    // turns pair 4096 with 300, 4096 with 4096 and 10 with 4096 bytes. A check value mixed up
    // between the devices could not match its header.
    const Parts plainA = makeParts({4096, 4096, 10});
    const Parts plainB = makeParts({300, 4096, 4096});
    Parts a = plainA;
    Parts b = plainB;
    random_key_header headerA;
    random_key_header headerB;
    QCOMPARE(encryptRandomKey(first, a, &headerA), 0);
    QCOMPARE(encryptRandomKey(second, b, &headerB), 0);

    uint32_t crcA = 0;
    uint32_t crcB = 0;
    // Both streams are opened before the first part of either is sent, so they really overlap.
    QCOMPARE(start_decoding_file_random_key(first, CommandFixture::userPin(), &headerA, &crcA), 0);
    QCOMPARE(start_decoding_file_random_key(second, CommandFixture::userPin(), &headerB, &crcB), 0);
    for (size_t i = 0; i < a.size(); ++i) {
        QCOMPARE(decode_file_part_random_key(first, &crcA, a[i].data(), uint32_t(a[i].size())), 0);
        QCOMPARE(decode_file_part_random_key(second, &crcB, b[i].data(), uint32_t(b[i].size())), 0);
    }
    QCOMPARE(finish_decoding_file_random_key(first, &headerA, crcA), 0);
    QCOMPARE(finish_decoding_file_random_key(second, &headerB, crcB), 0);
    QVERIFY(a == plainA);
    QVERIFY(b == plainB);
}

void tst_cipher::randomKeyStartWrongType()
{
    CommandFixture& f = start();
    f.firmware().faults().wrong_type_byte_for_opcode = 0xD5;
    // Recognisable values in each field show that a failed start leaves the caller's header
    // untouched.
    random_key_header header{1, 2, 3};
    QCOMPARE(start_encoding_file_random_key(f.descriptor(), CommandFixture::userPin(), &header), int(ERR_WRONG_OPCODE));
    QCOMPARE(header.magic, 1u);
    QCOMPARE(header.key_token, 2u);
    QCOMPARE(header.crc, 3u);
}

void tst_cipher::partGoesOutAndComesBack()
{
    CommandFixture& f = start();
    const int d = f.descriptor();
    random_key_header header;
    QCOMPARE(start_encoding_file_random_key(d, CommandFixture::userPin(), &header), 0);
    Parts parts = makeParts({1234});
    const std::vector<uint8_t> plain = parts[0];
    f.clearExchanges();
    QCOMPARE(encode_file_part_random_key(d, &header, parts[0].data(), 1234), 0);

    const auto& x = f.exchanges();
    // One exchange sends the part, at least one asks for the status and the last fetches the
    // result, hence three or more.
    QVERIFY(x.size() >= 3);
    QCOMPARE(x.front().opcode(), uint8_t(0xD9));
    QVERIFY(!x.front().read);
    QCOMPARE(x.front().length, 1234u);
    QCOMPARE(x.front().cdb32(4), 1234u);
    QVERIFY(x.front().data == plain);
    for (size_t i = 1; i + 1 < x.size(); ++i)
        QCOMPARE(x[i].opcode(), uint8_t(0xC3));
    QCOMPARE(x.back().opcode(), uint8_t(0xDA));
    QVERIFY(x.back().read);
    QCOMPARE(x.back().length, 1234u);
    QCOMPARE(x.back().cdb32(4), 1234u);
    QVERIFY(x.back().data == parts[0]);
    // The plaintext and the ciphertext do not stay in the shared command buffer.
    for (size_t i = 0; i < 1234; ++i)
        QCOMPARE(get_data_in()[i], uint8_t(0));
    QCOMPARE(finish_encoding_file_random_key(d), 0);
}

void tst_cipher::syncKeyStartWire()
{
    CommandFixture& f = start();
    // The result is deliberately not checked: this test stores no key in slot 7, and only the
    // bytes of the command matter.
    start_encoding_file_sync_key(f.descriptor(), CommandFixture::userPin(), 7);
    const int index = f.indexOf(0xD7);
    QVERIFY(index > 0);
    uint8_t challenge[CHALLENGE_LENGTH];
    QVERIFY(f.challengeBefore(size_t(index), challenge));
    // Slot 7 stands little-endian in bytes 4 to 7 and the hash follows at byte 8. The remaining
    // bytes are zero-initialised, and since the whole block is compared, they must be zero on the
    // wire too.
    std::array<uint8_t, CDB_LENGTH> expected{{0xD7, 0, 0, 0, 7, 0, 0, 0}};
    put_le32(expected.data() + 8,
             generate_pin_secure_hash(CommandFixture::userPin(), CODE_LENGTH, challenge, CHALLENGE_LENGTH));
    QVERIFY(f.exchanges()[index].cdb == expected);
    QCOMPARE(f.exchanges()[index].length, 0u);
}

void tst_cipher::syncKeyRoundTrip()
{
    CommandFixture& f = start();
    const int d = f.descriptor();
    std::vector<uint8_t> record(SYNC_KEY_RECORD_LENGTH, 0);
    std::memcpy(record.data(), "shared", 6);
    std::memcpy(record.data() + 256, "the sentence both sides know", 28);
    // add_sync_key reports the slot it used here, and both directions then name that slot.
    uint32_t slot = 99;
    QCOMPARE(add_sync_key(d, CommandFixture::userPin(), 0, record.data(), &slot), 0);

    const Parts plaintext = makeParts({4096, 77});
    Parts data = plaintext;
    QCOMPARE(start_encoding_file_sync_key(d, CommandFixture::userPin(), slot), 0);
    for (auto& part : data)
        QCOMPARE(encode_file_part_sync_key(d, part.data(), uint32_t(part.size())), 0);
    QCOMPARE(finish_encoding_file_sync_key(d), 0);
    QVERIFY(data != plaintext);

    f.clearExchanges();
    QCOMPARE(start_decoding_file_sync_key(d, CommandFixture::userPin(), slot), 0);
    const Exchange startExchange = f.withOpcode(0xD8).front();
    // The decoding start names the kind of key in byte 3, which is 0 in the encoding start.
    QCOMPARE(startExchange.cdb[3], uint8_t(KEY_KIND_SYNC));
    QCOMPARE(startExchange.cdb32(4), slot);
    for (auto& part : data)
        QCOMPARE(decode_file_part_sync_key(d, part.data(), uint32_t(part.size())), 0);
    QCOMPARE(finish_decoding_file_sync_key(d), 0);
    QVERIFY(data == plaintext);
}

void tst_cipher::partLength_data()
{
    QTest::addColumn<uint32_t>("length");
    QTest::addColumn<bool>("nullBuffer");
    QTest::newRow("empty") << 0u << false;
    QTest::newRow("beyond the data area") << 65537u << false;
    QTest::newRow("no buffer") << 16u << true;
}

void tst_cipher::partLength()
{
    QFETCH(uint32_t, length);
    QFETCH(bool, nullBuffer);
    CommandFixture& f = start();
    const int d = f.descriptor();
    // As long as the longest row, so that a length of 65537 is refused for its value and not for
    // want of memory behind it.
    std::vector<uint8_t> buffer(65537, 1);
    uint8_t* data = nullBuffer ? nullptr : buffer.data();
    random_key_header header{RANDOM_KEY_MAGIC, 1, 0x12345678u};
    QCOMPARE(file_part_processing(d, data, length), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(encode_file_part_random_key(d, &header, data, length), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(header.crc, 0x12345678u);
    uint32_t crc = 0x9ABCDEF0u;
    QCOMPARE(decode_file_part_random_key(d, &crc, data, length), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(crc, 0x9ABCDEF0u);
    // From here on some calls pass a good buffer and 16 bytes, so that the null check value or
    // header is the only thing wrong with them.
    QCOMPARE(decode_file_part_random_key(d, nullptr, buffer.data(), 16), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(start_decoding_file_random_key(d, CommandFixture::userPin(), &header, nullptr), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(encode_file_part_sync_key(d, data, length), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(encode_file_part_random_key(d, nullptr, buffer.data(), 16), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(finish_decoding_file_random_key(d, nullptr, 0xFFFFFFFFu), int(ERR_WRONG_ARGUMENTS));
    // The arguments are refused before anything is sent to the device.
    QVERIFY(f.exchanges().empty());
    // A further command going through shows that none of the refusals kept the lock.
    QCOMPARE(CommandFixture::runWithinLockTimeout([](int dd) { return set_time(dd, 1); }, d), 0);
}

// The device takes parts of at most one block of its firmware version.
void tst_cipher::partBeyondTheFirmwareBlock_data()
{
    QTest::addColumn<uint32_t>("version");
    QTest::addColumn<uint32_t>("length");
    QTest::addColumn<int>("result");
    QTest::newRow("146, one block") << 146u << 4096u << 0;
    QTest::newRow("146, one byte more") << 146u << 4097u << int(ERR_ILLEGAL_PARAMETERS);
    QTest::newRow("147, one block") << 147u << 32768u << 0;
    QTest::newRow("147, one byte more") << 147u << 32769u << int(ERR_ILLEGAL_PARAMETERS);
}

void tst_cipher::partBeyondTheFirmwareBlock()
{
    QFETCH(uint32_t, version);
    QFETCH(uint32_t, length);
    QFETCH(int, result);
    quorlin_emu::Config config = CommandFixture::quickConfig();
    config.firmware_version = version;
    // Built directly instead of through start(), which takes no configuration; provisioning
    // therefore has to be done here.
    fixture.reset(new CommandFixture(config));
    QVERIFY(fixture->ready());
    QCOMPARE(fixture->provision(), 0);
    const int d = fixture->descriptor();
    std::vector<uint8_t> part(length, 0x33);
    random_key_header header;
    QCOMPARE(start_encoding_file_random_key(d, CommandFixture::userPin(), &header), 0);
    QCOMPARE(encode_file_part_random_key(d, &header, part.data(), length), result);
    // A refused part does not end the stream: the finish succeeds in the rows with an error as
    // well.
    QCOMPARE(finish_encoding_file_random_key(d), 0);
}

// A device still busy with a part at the first status query is asked again, and the
// part comes back once it is ready (the benchmark measures how soon).
void tst_cipher::processingPartIsPolledSoon()
{
    CommandFixture& f = start();
    const int d = f.descriptor();
    f.firmware().set_processing_polls(0, 3);
    const Parts plaintext = makeParts({4096, 4096});
    Parts data = plaintext;
    random_key_header header;
    f.clearExchanges();
    QCOMPARE(encryptRandomKey(d, data, &header), 0);
    // Two parts with four queries each: three answered as busy and one as ready. The count is
    // taken before the decryption adds its own.
    QCOMPARE(f.withOpcode(0xC3).size(), size_t(8));
    QCOMPARE(decryptRandomKey(d, data, header), 0);
    QVERIFY(data == plaintext);
}

// A device that never finishes a part: the host gives up after 10 s without polling in
// a busy loop, and the lock is free afterwards (the stream stays this thread's until its
// finish).
void tst_cipher::processingPartGivesUpAfterTenSeconds()
{
    CommandFixture& f = start();
    const int d = f.descriptor();
    random_key_header header;
    QCOMPARE(start_encoding_file_random_key(d, CommandFixture::userPin(), &header), 0);
    // Switched on only after the start, so that the part is the first command to meet it.
    f.firmware().faults().processing_forever = true;
    f.clearExchanges();
    std::vector<uint8_t> part(16, 0x22);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(encode_file_part_random_key(d, &header, part.data(), 16), int(ERR_TIMEOUT));
    // Leaves 100 ms of tolerance below the 10 s limit.
    QVERIFY(clock.elapsed() >= 9900);
    const size_t polls = f.withOpcode(0xC3).size();
    // 101 to 129 queries in about 10 s mean one every 77 to 100 ms on average; a busy loop would
    // send far more.
    QVERIFY2(polls > 100 && polls < 130, qPrintable(QString::number(polls)));
    // Still the starting value of the register, so the part that timed out was not counted into
    // the check value.
    QCOMPARE(header.crc, 0xFFFFFFFFu);
    f.firmware().faults().processing_forever = false;
    QCOMPARE(CommandFixture::runWithinLockTimeout([](int dd) { return set_time(dd, 1); }, d), 0);
    // The timeout left the stream open, and this closes it.
    QCOMPARE(finish_file(d), 0);
}

// Supplies main(). The moc include after it is needed because a class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_MAIN(tst_cipher)
#include "tst_cipher.moc"

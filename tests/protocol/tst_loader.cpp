// Firmware loader commands against an emulated device in loader mode: the image
// transfer, the erase guard words, the part length limits and the diagnostics.
#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

#include "CommandFixture.h"

// Drives the loader commands in the order an update needs, erase, load parts, validate, and
// inspects what was recorded for each step. start() configures a device in loader mode with no
// firmware version and, as no command here takes a code, leaves out provisioning. Refusals by the
// library are told from refusals by the device by whether an exchange took place or a fault was
// set beforehand.
class tst_loader : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { fixture.reset(); }

    void imageGoesAsTwelveParts();
    void partLength_data();
    void partLength();
    void eraseGuardWords();
    void pingPong_data();
    void pingPong();
    void senseStatusCheck();

private:
    CommandFixture& start()
    {
        quorlin_emu::Config config;
        config.mode = DEVICE_MODE_LOADER;
        config.firmware_version = 0;
        config.processing_polls = 1;
        fixture.reset(new CommandFixture(config));
        if (!fixture->ready())
            qFatal("no emulated device");
        return *fixture;
    }

    std::unique_ptr<CommandFixture> fixture;
};

void tst_loader::imageGoesAsTwelveParts()
{
    CommandFixture& f = start();
    const int d = f.descriptor();
    std::vector<uint8_t> image(FIRMWARE_IMAGE_LENGTH);
    // i * 7 alone repeats every 256 bytes and would make the 65536-byte parts identical. Adding i
    // >> 16 shifts each part by its number: the first byte is 0 in part 0 and 1 in part 1, so
    // swapped parts are noticed.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
    // Has to follow the fill, which would overwrite it. The device must report this 150 after
    // validation.
    put_le32(image.data() + FIRMWARE_VERSION_OFFSET, 150);

    QCOMPARE(erase_firmware(d), 0);
    for (uint32_t offset = 0; offset < image.size(); offset += FIRMWARE_PART_LENGTH) {
        // The minimum would shorten a last part; with this image it never does, as 12 * 65536 =
        // 786432 bytes divides evenly.
        const uint32_t length = std::min<uint32_t>(FIRMWARE_PART_LENGTH, uint32_t(image.size()) - offset);
        QCOMPARE(load_firmware_part(d, image.data() + offset, length), 0);
    }
    QCOMPARE(validate_firmware(d), 0);

    const std::vector<Exchange> parts = f.withOpcode(0xC5);
    QCOMPARE(parts.size(), size_t(12));
    std::vector<uint8_t> sent;
    for (const Exchange& e : parts) {
        QVERIFY(!e.read);
        QCOMPARE(e.length, uint32_t(FIRMWARE_PART_LENGTH));
        QCOMPARE(e.cdb32(4), uint32_t(FIRMWARE_PART_LENGTH));
        sent.insert(sent.end(), e.data.begin(), e.data.end());
    }
    // Joining the parts in the order sent proves that none was skipped, repeated or swapped.
    QVERIFY(sent == image);
    // Erase and validation each wait for the device before returning.
    QCOMPARE(f.exchanges().front().opcode(), uint8_t(0xC4));
    QCOMPARE(f.exchanges()[1].opcode(), uint8_t(0xC3));
    QCOMPARE(f.exchanges().back().opcode(), uint8_t(0xC3));
    QVERIFY(f.indexOf(0xC6) > f.indexOf(0xC5));
    QCOMPARE(f.firmware().firmware_version(), 150u);
}

void tst_loader::partLength_data()
{
    QTest::addColumn<uint32_t>("length");
    QTest::addColumn<int>("expected");
    QTest::newRow("a whole part") << 65536u << 0;
    QTest::newRow("one byte") << 1u << 0;
    QTest::newRow("one byte over") << 65537u << int(ERR_WRONG_ARGUMENTS);
    QTest::newRow("empty") << 0u << int(ERR_WRONG_ARGUMENTS);
}

void tst_loader::partLength()
{
    QFETCH(uint32_t, length);
    QFETCH(int, expected);
    CommandFixture& f = start();
    QCOMPARE(erase_firmware(f.descriptor()), 0);
    // Removes the erase and its status polling, so the counts below cover the load alone.
    f.clearExchanges();
    // One byte more than a part may have, so the over-long row passes a length the buffer really
    // holds.
    const std::vector<uint8_t> data(65537, 0x3C);
    QCOMPARE(load_firmware_part(f.descriptor(), data.data(), length), expected);
    if (expected != 0) {
        QVERIFY(f.exchanges().empty());
        return;
    }
    QCOMPARE(f.exchanges().size(), size_t(1));
    QCOMPARE(f.exchanges().front().length, length);
    QCOMPARE(f.exchanges().front().cdb32(4), length);
}

void tst_loader::eraseGuardWords()
{
    CommandFixture& f = start();
    QCOMPARE(erase_firmware(f.descriptor()), 0);
    QCOMPARE(erase_firmware_extended(f.descriptor()), 0);
    const std::vector<Exchange> erases = f.withOpcode(0xC4);
    QCOMPARE(erases.size(), size_t(2));
    QCOMPARE(erases[0].cdb32(4), QUORLIN_ERASE_GUARD_WORD);
    QCOMPARE(erases[1].cdb32(4), QUORLIN_EXTENDED_ERASE_GUARD_WORD);
    // The words must differ, or a plain erase could be taken for the extended one.
    QVERIFY(QUORLIN_ERASE_GUARD_WORD != QUORLIN_EXTENDED_ERASE_GUARD_WORD);

    // A refusal ends the polling with the device's status.
    f.firmware().faults().refuse_opcode = 0xC4;
    f.firmware().faults().refuse_status = 8;
    QCOMPARE(erase_firmware(f.descriptor()), int(ERR_ILLEGAL_PARAMETERS));
}

void tst_loader::pingPong_data()
{
    QTest::addColumn<bool>("wrongType");
    QTest::addColumn<int>("expected");
    QTest::newRow("pong") << false << 0;
    QTest::newRow("another type byte") << true << int(ERR_WRONG_OPCODE);
}

void tst_loader::pingPong()
{
    QFETCH(bool, wrongType);
    QFETCH(int, expected);
    CommandFixture& f = start();
    if (wrongType)
        f.firmware().faults().wrong_type_byte_for_opcode = 0xE1;
    QCOMPARE(ping_pong(f.descriptor()), expected);
    // The command block is checked in the failing row too, since the wrong answer changes the
    // result and not what is sent.
    const Exchange& e = f.exchanges().front();
    const std::array<uint8_t, CDB_LENGTH> cdb{{0xE1, 0, 'P', 'I', 'N', 'G'}};
    QVERIFY(e.cdb == cdb);
    QVERIFY(e.read);
    QCOMPARE(e.length, 5u);
}

void tst_loader::senseStatusCheck()
{
    CommandFixture& f = start();
    // The result isn't looked at, so the recorded command block is the evidence: the 13 must
    // arrive in byte 2.
    sense_status_check(f.descriptor(), 13);
    const std::array<uint8_t, CDB_LENGTH> cdb{{0xE2, 0, 13}};
    QVERIFY(f.exchanges().front().cdb == cdb);
    QCOMPARE(f.exchanges().front().length, 0u);
    // 16 is an acceptable length, so the null pointer alone must cause the refusal.
    QCOMPARE(load_firmware_part(f.descriptor(), nullptr, 16), int(ERR_WRONG_ARGUMENTS));
    QCOMPARE(goto_loader(-1), int(ERR_INVALID_DEVICE));
    QCOMPARE(ping_pong(-1), int(ERR_INVALID_DEVICE));
}

QTEST_MAIN(tst_loader)
#include "tst_loader.moc"

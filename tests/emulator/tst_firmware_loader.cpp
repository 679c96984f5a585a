// The emulated firmware's mode switches, loader, diagnostics and state file.
#include <QtTest>

#include <sys/stat.h>

#include "support/TestPins.h"
#include "tst_firmware_host.h"

using namespace testhost;

namespace {
const Code kUser = code(test_pins::User);
const Code kAdmin = code(test_pins::Admin);
// Twelve full parts of 65536 bytes, the largest part load() sends.
constexpr uint32_t kImageLength = 786432;

// Builds a filler image with its version at bytes 388 to 391, low byte first: 147 puts 0x93 at 388
// and zeros in the next three. The length has to be at least 392, since the writes are not
// checked.
Bytes image(uint32_t version, uint32_t length = kImageLength)
{
    Bytes b(length, 0x5A);
    for (int i = 0; i < 4; ++i)
        b[388 + i] = uint8_t(version >> (8 * i));
    return b;
}

// Waits for the nodes to come back after a restart.
bool back_after_restart(Host& h, int nodes)
{
    // The count is 0 during a restart. This polls for about a second at most and stops at the
    // first other count, so a restart into the wrong mode returns false without using up the wait.
    for (int i = 0; i < 200 && h.fw().node_count() == 0; ++i)
        QTest::qWait(5);
    return h.fw().node_count() == nodes;
}

// Sends the image in order, since the command carries a part's length but no position. The first
// refusal ends the load and its status is returned; an image of 786431 bytes goes as eleven full
// parts and one of 65535.
uint8_t load(Host& h, const Bytes& img)
{
    for (size_t at = 0; at < img.size(); at += 65536) {
        const size_t n = std::min<size_t>(65536, img.size() - at);
        uint8_t s = h.send(Cdb(0xC5).u32(4, uint32_t(n)), Bytes(img.begin() + long(at), img.begin() + long(at + n)));
        if (s != kGood)
            return s;
    }
    return kGood;
}
}  // namespace

class TestFirmwareLoader : public QObject {
    Q_OBJECT

private slots:
    void modeSwitch();
    void firmwareUpdate();
    void imageRefusals_data();
    void imageRefusals();
    void extendedErase();
    void diagnostics();
    void persistence();
    void corruptStateFile_data();
    void corruptStateFile();

private:
    // Shared by the two state file tests. persistence() expects exactly one file here and runs
    // first, because Qt Test calls the slots in the order they are declared.
    QTemporaryDir dir;
};

void TestFirmwareLoader::modeSwitch()
{
    Host h;
    // The node count tells the modes apart: 4 with the firmware running (mode 2), 1 in the loader
    // (mode 1).
    QCOMPARE(h.fw().node_count(), 4);
    QVERIFY(!h.fw().take_replug_request());
    QCOMPARE(h.send(Cdb(0xC4).u32(4, kEraseGuard)), uint8_t(3));  // a loader command

    QCOMPARE(h.send(Cdb(0xC8)), kGood);
    // Taking the request clears it, so the second call has to return false.
    QVERIFY(h.fw().take_replug_request());
    QVERIFY(!h.fw().take_replug_request());
    // Checked before any wait: until the restart is over there are no nodes, and a command gets
    // kGone.
    QCOMPARE(h.fw().node_count(), 0);
    QCOMPARE(h.send(Cdb(0xC0)), kGone);
    QVERIFY(back_after_restart(h, 1));
    Bytes info = h.read(Cdb(0xC0), 32);
    QCOMPARE(rd32(&info[8]), 1u);
    QCOMPARE(rd32(&info[16]), 147u);
    uint8_t s = 0;
    h.read(Cdb(0xC2), 10, &s);
    QCOMPARE(s, uint8_t(3));  // the loader knows only its own commands

    QCOMPARE(h.send(Cdb(0xC7)), kGood);
    QVERIFY(h.fw().take_replug_request());
    QVERIFY(back_after_restart(h, 4));
    QCOMPARE(h.fw().mode(), 2u);
}

void TestFirmwareLoader::firmwareUpdate()
{
    Host h;
    // Sets the PINs so that the last check can show they outlived the erase.
    QVERIFY(h.initialize(kUser, kAdmin));
    QCOMPARE(h.send(Cdb(0xC8)), kGood);
    QVERIFY(back_after_restart(h, 1));
    QCOMPARE(load(h, image(146)), uint8_t(9));  // not erased
    QCOMPARE(h.send(Cdb(0xC4).u32(4, kResetGuard)), uint8_t(8));
    QCOMPARE(h.send(Cdb(0xC4).u32(4, kEraseGuard)), kGood);
    QCOMPARE(h.wait(), kGood);
    QCOMPARE(rd32(&h.read(Cdb(0xC0), 32)[16]), 0u);

    // Without a firmware the restart ends in the loader again.
    QCOMPARE(h.send(Cdb(0xC7)), kGood);
    QVERIFY(back_after_restart(h, 1));
    QCOMPARE(h.fw().mode(), 1u);

    QCOMPARE(load(h, image(146)), kGood);
    QCOMPARE(h.send(Cdb(0xC6)), kGood);
    QCOMPARE(h.wait(), kGood);
    QCOMPARE(h.send(Cdb(0xC7)), kGood);
    QVERIFY(back_after_restart(h, 4));
    // 146 differs from the 147 the emulator starts with, so this can only be the image just
    // loaded.
    QCOMPARE(rd32(&h.read(Cdb(0xC0), 32)[16]), 146u);
    QCOMPARE(h.check(1, kUser), kGood);  // a plain erase keeps the security information
}

void TestFirmwareLoader::imageRefusals_data()
{
    QTest::addColumn<uint>("length");
    QTest::addColumn<uint>("version");
    QTest::addColumn<int>("loadStatus");
    QTest::addColumn<int>("validateStatus");
    // The loader accepts the parts in each row; only the validation (0xC6) refuses, with 8. The
    // int() casts match the column types, which QTest checks when a row is added.
    QTest::newRow("one part short") << kImageLength - 65536 << 150u << int(kGood) << 8;
    QTest::newRow("one byte short") << kImageLength - 1 << 150u << int(kGood) << 8;
    QTest::newRow("version 0") << kImageLength << 0u << int(kGood) << 8;
}

void TestFirmwareLoader::imageRefusals()
{
    QFETCH(uint, length);
    QFETCH(uint, version);
    QFETCH(int, loadStatus);
    QFETCH(int, validateStatus);
    quorlin_emu::Config config = test_config();
    // Starts in the loader directly, with no mode switch or restart to wait for.
    config.mode = 1;
    Host h(config);
    QCOMPARE(h.send(Cdb(0xC4).u32(4, kEraseGuard)), kGood);
    QCOMPARE(h.wait(), kGood);
    QCOMPARE(int(load(h, image(version, length))), loadStatus);
    QCOMPARE(int(h.send(Cdb(0xC6))), validateStatus);
    QCOMPARE(h.fw().firmware_version(), 0u);
    Bytes big(65537, 0);
    QCOMPARE(h.send(Cdb(0xC5).u32(4, 65537), big), uint8_t(8));
}

void TestFirmwareLoader::extendedErase()
{
    Host h;
    QVERIFY(h.initialize(kUser, kAdmin));
    QCOMPARE(h.send(Cdb(0xC8)), kGood);
    QVERIFY(back_after_restart(h, 1));
    QCOMPARE(h.send(Cdb(0xC4).u32(4, kExtendedEraseGuard)), kGood);
    QCOMPARE(h.wait(), kGood);
    QCOMPARE(load(h, image(147)), kGood);
    QCOMPARE(h.send(Cdb(0xC6)), kGood);
    QCOMPARE(h.send(Cdb(0xC7)), kGood);
    QVERIFY(back_after_restart(h, 4));
    // Unlike the plain erase, this one clears the security information: the byte is 1 on an
    // initialized device, as persistence() shows.
    QCOMPARE(int(h.security()[6]), 0);
    uint8_t s = 0;
    h.read(Cdb(0xC9), 256, &s);
    QCOMPARE(s, uint8_t(19));
}

void TestFirmwareLoader::diagnostics()
{
    Host h;
    Cdb ping(0xE1);
    std::memcpy(&ping.b[2], "PING", 4);
    QCOMPARE(h.read(ping, 5), (Bytes{10, 'P', 'O', 'N', 'G'}));
    uint8_t s = 0;
    h.read(Cdb(0xE1), 5, &s);
    QCOMPARE(s, uint8_t(8));
    // The status asked for in byte 2 comes back as the command's own: 4, 28, then 1, which is
    // kGood.
    QCOMPARE(h.send(Cdb(0xE2).u8(2, 4)), uint8_t(4));
    QCOMPARE(h.send(Cdb(0xE2).u8(2, 28)), uint8_t(28));
    QCOMPARE(h.send(Cdb(0xE2).u8(2, 1)), kGood);
    QCOMPARE(h.send(Cdb(0x12)), uint8_t(3));  // not a command of this device
}

void TestFirmwareLoader::persistence()
{
    const std::string path = dir.filePath("device.state").toStdString();
    std::array<uint8_t, 12> id{};
    {
        Host h;
        QVERIFY(h.initialize(kUser, kAdmin));
        QCOMPARE(h.add(0, h.user(kUser), text_field("kept", 512)), 0L);
        // A failed attempt before the save, so that the file has to carry its effect; byte 8 of
        // the security information is compared with 9 after the load.
        QCOMPARE(h.check(1, code("wrong")), uint8_t(4));
        id = h.fw().unique_id();
        std::string error;
        QVERIFY2(h.fw().save(path, &error), error.c_str());
        QVERIFY2(h.fw().save(path, &error), error.c_str());  // over an existing file
    }
    struct stat st {};
    QCOMPARE(stat(path.c_str(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);  // no temporary left behind

    std::string error;
    Host h(quorlin_emu::Firmware::load(path, &error));
    // A failed load gives a null pointer and a text, so the text is checked before the firmware is
    // used.
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(h.fw().unique_id(), id);
    Bytes sec = h.security();
    QCOMPARE(int(sec[6]), 1);
    QCOMPARE(int(sec[8]), 9);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(h.read(Cdb(0xC9), 256).data())), QByteArray("Quorlin"));
    QCOMPARE(h.check(1, kUser), kGood);
    Bytes list = h.get(0, 1, kUser, 0, 2, 258);
    QCOMPARE(rd16(&list[0]), uint16_t(0));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(&list[2])), QByteArray("kept"));
    // Records are 258 bytes, a 16-bit slot and then the text. Two were asked for and one exists,
    // so the second slot reads 0xFFFF.
    QCOMPARE(rd16(&list[258]), uint16_t(0xFFFF));

    QVERIFY(!h.fw().save(dir.filePath("missing/device.state").toStdString(), &error));
    QVERIFY(!error.empty());
}

void TestFirmwareLoader::corruptStateFile_data()
{
    QTest::addColumn<QString>("damage");
    // The value selects the damage in corruptStateFile(). One that matches no branch leaves the
    // file valid, and the row fails because the load succeeds.
    QTest::newRow("empty") << "empty";
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("flipped byte") << "flip";
    QTest::newRow("wrong magic") << "magic";
    QTest::newRow("future version") << "version";
    QTest::newRow("garbage") << "garbage";
    QTest::newRow("missing") << "missing";
}

void TestFirmwareLoader::corruptStateFile()
{
    QFETCH(QString, damage);
    const QString path = dir.filePath("corrupt.state");
    QFile::remove(path);
    Host h;
    QVERIFY(h.initialize(kUser, kAdmin));
    std::string error;
    QVERIFY(h.fw().save(path.toStdString(), &error));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Each row starts from a freshly saved, valid file, so the damage is the only reason for a
    // refusal.
    QByteArray bytes = f.readAll();
    f.close();
    if (damage == "empty")
        bytes.clear();
    if (damage == "truncated")
        bytes.chop(100);
    if (damage == "flip")
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
    if (damage == "magic")
        bytes[0] = 'X';
    if (damage == "version")
        bytes[8] = 2;
    if (damage == "garbage")
        bytes = QByteArray(5000, '\x7F');
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    // Removed only now, as opening the file for writing would have created it again.
    if (damage == "missing")
        QFile::remove(path);
    // Cleared so that a text found afterwards comes from the load.
    error.clear();
    QVERIFY(quorlin_emu::Firmware::load(path.toStdString(), &error) == nullptr);
    QVERIFY(!error.empty());
}

QTEST_MAIN(TestFirmwareLoader)
#include "tst_firmware_loader.moc"

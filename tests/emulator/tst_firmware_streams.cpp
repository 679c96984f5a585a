// The emulated firmware's cipher streams: round trips for each key source, other keys
// giving other bytes, and the order of a stream's commands.
#include <QtTest>

#include "support/TestPins.h"
#include "tst_firmware_host.h"

using namespace testhost;

Q_DECLARE_METATYPE(std::vector<int>)

namespace {
const Code kUser = code(test_pins::User);
const Code kAdmin = code(test_pins::Admin);

Bytes plaintext(size_t n)
{
    Bytes p(n);
    for (size_t i = 0; i < n; ++i)
        p[i] = uint8_t(i * 13 + 5);
    return p;
}

// Sends `data` in parts of the given sizes (the last size repeats).
bool transform(Host& h, Bytes& data, const std::vector<int>& sizes)
{
    size_t at = 0;
    for (size_t k = 0; at < data.size(); ++k) {
        size_t n = std::min(data.size() - at, size_t(sizes[std::min(k, sizes.size() - 1)]));
        Bytes part(data.begin() + long(at), data.begin() + long(at + n));
        if (h.part(part) != kGood || part.size() != n)
            return false;
        std::copy(part.begin(), part.end(), data.begin() + long(at));
        at += n;
    }
    return h.send(Cdb(0xDB)) == kGood;
}

Bytes synchro_record(const char* sentence)
{
    Bytes r = text_field("label", 512);
    std::memcpy(&r[256], sentence, std::strlen(sentence));
    return r;
}
}  // namespace

class TestFirmwareStreams : public QObject {
    Q_OBJECT

private slots:
    void init();
    void roundTrip_data();
    void roundTrip();
    void synchroKeysAgreeAcrossDevices();
    void randomKeysFollowTheKeyArray_data();
    void randomKeysFollowTheKeyArray();
    void streamOrder();

private:
    // Opens a stream; key 0 is the right one, key 1 another key of the same kind.
    uint8_t start(const QString& kind, bool encode, int key);
    std::unique_ptr<Host> h;
    uint32_t token = 0;
};

void TestFirmwareStreams::init()
{
    quorlin_emu::Config config = test_config();
    config.part_processing_polls = 1;
    h.reset(new Host(config));
    QVERIFY(h->initialize(kUser, kAdmin));
    QCOMPARE(h->add(0, h->user(kUser), synchro_record("first sentence"), 0), 0L);
    QCOMPARE(h->add(0, h->user(kUser), synchro_record("first sentence"), 1), 1L);  // other algorithm
    QCOMPARE(h->add(5, h->admin(kAdmin), text_field("corp", 252)), 0L);
    for (uint8_t k = 0; k < 2; ++k) {
        Bytes key(62, 0);
        key[0] = k;
        for (int i = 0; i < 32; ++i)
            key[30 + i] = uint8_t(k * 100 + i);
        QCOMPARE(h->add(1, h->admin(kAdmin), key), long(k));
    }
}

uint8_t TestFirmwareStreams::start(const QString& kind, bool encode, int key)
{
    if (kind == "random") {
        if (encode) {
            uint8_t s = 0;
            Bytes a = h->read(Cdb(0xD5).u32(4, h->user(kUser)), 8, &s);
            if (s != kGood)
                return s;
            if (a.size() != 8 || a[0] != 9)
                return 0xFF;
            token = rd32(&a[4]);
            return s;
        }
        return h->send(Cdb(0xD6).u32(4, key ? token ^ 1 : token).u32(8, h->user(kUser)));
    }
    const uint8_t kindByte = kind == "synchro" ? 0 : 1;
    return h->send(Cdb(encode ? 0xD7 : 0xD8).u8(3, kindByte).u32(4, uint32_t(key)).u32(8, h->user(kUser)));
}

void TestFirmwareStreams::roundTrip_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<std::vector<int>>("encodeParts");
    QTest::addColumn<std::vector<int>>("decodeParts");
    QTest::newRow("random key") << "random" << std::vector<int>{5, 4096, 1000} << std::vector<int>{65536};
    QTest::newRow("synchro key") << "synchro" << std::vector<int>{32768} << std::vector<int>{7, 17, 4096};
    QTest::newRow("corporate key") << "corporate" << std::vector<int>{1} << std::vector<int>{4096};
}

void TestFirmwareStreams::roundTrip()
{
    QFETCH(QString, kind);
    QFETCH(std::vector<int>, encodeParts);
    QFETCH(std::vector<int>, decodeParts);
    const Bytes plain = plaintext(kind == "corporate" ? 300 : 9000);

    Bytes cipher = plain;
    QCOMPARE(start(kind, true, 0), kGood);
    QVERIFY(transform(*h, cipher, encodeParts));
    QVERIFY(cipher != plain);

    Bytes back = cipher;
    QCOMPARE(start(kind, false, 0), kGood);
    QVERIFY(transform(*h, back, decodeParts));
    QVERIFY(back == plain);

    Bytes garbage = cipher;
    QCOMPARE(start(kind, false, 1), kGood);
    QVERIFY(transform(*h, garbage, decodeParts));
    QVERIFY(garbage != plain);
    QVERIFY(garbage != cipher);
}

// A synchro key is made from its sentence and algorithm only: another device given the
// same ones encrypts alike.
void TestFirmwareStreams::synchroKeysAgreeAcrossDevices()
{
    Host other;
    QVERIFY(other.initialize(code("5555"), code("66666666")));
    QCOMPARE(other.add(0, other.user(code("5555")), synchro_record("first sentence"), 0), 0L);
    const Bytes plain = plaintext(100);
    Bytes a = plain, b = plain;
    QCOMPARE(start("synchro", true, 0), kGood);
    QVERIFY(transform(*h, a, {100}));
    QCOMPARE(other.send(Cdb(0xD7).u8(3, 0).u32(4, 0).u32(8, other.user(code("5555")))), kGood);
    QVERIFY(transform(other, b, {100}));
    QVERIFY(a == b);
}

// A random key comes from the key array and the token alone: another device with the same
// array recovers it, and once the array changed (a reset and new keys, the alarm PIN's
// fresh random keys) the same token gives another key, also after many streams that used
// the former array.
void TestFirmwareStreams::randomKeysFollowTheKeyArray_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("recovered");
    QTest::newRow("nothing") << "nothing" << true;
    QTest::newRow("reset, the same keys again") << "same keys" << true;
    QTest::newRow("reset, other keys") << "other keys" << false;
    QTest::newRow("alarm PIN") << "alarm" << false;
    QTest::newRow("saved and loaded") << "saved" << true;
}

void TestFirmwareStreams::randomKeysFollowTheKeyArray()
{
    QFETCH(QString, change);
    QFETCH(bool, recovered);
    const Code alarm = code("9999");
    QVERIFY(h->initialize(kUser, kAdmin, &alarm));
    const Bytes plain = plaintext(5000);
    Bytes cipher = plain;
    for (int i = 0; i < 3; ++i) {  // the last stream's token is kept
        cipher = plain;
        QCOMPARE(start("random", true, 0), kGood);
        QVERIFY(transform(*h, cipher, {4096}));
    }

    Host same;
    QVERIFY(same.initialize(code("5555"), code("66666666")));
    Bytes back = cipher;
    QCOMPARE(same.send(Cdb(0xD6).u32(4, token).u32(8, same.user(code("5555")))), kGood);
    QVERIFY(transform(same, back, {4096}));
    QVERIFY(back == plain);

    Code presented = kUser;
    std::unique_ptr<Host> loaded;
    Host* device = h.get();
    if (change == "same keys" || change == "other keys") {
        QCOMPARE(h->reset(), kGood);
        QCOMPARE(h->write_keys(Host::keys(change == "same keys" ? 1 : 2)), kGood);
        QCOMPARE(h->set_puk(kAdmin, kAdmin), kGood);
        QCOMPARE(h->set_pin(kUser, 0, kAdmin), kGood);
    } else if (change == "alarm") {
        presented = alarm;  // accepted as the user PIN, it replaces the key array first
    } else if (change == "saved") {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = QString(dir.path() + "/device.state").toStdString();
        std::string error;
        QVERIFY2(h->fw().save(path, &error), error.c_str());
        std::unique_ptr<quorlin_emu::Firmware> firmware = quorlin_emu::Firmware::load(path, &error);
        QVERIFY2(firmware, error.c_str());
        loaded.reset(new Host(std::move(firmware)));
        device = loaded.get();
    }
    back = cipher;
    QCOMPARE(device->send(Cdb(0xD6).u32(4, token).u32(8, device->user(presented))), kGood);
    QVERIFY(transform(*device, back, {4096}));
    QCOMPARE(back == plain, recovered);
}

void TestFirmwareStreams::streamOrder()
{
    Bytes part = plaintext(16);
    QCOMPARE(h->send(Cdb(0xD9).u32(4, 16), part), uint8_t(9));  // no stream
    QCOMPARE(h->send(Cdb(0xDB)), uint8_t(9));
    QCOMPARE(h->send(Cdb(0xD7).u8(3, 2).u32(4, 0).u32(8, h->user(kUser))), uint8_t(7));
    QCOMPARE(h->send(Cdb(0xD7).u8(3, 0).u32(4, 7).u32(8, h->user(kUser))), uint8_t(6));
    QCOMPARE(h->send(Cdb(0xD7).u8(3, 1).u32(4, 0).u32(8, h->admin(kAdmin))), uint8_t(4));
    QCOMPARE(h->send(Cdb(0xD7).u8(3, 1).u32(4, 0).u32(8, 0)), uint8_t(9));  // no challenge

    QCOMPARE(start("corporate", true, 0), kGood);
    uint8_t s = 0;
    h->read(Cdb(0xDA).u32(4, 16), 16, &s);
    QCOMPARE(s, uint8_t(9));                                    // nothing sent yet
    QCOMPARE(h->send(Cdb(0xD9).u32(4, 15), part), uint8_t(8));  // length field and transfer differ
    QCOMPARE(h->send(Cdb(0xD9).u32(4, 0)), uint8_t(8));
    QCOMPARE(h->send(Cdb(0xD9).u32(4, 16), part), kGood);
    QCOMPARE(h->send(Cdb(0xD9).u32(4, 16), part), uint8_t(9));  // the first part waits for 0xDA
    QCOMPARE(int(h->read(Cdb(0xC3), 65536)[1]), 11);
    QCOMPARE(int(h->read(Cdb(0xC3), 65536)[1]), 1);
    h->read(Cdb(0xDA).u32(4, 8), 8, &s);
    QCOMPARE(s, uint8_t(8));
    QCOMPARE(h->read(Cdb(0xDA).u32(4, 16), 16).size(), size_t(16));
    QCOMPARE(h->send(Cdb(0xDB)), kGood);
    QCOMPARE(h->send(Cdb(0xD9).u32(4, 16), part), uint8_t(9));

    // A node gone in the middle of a stream.
    QCOMPARE(start("synchro", true, 0), kGood);
    h->fw().faults().vanish_after_commands = 1;
    QCOMPARE(h->send(Cdb(0xD9).u32(4, 16), part), kGood);
    QCOMPARE(h->wait(), kGone);
}

QTEST_MAIN(TestFirmwareStreams)
#include "tst_firmware_streams.moc"

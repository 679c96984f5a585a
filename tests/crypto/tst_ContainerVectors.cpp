// Containers made elsewhere: fixed files of each format, written byte by byte from the
// container layouts with the emulated device's cipher by make_container_vectors.py (openssl,
// not this engine), open on an emulated device that holds the same fixed keys; and what
// the engine writes has those layouts, byte for byte where the key is fixed.

#include <QCryptographicHash>
#include <QFile>
#include <QtTest>

#include <cstring>
#include <vector>

#include "crypto/CryptographicTransformationData.h"
#include "device/DeviceKeyStore.h"
#include "support/EmulatorStates.h"

using initialized::code;

namespace {

// The key material of make_container_vectors.py.
const uint32_t Token = 0x1A2B3C4D;
// Passed to add_sync_key() when plug() stores the synchro key.
const int Algorithm = 1;
// The check value of plaintext() as the random-key header holds it (the CRC-32 register
// without its final inversion), big-endian.
const QByteArray PlaintextCheck = QByteArray::fromHex("e542fb2b");

// Bytes 0, 1 and 2 are 07, 8A and 0D (2 * 131 + 7 = 269, cut to 13). The fixed files depend on
// this pattern, so a change here stops them from decrypting.
QByteArray keyArray()
{
    QByteArray keys(KEYS_ARRAY_LENGTH, '\0');
    for (int i = 0; i < keys.size(); ++i)
        keys[i] = char((i * 131 + 7) & 0xFF);
    return keys;
}

// Starts 0B, 28, 45. As 29 is odd, each byte value occurs exactly once in the 256 bytes. plug()
// puts it in the second half of the synchro key record.
QByteArray startValue()
{
    QByteArray value(256, '\0');
    for (int i = 0; i < value.size(); ++i)
        value[i] = char((i * 29 + 11) & 0xFF);
    return value;
}

QByteArray groupIdentifier()
{
    QByteArray id(GroupIdentifierLength, '\0');
    for (int i = 0; i < id.size(); ++i)
        id[i] = char(0x40 + i);
    return id;
}

// The bytes A0 to BF. plug() stores them as the corporate key and also derives the key's
// identifier from them.
QByteArray corporateValue()
{
    QByteArray value(32, '\0');
    for (int i = 0; i < value.size(); ++i)
        value[i] = char(0xA0 + i);
    return value;
}

// Starts 03, 0A, 11 and repeats every 256 bytes. At 5000 bytes it is longer than one part of 4096,
// which the rows for version 146 need.
QByteArray plaintext()
{
    QByteArray bytes(5000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + 3) & 0xFF);
    return bytes;
}

// A file that can't be opened gives an empty array, just as an empty file would, so callers must
// not take an empty result for a container.
QByteArray vector(const char* name)
{
    QFile file(QStringLiteral(QUORLIN_CONTAINER_VECTORS "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Token, 0x1A2B3C4D, becomes the bytes 1A 2B 3C 4D.
QByteArray bigEndian(uint32_t value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

}  // namespace

class tst_ContainerVectors : public QObject {
    Q_OBJECT

private slots:
    // Runs after every row, so each plug() starts with a new emulator and an empty q.
    void cleanup();

    void fixedContainersDecrypt_data();
    void fixedContainersDecrypt();
    void engineWritesTheLayouts_data();
    void engineWritesTheLayouts();

private:
    // A device initialized with the fixed key array, synchro key and corporate group.
    bool plug(uint32_t firmwareVersion);

    const std::vector<uint8_t> userPin = code(initialized::UserPin);
    initialized::Quorlin q;
    // Both slots are filled in by plug() and are valid only after it has returned true; the tests
    // pass them to the engine as key numbers.
    uint32_t synchroSlot = 0;
    uint32_t groupSlot = 0;
};

void tst_ContainerVectors::cleanup()
{
    emulated::stop();
    q = initialized::Quorlin();
}

// Stops at the first step that fails and returns false. The order matters: the PINs are set before
// the commands that take them, and the group is added before the corporate key, whose record names
// the group's slot.
bool tst_ContainerVectors::plug(uint32_t firmwareVersion)
{
    quorlin_emu::Config config = emulated::config(DEVICE_MODE_FIRMWARE, 0x40);
    config.firmware_version = firmwareVersion;
    config.processing_polls = 0;
    if (!emulated::start())
        return false;
    // The spy has to exist before the device is plugged in, or the signal that delivers q.device
    // could be missed.
    QSignalSpy added(emulated::list(), &DeviceList::deviceAdded);
    q.handle = emulated::plug(config);
    if (!emulated::pumpUntil([&] { return added.count() == 1; }))
        return false;
    q.device = added.at(0).at(0).value<SPDevice>();
    const int d = q.descriptor();
    const std::vector<uint8_t> adminPin = code(initialized::AdminPin);
    const QByteArray keys = keyArray();
    if (write_keys_array(d, reinterpret_cast<const uint8_t*>(keys.constData()), KEYS_ARRAY_LENGTH) != 0
        || set_puk_code(d, adminPin.data(), adminPin.data()) != 0
        || set_pin_code(d, userPin.data(), PINCODE_TYPE_ADMIN, adminPin.data()) != 0)
        return false;

    // The name takes the first 256 bytes, zero-filled after "vectors", and the start value the
    // next 256.
    uint8_t synchro[SYNC_KEY_RECORD_LENGTH] = {};
    std::memcpy(synchro, "vectors", 7);
    std::memcpy(synchro + 256, startValue().constData(), 256);
    if (add_sync_key(d, userPin.data(), Algorithm, synchro, &synchroSlot) != 0)
        return false;

    uint8_t group[CORPGROUP_RECORD_LENGTH] = {};
    labelBytesInUtf8(QStringLiteral("Vectors"), group, CORPGROUP_NAME_LENGTH);
    std::memcpy(group + CORPGROUP_NAME_LENGTH, groupIdentifier().constData(), GroupIdentifierLength);
    if (add_corpgroup(d, adminPin.data(), group, &groupSlot) != 0)
        return false;
    const QByteArray value = corporateValue();
    // The key is identified by the SHA-224 hash of its own value, 28 bytes long, which is why the
    // group slot follows at byte 28.
    const QByteArray keyId = QCryptographicHash::hash(value, QCryptographicHash::Sha224);
    uint8_t key[CORP_KEY_RECORD_LENGTH] = {};
    std::memcpy(key, keyId.constData(), KeyIdentifierLength);
    // The slot is stored low byte first: slot 0x0102 would be written as 02 01. The 32 bytes of
    // the key follow at byte 30.
    key[28] = uint8_t(groupSlot);
    key[29] = uint8_t(groupSlot >> 8);
    std::memcpy(key + 30, value.constData(), 32);
    uint32_t keySlot = 0;
    return add_corp_key(d, adminPin.data(), key, &keySlot) == 0 && q.device->updateInfo();
}

void tst_ContainerVectors::fixedContainersDecrypt_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("keyType");
    QTest::addColumn<uint32_t>("firmwareVersion");
    QTest::addColumn<QByteArray>("expected");
    // Each format is opened under both versions, giving six rows, so decryption is covered with
    // the data split and unsplit.
    for (uint32_t version : {146u, 147u}) {
        // 146 sends the 5000 bytes in parts of 4096 and 904, 147 in one.
        const QByteArray parts = version == 146 ? " (two parts)" : " (one part)";
        QTest::newRow(QByteArray("random key" + parts).constData())
            << QByteArray("random-key") << int(RandomKeyType) << version << plaintext();
        QTest::newRow(QByteArray("synchro key" + parts).constData())
            << QByteArray("synchro-key") << int(SynchroKeyType) << version << plaintext();
        QTest::newRow(QByteArray("corporate key" + parts).constData())
            << QByteArray("corporate-key") << int(CorporateKeyType) << version << plaintext();
    }
    // Nothing to decrypt: the container is not empty itself, but its plaintext is.
    QTest::newRow("random key, empty") << QByteArray("random-key-empty") << int(RandomKeyType) << 147u << QByteArray();
}

void tst_ContainerVectors::fixedContainersDecrypt()
{
    QFETCH(QByteArray, file);
    QFETCH(int, keyType);
    QFETCH(uint32_t, firmwareVersion);
    QFETCH(QByteArray, expected);
    const QByteArray container = vector(file.constData());
    // Checked before the device is set up, so a file that can't be read is reported by its name.
    QVERIFY2(!container.isEmpty(), file.constData());
    QVERIFY(plug(firmwareVersion));

    // Anything but a synchro key gets the group's slot, random keys included.
    const unsigned keyNumber = keyType == SynchroKeyType ? synchroSlot : groupSlot;
    CryptographicTransformationData engine;
    QByteArray output;
    QVERIFY2(
        engine.decryprt(q.device.data(), userPin.data(), container, &output, CryptographicKeyType(keyType), keyNumber),
        qPrintable(engine.lastError()));
    // Sizes go first, so a wrong length shows up as two numbers before the contents are compared.
    QCOMPARE(output.size(), expected.size());
    QVERIFY(output == expected);
    if (keyType == RandomKeyType) {
        // The token went back to the device as the number the header holds big-endian.
        const std::vector<quorlin_emu::TraceEntry> starts = initialized::commands(0xD6);
        // One start command serves the whole container, even when version 146 takes the data in
        // two parts.
        QCOMPARE(starts.size(), size_t(1));
        const uint8_t* sent = starts[0].cdb.data() + 4;  // little-endian on the wire
        // The bytes 4D 3C 2B 1A put together low byte first give 0x1A2B3C4D, while the container
        // holds the same number as 1A 2B 3C 4D in bytes 4 to 7.
        QCOMPARE(uint32_t(sent[0]) | uint32_t(sent[1]) << 8 | uint32_t(sent[2]) << 16 | uint32_t(sent[3]) << 24, Token);
        QCOMPARE(container.mid(4, 4), bigEndian(Token));
    }
}

// Synchro and corporate keys are fixed, so their output is the fixed file itself; a random
// key's token comes from the device, and the header must hold it big-endian.
void tst_ContainerVectors::engineWritesTheLayouts_data()
{
    QTest::addColumn<int>("keyType");
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("random key") << int(RandomKeyType) << plaintext();
    QTest::newRow("random key, empty") << int(RandomKeyType) << QByteArray();
    QTest::newRow("synchro key") << int(SynchroKeyType) << plaintext();
    QTest::newRow("corporate key") << int(CorporateKeyType) << plaintext();
}

void tst_ContainerVectors::engineWritesTheLayouts()
{
    QFETCH(int, keyType);
    QFETCH(QByteArray, input);
    QVERIFY(plug(147));
    // Drops the commands plug() caused, so the count of start commands below covers the encryption
    // alone.
    emulated::bus().clear_trace();

    const unsigned keyNumber = keyType == SynchroKeyType ? synchroSlot : groupSlot;
    CryptographicTransformationData engine;
    QByteArray output;
    QVERIFY2(engine.encryprt(q.device.data(), userPin.data(), input, &output, CryptographicKeyType(keyType), keyNumber),
             qPrintable(engine.lastError()));
    if (keyType == SynchroKeyType) {
        QVERIFY(output == vector("synchro-key"));
    } else if (keyType == CorporateKeyType) {
        // The first 61 bytes are compared as hex before the whole, so a difference there can be
        // read in the failure message.
        QCOMPARE(output.left(61).toHex(), vector("corporate-key").left(61).toHex());
        QVERIFY(output == vector("corporate-key"));
    } else {
        const std::vector<quorlin_emu::TraceEntry> starts = initialized::commands(0xD5);
        QCOMPARE(starts.size(), size_t(1));
        // The token is read from the last four of these eight bytes, so the length is checked
        // before the pointer is taken.
        QCOMPARE(starts[0].answer.size(), size_t(8));
        const uint8_t* token = starts[0].answer.data() + 4;  // little-endian on the wire
        const uint32_t value =
            uint32_t(token[0]) | uint32_t(token[1]) << 8 | uint32_t(token[2]) << 16 | uint32_t(token[3]) << 24;
        // With no input the CRC register keeps its starting value of all ones, and without the
        // final inversion that is what the header holds.
        const QByteArray check = input.isEmpty() ? QByteArray::fromHex("ffffffff") : PlaintextCheck;
        // The header is 12 bytes: the letters qrls, then the token and the check value, both
        // big-endian.
        QCOMPARE(output.left(12).toHex(), QByteArray(QByteArray("qrls") + bigEndian(value) + check).toHex());
        // The cipher adds no padding: 5000 bytes give a container of 5012, and empty input gives
        // the 12 header bytes alone.
        QCOMPARE(output.size(), input.size() + 12);
    }
}

QTEST_MAIN(tst_ContainerVectors)
#include "tst_ContainerVectors.moc"

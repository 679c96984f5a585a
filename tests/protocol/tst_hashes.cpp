// Published vectors of the hashes the device protocol relies on.
#include <QtTest>

#include <vector>

#include "protocol/channel.h"

// Checks the hash, CRC and byte-order helpers without a device, so a failure here points at the
// arithmetic and not at the transport. murmur3_hash is pinned to fixed vectors first, and the two
// secure hashes are then expressed through it by joining code and challenge by hand. The tests
// share no state and can run in any order.
class TestHashes : public QObject {
    Q_OBJECT

private slots:
    void murmur3_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<uint>("expected");
        QTest::newRow("empty") << QByteArray("") << 0x00000000u;
        QTest::newRow("hello") << QByteArray("hello") << 0x248BFA47u;
        QTest::newRow("fox") << QByteArray("The quick brown fox jumps over the lazy dog") << 0x2E4FF723u;
        QTest::newRow("one byte") << QByteArray("a") << 0x3C2569B2u;
        QTest::newRow("four bytes") << QByteArray("abcd") << 0x43ED676Au;
    }

    void murmur3()
    {
        QFETCH(QByteArray, input);
        QFETCH(uint, expected);
        QCOMPARE(murmur3_hash(input.constData(), size_t(input.size())), uint32_t(expected));
    }

    // A null pointer gives 0 even with a non-zero length, the same value as the empty input, so
    // callers can't tell the two apart.
    void murmur3NullIsZero() { QCOMPARE(murmur3_hash(nullptr, 16), uint32_t(0)); }

    void crc32()
    {
        const QByteArray digits("123456789");
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(digits.constData());
        // The expected value is the raw register: inverting 0x340BC6D9 gives 0xCBF43926, the usual
        // CRC-32 check value for these digits. Leaving out that final inversion is what lets the
        // next line continue from a partial result.
        QCOMPARE(update_crc32(0xFFFFFFFFu, bytes, 9), 0x340BC6D9u);
        // Stepping in pieces keeps the same register.
        QCOMPARE(update_crc32(update_crc32(0xFFFFFFFFu, bytes, 4), bytes + 4, 5), 0x340BC6D9u);
        QCOMPARE(update_crc32(0x12345678u, bytes, 0), 0x12345678u);
    }

    void secureHashOrder_data()
    {
        QTest::addColumn<int>("codeLength");
        QTest::addColumn<int>("challengeLength");
        QTest::newRow("16 and 16") << 16 << 16;
        // 7 + 10 bytes put the join inside a four-byte block and leave one tail byte, while 16 +
        // 16 joins on a block boundary.
        QTest::newRow("unaligned") << 7 << 10;
    }

    // PIN form: code then challenge; PUK form: challenge then code.
    void secureHashOrder()
    {
        QFETCH(int, codeLength);
        QFETCH(int, challengeLength);
        std::vector<uint8_t> code(static_cast<size_t>(codeLength));
        std::vector<uint8_t> challenge(static_cast<size_t>(challengeLength));
        for (size_t i = 0; i < code.size(); ++i)
            code[i] = uint8_t('0' + i);
        // These bytes run from 0xF0 down to at least 0xC3, clear of the code's 0x30 to 0x3F, so
        // swapping the parts changes the hashed bytes.
        for (size_t i = 0; i < challenge.size(); ++i)
            challenge[i] = uint8_t(0xF0 - 3 * i);
        std::vector<uint8_t> pinForm(code), pukForm(challenge);
        pinForm.insert(pinForm.end(), challenge.begin(), challenge.end());
        pukForm.insert(pukForm.end(), code.begin(), code.end());

        QCOMPARE(generate_pin_secure_hash(code.data(), code.size(), challenge.data(), challenge.size()),
                 murmur3_hash(pinForm.data(), pinForm.size()));
        QCOMPARE(generate_puk_secure_hash(code.data(), code.size(), challenge.data(), challenge.size()),
                 murmur3_hash(pukForm.data(), pukForm.size()));
    }

    void secureHashRejects()
    {
        const uint8_t bytes[16] = {1};
        // Bad input returns 1, not an error code, with a null and a zero length tried on each
        // side.
        QCOMPARE(generate_pin_secure_hash(nullptr, 16, bytes, 16), 1u);
        QCOMPARE(generate_pin_secure_hash(bytes, 0, bytes, 16), 1u);
        QCOMPARE(generate_puk_secure_hash(bytes, 16, nullptr, 16), 1u);
        QCOMPARE(generate_puk_secure_hash(bytes, 16, bytes, 0), 1u);
    }

    void littleEndian()
    {
        uint8_t bytes[4];
        put_le32(bytes, 0x11223344u);
        QCOMPARE(bytes[0], uint8_t(0x44));
        QCOMPARE(bytes[3], uint8_t(0x11));
        QCOMPARE(get_le32(bytes), 0x11223344u);
    }
};

QTEST_MAIN(TestHashes)
#include "tst_hashes.moc"

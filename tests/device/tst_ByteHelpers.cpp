/*
 * Checks the byte helpers on plain local buffers, with no device behind them. The slots with a
 * _data partner run once per row and fetch the inputs and expected results from it. Several
 * buffers start with a known filler, 0xEE or zero, so a byte that a helper skipped or should have
 * left alone shows up in the comparison. Each slot builds its own buffers, so the slots do not
 * depend on their order.
 */
#include <QtTest>

#include <cstring>

#include "device/ByteHelpers.h"

class tst_ByteHelpers : public QObject {
    Q_OBJECT
private slots:
    void formCodeTakesAtMostSixteenBytes_data();
    void formCodeTakesAtMostSixteenBytes();
    void labelBytesKeepRoomForTheTerminator_data();
    void labelBytesKeepRoomForTheTerminator();
    void labelStringStopsAtZeroOrFieldEnd();
    void bitOperations_data();
    void bitOperations();
    void generatedBytesAreNonZeroAndDistinct_data();
    void generatedBytesAreNonZeroAndDistinct();
    void generateRefusesMoreThanTheDistinctValues();
    void maskedDataIsNotThePlainBytes();
    void litterOverwritesAndNullsAreIgnored();
};

void tst_ByteHelpers::formCodeTakesAtMostSixteenBytes_data()
{
    QTest::addColumn<QByteArray>("pin");
    QTest::addColumn<QByteArray>("code");
    // The code keeps the first 16 characters, up to 'p'; 'q' to 't' are dropped.
    QTest::newRow("20 characters") << QByteArray("abcdefghijklmnopqrst") << QByteArray("abcdefghijklmnop");
    // Short PINs are filled up with zero bytes: 4 characters and 12 zeros make 16.
    QTest::newRow("4 characters") << QByteArray("1234") << QByteArray("1234").append(12, '\0');
    QTest::newRow("empty") << QByteArray() << QByteArray(16, '\0');
}

void tst_ByteHelpers::formCodeTakesAtMostSixteenBytes()
{
    QFETCH(QByteArray, pin);
    QFETCH(QByteArray, code);
    // One byte longer than the code, so that the last byte reveals a write past the end.
    unsigned char buffer[17];
    // The filler differs from the zero padding, so padding that was not written would fail the
    // comparison.
    std::memset(buffer, 0xEE, sizeof buffer);
    QCOMPARE(formCode(&pin, buffer, 16), buffer);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buffer), 16), code);
    QCOMPARE(buffer[16], 0xEE);  // nothing past the code
}

void tst_ByteHelpers::labelBytesKeepRoomForTheTerminator_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fits");
    QTest::newRow("31 bytes") << QString(31, QLatin1Char('a')) << true;
    // 32 bytes would fill the whole field and leave no byte for the terminating zero, so 31 is the
    // longest label.
    QTest::newRow("32 bytes") << QString(32, QLatin1Char('a')) << false;
    // The limit counts UTF-8 bytes, not characters: 29 + 2 = 31 still fits, while the 31
    // characters of the next row take 30 + 2 = 32 bytes and do not.
    QTest::newRow("29 + two-byte character") << QString(29, QLatin1Char('a')) + QChar(0x00E9) << true;
    QTest::newRow("30 + two-byte character") << QString(30, QLatin1Char('a')) + QChar(0x00E9) << false;
    QTest::newRow("empty") << QString() << true;
}

void tst_ByteHelpers::labelBytesKeepRoomForTheTerminator()
{
    QFETCH(QString, text);
    QFETCH(bool, fits);
    unsigned char field[32];
    std::memset(field, 0xEE, sizeof field);
    unsigned char* result = labelBytesInUtf8(text, field, 32);
    // A label that is too long is refused as a whole: the result is null and the field keeps its
    // filler, with no truncated text in it.
    if (!fits) {
        QVERIFY(!result);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(field), 32), QByteArray(32, '\xEE'));
        return;
    }
    QCOMPARE(result, field);
    const QByteArray utf8 = text.toUtf8();
    QCOMPARE(QByteArray(reinterpret_cast<char*>(field), utf8.size()), utf8);
    // The rest of the field must be zero, not just the byte after the text. For 31 bytes of text
    // that is one byte, for the empty label all 32.
    QCOMPARE(QByteArray(reinterpret_cast<char*>(field) + utf8.size(), 32 - utf8.size()),
             QByteArray(32 - utf8.size(), '\0'));
    QCOMPARE(labelStringFromUtf8(field), text);
}

void tst_ByteHelpers::labelStringStopsAtZeroOrFieldEnd()
{
    unsigned char field[8] = {'n', 'a', 'm', 'e', 0, 'x', 'y', 'z'};
    // The zero at index 4 ends the text, so "xyz" behind it must not appear, with or without a
    // length.
    QCOMPARE(labelStringFromUtf8(field), QStringLiteral("name"));
    QCOMPARE(labelStringFromUtf8(field, 8), QStringLiteral("name"));
    // A field filled to its last byte is read only up to its end.
    unsigned char full[4] = {'a', 'b', 'c', 'd'};
    // There is no zero in this array, so the length argument is the only thing that ends the read.
    QCOMPARE(labelStringFromUtf8(full, 4), QStringLiteral("abcd"));
    QCOMPARE(labelStringFromUtf8(nullptr), QString());
}

void tst_ByteHelpers::bitOperations_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("bit");
    QTest::addColumn<bool>("isSet");
    QTest::addColumn<bool>("isCleared");
    QTest::addColumn<int>("withBit");
    QTest::addColumn<int>("withoutBit");
    // 0x80 has bit 7 alone set: setting it again changes nothing, and clearing it gives 0x00.
    QTest::newRow("0x80 bit 7") << 0x80 << 7 << true << false << 0x80 << 0x00;
    QTest::newRow("0x80 bit 0") << 0x80 << 0 << false << true << 0x81 << 0x80;
    // A bit number outside 0 to 7 is neither set nor cleared, and changing it returns the byte as
    // it was. bitCleared is therefore not simply the opposite of bitSet.
    QTest::newRow("0x80 bit 8") << 0x80 << 8 << false << false << 0x80 << 0x80;
    QTest::newRow("0x01 bit -1") << 0x01 << -1 << false << false << 0x01 << 0x01;
}

void tst_ByteHelpers::bitOperations()
{
    QFETCH(int, value);
    QFETCH(int, bit);
    const auto byte = static_cast<unsigned char>(value);
    // QTEST compares with the named column of the current row, so the expected values need no
    // QFETCH.
    QTEST(bitSet(byte, bit), "isSet");
    QTEST(bitCleared(byte, bit), "isCleared");
    QTEST(int(setBit(byte, bit)), "withBit");
    QTEST(int(clearBit(byte, bit)), "withoutBit");
}

void tst_ByteHelpers::generatedBytesAreNonZeroAndDistinct_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("group identifier") << 28;
    QTest::newRow("key value") << 32;
    // Without zero a byte has 255 values, so this is the longest possible run and has to use each
    // of them once.
    QTest::newRow("every value") << 255;
}

void tst_ByteHelpers::generatedBytesAreNonZeroAndDistinct()
{
    QFETCH(int, length);
    // The longest row fills indexes 0 to 254, which leaves at least one zero byte behind the
    // output for the last check.
    unsigned char buffer[256] = {};
    QCOMPARE(generateByteArray(buffer, length), buffer);
    // Indexed by byte value: a value already marked has been generated before.
    bool seen[256] = {};
    for (int i = 0; i < length; ++i) {
        QVERIFY2(buffer[i] != 0, qPrintable(QString::number(i)));
        QVERIFY2(!seen[buffer[i]], qPrintable(QString::number(i)));
        seen[buffer[i]] = true;
    }
    QCOMPARE(buffer[length], 0);
}

void tst_ByteHelpers::generateRefusesMoreThanTheDistinctValues()
{
    unsigned char buffer[256] = {};
    QVERIFY(!generateByteArray(buffer, 256));  // would never finish
    // The refusal has to come before the first write, so the buffer is still all zero.
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buffer), 256), QByteArray(256, '\0'));
    QVERIFY(!generateByteArray(nullptr, 16));
}

void tst_ByteHelpers::maskedDataIsNotThePlainBytes()
{
    const unsigned char plain[16] = {'1', '2', '3', '4'};
    unsigned char masked[16];
    unsigned char restored[16];
    QCOMPARE(encryptData(masked, plain, 16), static_cast<void*>(masked));
    // Only a difference from the plain bytes is asked for; the masked bytes themselves are not
    // fixed by the test.
    QVERIFY(std::memcmp(masked, plain, 16) != 0);
    QCOMPARE(decryptData(restored, masked, 16), static_cast<void*>(restored));
    QVERIFY(mequal(restored, plain, 16));
    // In place, as the cache uses it.
    decryptData(masked, masked, 16);
    // Source and destination were the same buffer here, so the helper must not need them to be
    // separate.
    QVERIFY(mequal(masked, plain, 16));
}

void tst_ByteHelpers::litterOverwritesAndNullsAreIgnored()
{
    unsigned char buffer[32] = {};
    const unsigned char zeros[32] = {};
    mlitter(buffer, 32);
    // Shows only that the zeros were overwritten somewhere; the content of the litter is left
    // open.
    QVERIFY(!mequal(buffer, zeros, 32));
    mlitter(nullptr, 32);
    // A null pointer compares as unequal, even to a buffer of zeros.
    QVERIFY(!mequal(nullptr, zeros, 32));
    QCOMPARE(mset(nullptr, 0, 4), nullptr);
    QCOMPARE(mset(buffer, 0, 32), static_cast<void*>(buffer));
    QVERIFY(mequal(buffer, zeros, 32));
}

QTEST_MAIN(tst_ByteHelpers)
#include "tst_ByteHelpers.moc"

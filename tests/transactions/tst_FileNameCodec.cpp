// The locale codec of both programs: every byte string survives decoding and encoding,
// valid UTF-8 reads as UTF-8, and each byte that is not part of it as one escape.

#include <QTextCodec>
#include <QtTest>

#include "transactions/FileNameCodec.h"

class TestFileNameCodec : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void roundTrip_data();
    void roundTrip();
    void textThatNoNameHolds();
};

void TestFileNameCodec::initTestCase()
{
    FileNameCodec::install();
    QVERIFY(QTextCodec::codecForLocale());
    QCOMPARE(QTextCodec::codecForLocale()->name(), QByteArray("UTF-8 with escaped bytes"));
}

void TestFileNameCodec::roundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");  // empty: the UTF-8 reading of the bytes
    const auto escaped = [](std::initializer_list<int> bytes) {
        QString text;
        for (int byte : bytes)
            text += QChar(ushort(0xDC00 + byte));
        return text;
    };
    QTest::newRow("ASCII") << QByteArray("notes.txt") << QString();
    QTest::newRow("two, three and four bytes") << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x92") << QString();
    QTest::newRow("Latin-1 byte") << QByteArray("bad\xff.txt") << QStringLiteral("bad") + escaped({0xff}) + ".txt";
    QTest::newRow("continuation alone") << QByteArray("\x80z") << escaped({0x80}) + "z";
    QTest::newRow("unfinished at the end") << QByteArray("a\xe2\x82") << "a" + escaped({0xe2, 0x82});
    QTest::newRow("unfinished, then ASCII") << QByteArray("\xe2\x82z") << escaped({0xe2, 0x82}) + "z";
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << escaped({0xc0, 0xaf});
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xb3\xbf") << escaped({0xed, 0xb3, 0xbf});
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << escaped({0xf4, 0x90, 0x80, 0x80});
    QTest::newRow("every high byte") << [] {
        QByteArray all;
        for (int byte = 0x80; byte <= 0xff; ++byte)
            all += char(byte);
        return all;
    }() << QString();
}

void TestFileNameCodec::roundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const QString decoded = QFile::decodeName(bytes);
    if (!text.isEmpty())
        QCOMPARE(decoded, text);
    else if (QString::fromUtf8(bytes).toUtf8() == bytes)
        QCOMPARE(decoded, QString::fromUtf8(bytes));
    QCOMPARE(QFile::encodeName(decoded), bytes);
    QCOMPARE(QString::fromLocal8Bit(bytes).toLocal8Bit(), bytes);

    // In pieces, as a stream decoder gets them: the same text wherever the cut falls (an
    // unfinished tail waits in the decoder either way).
    QTextDecoder whole(QTextCodec::codecForLocale());
    const QString streamed = whole.toUnicode(bytes);
    for (int cut = 0; cut <= bytes.size(); ++cut) {
        QTextDecoder decoder(QTextCodec::codecForLocale());
        QString pieces = decoder.toUnicode(bytes.left(cut));
        pieces += decoder.toUnicode(bytes.mid(cut));
        QCOMPARE(pieces, streamed);
    }
    QVERIFY(decoded.startsWith(streamed));
}

// A text with surrogates that no decoded name holds still encodes to something, never
// to the bytes of another name's escape.
void TestFileNameCodec::textThatNoNameHolds()
{
    const QString loneHigh = QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b");
    QCOMPARE(loneHigh.toLocal8Bit(), QByteArray("a?b"));
    const QString loneLow = QStringLiteral("a") + QChar(0xDC20) + QStringLiteral("b");  // below the escapes
    QCOMPARE(loneLow.toLocal8Bit(), QByteArray("a?b"));
    const QString pair = QString::fromUtf8("\xf0\x9f\x94\x92");
    QCOMPARE(pair.toLocal8Bit(), QByteArray("\xf0\x9f\x94\x92"));
    // A pair cut between two pieces of a stream: its four bytes come with the second piece,
    // which holds one unit.
    QTextEncoder encoder(QTextCodec::codecForLocale());
    QByteArray pieces = encoder.fromUnicode(QStringLiteral("a") + pair.at(0));
    QCOMPARE(pieces, QByteArray("a"));
    pieces += encoder.fromUnicode(QString(pair.at(1)));
    QCOMPARE(pieces, QByteArray("a\xf0\x9f\x94\x92"));
}

QTEST_GUILESS_MAIN(TestFileNameCodec)
#include "tst_FileNameCodec.moc"

// What the program prints of data it does not control: characters a terminal acts on or
// does not show come out written as escapes, everything else as it is.
#include <QtTest>

#include "cli/Output.h"

class tst_Output : public QObject {
    Q_OBJECT
private slots:
    void printable_data();
    void printable();
};

void tst_Output::printable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("printed");

    // Contains a backslash, which must come out single: the backslash that begins an escape is not
    // itself escaped in plain text.
    const QString plain = QStringLiteral("Office 2, backup (old) & \"new\" \\ 100%");
    QTest::newRow("plain text") << plain << plain;
    // The key symbol is U+1F511, two UTF-16 units. A valid pair must pass through whole, unlike
    // the lone halves further down.
    const QString other = QString::fromUtf8("Отдел продаж \xe2\x82\xac \xf0\x9f\x94\x91 \xc3\xa9t\xc3\xa9");
    QTest::newRow("other scripts, symbols, a pair") << other << other;
    QTest::newRow("title sequence") << QStringLiteral("a\x1b]0;owned\x07z") << QStringLiteral("a\\x1b]0;owned\\x07z");
    QTest::newRow("clear screen, colour")
        << QStringLiteral("\x1b[2J\x1b[31mred") << QStringLiteral("\\x1b[2J\\x1b[31mred");
    // The length is given because the text holds a NUL, at which the conversion would otherwise
    // stop: 5 letters and 4 control characters make 9.
    QTest::newRow("line breaks, tab, NUL")
        << QString::fromLatin1("a\nb\rc\td\0e", 9) << QStringLiteral("a\\x0ab\\x0dc\\x09d\\x00e");
    QTest::newRow("DEL") << QStringLiteral("x\x7fy") << QStringLiteral("x\\x7fy");
    // Some terminals take the single character 0x9b for ESC followed by "[", so escaping ESC alone
    // would not be enough.
    QTest::newRow("C1 CSI and NEL") << (QChar(0x9b) + QStringLiteral("2J") + QChar(0x85))
                                    << QStringLiteral("\\x9b2J\\x85");
    QTest::newRow("right-to-left override")
        << (QStringLiteral("txt") + QChar(0x202e) + QStringLiteral("exe")) << QStringLiteral("txt\\u{202e}exe");
    QTest::newRow("line separator, byte order mark")
        << (QChar(0x2028) + QString(QChar(0xfeff))) << QStringLiteral("\\u{2028}\\u{feff}");
    // The halves stand apart with a letter between them, so each is escaped by itself and the
    // letter stays.
    QTest::newRow("lone surrogates") << (QString(QChar(0xd800)) + QStringLiteral("a") + QChar(0xdc00))
                                     << QStringLiteral("\\u{d800}a\\u{dc00}");
    // Stored as two UTF-16 units but written as one code point, e0080, not as two surrogates.
    QTest::newRow("unassigned beyond the first plane")
        << QString::fromUcs4(U"\U000E0080") << QStringLiteral("\\u{e0080}");
    QTest::newRow("empty") << QString() << QString();
}

void tst_Output::printable()
{
    QFETCH(QString, text);
    QFETCH(QString, printed);
    QCOMPARE(output::printable(text), printed);
}

// Runs without an application object; the function under test works on strings alone.
QTEST_APPLESS_MAIN(tst_Output)
#include "tst_Output.moc"

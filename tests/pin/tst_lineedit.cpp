/*
 * Checks a line edit whose length limits count UTF-8 bytes, not characters. The maximum is
 * exclusive: with 32, at most 31 bytes stay, and a character is kept or removed whole. The typing
 * test connects textChanged to cutToMaximum(), so the limit is applied after each key event; the
 * paste test calls it directly and checks its result, which is true only when something was cut.
 */
#include <QtTest>

#include "pin/LineEdit.h"

class TestLineEdit : public QObject {
    Q_OBJECT
private slots:
    void boundsAreOrdered_data();
    void boundsAreOrdered();
    void typingKeepsTextBelowMaximum_data();
    void typingKeepsTextBelowMaximum();
    void pastedTextIsCut();
};

void TestLineEdit::boundsAreOrdered_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::newRow("1, 32") << 1 << 32;
    QTest::newRow("32, 1") << 32 << 1;
}

void TestLineEdit::boundsAreOrdered()
{
    QFETCH(int, a);
    QFETCH(int, b);
    LineEdit plain(a, b);
    LineEdit withText(QStringLiteral("label"), a, b);
    // Both constructors must sort their bounds, whichever order they are given in.
    for (const LineEdit* edit : {&plain, &withText}) {
        QCOMPARE(edit->minimumTextLengthInBytes(), 1);
        QCOMPARE(edit->maximumTextLengthInBytes(), 32);
    }
    QCOMPARE(withText.text(), QStringLiteral("label"));
}

void TestLineEdit::typingKeepsTextBelowMaximum_data()
{
    const QString cyrillic = QString::fromUtf8("Ж");             // 2 bytes in UTF-8
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");  // 4 bytes, a surrogate pair
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("31 bytes kept") << QString(31, 'a') << QString(31, 'a');
    QTest::newRow("32nd byte removed") << QString(32, 'a') << QString(31, 'a');
    QTest::newRow("15 two-byte letters") << cyrillic.repeated(15) << cyrillic.repeated(15);
    // Fifteen letters take 30 bytes; the sixteenth would make 32, which is not below the maximum,
    // so it and the seventeenth are dropped.
    QTest::newRow("16th two-byte letter removed") << cyrillic.repeated(17) << cyrillic.repeated(15);
    QTest::newRow("two-byte letter after 30 bytes") << QString(30, 'a') + cyrillic << QString(30, 'a');
    QTest::newRow("one byte after two-byte letters")
        << cyrillic.repeated(15) + QStringLiteral("a") << cyrillic.repeated(15) + QStringLiteral("a");
    // 28 + 4 bytes reach 32, so both halves of the pair go; in the next row 27 + 4 = 31 fits.
    QTest::newRow("surrogate pair removed whole") << QString(28, 'a') + clef << QString(28, 'a');
    QTest::newRow("surrogate pair kept") << QString(27, 'a') + clef << QString(27, 'a') + clef;
}

// The rule dialogs apply on every change: each typed character is checked as it arrives.
void TestLineEdit::typingKeepsTextBelowMaximum()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    LineEdit edit(32, 1);
    connect(&edit, &QLineEdit::textChanged, &edit, &LineEdit::cutToMaximum);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    for (int i = 0; i < typed.size(); ++i) {
        // A surrogate pair arrives as one key event.
        const int length = typed.at(i).isHighSurrogate() ? 2 : 1;
        // The text carried by the event is what gets inserted, so the key code can stay unknown.
        QTest::sendKeyEvent(QTest::Click, &edit, Qt::Key_unknown, typed.mid(i, length), Qt::NoModifier);
        // Skips the low half of a pair that was already sent.
        i += length - 1;
    }
    QCOMPARE(edit.text(), kept);
    QVERIFY(edit.text().toUtf8().size() < 32);
}

void TestLineEdit::pastedTextIsCut()
{
    LineEdit edit(0, 32);
    QVERIFY(!edit.cutToMaximum());  // empty
    // Nothing is connected to textChanged here, so all 40 bytes stay until the explicit call cuts
    // them to 30.
    edit.setText(QString::fromUtf8("Ж").repeated(20));
    QVERIFY(edit.cutToMaximum());
    QCOMPARE(edit.text(), QString::fromUtf8("Ж").repeated(15));
    QVERIFY(!edit.cutToMaximum());
    // A limit of zero leaves nothing. QString treats null and empty strings as equal, so either
    // result passes.
    QCOMPARE(LineEdit::cutToUtf8Bytes(QStringLiteral("abc"), 0), QString());
}

QTEST_MAIN(TestLineEdit)
#include "tst_lineedit.moc"

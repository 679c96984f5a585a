/*
 * Checks the label entry widget on its own, without a device: how it cuts text to a byte limit,
 * when it reports itself complete, and the bytes it hands out for storing. The limit counts UTF-8
 * bytes including a closing zero, so the text gets one byte less, and 0 means no limit. Tests go
 * through the inner line edit, by typing or by setText(), and read the result back from the
 * widget. The two sample characters, of two and four bytes, show cases where counting characters
 * would give wrong results.
 */
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

#include "provisioning/DeviceLabelWidget.h"

using NS_DeviceLabelDialog::DeviceLabelWidget;

class TestDeviceLabelWidget : public QObject {
    Q_OBJECT
private slots:
    void textStaysBelowTheLimit_data();
    void textStaysBelowTheLimit();
    void typedCharacterBeyondTheLimitIsRemoved();
    void completeFollowsEmptiness();
    void labelBytes_data();
    void labelBytes();
};

namespace {

QLineEdit* edit(DeviceLabelWidget& widget)
{
    return widget.findChild<QLineEdit*>(QStringLiteral("labelLineEdit"));
}

const QString cyrillic(QChar(0x0436));                        // two bytes in UTF-8
const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // four bytes, a surrogate pair

}  // namespace

void TestDeviceLabelWidget::textStaysBelowTheLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kept");

    // With a limit of 256 there is room for 255 bytes. 128 two-byte characters need 256, so 127 of
    // them stay, using 254.
    QTest::newRow("255 ASCII of 256") << 256 << QString(255, 'a') << QString(255, 'a');
    QTest::newRow("256 ASCII of 256") << 256 << QString(256, 'a') << QString(255, 'a');
    QTest::newRow("128 two-byte of 256") << 256 << cyrillic.repeated(128) << cyrillic.repeated(127);
    // A limit of 7 leaves 6 bytes: "ab" and one emoji fill them exactly. The second emoji is
    // dropped as a whole, since half a surrogate pair is not a valid character.
    QTest::newRow("pair never split") << 7 << QStringLiteral("ab") + emoji + emoji << QStringLiteral("ab") + emoji;
    QTest::newRow("pasted page") << 256 << QString(30000, 'x') << QString(255, 'x');
    QTest::newRow("no limit") << 0 << QString(1000, 'y') << QString(1000, 'y');
}

void TestDeviceLabelWidget::textStaysBelowTheLimit()
{
    QFETCH(int, limit);
    QFETCH(QString, text);
    QFETCH(QString, kept);

    // From the constructor and from a later change alike.
    DeviceLabelWidget initial(text, limit);
    QCOMPARE(initial.label(), kept);

    DeviceLabelWidget widget(QString(), limit);
    QSignalSpy complete(&widget, &DeviceLabelWidget::completeChaged);
    edit(widget)->setText(text);
    QCOMPARE(widget.label(), kept);
    // Cutting the text changes it a second time inside the first change, and that must not be
    // reported separately.
    QCOMPARE(complete.count(), 1);  // once, for the text that stays
    QCOMPARE(complete.at(0).at(0).toBool(), true);
}

void TestDeviceLabelWidget::typedCharacterBeyondTheLimitIsRemoved()
{
    // 254 characters leave room for exactly one more: "b" makes 255 and stays, "c" would make 256
    // and is taken out again.
    DeviceLabelWidget widget(QString(254, 'a'), 256);
    QTest::keyClicks(edit(widget), QStringLiteral("b"));
    QCOMPARE(widget.label(), QString(254, 'a') + 'b');
    QTest::keyClicks(edit(widget), QStringLiteral("c"));
    QCOMPARE(widget.label(), QString(254, 'a') + 'b');
}

void TestDeviceLabelWidget::completeFollowsEmptiness()
{
    DeviceLabelWidget widget(QStringLiteral("x"), 256);
    QSignalSpy complete(&widget, &DeviceLabelWidget::completeChaged);
    QTest::keyClick(edit(widget), Qt::Key_Backspace);
    QCOMPARE(complete.count(), 1);
    QCOMPARE(complete.at(0).at(0).toBool(), false);
    QTest::keyClicks(edit(widget), QStringLiteral("y"));
    QCOMPARE(complete.count(), 2);
    QCOMPARE(complete.at(1).at(0).toBool(), true);
}

void TestDeviceLabelWidget::labelBytes_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QByteArray>("field");

    // The text is padded with zeros to the limit: 5 + 251 = 256 here, and 4 + 4 = 8 in the next
    // row.
    QTest::newRow("5 bytes in 256") << QStringLiteral("Qrl 5") << 256 << QByteArray("Qrl 5") + QByteArray(251, '\0');
    QTest::newRow("two-byte in 8") << cyrillic.repeated(2) << 8 << cyrillic.repeated(2).toUtf8() + QByteArray(4, '\0');
    // Without a limit the field is just the text and one zero. The length 4 takes in the literal's
    // own terminator.
    QTest::newRow("no limit") << QStringLiteral("abc") << 0 << QByteArray("abc", 4);
    QTest::newRow("empty, no limit") << QString() << 0 << QByteArray(1, '\0');
}

void TestDeviceLabelWidget::labelBytes()
{
    QFETCH(QString, label);
    QFETCH(int, limit);
    QFETCH(QByteArray, field);

    // Starts with a longer text, so that bytes left over from it would show behind the shorter
    // label.
    DeviceLabelWidget widget(QStringLiteral("a much longer label first"), limit);
    const unsigned char* earlier = widget.labelBytes();  // nothing of this label may stay
    edit(widget)->setText(label);
    const unsigned char* bytes = widget.labelBytes();
    QVERIFY(bytes);
    // With a limit the buffer has to stay in place when the text changes. Without one its size
    // depends on the text, so the address is not compared.
    if (limit > 0)
        QVERIFY(bytes == earlier);  // a field kept by the caller stays valid
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes), field.size()), field);
    QCOMPARE(DeviceLabelWidget::labelStringFromUtf8(bytes), label);
}

QTEST_MAIN(TestDeviceLabelWidget)
#include "tst_devicelabelwidget.moc"

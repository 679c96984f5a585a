#include <QGridLayout>
#include <QSignalSpy>
#include <QtTest>

#include "pin/VirtualKeyboard.h"
#include "pin/VirtualKeyboardButton.h"

namespace {

const QChar lowerShift(0xE4B7);
const QChar upperShift(0xE4B8);

VirtualKeyboardButton* findKey(VirtualKeyboard& keyboard, const QString& name)
{
    const auto keys = keyboard.findChildren<VirtualKeyboardButton*>();
    for (auto* key : keys) {
        if (name == QLatin1String("LShift") && key->text().endsWith(QLatin1String(" Shift")))
            return key;
        if (name == QLatin1String("RShift") && key->text().startsWith(QLatin1String("Shift ")))
            return key;
    }
    for (auto* key : keys)
        if (key->text().compare(name, Qt::CaseInsensitive) == 0)
            return key;
    return nullptr;
}

} // namespace

class TestVirtualKeyboard : public QObject {
    Q_OBJECT
private slots:
    void shiftAndCaps_data();
    void shiftAndCaps();
    void controlKeys_data();
    void controlKeys();
    void layout_data();
    void layout();
    void keysTakeNoFocus();
};

void TestVirtualKeyboard::shiftAndCaps_data()
{
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("upperAfter");
    QTest::newRow("plain") << QStringList{"a", "z"} << QByteArray("az") << false;
    QTest::newRow("shift a") << QStringList{"LShift", "a", "b"} << QByteArray("Ab") << false;
    QTest::newRow("right shift") << QStringList{"RShift", "q"} << QByteArray("Q") << false;
    QTest::newRow("caps a b") << QStringList{"Caps", "a", "b"} << QByteArray("AB") << true;
    QTest::newRow("caps twice") << QStringList{"Caps", "Caps", "a"} << QByteArray("a") << false;
    QTest::newRow("shift with caps") << QStringList{"Caps", "LShift", "a", "b"} << QByteArray("aB") << true;
    QTest::newRow("shift 1") << QStringList{"LShift", "1", "a"} << QByteArray("1a") << false;
    QTest::newRow("shift punctuation") << QStringList{"RShift", ";", "`", "/"} << QByteArray(";`/") << false;
    QTest::newRow("caps ends shift") << QStringList{"LShift", "Caps", "a", "b"} << QByteArray("ab") << false;
}

void TestVirtualKeyboard::shiftAndCaps()
{
    QFETCH(QStringList, clicks);
    QFETCH(QByteArray, sent);
    QFETCH(bool, upperAfter);
    VirtualKeyboard keyboard;
    QSignalSpy spy(&keyboard, &VirtualKeyboard::keyPressed);
    for (const QString& name : clicks) {
        VirtualKeyboardButton* key = findKey(keyboard, name);
        QVERIFY2(key, qPrintable(name));
        QTest::mouseClick(key, Qt::LeftButton);
    }
    QByteArray got;
    for (const auto& args : spy)
        got.append(args.at(0).value<char>());
    QCOMPARE(got, sent);
    QCOMPARE(findKey(keyboard, "m")->text(), upperAfter ? QStringLiteral("M") : QStringLiteral("m"));
    QCOMPARE(findKey(keyboard, "LShift")->text(), QStringLiteral("%1 Shift").arg(upperAfter ? upperShift : lowerShift));
    QCOMPARE(findKey(keyboard, "RShift")->text(), QStringLiteral("Shift %1").arg(upperAfter ? upperShift : lowerShift));
}

void TestVirtualKeyboard::controlKeys_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    QTest::newRow("Bksp") << "Bksp" << 8;
    QTest::newRow("Tab") << "Tab" << 9;
    QTest::newRow("Enter") << "Enter" << 10;
    QTest::newRow("Clr") << "Clr" << 24;
}

void TestVirtualKeyboard::controlKeys()
{
    QFETCH(QString, text);
    QFETCH(int, code);
    VirtualKeyboard keyboard;
    QSignalSpy spy(&keyboard, &VirtualKeyboard::keyPressed);
    VirtualKeyboardButton* key = findKey(keyboard, text);
    QVERIFY(key);
    QCOMPARE(int(key->character()), code);
    QTest::mouseClick(key, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(int(spy.at(0).at(0).value<char>()), code);
}

void TestVirtualKeyboard::layout_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("span");
    QTest::newRow("`") << "`" << 0 << 0 << 1;
    QTest::newRow("0") << "0" << 0 << 1 << 1;
    QTest::newRow("9") << "9" << 0 << 10 << 1;
    QTest::newRow("=") << "=" << 0 << 12 << 1;
    QTest::newRow("Bksp") << "Bksp" << 0 << 13 << 2;
    QTest::newRow("Tab") << "Tab" << 1 << 0 << 1;
    QTest::newRow("p") << "p" << 1 << 10 << 1;
    QTest::newRow("/") << "/" << 1 << 13 << 1;
    QTest::newRow("Clr") << "Clr" << 1 << 14 << 1;
    QTest::newRow("Caps") << "Caps" << 2 << 0 << 2;
    QTest::newRow("a") << "a" << 2 << 2 << 1;
    QTest::newRow(";") << ";" << 2 << 11 << 1;
    QTest::newRow("Enter") << "Enter" << 2 << 12 << 3;
    QTest::newRow("LShift") << "LShift" << 3 << 0 << 3;
    QTest::newRow("z") << "z" << 3 << 3 << 1;
    QTest::newRow(".") << "." << 3 << 11 << 1;
    QTest::newRow("RShift") << "RShift" << 3 << 12 << 3;
}

void TestVirtualKeyboard::layout()
{
    QFETCH(QString, key);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, span);
    VirtualKeyboard keyboard;
    auto* grid = qobject_cast<QGridLayout*>(keyboard.layout());
    QVERIFY(grid);
    QCOMPARE(grid->spacing(), 0);
    QCOMPARE(grid->count(), 14 + 15 + 12 + 11);
    VirtualKeyboardButton* button = findKey(keyboard, key);
    QVERIFY(button);
    int r, c, rs, cs;
    grid->getItemPosition(grid->indexOf(button), &r, &c, &rs, &cs);
    QCOMPARE(r, row);
    QCOMPARE(c, column);
    QCOMPARE(cs, span);
}

void TestVirtualKeyboard::keysTakeNoFocus()
{
    VirtualKeyboard keyboard;
    for (auto* key : keyboard.findChildren<VirtualKeyboardButton*>()) {
        QCOMPARE(key->focusPolicy(), Qt::NoFocus);
        const QSize hint = key->sizeHint();
        QCOMPARE(hint.height(), key->QToolButton::sizeHint().height() + 20);
        QVERIFY(hint.width() >= hint.height());
    }
}

QTEST_MAIN(TestVirtualKeyboard)
#include "tst_virtualkeyboard.moc"

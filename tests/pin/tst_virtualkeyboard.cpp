/*
 * Checks an on-screen keyboard by clicking its keys and comparing the characters that arrive
 * through keyPressed. Most tests build a keyboard, find keys by their visible text with findKey()
 * and then look at the characters sent or the state of the keys. Shift, Caps and the symbol layer
 * change the key texts, so keys are looked up again for each click. Further tests cover grid
 * positions, fitting into a small space and the names given to screen readers.
 */
#include <QAccessible>
#include <QGridLayout>
#include <QSignalSpy>
#include <QtTest>

#include "pin/VirtualKeyboard.h"
#include "pin/VirtualKeyboardButton.h"

namespace {

// The glyph expected beside the word Shift while letters are sent in lower case; the next constant
// is its upper-case partner.
const QChar lowerShift(0xE4B7);
const QChar upperShift(0xE4B8);

// LShift and RShift are names used only in these tests. Both keys read Shift, so they are told
// apart by the side their glyph is on: before the word on the left key, after it on the right.
VirtualKeyboardButton* findKey(VirtualKeyboard& keyboard, const QString& name)
{
    const auto keys = keyboard.findChildren<VirtualKeyboardButton*>();
    for (auto* key : keys) {
        if (name == QLatin1String("LShift") && key->text().endsWith(QLatin1String(" Shift")))
            return key;
        if (name == QLatin1String("RShift") && key->text().startsWith(QLatin1String("Shift ")))
            return key;
    }
    // Ignoring case lets "a" find its key also while it shows "A". Null means that no key on the
    // current layer has this text.
    for (auto* key : keys)
        if (key->text().compare(name, Qt::CaseInsensitive) == 0)
            return key;
    return nullptr;
}

}  // namespace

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
    void fitsSmallSpace_data();
    void fitsSmallSpace();
    void accessibleNames_data();
    void accessibleNames();
    void symbolLayer_data();
    void symbolLayer();
};

void TestVirtualKeyboard::shiftAndCaps_data()
{
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("upperAfter");
    // Whether Caps and the Shift keys look pressed at the end.
    QTest::addColumn<bool>("capsOn");
    QTest::addColumn<bool>("shiftOn");
    QTest::newRow("plain") << QStringList{"a", "z"} << QByteArray("az") << false << false << false;
    // Shift lasts for one key: a arrives as "A" and the following b in lower case.
    QTest::newRow("shift a") << QStringList{"LShift", "a", "b"} << QByteArray("Ab") << false << false << false;
    QTest::newRow("right shift") << QStringList{"RShift", "q"} << QByteArray("Q") << false << false << false;
    QTest::newRow("shift held") << QStringList{"RShift"} << QByteArray() << true << false << true;
    QTest::newRow("caps a b") << QStringList{"Caps", "a", "b"} << QByteArray("AB") << true << true << false;
    QTest::newRow("caps twice") << QStringList{"Caps", "Caps", "a"} << QByteArray("a") << false << false << false;
    // Shift turns Caps round for one letter, giving "a", and then Caps applies again, giving "B".
    QTest::newRow("shift with caps") << QStringList{"Caps", "LShift", "a", "b"} << QByteArray("aB") << true << true
                                     << false;
    QTest::newRow("shift held with caps") << QStringList{"Caps", "LShift"} << QByteArray() << false << true << true;
    // A digit does not change with Shift but still uses it up, so the a after it is lower case.
    QTest::newRow("shift 1") << QStringList{"LShift", "1", "a"} << QByteArray("1a") << false << false << false;
    QTest::newRow("shift punctuation") << QStringList{"RShift", ";", "`", "/"} << QByteArray(";`/") << false << false
                                       << false;
    // Pressing Caps while Shift is held drops Shift and does not turn Caps on, so both letters
    // come out in lower case.
    QTest::newRow("caps ends shift") << QStringList{"LShift", "Caps", "a", "b"} << QByteArray("ab") << false << false
                                     << false;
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
    // The m key stands in for the letters, whose texts show the case the next click will send.
    QCOMPARE(findKey(keyboard, "m")->text(), upperAfter ? QStringLiteral("M") : QStringLiteral("m"));
    QCOMPARE(findKey(keyboard, "LShift")->text(), QStringLiteral("%1 Shift").arg(upperAfter ? upperShift : lowerShift));
    QCOMPARE(findKey(keyboard, "RShift")->text(), QStringLiteral("Shift %1").arg(upperAfter ? upperShift : lowerShift));
    QFETCH(bool, capsOn);
    QFETCH(bool, shiftOn);
    QCOMPARE(findKey(keyboard, "Caps")->isChecked(), capsOn);
    // Both Shift keys show the same state, whichever of them was clicked.
    QCOMPARE(findKey(keyboard, "LShift")->isChecked(), shiftOn);
    QCOMPARE(findKey(keyboard, "RShift")->isChecked(), shiftOn);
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
    // The code the key holds and the code it sends must agree, as PIN tests find keys by the first
    // and rely on the second.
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
    // The digits start with 0 in column 1, so 9 ends up in column 10.
    QTest::newRow("0") << "0" << 0 << 1 << 1;
    QTest::newRow("9") << "9" << 0 << 10 << 1;
    QTest::newRow("=") << "=" << 0 << 12 << 1;
    // The spans make every row 15 columns wide: 13 single keys plus 2 for Bksp here, and 3 + 9 + 3
    // in the bottom row.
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
    // The keys of the four rows from top to bottom, 52 in all; an added or lost key fails here
    // even if the table does not name it.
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
    keyboard.fitInto(QSize(10000, 10000));  // room for the keys' own size
    for (auto* key : keyboard.findChildren<VirtualKeyboardButton*>()) {
        // A key that took the focus on a click would pull it away from the field being filled.
        QCOMPARE(key->focusPolicy(), Qt::NoFocus);
        const QSize hint = key->sizeHint();
        // The qualified call skips the key's own sizeHint() and gives the plain button size, to
        // which the key adds 20 in height.
        QCOMPARE(hint.height(), key->QToolButton::sizeHint().height() + 20);
        // Keys are at least as wide as they are high.
        QVERIFY(hint.width() >= hint.height());
    }
}

// A small screen (or a large scale factor) gets smaller keys, and a smaller font where the
// texts would not fit, instead of a keyboard wider than the screen.
void TestVirtualKeyboard::fitsSmallSpace_data()
{
    QTest::addColumn<QSize>("space");
    QTest::addColumn<qreal>("fontPoints");  // 0: the application's font
    // A 1280x1024 screen at scale 2 has 640x512 logical pixels. Taking 96 off the width and a
    // quarter of the height leaves 544x128.
    QTest::newRow("scale 2 on 1280x1024") << QSize(640 - 96, 512 / 4) << 0.0;
    QTest::newRow("800x600") << QSize(800 - 96, 600 / 4) << 0.0;
    QTest::newRow("narrow") << QSize(380, 100) << 0.0;
    // The same space as in the first row, but with a font that makes the keys' own size larger.
    QTest::newRow("large font") << QSize(640 - 96, 512 / 4) << 20.0;
}

void TestVirtualKeyboard::fitsSmallSpace()
{
    QFETCH(QSize, space);
    QFETCH(qreal, fontPoints);
    QWidget window;
    if (fontPoints > 0) {
        QFont font = window.font();
        font.setPointSizeF(fontPoints);
        window.setFont(font);
    }
    // The window is the parent, so the keyboard inherits the font set above and is deleted
    // together with the window.
    auto* keyboard = new VirtualKeyboard(&window);
    // Measures the size with ample room first, as the reference for the last check.
    keyboard->fitInto(QSize(10000, 10000));
    const QSize natural = keyboard->sizeHint();
    keyboard->fitInto(space);
    const QSize fitted = keyboard->sizeHint();
    QVERIFY2(fitted.width() <= space.width() && fitted.height() <= space.height(),
             qPrintable(QStringLiteral("%1x%2").arg(fitted.width()).arg(fitted.height())));
    // Every text still fits its key.
    for (auto* key : keyboard->findChildren<VirtualKeyboardButton*>()) {
        // The plain button hint is the height the text needs, and the key's own hint is the height
        // it gets.
        QVERIFY(key->QToolButton::sizeHint().height() <= key->sizeHint().height());
        // Shrinking the font stops at 6 points.
        QVERIFY(key->font().pointSizeF() >= 6);
    }
    keyboard->fitInto(QSize(10000, 10000));
    // Fitting is not cumulative: with room again, the keyboard returns to its first size and keeps
    // no trace of the small one.
    QCOMPARE(keyboard->sizeHint(), natural);
}

void TestVirtualKeyboard::accessibleNames_data()
{
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    QTest::newRow("Bksp") << QStringList() << "Bksp"
                          << "Backspace";
    QTest::newRow("Tab") << QStringList() << "Tab"
                         << "Tab";
    QTest::newRow("Enter") << QStringList() << "Enter"
                           << "Enter";
    QTest::newRow("Clr") << QStringList() << "Clr"
                         << "Clear";
    QTest::newRow("Caps") << QStringList() << "Caps"
                          << "Caps Lock";
    // The glyph in the key's text is left out of the name, and both Shift keys are simply called
    // Shift.
    QTest::newRow("left Shift") << QStringList() << "LShift"
                                << "Shift";
    QTest::newRow("right Shift") << QStringList{"Caps"} << "RShift"
                                 << "Shift";
    QTest::newRow("letter") << QStringList() << "q"
                            << "q";
    // The name of a letter follows its current case, while the digit in the next row is unaffected
    // by Caps.
    QTest::newRow("capital letter") << QStringList{"Caps"} << "q"
                                    << "Q";
    QTest::newRow("digit") << QStringList{"Caps"} << "7"
                           << "7";
    QTest::newRow("punctuation") << QStringList() << ";"
                                 << ";";
}

void TestVirtualKeyboard::accessibleNames()
{
    QFETCH(QStringList, clicks);
    QFETCH(QString, key);
    QFETCH(QString, name);
    VirtualKeyboard keyboard;
    // The clicks come first because they decide the state in which the name is read.
    for (const QString& click : clicks)
        QTest::mouseClick(findKey(keyboard, click), Qt::LeftButton);
    VirtualKeyboardButton* button = findKey(keyboard, key);
    QVERIFY(button);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
}

void TestVirtualKeyboard::symbolLayer_data()
{
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QByteArray>("sent");
    // The key labelled !#$ switches to the symbols, and the abc key switches back to the letters.
    QTest::newRow("symbols over letters") << QStringList{"!#$", "!", ")", "_", "'", "<", "\\"} << QByteArray("!)_'<\\");
    QTest::newRow("quote") << QStringList{"!#$", "\""} << QByteArray("\"");
    QTest::newRow("and back") << QStringList{"!#$", "@", "abc", "w"} << QByteArray("@w");
    QTest::newRow("space") << QStringList{"Space", "a", "Space"} << QByteArray(" a ");
    QTest::newRow("digits and punctuation stay") << QStringList{"!#$", "1", ";", "."} << QByteArray("1;.");
    // The symbol uses up Shift, so the a typed after going back is lower case.
    QTest::newRow("shift over symbols") << QStringList{"!#$", "LShift", "!", "abc", "a"} << QByteArray("!a");
}

// The text keyboard's symbol layer gives the printable ASCII symbols that have no key of
// their own; a letter key without a symbol is off there.
void TestVirtualKeyboard::symbolLayer()
{
    QFETCH(QStringList, clicks);
    QFETCH(QByteArray, sent);
    VirtualKeyboard keyboard(nullptr, VirtualKeyboard::Keys::Text);
    QSignalSpy spy(&keyboard, &VirtualKeyboard::keyPressed);
    for (const QString& name : clicks) {
        VirtualKeyboardButton* key = findKey(keyboard, name);
        // Also fails when a symbol is asked for on a layer that does not show it.
        QVERIFY2(key, qPrintable(name));
        QTest::mouseClick(key, Qt::LeftButton);
    }
    QByteArray got;
    for (const auto& args : spy)
        got.append(args.at(0).value<char>());
    QCOMPARE(got, sent);
    // Every printable ASCII character has a key on one of the layers.
    if (VirtualKeyboardButton* letters = findKey(keyboard, "abc"))
        QTest::mouseClick(letters, Qt::LeftButton);
    // Holds lower-case characters, so one letter key covers both cases of its letter.
    QSet<QChar> shown;
    // The first pass collects the letter layer, then the switch below brings up the symbols for
    // the second. Texts longer than one character, such as Bksp, are left out.
    for (int layer = 0; layer < 2; ++layer) {
        for (auto* key : keyboard.findChildren<VirtualKeyboardButton*>())
            if (key->text().size() == 1)
                shown << key->text().at(0).toLower();
        if (layer == 0)
            QTest::mouseClick(findKey(keyboard, "!#$"), Qt::LeftButton);
    }
    // The range is printable ASCII without the space. Since '~' is 126, the loop ends at 127 and a
    // signed char does not overflow.
    for (char c = '!'; c <= '~'; ++c)
        QVERIFY2(shown.contains(QChar(QLatin1Char(c)).toLower()), QByteArray(1, c).constData());
}

QTEST_MAIN(TestVirtualKeyboard)
#include "tst_virtualkeyboard.moc"

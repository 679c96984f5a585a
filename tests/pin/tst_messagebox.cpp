// The message boxes of the windows (pin/MessageBox.h): the same box through the test hook
// and on the screen. The hook gets the title, text, icon and buttons the window asked
// for, with the default and Escape buttons the shown box has; the shown box answers
// Return and Escape with exactly those.

#include <QMessageBox>
#include <QtTest>

#include "pin/DestructiveQuestion.h"
#include "pin/MessageBox.h"
#include "support/ModalDriver.h"

namespace {

// Picks the call show() makes. Destructive goes through confirmDestruction(), which takes neither
// buttons nor a default, so the buttons in its test rows are an expectation and not an input.
enum class Kind { Question, Information, Warning, Critical, Destructive };

// Makes the one call that both kinds of test share, so the box the hook describes and the box on
// the screen come from the same arguments. It blocks until the box is answered.
MessageBox::Button show(Kind kind, MessageBox::Buttons buttons, MessageBox::Button defaultButton)
{
    const QString title = QStringLiteral("Title");
    // The tags make the text format matter: they would be rendered as rich text but must stay
    // literal in a plain text box. The hook has to receive them unchanged in both cases.
    const QString text = QStringLiteral("Text with <b>markup</b>");
    switch (kind) {
    case Kind::Question:
        return MessageBox::question(nullptr, title, text, buttons, defaultButton);
    case Kind::Information:
        return MessageBox::information(nullptr, title, text, buttons, defaultButton);
    case Kind::Warning:
        return MessageBox::warning(nullptr, title, text, buttons, defaultButton);
    case Kind::Critical:
        return MessageBox::critical(nullptr, title, text, buttons, defaultButton);
    case Kind::Destructive:
        // The bool is folded back into the button it stands for, so that rows can compare answers
        // in the same way for each kind.
        return confirmDestruction(nullptr, title, text) ? QMessageBox::Yes : QMessageBox::No;
    }
    // Each enumerator returns above; this is reached only by a value outside the enum.
    return QMessageBox::NoButton;
}

// What the hook receives for the box.
MessageBox::Request requestFor(Kind kind, MessageBox::Buttons buttons, MessageBox::Button defaultButton)
{
    MessageBox::Request received;
    // The lambda writes to a local by reference. That holds because show() calls it before
    // returning and it is removed again below.
    MessageBox::setAnswerer([&received](const MessageBox::Request& request) {
        received = request;
        // The hook must name an answer for the call to return; the Escape button is one the
        // request itself supplies, whatever buttons the row has.
        return request.escapeButton;
    });
    show(kind, buttons, defaultButton);
    // Without this a later box would run the lambda after `received` is gone, and
    // keysAnswerTheShownBox() would not get a real box from its own show() call.
    MessageBox::setAnswerer(nullptr);
    return received;
}

}  // namespace

// Lets these types travel through QVariant as test columns. The macro has to stand at global
// scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(MessageBox::Buttons)
Q_DECLARE_METATYPE(MessageBox::Button)
Q_DECLARE_METATYPE(QMessageBox::Icon)

class tst_messagebox : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls the slot with the _data suffix first, then runs the slot of the same name once
    // for each row it added.
    void hookReceivesTheBox_data();
    void hookReceivesTheBox();
    void keysAnswerTheShownBox_data();
    void keysAnswerTheShownBox();
    void hookAnswersInPlaceOfTheUser();
};

void tst_messagebox::hookReceivesTheBox_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<MessageBox::Buttons>("buttons");
    // defaultGiven is what the caller passes, defaultButton what the request must hold. They
    // differ where the box picks one itself: "information" passes NoButton and expects Ok.
    QTest::addColumn<MessageBox::Button>("defaultGiven");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<MessageBox::Button>("defaultButton");
    QTest::addColumn<MessageBox::Button>("escapeButton");
    QTest::addColumn<Qt::TextFormat>("format");

    const MessageBox::Buttons yesNo = QMessageBox::Yes | QMessageBox::No;
    // With no default given, a question gets none, while Escape still maps to No.
    QTest::newRow("question") << Kind::Question << yesNo << QMessageBox::NoButton << QMessageBox::Question
                              << QMessageBox::NoButton << QMessageBox::No << Qt::AutoText;
    QTest::newRow("question, No the default") << Kind::Question << yesNo << QMessageBox::No << QMessageBox::Question
                                              << QMessageBox::No << QMessageBox::No << Qt::AutoText;
    // Once Cancel is among the buttons it takes Escape over from No.
    QTest::newRow("question with Cancel")
        << Kind::Question << (yesNo | QMessageBox::Cancel) << QMessageBox::NoButton << QMessageBox::Question
        << QMessageBox::NoButton << QMessageBox::Cancel << Qt::AutoText;
    QTest::newRow("information") << Kind::Information << MessageBox::Buttons(QMessageBox::Ok) << QMessageBox::NoButton
                                 << QMessageBox::Information << QMessageBox::Ok << QMessageBox::Ok << Qt::AutoText;
    QTest::newRow("warning with Cancel") << Kind::Warning << (QMessageBox::Ok | QMessageBox::Cancel)
                                         << QMessageBox::NoButton << QMessageBox::Warning << QMessageBox::Ok
                                         << QMessageBox::Cancel << Qt::AutoText;
    QTest::newRow("error") << Kind::Critical << MessageBox::Buttons(QMessageBox::Ok) << QMessageBox::NoButton
                           << QMessageBox::Critical << QMessageBox::Ok << QMessageBox::Ok << Qt::AutoText;
    // A lone Close button answers Escape but is not made the default, unlike a lone Ok in the row
    // above.
    QTest::newRow("error, Close") << Kind::Critical << MessageBox::Buttons(QMessageBox::Close) << QMessageBox::NoButton
                                  << QMessageBox::Critical << QMessageBox::NoButton << QMessageBox::Close
                                  << Qt::AutoText;
    // The default and Escape are both No, so neither key can confirm a destruction, and the text
    // is plain, so markup in a name is not interpreted.
    QTest::newRow("destructive") << Kind::Destructive << yesNo << QMessageBox::NoButton << QMessageBox::Warning
                                 << QMessageBox::No << QMessageBox::No << Qt::PlainText;
}

void tst_messagebox::hookReceivesTheBox()
{
    QFETCH(Kind, kind);
    QFETCH(MessageBox::Buttons, buttons);
    QFETCH(MessageBox::Button, defaultGiven);

    const MessageBox::Request request = requestFor(kind, buttons, defaultGiven);
    QCOMPARE(request.title, QStringLiteral("Title"));
    QCOMPARE(request.text, QStringLiteral("Text with <b>markup</b>"));
    QCOMPARE(request.buttons, buttons);
    // QTEST compares with the named column of the current row, so the expected values need no
    // QFETCH.
    QTEST(request.icon, "icon");
    QTEST(request.defaultButton, "defaultButton");
    QTEST(request.escapeButton, "escapeButton");
    QTEST(request.textFormat, "format");
}

void tst_messagebox::keysAnswerTheShownBox_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<MessageBox::Buttons>("buttons");
    // The key is stored as int and cast back to Qt::Key when it is sent.
    QTest::addColumn<int>("key");
    QTest::addColumn<MessageBox::Button>("answer");

    const MessageBox::Buttons yesNo = QMessageBox::Yes | QMessageBox::No;
    QTest::newRow("destructive, Return") << Kind::Destructive << yesNo << int(Qt::Key_Return) << QMessageBox::No;
    QTest::newRow("destructive, Escape") << Kind::Destructive << yesNo << int(Qt::Key_Escape) << QMessageBox::No;
    QTest::newRow("question, Escape") << Kind::Question << yesNo << int(Qt::Key_Escape) << QMessageBox::No;
    QTest::newRow("question with Cancel, Escape")
        << Kind::Question << (yesNo | QMessageBox::Cancel) << int(Qt::Key_Escape) << QMessageBox::Cancel;
    QTest::newRow("error, Return") << Kind::Critical << MessageBox::Buttons(QMessageBox::Ok) << int(Qt::Key_Return)
                                   << QMessageBox::Ok;
    QTest::newRow("error, Escape") << Kind::Critical << MessageBox::Buttons(QMessageBox::Ok) << int(Qt::Key_Escape)
                                   << QMessageBox::Ok;
    QTest::newRow("warning with Cancel, Return")
        << Kind::Warning << (QMessageBox::Ok | QMessageBox::Cancel) << int(Qt::Key_Return) << QMessageBox::Ok;
    QTest::newRow("warning with Cancel, Escape")
        << Kind::Warning << (QMessageBox::Ok | QMessageBox::Cancel) << int(Qt::Key_Escape) << QMessageBox::Cancel;
}

void tst_messagebox::keysAnswerTheShownBox()
{
    QFETCH(Kind, kind);
    QFETCH(MessageBox::Buttons, buttons);
    QFETCH(int, key);
    QFETCH(MessageBox::Button, answer);

    // The hook's default and Escape buttons are the shown box's.
    const MessageBox::Request request = requestFor(kind, buttons, QMessageBox::NoButton);
    // Checks the row against the hook before a box is shown. For "warning with Cancel", Return
    // must match the default Ok and Escape must match Cancel.
    QCOMPARE(key == Qt::Key_Return ? request.defaultButton : request.escapeButton, answer);

    // Made after requestFor() has cleared its answerer; with false the driver meets the box as a
    // real QMessageBox on the screen.
    ModalDriver user(false);
    Qt::TextFormat shownFormat = Qt::AutoText;
    // The step has to be queued before show(), which blocks until the key press inside it closes
    // the box. The format is read here too, while the box is certain to exist.
    user.expect<QMessageBox>([&](QMessageBox* box) {
        shownFormat = box->textFormat();
        QTest::keyClick(box, Qt::Key(key));
    });
    QCOMPARE(show(kind, buttons, QMessageBox::NoButton), answer);
    // Also fails when the expected box did not come up, with the driver's own account as the
    // message.
    QVERIFY2(user.finish(), qPrintable(user.trouble()));
    QCOMPARE(user.titles(), QStringList{QStringLiteral("Title")});
    // value(0) gives a default value on an empty list, so a missing record fails the comparison
    // instead of stopping the program.
    QCOMPARE(user.icons().value(0), request.icon);
    QCOMPARE(user.defaults().value(0), request.defaultButton);
    QCOMPARE(shownFormat, request.textFormat);
}

void tst_messagebox::hookAnswersInPlaceOfTheUser()
{
    ModalDriver user;
    // Steps are used up in order: the first question gets Yes and returns true, the second gets No
    // and returns false.
    user.answerBox(QMessageBox::Yes).answerBox(QMessageBox::No);
    QVERIFY(confirmDestruction(nullptr, QStringLiteral("Deletion"), QStringLiteral("Delete \"Work\"?")));
    QVERIFY(!confirmDestruction(nullptr, QStringLiteral("Deletion"), QStringLiteral("Delete \"Home\"?")));
    // With no step left, a box is unexpected, and gets what Escape would give it.
    QCOMPARE(MessageBox::question(nullptr, QStringLiteral("Question"), QStringLiteral("More?"),
                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel),
             QMessageBox::Cancel);
    // Entries have the form title|text, and the unexpected third box is recorded along with the
    // two planned ones.
    QCOMPARE(user.boxes(),
             (QStringList{QStringLiteral("Deletion|Delete \"Work\"?"), QStringLiteral("Deletion|Delete \"Home\"?"),
                          QStringLiteral("Question|More?")}));
    QCOMPARE(user.unexpected.size(), 1);
    // All queued steps were used, yet the result is false, because the unexpected box counts
    // against the driver.
    QVERIFY(!user.finish(100));

    // A driver made inside another one has the boxes while it lives, then the outer again.
    {
        // The braces matter: the inner driver has to be destroyed before the outer one can answer
        // again.
        ModalDriver inner;
        inner.answerBox(QMessageBox::Yes);
        QVERIFY(confirmDestruction(nullptr, QStringLiteral("Inner"), QStringLiteral("Delete?")));
        QCOMPARE(inner.boxes(), QStringList{QStringLiteral("Inner|Delete?")});
    }
    user.answerBox(QMessageBox::Yes);
    QVERIFY(confirmDestruction(nullptr, QStringLiteral("Outer"), QStringLiteral("Delete?")));
    // The outer list still holds its three earlier boxes and lacks the inner one, so the new box
    // is looked up as the last entry.
    QCOMPARE(user.boxes().last(), QStringLiteral("Outer|Delete?"));
}

QTEST_MAIN(tst_messagebox)
#include "tst_messagebox.moc"

// The synchro key adding dialog on its own: when OK may be pressed, the label's byte limit,
// where on-screen keys go, and the key sentence bytes wiped at the end.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <cstring>

#include "keystores/SynchrKeyAddingDialog.h"
#include "support/SynchroKeyTyping.h"

using NS_SynchroKeyManager::SynchrKeyAddingDialog;
using namespace synchro_typing;

class tst_SynchrKeyAddingDialog : public QObject {
    Q_OBJECT
private slots:
    void okRule_data();
    void okRule();
    void labelByteLimit_data();
    void labelByteLimit();
    void keysGoToLastFocusedField();
    void keySentenceWiped();

private:
    // The dialog as exec() prepares it, shown but not modal.
    static void prepare(SynchrKeyAddingDialog& dialog)
    {
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.hide(); });
        dialog.exec();
        activate(&dialog);
    }
    static QPushButton* ok(SynchrKeyAddingDialog& dialog)
    {
        return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    }
};

void tst_SynchrKeyAddingDialog::okRule_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QByteArray>("sentence");
    QTest::addColumn<QByteArray>("confirmation");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("4 matching bytes") << "Mail" << QByteArray("abcd") << QByteArray("abcd") << true;
    QTest::newRow("3 bytes") << "Mail" << QByteArray("abc") << QByteArray("abc") << false;
    QTest::newRow("no label") << "" << QByteArray("abcd") << QByteArray("abcd") << false;
    QTest::newRow("one byte differs") << "Mail" << QByteArray("abcd") << QByteArray("abce") << false;
    QTest::newRow("confirmation longer") << "Mail" << QByteArray("abcd") << QByteArray("abcde") << false;
}

void tst_SynchrKeyAddingDialog::okRule()
{
    QFETCH(QString, label);
    QFETCH(QByteArray, sentence);
    QFETCH(QByteArray, confirmation);
    QFETCH(bool, enabled);
    SynchrKeyAddingDialog dialog;
    prepare(dialog);
    QVERIFY(!ok(dialog)->isEnabled());
    edit(&dialog, "labelLineEdit")->setText(label);
    typeInto(&dialog, "keySentenceLineEdit", sentence);
    typeInto(&dialog, "confirmationLineEdit", confirmation);
    QCOMPARE(ok(dialog)->isEnabled(), enabled);
    QCOMPARE(edit(&dialog, "keySentenceLineEdit")->text(), QString(sentence.size(), QLatin1Char('*')));

    // The on-screen Enter goes with OK: it accepts only a complete entry.
    typeInto(&dialog, "confirmationLineEdit", "\n");
    QCOMPARE(dialog.result(), enabled ? int(QDialog::Accepted) : int(QDialog::Rejected));
    if (enabled) {
        QCOMPARE(*dialog.startValue(), sentence);
        QCOMPARE(dialog.desc(), label);
        QCOMPARE(int(dialog.algorithmId()), 0);
    }
}

void tst_SynchrKeyAddingDialog::labelByteLimit_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("expected");  // after one more on-screen "a"
    const QString ascii255(255, QLatin1Char('x'));
    const QString euro85(85, QChar(0x20AC));  // three UTF-8 bytes each
    QTest::newRow("255 one-byte characters") << ascii255 << ascii255;
    QTest::newRow("85 three-byte characters") << euro85 << euro85;
    QTest::newRow("254 bytes take one more") << ascii255.left(254) << ascii255.left(254) + QLatin1Char('a');
    QTest::newRow("a long paste") << QString(400, QChar(0x20AC)) << euro85;
}

void tst_SynchrKeyAddingDialog::labelByteLimit()
{
    QFETCH(QString, start);
    QFETCH(QString, expected);
    SynchrKeyAddingDialog dialog;
    prepare(dialog);
    QLineEdit* label = edit(&dialog, "labelLineEdit");
    label->setText(start);
    typeInto(&dialog, "labelLineEdit", "a");
    QCOMPARE(label->text(), expected);
    QVERIFY(label->text().toUtf8().size() <= 255);
}

// Focus on the combo box keeps the key sentence as the target; Bksp and Clr act there;
// a 257th byte is ignored.
void tst_SynchrKeyAddingDialog::keysGoToLastFocusedField()
{
    SynchrKeyAddingDialog dialog;
    prepare(dialog);
    typeInto(&dialog, "keySentenceLineEdit", sentence(257));
    QCOMPARE(dialog.startValue()->size(), 256);
    dialog.findChild<QComboBox*>(QStringLiteral("algorithmComboBox"))->setFocus();
    dialog.keyPress(24);  // Clr
    QVERIFY(dialog.startValue()->isEmpty());
    QVERIFY(edit(&dialog, "keySentenceLineEdit")->text().isEmpty());
    dialog.keyPress('q');
    dialog.keyPress('w');
    dialog.keyPress(8);  // Bksp
    QCOMPARE(*dialog.startValue(), QByteArray("q"));
    QVERIFY(edit(&dialog, "labelLineEdit")->text().isEmpty());

    // Typed on the physical keyboard, the key sentence does not change.
    QTest::keyClicks(edit(&dialog, "keySentenceLineEdit"), QStringLiteral("zz"));
    QCOMPARE(*dialog.startValue(), QByteArray("q"));
}

// The bytes are overwritten where they lay, not only forgotten.
void tst_SynchrKeyAddingDialog::keySentenceWiped()
{
    SynchrKeyAddingDialog dialog;
    prepare(dialog);
    const QByteArray secret = "secretsentence";
    typeInto(&dialog, "keySentenceLineEdit", secret);
    const char* where = dialog.startValue()->constData();
    dialog.litterAndClearStartValueBytesArrays();
    QVERIFY(dialog.startValue()->isEmpty());
    QCOMPARE(dialog.startValue()->constData(), where);  // same storage, now random
    QVERIFY(std::memcmp(where, secret.constData(), size_t(secret.size())) != 0);
}

QTEST_MAIN(tst_SynchrKeyAddingDialog)
#include "tst_SynchrKeyAddingDialog.moc"

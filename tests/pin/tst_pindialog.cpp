#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "pin/PinDialog.h"
#include "pin/VirtualKeyboardButton.h"

using namespace NS_PinDialog;

namespace {

void clickKey(QWidget* dialog, char code)
{
    for (auto* key : dialog->findChildren<VirtualKeyboardButton*>())
        if (key->character() == code) {
            QTest::mouseClick(key, Qt::LeftButton);
            return;
        }
    QFAIL("no such key");
}

void typeKeys(QWidget* dialog, const QByteArray& keys)
{
    for (char c : keys)
        clickKey(dialog, c);
}

QPushButton* standardButton(QWidget* dialog, QDialogButtonBox::StandardButton which)
{
    return dialog->findChild<QDialogButtonBox*>()->button(which);
}

// Runs `user` once the dialog is up and active, as the person in front of it.
void whenShown(QDialog* dialog, std::function<void()> user)
{
    QTimer::singleShot(0, dialog, [dialog, user] {
        QApplication::setActiveWindow(dialog);
        if (!QTest::qWaitForWindowActive(dialog))
            qWarning("dialog not active");
        user();
    });
}

} // namespace

class TestPinDialog : public QObject {
    Q_OBJECT
private slots:
    void askAgainAfterWrongPIN();
    void enterKeyAccepts();
    void cancelWipes();
    void unsupportedButton();
};

void TestPinDialog::askAgainAfterWrongPIN()
{
    PinDialog dialog(QStringLiteral("My device"), UserPINEnter, 4);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("My device"));
    QCOMPARE(dialog.type(), UserPINEnter);
    QCOMPARE(dialog.login(), User);

    whenShown(&dialog, [&] {
        typeKeys(&dialog, "1111");
        QTest::mouseClick(standardButton(&dialog, QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(*dialog.curPIN(), QByteArray("1111"));
    QVERIFY(dialog.newPIN() == nullptr);

    // The caller found the PIN wrong: message, then the same dialog again from empty fields.
    dialog.showInvalidPINMessage(2);
    auto* message = dialog.findChild<QLabel*>(QStringLiteral("invalidPINLabel"));
    bool emptyOnSecondRun = false;
    bool messageShown = false;
    whenShown(&dialog, [&] {
        emptyOnSecondRun = dialog.curPIN()->isEmpty() &&
                           dialog.findChild<QLineEdit*>()->text().isEmpty() &&
                           !standardButton(&dialog, QDialogButtonBox::Ok)->isEnabled();
        messageShown = message->isVisible();
        typeKeys(&dialog, "2222");
        QTest::mouseClick(standardButton(&dialog, QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(emptyOnSecondRun);
    QVERIFY(messageShown);
    QCOMPARE(message->text(), QStringLiteral("Wrong user PIN entered;\nnumber of attempts left: 2"));
    QCOMPARE(*dialog.curPIN(), QByteArray("2222"));
}

void TestPinDialog::enterKeyAccepts()
{
    PinDialog dialog(QStringLiteral("d"), AdminPINEnter, 4);
    QCOMPARE(dialog.login(), Administrator);
    whenShown(&dialog, [&] {
        typeKeys(&dialog, "abc");
        clickKey(&dialog, 10); // disabled: nothing happens
        typeKeys(&dialog, "d");
        clickKey(&dialog, 10);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(*dialog.curPIN(), QByteArray("abcd"));
}

void TestPinDialog::cancelWipes()
{
    PinDialog dialog(QStringLiteral("d"), UserPINSet, 4);
    const char* bytes = nullptr;
    whenShown(&dialog, [&] {
        typeKeys(&dialog, "56789012");
        bytes = dialog.newPIN()->constData();
        QTest::mouseClick(standardButton(&dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(dialog.newPIN()->isEmpty());
    QVERIFY(bytes);
    QVERIFY(QByteArray(bytes + 1, 7) != "6789012"); // byte 0 is the terminator
}

void TestPinDialog::unsupportedButton()
{
    PinDialog dialog(QStringLiteral("d"), UserPINEnter, 4, nullptr,
                     QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help);
    QString boxTitle;
    QString boxText;
    bool stillOpen = false;
    whenShown(&dialog, [&] {
        QTimer::singleShot(0, &dialog, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxTitle = box->windowTitle();
                boxText = box->text();
                box->close();
            }
        });
        QTest::mouseClick(standardButton(&dialog, QDialogButtonBox::Help), Qt::LeftButton);
        stillOpen = dialog.isVisible();
        dialog.reject();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(stillOpen);
    QCOMPARE(boxTitle, QStringLiteral("Internal error"));
    QCOMPARE(boxText, QStringLiteral("Unsupported action: standardButton %1").arg(int(QDialogButtonBox::Help)));
}

QTEST_MAIN(TestPinDialog)
#include "tst_pindialog.moc"

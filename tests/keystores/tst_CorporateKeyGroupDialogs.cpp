// The group name and key count dialogs of the corporate key manager.

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QtTest>

#include "keystores/CorporateKeyGroupAddingDialog.h"
#include "keystores/CorporateKeyGroupEditingDialog.h"
#include "pin/LineEdit.h"

using namespace NS_CorporateKeyManager;

// Checks the dialogs that ask for a corporate key group's name and, when adding, its number of
// keys, by finding their widgets by object name and reading back name() and keyCount(). No device
// is involved, since the constructors take just a key limit or the two names. A name is cut to 223
// bytes of UTF-8, counted in bytes and not in letters, and OK is enabled only while a name is
// left.
class tst_CorporateKeyGroupDialogs : public QObject {
    Q_OBJECT
private slots:
    void nameFitsTheDeviceField_data();
    void nameFitsTheDeviceField();
    void addingAsksForAKeyCount();
    void resetBringsBackTheStoredName();
};

void tst_CorporateKeyGroupDialogs::nameFitsTheDeviceField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");

    const QString cyrillic = QString::fromUtf8("ж");
    QTest::newRow("223 bytes") << QString(223, QLatin1Char('a')) << QString(223, QLatin1Char('a'));
    QTest::newRow("224 bytes") << QString(224, QLatin1Char('a')) << QString(223, QLatin1Char('a'));
    // The letter takes two bytes in UTF-8, so 112 of them need 224 bytes, one over the limit. The
    // cut drops the whole last letter: 111 letters take 222 bytes and the one spare byte stays
    // unused.
    QTest::newRow("two-byte letters") << cyrillic.repeated(112) << cyrillic.repeated(111);
    QTest::newRow("empty") << QString() << QString();
}

void tst_CorporateKeyGroupDialogs::nameFitsTheDeviceField()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    CorporateKeyGroupAddingDialog dialog(nullptr, 16);
    auto* edit = dialog.findChild<LineEdit*>(QStringLiteral("nameLineEdit"));
    QVERIFY(edit);
    edit->setText(typed);
    QCOMPARE(dialog.name(), kept);
    QCOMPARE(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled(), !kept.isEmpty());
}

void tst_CorporateKeyGroupDialogs::addingAsksForAKeyCount()
{
    CorporateKeyGroupAddingDialog dialog(nullptr, 5);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Corporate key group adding"));
    auto* count = dialog.findChild<QSpinBox*>(QStringLiteral("keyCountSpinBox"));
    QVERIFY(count);
    QCOMPARE(count->minimum(), 1);
    QCOMPARE(count->maximum(), 5);
    count->setValue(4);
    QCOMPARE(dialog.keyCount(), 4);
    auto* edit = dialog.findChild<LineEdit*>(QStringLiteral("nameLineEdit"));
    // Tab leads from the name straight to the count.
    QCOMPARE(edit->nextInFocusChain(), static_cast<QWidget*>(count));
}

void tst_CorporateKeyGroupDialogs::resetBringsBackTheStoredName()
{
    {
        // An empty stored name means there is nothing to go back to, so the reset button is
        // hidden. The check uses isHidden() because the dialog is never shown, and isVisible()
        // would be false for both dialogs here.
        CorporateKeyGroupEditingDialog planned(QStringLiteral("planned"), QString());
        QCOMPARE(planned.windowTitle(), QStringLiteral("Corporate key group editing"));
        QVERIFY(planned.findChild<QToolButton*>(QStringLiteral("resetToolButton"))->isHidden());
        QCOMPARE(planned.name(), QStringLiteral("planned"));
    }
    CorporateKeyGroupEditingDialog dialog(QStringLiteral("new name"), QStringLiteral("stored"));
    auto* reset = dialog.findChild<QToolButton*>(QStringLiteral("resetToolButton"));
    QVERIFY(!reset->isHidden());
    QCOMPARE(reset->toolTip(), QStringLiteral("Reset name"));
    QTest::mouseClick(reset, Qt::LeftButton);
    QCOMPARE(dialog.name(), QStringLiteral("stored"));
}

QTEST_MAIN(tst_CorporateKeyGroupDialogs)
#include "tst_CorporateKeyGroupDialogs.moc"

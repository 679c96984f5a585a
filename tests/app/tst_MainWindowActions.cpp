// The main window's actions that work on the device directly: the lock button, the
// read-only check box and the choice of the user-PIN reset form.
#include <QCheckBox>
#include <QToolButton>
#include <QtTest>

#include "../device/PinTyper.h"
#include "EmulatedQuorlin.h"
#include "TestMainWindow.h"
#include "pin/PINResetDialog.h"

namespace {

const QString kLocked = QStringLiteral("Quorlin user PIN is locked. Press to unlock.");
const QString kUnlocked = QStringLiteral("Quorlin user PIN is unlocked. Press to lock.");

} // namespace

class tst_MainWindowActions : public QObject {
    Q_OBJECT
private slots:
    void lockButton();
    void readOnlyCheckBoxCancelled_data();
    void readOnlyCheckBoxCancelled();
    void userPINResetForm_data();
    void userPINResetForm();
};

void tst_MainWindowActions::lockButton()
{
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window;
    window.show();
    window.updateDeviceList();
    const SPDevice device = window.currentDevice();
    QVERIFY(device);
    auto* button = window.child<QToolButton>("lockUnlockUPToolButton");
    QCOMPARE(button->toolTip(), kLocked);

    {
        PinTyper cancel({QByteArray()});
        button->click();
        QCOMPARE(cancel.asked, 1);
    }
    QVERIFY(!device->upSet());
    QVERIFY(window.errors.isEmpty());
    QCOMPARE(button->toolTip(), kLocked);

    {
        PinTyper user({QByteArray("1234")});
        button->click();
        QCOMPARE(user.asked, 1);
    }
    QVERIFY(device->upSet());
    QCOMPARE(button->toolTip(), kUnlocked);
    QCOMPARE(window.active(), 0u);

    button->click();  // locks again without asking
    QVERIFY(!device->upSet());
    QCOMPARE(button->toolTip(), kLocked);
}

void tst_MainWindowActions::readOnlyCheckBoxCancelled_data()
{
    QTest::addColumn<bool>("mayChange");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("user may switch, off") << true << false;
    QTest::newRow("user may switch, on") << true << true;
    QTest::newRow("locked by the administrator, off") << false << false;
    QTest::newRow("locked by the administrator, on") << false << true;
}

// The box follows the device's flags; a cancelled PIN request leaves it as it was.
void tst_MainWindowActions::readOnlyCheckBoxCancelled()
{
    QFETCH(bool, mayChange);
    QFETCH(bool, readOnly);
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    setup.mayChangeReadOnly = mayChange;
    setup.readOnly = readOnly;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window;
    window.show();
    window.updateDeviceList();
    const SPDevice device = window.currentDevice();
    QVERIFY(device);
    QCOMPARE(device->readOnlyInfo()->may_change != 0, mayChange);
    QCOMPARE(device->readOnlyInfo()->read_only != 0, readOnly);
    auto* box = window.child<QCheckBox>("tReadOnlyModeCheckBox");
    QCOMPARE(box->isEnabled(), mayChange);
    QCOMPARE(box->isChecked(), readOnly);
    if (!mayChange)
        return;

    PinTyper cancel({QByteArray()});
    box->click();
    QCOMPARE(cancel.asked, 1);
    QCOMPARE(box->isChecked(), readOnly);
    QVERIFY(window.errors.isEmpty());
}

void tst_MainWindowActions::userPINResetForm_data()
{
    QTest::addColumn<int>("userAttempts");
    QTest::addColumn<int>("adminAttempts");
    QTest::addColumn<int>("type");  // 0: no dialog
    QTest::newRow("both PINs usable") << 5 << 5 << int(NS_PinDialog::UserPINResetByAdminOrUser);
    QTest::newRow("user PIN blocked") << 0 << 5 << int(NS_PinDialog::UserPINResetByAdmin);
    QTest::newRow("admin PIN blocked") << 5 << 0 << int(NS_PinDialog::UserPINResetByUser);
    QTest::newRow("both blocked") << 0 << 0 << 0;
}

void tst_MainWindowActions::userPINResetForm()
{
    QFETCH(int, userAttempts);
    QFETCH(int, adminAttempts);
    QFETCH(int, type);
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    setup.userAttempts = userAttempts;
    setup.adminAttempts = adminAttempts;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window;
    window.updateDeviceList();
    QVERIFY(window.currentDevice());

    int shownType = 0;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, [&]() {
        if (auto* dialog = qobject_cast<PINResetDialog*>(QApplication::activeModalWidget())) {
            shownType = dialog->type();
            dialog->reject();
        }
    });
    watcher.start(10);
    QCOMPARE(window.MainWindow::resetUserPIN(window.currentDevice()), 0);
    QCOMPARE(shownType, type);
}

QTEST_MAIN(tst_MainWindowActions)
#include "tst_MainWindowActions.moc"

// "Update firmware" / "Install firmware" in the main window: which devices need the
// administrator PIN before the wizard opens, and the question a device in its loader
// gets.
#include <QAction>
#include <QtTest>

#include "TestMainWindow.h"
#include "support/EmulatedQuorlin.h"
#include "support/PinTyper.h"
#include "support/TestPins.h"

// Drives the firmware action and the loader question against an emulated device, then compares
// what the window recorded: PIN prompts counted by PinTyper, and opened dialogs by name in
// dialogsRun. Each test plugs its device, starts the bus and calls updateDeviceList before it uses
// the current device. The first test runs once per row of its data function, fetching the columns
// by name.
class tst_MainWindowFirmware : public QObject {
    Q_OBJECT
private slots:
    void administratorPINAskedOnlyWhereOneIsSet_data();
    void administratorPINAskedOnlyWhereOneIsSet();
    void loaderDeviceIsOfferedTheWizard();
};

void tst_MainWindowFirmware::administratorPINAskedOnlyWhereOneIsSet_data()
{
    QTest::addColumn<bool>("loader");
    QTest::addColumn<bool>("initialized");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("asked");
    QTest::addColumn<QStringList>("dialogsRun");

    const QStringList wizard{QStringLiteral("firmware")};
    QTest::newRow("loader mode") << true << false << QByteArray() << 0 << wizard;
    // No administrator PIN exists yet: asking for one could only fail.
    QTest::newRow("not initialized") << false << false << QByteArray() << 0 << wizard;
    QTest::newRow("initialized, PIN given") << false << true << QByteArray(test_pins::Admin) << 1 << wizard;
    // An empty answer cancels the PIN dialog, so one prompt is counted and the wizard stays
    // closed; in the rows expecting no prompt the empty answer goes unused.
    QTest::newRow("initialized, PIN dialog cancelled") << false << true << QByteArray() << 1 << QStringList();
}

void tst_MainWindowFirmware::administratorPINAskedOnlyWhereOneIsSet()
{
    QFETCH(bool, loader);
    QFETCH(bool, initialized);
    QFETCH(QByteArray, answer);
    QFETCH(int, asked);
    QFETCH(QStringList, dialogsRun);

    emulated::Bus bus;
    emulated::Setup setup;
    if (loader)
        setup.config = emulated::loaderConfig(147);
    setup.initialized = initialized;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window;
    window.updateDeviceList();
    QVERIFY(window.currentDevice());
    auto* firmware = window.child<QAction>("actionUpdate_firmware");
    QVERIFY(firmware->isEnabled());

    // The typer has to exist before the trigger, which returns only after the modal PIN dialog has
    // closed.
    PinTyper typer({answer});
    firmware->trigger();
    QCOMPARE(typer.asked, asked);
    QCOMPARE(typer.unexpected, 0);
    QCOMPARE(window.dialogsRun, dialogsRun);
    QVERIFY(window.errors.isEmpty());
    // Cancelling must clear the active request too, or later questions would stay held back.
    QCOMPARE(window.active(), 0u);
}

// With the dialogs this build really has: the question is asked and Yes opens the wizard.
void tst_MainWindowFirmware::loaderDeviceIsOfferedTheWizard()
{
    emulated::Bus bus;
    emulated::Setup setup;
    setup.config = emulated::loaderConfig(0);
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    TestMainWindow window;
    window.allDialogsBuilt = false;
    // Set before the check, because the question is answered inside checkRequestForUser.
    window.answerYes = true;
    window.updateDeviceList();
    QVERIFY(window.currentDevice());
    QVERIFY(window.child<QAction>("actionUpdate_firmware")->isEnabled());

    // Called directly, so the test does not wait for the timer a poll would start.
    window.checkRequestForUser();
    QCOMPARE(window.questions.size(), 1);
    // Only the text after the device's name is compared.
    QVERIFY2(window.questions[0].endsWith(QStringLiteral("\". Would you like to install firmware on device?")),
             qPrintable(window.questions[0]));
    QCOMPARE(window.dialogsRun, QStringList{QStringLiteral("firmware")});
    QCOMPARE(window.active(), 0u);
}

QTEST_MAIN(tst_MainWindowFirmware)
#include "tst_MainWindowFirmware.moc"

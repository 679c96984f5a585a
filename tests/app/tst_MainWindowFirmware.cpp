// "Update firmware" / "Install firmware" in the main window: which devices need the
// administrator PIN before the wizard opens.
#include <QAction>
#include <QtTest>

#include "../device/PinTyper.h"
#include "EmulatedQuorlin.h"
#include "TestMainWindow.h"

class tst_MainWindowFirmware : public QObject {
    Q_OBJECT
private slots:
    void administratorPINAskedOnlyWhereOneIsSet_data();
    void administratorPINAskedOnlyWhereOneIsSet();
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
    QTest::newRow("initialized, PIN given") << false << true << QByteArray("87654321") << 1 << wizard;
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

    PinTyper typer({answer});
    firmware->trigger();
    QCOMPARE(typer.asked, asked);
    QCOMPARE(typer.unexpected, 0);
    QCOMPARE(window.dialogsRun, dialogsRun);
    QVERIFY(window.errors.isEmpty());
    QCOMPARE(window.active(), 0u);
}

QTEST_MAIN(tst_MainWindowFirmware)
#include "tst_MainWindowFirmware.moc"

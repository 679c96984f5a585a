// The authentication data storage window when its device is pulled out: the entries and a
// copied password go at once (or, with a form of the window open, once that form is
// done), and the window says why instead of offering to show them again.

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

#include "AuthenticationDataFixture.h"

using namespace logins;

class tst_LoginStoreDeviceRemoval : public QObject {
    Q_OBJECT
private slots:
    void entriesGoWithTheDevice_data();
    void entriesGoWithTheDevice();
};

void tst_LoginStoreDeviceRemoval::entriesGoWithTheDevice_data()
{
    QTest::addColumn<bool>("formOpen");
    // The two rows differ in when the entries must go: straight after the removal, or only after
    // the open form has been closed.
    QTest::newRow("store shown") << false;
    QTest::newRow("entry form open") << true;
}

void tst_LoginStoreDeviceRemoval::entriesGoWithTheDevice()
{
    QFETCH(bool, formOpen);
    Fixture f;
    QVERIFY(f.ready);
    f.addEntry(QStringLiteral("Mail"), QStringLiteral("me"), "pw");
    f.run([&](AuthenticationDataStorageDialog& dialog) {
        auto* table = child<QTableWidget>(&dialog, "entryTableWidget");
        auto* locked = child<QWidget>(&dialog, "lockedPane");
        QCOMPARE(table->rowCount(), 1);
        // A click on column 2 of the row copies the password. The clipboard is checked at once, so
        // the empty clipboard expected later proves a wipe.
        dialog.entryItemClick(table->model()->index(0, 2));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("pw"));

        // The spy must exist before the device is unplugged, or the signal could be missed.
        QSignalSpy removed(emulated::list(), &DeviceList::deviceRemoved);
        auto pullOut = [&] {
            emulated::bus().unplug(f.quorlin.handle);
            // Events are pumped until the removal has been signalled, so the checks that follow do
            // not run too early.
            QVERIFY(emulated::pumpUntil([&] { return removed.count() == 1; }));
        };
        if (formOpen) {
            bool shownWhileOpen = false;
            // The handler is registered before the click because it has to act while the form is
            // open: it pulls the device, notes the window's state, then closes the form.
            f.user.expect([&](QDialog* form) {
                pullOut();
                // With the form open, the row must still be there and the locked pane hidden. The
                // flag starts false, so a handler that never ran fails too.
                shownWhileOpen = table->rowCount() == 1 && !locked->isVisible();
                form->reject();
            });
            child<QPushButton>(&dialog, "entryAddPushButton")->click();
            QVERIFY(f.user.done());
            QVERIFY(shownWhileOpen);
        } else {
            pullOut();
        }
        // Both cases meet here and must end the same way: table hidden and emptied, clipboard
        // cleared, reason shown, and no button to show the entries again.
        QVERIFY(locked->isVisible());
        QVERIFY(!table->isVisible());
        QCOMPARE(table->rowCount(), 0);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        QVERIFY2(child<QLabel>(&dialog, "lockedLabel")->text().startsWith(QStringLiteral("The device was removed")),
                 qPrintable(child<QLabel>(&dialog, "lockedLabel")->text()));
        QVERIFY(!child<QPushButton>(&dialog, "showEntriesPushButton")->isVisible());
    });
    QVERIFY2(f.user.unexpected.isEmpty(), qPrintable(f.user.unexpected.join('\n')));
}

QTEST_MAIN(tst_LoginStoreDeviceRemoval)
#include "tst_LoginStoreDeviceRemoval.moc"

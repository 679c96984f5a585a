// The synchro key manager when the cached user PIN expires or is locked: the labels leave
// the screen (at once, or after a window of the manager's own that is open then), and
// "Show keys" asks for the PIN and lists them again, from the keyboard alone.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <cstring>

#include "keystores/SynchrKeyManager.h"
#include "support/EmulatorStates.h"
#include "support/PinTyper.h"

using NS_SynchroKeyManager::SynchrKeyManager;

// Each test plugs in a device holding one key, opens the manager, takes away the PIN or the
// device, and checks which pane is shown. Both tests run once with the bare list and once with the
// adding form open on top.
class tst_SynchroKeysHiddenWithPin : public QObject {
    Q_OBJECT
private slots:
    // Runs after a failed row too, so the next row can start the emulator afresh.
    void cleanup() { emulated::stop(); }
    void keysHiddenWhenUserPinGoes_data();
    void keysHiddenWhenUserPinGoes();
    void keysGoWithTheDevice_data();
    void keysGoWithTheDevice();
};

void tst_SynchroKeysHiddenWithPin::keysHiddenWhenUserPinGoes_data()
{
    QTest::addColumn<bool>("formOpen");
    QTest::newRow("list shown") << false;
    QTest::newRow("adding form open") << true;
}

void tst_SynchroKeysHiddenWithPin::keysHiddenWhenUserPinGoes()
{
    QFETCH(bool, formOpen);
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    uint8_t record[SYNC_KEY_RECORD_LENGTH] = {};
    labelBytesInUtf8(QStringLiteral("Office"), record, 256);
    std::memcpy(record + 256, "sentence", 8);
    uint32_t slot = 0;
    QCOMPARE(add_sync_key(q.descriptor(), initialized::code(initialized::UserPin).data(), 0, record, &slot), 0);
    {
        // The inner scope ends this typer before the manager opens; the typer created later counts
        // only its own request.
        PinTyper typer({initialized::UserPin});
        QVERIFY(q.device->requestUP());
    }
    SynchrKeyManager manager(q.device);
    // Set at the very end of the steps. A failed check leaves only the lambda, and exec() might
    // return without running the steps at all; the final QVERIFY catches both.
    bool checked = false;
    const auto steps = [&] {
        auto* table = manager.findChild<QTableWidget*>(QStringLiteral("keyTableWidget"));
        auto* locked = manager.findChild<QWidget*>(QStringLiteral("lockedPane"));
        QCOMPARE(table->rowCount(), 1);
        QVERIFY(!locked->isVisible());
        if (formOpen) {
            bool shownWhileOpen = false;
            // Queued before addKey(), which blocks until the form closes; the timer then fires
            // inside the form's own event loop.
            QTimer::singleShot(0, [&] {
                auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                // The active modal window must be the adding form, not the manager beneath it.
                QVERIFY(form && form != &manager);
                q.device->clearUP();
                // Recorded before the form is rejected: while it is open the row stays and the
                // locked pane is hidden, although the PIN is already gone.
                shownWhileOpen = table->rowCount() == 1 && !locked->isVisible();
                form->reject();
            });
            // Returns once the form is closed. The list must be hidden by then, as the checks
            // below do not wait.
            manager.addKey();
            QVERIFY(shownWhileOpen);
        } else {
            // With 50 ms left the PIN expires by itself. The expiry arrives through the event
            // loop, so the next line keeps polling for up to five seconds.
            q.device->setUPCacheTimeout(50);  // restarts the running cache timer
            QTRY_VERIFY_WITH_TIMEOUT(locked->isVisible(), 5000);
        }
        QVERIFY(locked->isVisible());
        QVERIFY(!table->isVisible());
        // The rows are removed, not merely covered, so no label stays in the hidden table.
        QCOMPARE(table->rowCount(), 0);

        // Back to a minute; with 50 ms the PIN entered below could expire again before the list is
        // checked.
        q.device->setUPCacheTimeout(60000);
        auto* show = manager.findChild<QPushButton*>(QStringLiteral("showKeysPushButton"));
        // Focus has moved to the button by itself, so Return works without the mouse or Tab.
        QCOMPARE(manager.focusWidget(), show);
        {
            PinTyper typer({initialized::UserPin});
            // The PIN dialog opens and closes within this key press, so the typer has to exist
            // beforehand.
            QTest::keyClick(show, Qt::Key_Return);
            QCOMPARE(typer.asked, 1);
        }
        QVERIFY(!locked->isVisible());
        QVERIFY(table->isVisible());
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Office"));
        checked = true;
    };
    // Queued before exec(), so the steps run when the manager's event loop is turning.
    QTimer::singleShot(0, &manager, [&] {
        steps();
        manager.done(QDialog::Accepted);
    });
    manager.exec();
    QVERIFY(checked);
}

void tst_SynchroKeysHiddenWithPin::keysGoWithTheDevice_data()
{
    // Same two cases: bare list, and adding form open.
    keysHiddenWhenUserPinGoes_data();
}

// Pulled out, the device takes its keys off the screen (after a form of the manager's own
// that is open then), and the window says why instead of offering to show them again.
void tst_SynchroKeysHiddenWithPin::keysGoWithTheDevice()
{
    QFETCH(bool, formOpen);
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    uint8_t record[SYNC_KEY_RECORD_LENGTH] = {};
    labelBytesInUtf8(QStringLiteral("Office"), record, 256);
    std::memcpy(record + 256, "sentence", 8);
    uint32_t slot = 0;
    QCOMPARE(add_sync_key(q.descriptor(), initialized::code(initialized::UserPin).data(), 0, record, &slot), 0);
    {
        PinTyper typer({initialized::UserPin});
        QVERIFY(q.device->requestUP());
    }
    SynchrKeyManager manager(q.device);
    bool checked = false;
    const auto steps = [&] {
        auto* table = manager.findChild<QTableWidget*>(QStringLiteral("keyTableWidget"));
        auto* locked = manager.findChild<QWidget*>(QStringLiteral("lockedPane"));
        QCOMPARE(table->rowCount(), 1);
        // The spy must exist before the device is unplugged, or the signal would be missed.
        QSignalSpy removed(emulated::list(), &DeviceList::deviceRemoved);
        const auto pullOut = [&] {
            emulated::bus().unplug(q.handle);
            // Unplugging is noticed through the event loop, so events are pumped until the removal
            // has been signalled exactly once.
            QVERIFY(emulated::pumpUntil([&] { return removed.count() == 1; }));
        };
        if (formOpen) {
            bool shownWhileOpen = false;
            QTimer::singleShot(0, [&] {
                auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                QVERIFY(form && form != &manager);
                pullOut();
                // As with the PIN, the list stays while the form is open and is hidden only after
                // it closes.
                shownWhileOpen = table->rowCount() == 1 && !locked->isVisible();
                form->reject();
            });
            manager.addKey();
            QVERIFY(shownWhileOpen);
        } else {
            pullOut();
        }
        QVERIFY(locked->isVisible());
        QVERIFY(!table->isVisible());
        QCOMPARE(table->rowCount(), 0);
        auto* text = manager.findChild<QLabel*>(QStringLiteral("lockedLabel"));
        // Only the beginning of the message is fixed; the rest of its wording may change without
        // breaking the test.
        QVERIFY2(text->text().startsWith(QStringLiteral("The device was removed")), qPrintable(text->text()));
        // With the device gone there is nothing to list again, so the button is hidden as well.
        QVERIFY(!manager.findChild<QPushButton*>(QStringLiteral("showKeysPushButton"))->isVisible());
        checked = true;
    };
    QTimer::singleShot(0, &manager, [&] {
        steps();
        manager.done(QDialog::Accepted);
    });
    manager.exec();
    QVERIFY(checked);
}

QTEST_MAIN(tst_SynchroKeysHiddenWithPin)
#include "tst_SynchroKeysHiddenWithPin.moc"

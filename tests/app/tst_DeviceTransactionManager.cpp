/*
 * Runs a DeviceTransactionManager with transactions whose progress the tests control, and checks
 * the queueing per device, the signals and what the box and its pages show. A typical test queues
 * transactions, holds one inside apply at a gate, inspects or clicks the widgets, then opens the
 * gate and waits for the done signals. The transactions run on worker threads and their signals
 * reach the pages through the event loop, so results that cross threads are polled with the QTRY
 * macros, while effects of a click are compared at once. The remaining time and rate texts are
 * checked apart from this, by calling static functions with rows of data.
 */
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/DeviceTransactionManager.h"
#include "app/DeviceTransactionWidget.h"
#include "app/TransactionWidget.h"
#include "device/Device.h"
#include "support/FakeTransaction.h"

namespace {

// Reports like a file transaction: a total, one action, then progress until it is let
// through or canceled.
class ProgressTransaction : public Transaction {
public:
    // The log and the gate are borrowed and used from the worker thread, so both must outlive the
    // run. Without a gate the transaction runs until it is canceled. A total of 0 needs a gate,
    // because the loop without one takes a remainder by the total.
    ProgressTransaction(EventLog* log, const QString& name, Gate* gate, qint64 total = 1000)
        : log(log), name(name), gate(gate), total(total)
    {
    }

    // Emits the start signals before it stops at the gate. A test that has seen the arrival
    // therefore knows they were emitted, but not that the page has received them. A canceled run
    // still ends with true, both in the signal and as the result, which is why the tests expect
    // its text in green.
    bool apply(QSharedPointer<Device>) override
    {
        log->add(name + QStringLiteral(" applied"));
        emit executionStarted(QStringLiteral("listing ") + name);
        emit readyForExecution(total);
        emit actionStarted(name + QStringLiteral(".txt"), total);
        if (gate) {
            gate->pass();
        } else {
            // Until cancelled, but not for ever: a test that fails before it cancels must
            // not leave the manager waiting for this thread.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // The count wraps before it reaches the total: with 1000 it goes 998, 999, 0. Progress
            // keeps flowing for as long as the test needs, yet never reports the whole total, so
            // the bars of a canceled run can be expected below 100.
            for (qint64 done = 0; !isCanceled() && std::chrono::steady_clock::now() < end; done = (done + 1) % total) {
                emit actionProgress(done);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        // The full amount is reported only by a run that was not canceled. With a total of 0 this
        // is the one progress report, and it carries 0.
        if (!isCanceled())
            emit actionProgress(total);
        emit executionFinished(
            isCanceled() ? QStringLiteral("Canceled by user") : QStringLiteral("Completed successfully"), true);
        return true;
    }
    QString id() const override { return name; }
    QString message() const override { return QStringLiteral("Start ") + name; }

private:
    EventLog* log;
    QString name;
    Gate* gate;
    qint64 total;
};

// Fails before it starts, with an error as long as a path deep in a file tree makes it.
class FailingTransaction : public Transaction {
public:
    explicit FailingTransaction(const QString& error) : error(error) {}
    bool apply(QSharedPointer<Device>) override
    {
        // Ends without a total or an action ever being announced, so the page has to leave its
        // waiting state on this signal alone.
        emit executionFinished(error, false);
        return false;
    }
    QString id() const override { return QStringLiteral("failing"); }
    QString message() const override { return QString(); }

private:
    QString error;
};

// Makes a device known only by its label, which is the text the tests look for in the box's
// deviceLabel.
SPDevice device(const QString& label)
{
    SPDevice d(new Device(-1));
    d->setLabel(label);
    return d;
}

// Searches the children at any depth by object name. The result is null when nothing matches, so
// the name given must be the one set in the widget.
QPushButton* button(DeviceTransactionWidget* box, const char* name)
{
    return box->findChild<QPushButton*>(QLatin1String(name));
}

}  // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data supplies the
// rows for the one it is named after. The class has no fields: tests that need a manager create it
// locally, so nothing carries over from one to the next.
class tst_DeviceTransactionManager : public QObject {
    Q_OBJECT
private slots:
    void twoTransactionsOfOneDeviceShareBoxAndThread();
    void twoDevicesRunInParallelNewestOnTop();
    void cancelOfWaitingPage();
    void cancelOfRunningPage();
    void remainingTimeText_data();
    void remainingTimeText();
    void rateWaitsForTimeAndBytes();
    void rateText_data();
    void rateText();
    void boxFollowsTheRunningTask();
    void endedPageShowsNoWait();
    void userTextIsPlain();
    void closingLastPageClosesWindow();
};

void tst_DeviceTransactionManager::twoTransactionsOfOneDeviceShareBoxAndThread()
{
    // The log and the gates are declared before the manager so that they are destroyed after it.
    // The transactions hold plain pointers to them.
    EventLog log;
    Gate first;
    Gate second;
    const SPDevice d = device(QStringLiteral("one"));
    DeviceTransactionManager manager;
    QSignalSpy finished(&manager, &DeviceTransactionManager::transactionFinished);
    // The signal has two overloads: one names the device whose queue ran empty, the other has no
    // argument and stands for all devices. qOverload picks which one a spy listens to.
    QSignalSpy deviceDone(&manager, qOverload<SPDevice>(&DeviceTransactionManager::allTransactionsDone));
    QSignalSpy allDone(&manager, qOverload<>(&DeviceTransactionManager::allTransactionsDone));

    manager.addTransactionToDevice(new FakeTransaction(&log, QStringLiteral("a"), true, &first), d);
    manager.addTransactionToDevice(new FakeTransaction(&log, QStringLiteral("b"), true, &second), d);
    DeviceTransactionWidget* box = manager.deviceWidget(d);
    QVERIFY(box);
    QCOMPARE(manager.deviceWidgetsTopDown().size(), 1);
    QCOMPARE(box->pageCount(), 2);
    // The closed gate keeps the first transaction running, so the box must stay on page 0 although
    // a second page was added. From there one can only go forward.
    QCOMPARE(box->currentPage(), box->page(0));
    QVERIFY(button(box, "nextPushButton")->isEnabled());
    QVERIFY(!button(box, "prevPushButton")->isEnabled());
    QCOMPARE(manager.threadCount(), 1);
    QVERIFY(manager.exists(d));

    first.open();
    QTRY_COMPARE(finished.count(), 1);
    // One finished transaction does not complete the device while another is queued for it.
    QCOMPARE(deviceDone.count(), 0);
    second.open();
    QTRY_COMPARE(allDone.count(), 1);
    QCOMPARE(finished.count(), 2);
    QCOMPARE(deviceDone.count(), 1);
    QCOMPARE(deviceDone.at(0).at(0).value<SPDevice>(), d);
    QVERIFY(!manager.exists(d));
    QVERIFY(!manager.unfinishedTransactions());
    // The order shows that the two ran one after the other, and that the first was deleted before
    // the second was applied.
    QCOMPARE(log.all(), QStringList({"a applied", "a deleted", "b applied", "b deleted"}));
    // The box stays until its pages are closed.
    QCOMPARE(manager.deviceWidget(d), box);
}

void tst_DeviceTransactionManager::twoDevicesRunInParallelNewestOnTop()
{
    EventLog log;
    Gate gates[2];
    const SPDevice older = device(QStringLiteral("older"));
    const SPDevice newer = device(QStringLiteral("newer"));
    DeviceTransactionManager manager;
    QSignalSpy allDone(&manager, qOverload<>(&DeviceTransactionManager::allTransactionsDone));
    QSignalSpy deviceDone(&manager, qOverload<SPDevice>(&DeviceTransactionManager::allTransactionsDone));

    manager.addTransactionToDevice(new FakeTransaction(&log, QStringLiteral("o"), true, &gates[0]), older);
    manager.addTransactionToDevice(new FakeTransaction(&log, QStringLiteral("n"), true, &gates[1]), newer);
    QCOMPARE(manager.threadCount(), 2);
    // The device added last comes first in the list.
    QCOMPARE(manager.deviceWidgetsTopDown(),
             QList<DeviceTransactionWidget*>({manager.deviceWidget(newer), manager.deviceWidget(older)}));
    QCOMPARE(manager.deviceWidget(newer)->findChild<QLabel*>(QStringLiteral("deviceLabel"))->text(),
             QStringLiteral("newer"));
    // Both are inside apply at once.
    gates[0].waitForArrival();
    // With one thread for both devices this second wait could not end, because gates[0] is still
    // closed and would hold that thread.
    gates[1].waitForArrival();

    gates[1].open();
    QTRY_COMPARE(deviceDone.count(), 1);
    QCOMPARE(deviceDone.at(0).at(0).value<SPDevice>(), newer);
    // A signal that must not come cannot be polled for. Running the event loop for a moment gives
    // a wrong one time to arrive before the count is checked.
    QTest::qWait(20);
    QCOMPARE(allDone.count(), 0);
    QVERIFY(manager.exists(older));
    gates[0].open();
    QTRY_COMPARE(allDone.count(), 1);
}

void tst_DeviceTransactionManager::cancelOfWaitingPage()
{
    EventLog log;
    Gate first;
    const SPDevice d = device(QStringLiteral("one"));
    DeviceTransactionManager manager;
    QSignalSpy allDone(&manager, qOverload<>(&DeviceTransactionManager::allTransactionsDone));
    QSignalSpy started(&manager, &DeviceTransactionManager::transactionStarted);
    manager.addTransactionToDevice(new FakeTransaction(&log, QStringLiteral("a"), true, &first), d);
    manager.addTransactionToDevice(new FakeTransaction(&log, QStringLiteral("b")), d);
    DeviceTransactionWidget* box = manager.deviceWidget(d);
    // Once the first transaction is held at its gate, the second is certain to be waiting rather
    // than running.
    first.waitForArrival();

    // The cancel button acts on the page shown, so the waiting page has to be brought up first.
    QTest::mouseClick(button(box, "nextPushButton"), Qt::LeftButton);
    QCOMPARE(box->currentPage(), box->page(1));
    QCOMPARE(box->findChild<QLabel*>(QStringLiteral("titleLabel"))->text(), QStringLiteral("b"));
    QPushButton* cancelOrClose = button(box, "cancelOrRemovePushButton");
    // One button serves both purposes: it cancels while the page's transaction is unfinished and
    // closes the page afterwards.
    QCOMPARE(cancelOrClose->toolTip(), QStringLiteral("Cancel"));
    QTest::mouseClick(cancelOrClose, Qt::LeftButton);
    // No polling here: a transaction that has not started has no worker to wait for, so its page
    // ends within the click.
    QVERIFY(box->page(1)->isFinished());
    QCOMPARE(box->page(1)->statusText(), QStringLiteral("<font color='green'>Canceled by user</font>"));
    QCOMPARE(cancelOrClose->toolTip(), QStringLiteral("Close"));
    QVERIFY(cancelOrClose->isEnabled());

    first.open();
    QTRY_COMPARE(allDone.count(), 1);
    QCOMPARE(started.count(), 1);
    // The dropped transaction is still deleted, without having been applied. Its entry follows
    // those of the first, so it goes when its turn in the queue comes and not at the click.
    QCOMPARE(log.all(), QStringList({"a applied", "a deleted", "b deleted"}));
    // Still the canceled text: nothing of the dropped transaction arrived.
    QCOMPARE(box->page(1)->statusText(), QStringLiteral("<font color='green'>Canceled by user</font>"));
}

void tst_DeviceTransactionManager::cancelOfRunningPage()
{
    EventLog log;
    const SPDevice d = device(QStringLiteral("one"));
    DeviceTransactionManager manager;
    QSignalSpy finished(&manager, &DeviceTransactionManager::transactionFinished);
    // No gate, so progress keeps coming and a rate can build up until the cancel.
    manager.addTransactionToDevice(new ProgressTransaction(&log, QStringLiteral("long"), nullptr), d);
    DeviceTransactionWidget* box = manager.deviceWidget(d);
    TransactionWidget* page = box->page(0);
    // The rate may show before the action's name has come over from the worker thread.
    QTRY_VERIFY(page->statusText().contains(QStringLiteral("iB/s")));
    QTRY_COMPARE(page->actionText(), QStringLiteral("long.txt"));
    QVERIFY(page->summaryShown());

    QPushButton* cancelOrClose = button(box, "cancelOrRemovePushButton");
    QTest::mouseClick(cancelOrClose, Qt::LeftButton);
    // Canceling a running transaction takes two steps. The page first says that it is waiting and
    // blocks the button, and only the worker's final signal turns the button into Close. This is
    // compared before the event loop runs again, so that signal cannot have been handled yet.
    QCOMPARE(page->statusText(), QStringLiteral("Waiting for transaction execution canceled ..."));
    QVERIFY(!cancelOrClose->isEnabled());
    QTRY_VERIFY(page->statusText().startsWith(QStringLiteral("<font color='green'>")));
    QCOMPARE(page->statusText(), QStringLiteral("<font color='green'>Canceled by user</font>"));
    QCOMPARE(cancelOrClose->toolTip(), QStringLiteral("Close"));
    QVERIFY(cancelOrClose->isEnabled());
    // The bars keep what was done.
    QVERIFY(page->findChild<QProgressBar*>(QStringLiteral("summaryProgressBar"))->value() < 100);
    QVERIFY(page->findChild<QProgressBar*>(QStringLiteral("actionProgressBar"))->value() < 100);
}

void tst_DeviceTransactionManager::remainingTimeText_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    // 7384 is 2 * 3600 + 3 * 60 + 4.
    QTest::newRow("hours, minutes, seconds") << qint64(7384) << QStringLiteral("2 h. 3 m. 4 s.");
    // 3605 is 3600 + 5: minutes that come to zero are left out.
    QTest::newRow("hours and seconds") << qint64(3605) << QStringLiteral("1 h. 5 s.");
    QTest::newRow("seconds") << qint64(42) << QStringLiteral("42 s.");
    // Seconds are written even when they are zero, unlike the minutes in the row above.
    QTest::newRow("an even minute") << qint64(60) << QStringLiteral("1 m. 0 s.");
}

void tst_DeviceTransactionManager::remainingTimeText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(TransactionWidget::remainingTimeText(seconds), text);
}

void tst_DeviceTransactionManager::rateWaitsForTimeAndBytes()
{
    EventLog log;
    Gate gate;
    const SPDevice d = device(QStringLiteral("one"));
    {
        // Nothing to do: no summary bar and no rate, however the progress goes.
        DeviceTransactionManager manager;
        QSignalSpy allDone(&manager, qOverload<>(&DeviceTransactionManager::allTransactionsDone));
        // The total of 0 is announced like any other, so the page itself must decide to hide the
        // summary.
        manager.addTransactionToDevice(new ProgressTransaction(&log, QStringLiteral("empty"), &gate, 0), d);
        gate.open();
        QTRY_COMPARE(allDone.count(), 1);
        TransactionWidget* page = manager.deviceWidget(d)->page(0);
        QVERIFY(!page->summaryShown());
        QCOMPARE(page->statusText(), QStringLiteral("<font color='green'>Completed successfully</font>"));
        // The action bar has to end full although the only progress reported was 0 of 0, which
        // gives no percentage to compute.
        QCOMPARE(page->findChild<QProgressBar*>(QStringLiteral("actionProgressBar"))->value(), 100);
    }
    {
        // Progress of 0 bytes gives no rate to divide by: the first figure stays.
        Gate held;
        DeviceTransactionManager manager;
        auto* transaction = new ProgressTransaction(&log, QStringLiteral("held"), &held, 1000);
        QSignalSpy allDone(&manager, qOverload<>(&DeviceTransactionManager::allTransactionsDone));
        manager.addTransactionToDevice(transaction, d);
        held.waitForArrival();
        TransactionWidget* page = manager.deviceWidget(d)->page(0);
        // Arrival at the gate only means that the signals were emitted. The action's name shows
        // that the page has handled them, so the checks below see a settled page.
        QTRY_COMPARE(page->actionText(), QStringLiteral("held.txt"));
        QVERIFY(page->summaryShown());
        QCOMPARE(page->statusText(), QStringLiteral("0 KiB/s"));
        // Calls the page's slot by name on the test's own thread, so it has run when the next line
        // compares. The call returns false if no slot matches the name and the argument type,
        // which QVERIFY would report.
        QVERIFY(QMetaObject::invokeMethod(page, "actionProgress", Q_ARG(qlonglong, 0)));
        QCOMPARE(page->statusText(), QStringLiteral("0 KiB/s"));
        held.open();
        QTRY_COMPARE(allDone.count(), 1);
    }
}

void tst_DeviceTransactionManager::rateText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<QString>("text");
    // 921600 / 1024 is 900. The 7 seconds at the end of each text are passed in by the test and
    // are not derived from the bytes.
    QTest::newRow("900 KiB in a second") << qint64(921600) << qint64(1000)
                                         << QStringLiteral("900 KiB/s (remaining time: 7 s.)");
    // 1024 bytes in 4 seconds are 256 bytes per second, a quarter of a KiB, which shows as 0.
    QTest::newRow("1 KiB in 4 seconds") << qint64(1024) << qint64(4000)
                                        << QStringLiteral("0 KiB/s (remaining time: 7 s.)");
    // 1047552 is 1023 * 1024, the last whole KiB figure before the unit changes.
    QTest::newRow("just below a MiB/s") << qint64(1047552) << qint64(1000)
                                        << QStringLiteral("1023 KiB/s (remaining time: 7 s.)");
    // From 1048576 bytes per second on, the unit is MiB with one decimal, kept even when it is
    // zero.
    QTest::newRow("1 MiB in a second") << qint64(1048576) << qint64(1000)
                                       << QStringLiteral("1.0 MiB/s (remaining time: 7 s.)");
    // 5242880 bytes over 2 seconds are 2621440 per second, or 2.5 * 1048576.
    QTest::newRow("5 MiB in 2 seconds") << qint64(5242880) << qint64(2000)
                                        << QStringLiteral("2.5 MiB/s (remaining time: 7 s.)");
    QTest::newRow("200 MiB in 20 seconds")
        << qint64(209715200) << qint64(20000) << QStringLiteral("10.0 MiB/s (remaining time: 7 s.)");
}

// Bytes per second in binary units: 921600 bytes in one second are 900 KiB/s.
void tst_DeviceTransactionManager::rateText()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, milliseconds);
    QFETCH(QString, text);
    QCOMPARE(TransactionWidget::rateText(bytes, milliseconds, 7), text);
}

// Three tasks of one device: the box shows each as it starts, and says which of the three
// is shown, also to a screen reader.
void tst_DeviceTransactionManager::boxFollowsTheRunningTask()
{
    EventLog log;
    Gate gates[3];
    const SPDevice d = device(QStringLiteral("one"));
    DeviceTransactionManager manager;
    QSignalSpy allDone(&manager, qOverload<>(&DeviceTransactionManager::allTransactionsDone));
    // The names are a, b and c, each with its own gate, so the tasks can be let through one at a
    // time.
    for (int i = 0; i < 3; ++i)
        manager.addTransactionToDevice(new ProgressTransaction(&log, QString(QChar('a' + i)), &gates[i]), d);
    DeviceTransactionWidget* box = manager.deviceWidget(d);
    auto* position = box->findChild<QLabel*>(QStringLiteral("pageLabel"));
    QVERIFY(position);

    gates[0].waitForArrival();
    // The start signals may still be on their way when the gate is reached, so the name is polled
    // before the box is compared.
    QTRY_COMPARE(box->page(0)->actionText(), QStringLiteral("a.txt"));
    QCOMPARE(box->currentPage(), box->page(0));
    QCOMPARE(position->text(), QStringLiteral("Task 1 of 3"));
    // Pages count from 0 but the texts count from 1, and each arrow names the task it leads to: on
    // page 0 the next one is task 2.
    QCOMPARE(button(box, "nextPushButton")->accessibleName(), QStringLiteral("Next task: 2 of 3"));
    QCOMPARE(button(box, "cancelOrRemovePushButton")->accessibleName(), QStringLiteral("Cancel the task"));

    gates[0].open();
    gates[1].waitForArrival();
    // Nothing is clicked here: the box moves on by itself when the second task starts.
    QTRY_COMPARE(box->currentPage(), box->page(1));
    QCOMPARE(position->text(), QStringLiteral("Task 2 of 3"));
    QCOMPARE(button(box, "prevPushButton")->accessibleName(), QStringLiteral("Previous task: 1 of 3"));
    QCOMPARE(button(box, "nextPushButton")->accessibleName(), QStringLiteral("Next task: 3 of 3"));

    gates[1].open();
    gates[2].waitForArrival();
    QTRY_COMPARE(box->currentPage(), box->page(2));
    QCOMPARE(position->text(), QStringLiteral("Task 3 of 3"));
    gates[2].open();
    QTRY_COMPARE(allDone.count(), 1);
    // Read after all three tasks have ended, so the name must also hold on pages that are no
    // longer running.
    for (TransactionWidget* page : {box->page(0), box->page(1), box->page(2)})
        QCOMPARE(page->findChild<QProgressBar*>(QStringLiteral("actionProgressBar"))->accessibleName(),
                 QStringLiteral("Progress of the current step"));
}

// A failure and a cancel before the start leave a page that waits for nothing: no busy
// bar, no "Waiting for execution", and the error whole, wrapped and selectable.
void tst_DeviceTransactionManager::endedPageShowsNoWait()
{
    EventLog log;
    Gate gate;
    const SPDevice d = device(QStringLiteral("one"));
    // The folder part has 21 characters and is repeated 8 times. With the file name the path has
    // 178, enough to need several lines in the label.
    const QString error = QStringLiteral("Failed to open \"%1\": permission denied")
                              .arg(QStringLiteral("/home/user/Documents/").repeated(8) + QStringLiteral("report.txt"));
    DeviceTransactionManager manager;
    QSignalSpy allDone(&manager, qOverload<>(&DeviceTransactionManager::allTransactionsDone));
    manager.addTransactionToDevice(new FailingTransaction(error), d);
    manager.addTransactionToDevice(new ProgressTransaction(&log, QStringLiteral("held"), &gate), d);
    manager.addTransactionToDevice(new FakeTransaction(&log, QStringLiteral("dropped")), d);
    manager.show();
    // The sizes compared further down only mean something once the window is really on screen and
    // laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&manager));
    DeviceTransactionWidget* box = manager.deviceWidget(d);
    // When the second transaction arrives, the failing one has already been run and the third is
    // still waiting. The cancel below therefore meets a transaction that has not started.
    gate.waitForArrival();
    box->page(2)->cancel();
    gate.open();
    QTRY_COMPARE(allDone.count(), 1);
    QTRY_VERIFY(box->page(0)->isFinished());

    // Page 0 failed and page 2 was canceled before its start. Page 1 is left out because it ran
    // normally.
    for (int index : {0, 2}) {
        TransactionWidget* page = box->page(index);
        auto* bar = page->findChild<QProgressBar*>(QStringLiteral("actionProgressBar"));
        // A QProgressBar whose minimum and maximum are both 0 shows the endless busy animation, so
        // an ended page needs a maximum above 0.
        QVERIFY2(bar->maximum() > 0, "a busy bar");
        QVERIFY(page->actionText() != QStringLiteral("Waiting for execution"));
    }
    // The status is rich text because of its colour, so the error must be escaped inside it. Here
    // the quotes around the path become entities.
    QCOMPARE(box->page(0)->statusText(), QStringLiteral("<font color='red'>%1</font>").arg(error.toHtmlEscaped()));

    // The box has followed the running task away from page 0. Its label must be on the visible
    // page before its size can be judged.
    while (box->currentPage() != box->page(0))
        QTest::mouseClick(button(box, "prevPushButton"), Qt::LeftButton);
    auto* status = box->page(0)->findChild<QLabel*>(QStringLiteral("statusLabel"));
    QVERIFY(status->wordWrap());
    QVERIFY(status->textInteractionFlags() & Qt::TextSelectableByMouse);
    QTRY_VERIFY(status->isVisible());
    // Every line of it inside the window.
    QVERIFY2(status->height() >= status->heightForWidth(status->width()),
             qPrintable(QStringLiteral("%1 < %2").arg(status->height()).arg(status->heightForWidth(status->width()))));
    // A label tall enough for its text could still reach past the window's edge, so its rectangle
    // is mapped to the window's coordinates and compared with the window as a whole.
    const QRect inWindow(status->mapTo(&manager, QPoint(0, 0)), status->size());
    QVERIFY2(manager.rect().contains(inWindow), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                                               .arg(inWindow.x())
                                                               .arg(inWindow.y())
                                                               .arg(inWindow.width())
                                                               .arg(inWindow.height())
                                                               .arg(manager.width())
                                                               .arg(manager.height())));
}

// A device label and a file name with markup in them are shown as they are written.
void tst_DeviceTransactionManager::userTextIsPlain()
{
    EventLog log;
    Gate gate;
    // The same markup serves as device label and as transaction name, and through the name it also
    // ends up in the action's file name.
    const QString markup = QStringLiteral("<h1 style='color:red'>Boss</h1>");
    const SPDevice d = device(markup);
    DeviceTransactionManager manager;
    QSignalSpy allDone(&manager, qOverload<>(&DeviceTransactionManager::allTransactionsDone));
    manager.addTransactionToDevice(new ProgressTransaction(&log, markup, &gate), d);
    DeviceTransactionWidget* box = manager.deviceWidget(d);
    gate.waitForArrival();
    QTRY_COMPARE(box->page(0)->actionText(), markup + QStringLiteral(".txt"));
    for (const char* name : {"deviceLabel", "titleLabel"}) {
        auto* label = box->findChild<QLabel*>(QLatin1String(name));
        // The format is the check that counts: text() returns the string with its tags either way,
        // but a QLabel left to detect the format would render them.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(label->text().contains(markup));
    }
    QCOMPARE(box->page(0)->findChild<QLabel*>(QStringLiteral("actionLabel"))->textFormat(), Qt::PlainText);
    gate.open();
    QTRY_COMPARE(allDone.count(), 1);
}

void tst_DeviceTransactionManager::closingLastPageClosesWindow()
{
    EventLog log;
    Gate gate;
    const SPDevice d = device(QStringLiteral("one"));
    DeviceTransactionManager manager;
    QSignalSpy allDone(&manager, qOverload<>(&DeviceTransactionManager::allTransactionsDone));
    Gate second;
    // Opened in advance, so the second transaction passes without a stop once the first is
    // through.
    second.open();
    manager.addTransactionToDevice(new ProgressTransaction(&log, QStringLiteral("a"), &gate), d);
    manager.addTransactionToDevice(new ProgressTransaction(&log, QStringLiteral("b"), &second), d);
    manager.show();
    QVERIFY(QTest::qWaitForWindowExposed(&manager));
    gate.open();
    QTRY_COMPARE(allDone.count(), 1);
    QTRY_VERIFY(manager.deviceWidget(d)->page(1)->isFinished());

    // The QPointer turns null when the box is deleted, so the test can see that happen without
    // touching a dead widget.
    QPointer<DeviceTransactionWidget> box = manager.deviceWidget(d);
    QPushButton* cancelOrClose = button(box, "cancelOrRemovePushButton");
    QCOMPARE(cancelOrClose->toolTip(), QStringLiteral("Close"));
    QTest::mouseClick(cancelOrClose, Qt::LeftButton);
    // Closing one page leaves the box and the window in place while another page remains.
    QCOMPARE(box->pageCount(), 1);
    QVERIFY(manager.isVisible());
    QCOMPARE(cancelOrClose->toolTip(), QStringLiteral("Close"));
    QTest::mouseClick(cancelOrClose, Qt::LeftButton);
    // Polled because the polling runs the event loop, which lets a deletion put off until then
    // take place.
    QTRY_VERIFY(box.isNull());
    QVERIFY(!manager.deviceWidget(d));
    QVERIFY(!manager.isVisible());

    // A new transaction for the device gets a new box and a new thread.
    manager.addTransactionToDevice(new FakeTransaction(&log, QStringLiteral("c")), d);
    QVERIFY(manager.deviceWidget(d));
    // The spy still holds the signal from the first round, so the new transaction brings the count
    // to 2.
    QTRY_COMPARE(allDone.count(), 2);
}

// Supplies main with an application object, which widgets need. The moc output is included below
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(tst_DeviceTransactionManager)
#include "tst_DeviceTransactionManager.moc"

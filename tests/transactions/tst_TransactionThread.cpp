// The per-device worker: order, cancels before and during a run, destruction with work
// queued, cancels through a handle after the worker let go, and work queued after the
// thread reported itself drained.

#include <QtTest>

#include <memory>
#include <thread>

#include "device/Device.h"
#include "support/FakeTransaction.h"
#include "transactions/TransactionThread.h"

namespace {

// The thread's signals as the user interface receives them (queued).
class Recorder : public QObject {
public:
    explicit Recorder(TransactionThread* thread)
    {
        connect(thread, &TransactionThread::transactionStarted, this,
                [this](SPDevice, QString msg) { events << QStringLiteral("started: ") + msg; });
        connect(thread, &TransactionThread::transactionFinished, this, [this](SPDevice, QString msg, bool isOk) {
            events
                << QStringLiteral("finished: %1 (%2)").arg(msg, isOk ? QStringLiteral("ok") : QStringLiteral("error"));
        });
        connect(thread, &TransactionThread::allTransactionsDone, this, [this](SPDevice) {
            events << QStringLiteral("all done");
            ++done;
        });
    }
    QStringList events;
    int done = 0;
};

}  // namespace

class TestTransactionThread : public QObject {
    Q_OBJECT
private slots:
    void idleThreadRunsOneTransaction();
    void runsInQueueOrder();
    void canceledBeforeItsTurnIsDroppedSilently();
    void canceledDuringApply_data();
    void canceledDuringApply();
    void destroyedWithQueuedTransactions();
    void cancelAfterTheWorkerReleasedIt();
    void transactionQueuedAfterDrainIsNotLost();
};

void TestTransactionThread::idleThreadRunsOneTransaction()
{
    EventLog log;
    TransactionThread thread{SPDevice()};
    Recorder recorder(&thread);
    QVERIFY(thread.transactionsDone());
    QTest::qWait(50);
    QVERIFY(recorder.events.isEmpty());

    // The handle itself may already be null: the worker can be done with A by now.
    thread.addTransaction(new FakeTransaction(&log, QStringLiteral("A")));
    QTRY_COMPARE(recorder.done, 1);
    QTest::qWait(50);
    QCOMPARE(recorder.events,
             (QStringList{"started: Start A", "finished: A: completed successfully (ok)", "all done"}));
    QCOMPARE(log.all(), (QStringList{"A applied", "A deleted"}));
    QVERIFY(thread.transactionsDone());
}

void TestTransactionThread::runsInQueueOrder()
{
    EventLog log;
    Gate gate;
    TransactionThread thread{SPDevice()};
    Recorder recorder(&thread);
    thread.addTransaction(new FakeTransaction(&log, QStringLiteral("A"), true, &gate));
    gate.waitForArrival();
    thread.addTransaction(new FakeTransaction(&log, QStringLiteral("B"), false));
    thread.addTransaction(new FakeTransaction(&log, QStringLiteral("C")));
    QVERIFY(!thread.transactionsDone());
    gate.open();

    QTRY_COMPARE(recorder.done, 1);
    QTest::qWait(50);
    QCOMPARE(recorder.events, (QStringList{"started: Start A", "finished: A: completed successfully (ok)",
                                           "started: Start B", "finished: B failed (error)", "started: Start C",
                                           "finished: C: completed successfully (ok)", "all done"}));
    // Each is released right after its run, before the next starts.
    QCOMPARE(log.all(), (QStringList{"A applied", "A deleted", "B applied", "B deleted", "C applied", "C deleted"}));
}

void TestTransactionThread::canceledBeforeItsTurnIsDroppedSilently()
{
    EventLog log;
    Gate gate;
    TransactionThread thread{SPDevice()};
    Recorder recorder(&thread);
    thread.addTransaction(new FakeTransaction(&log, QStringLiteral("A"), true, &gate));
    gate.waitForArrival();
    QWeakPointer<Transaction> b = thread.addTransaction(new FakeTransaction(&log, QStringLiteral("B")));
    thread.addTransaction(new FakeTransaction(&log, QStringLiteral("C")));
    b.toStrongRef()->cancel();
    gate.open();

    QTRY_COMPARE(recorder.done, 1);
    QCOMPARE(recorder.events,
             (QStringList{"started: Start A", "finished: A: completed successfully (ok)", "started: Start C",
                          "finished: C: completed successfully (ok)", "all done"}));
    QCOMPARE(log.all(), (QStringList{"A applied", "A deleted", "B deleted", "C applied", "C deleted"}));
    QVERIFY(b.isNull());
}

void TestTransactionThread::canceledDuringApply_data()
{
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("finished");
    QTest::newRow("stopped cleanly") << true << "finished: A: canceled by user (ok)";
    QTest::newRow("failed") << false << "finished: A failed (error)";
}

void TestTransactionThread::canceledDuringApply()
{
    QFETCH(bool, result);
    QFETCH(QString, finished);
    EventLog log;
    Gate gate;
    TransactionThread thread{SPDevice()};
    Recorder recorder(&thread);
    QWeakPointer<Transaction> a = thread.addTransaction(new FakeTransaction(&log, QStringLiteral("A"), result, &gate));
    gate.waitForArrival();
    a.toStrongRef()->cancel();
    gate.open();

    QTRY_COMPARE(recorder.done, 1);
    QCOMPARE(recorder.events, (QStringList{"started: Start A", finished, "all done"}));
}

void TestTransactionThread::destroyedWithQueuedTransactions()
{
    EventLog log;
    Gate gate;
    auto thread = std::make_unique<TransactionThread>(SPDevice());
    thread->addTransaction(new FakeTransaction(&log, QStringLiteral("A"), true, &gate));
    gate.waitForArrival();
    thread->addTransaction(new FakeTransaction(&log, QStringLiteral("B")));
    thread->addTransaction(new FakeTransaction(&log, QStringLiteral("C")));

    // The running one is not canceled: the destructor waits until it returns.
    std::thread opener([&] {
        QThread::msleep(100);
        log.add(QStringLiteral("opening"));
        gate.open();
    });
    thread.reset();
    log.add(QStringLiteral("thread gone"));
    opener.join();
    QCOMPARE(log.all(), (QStringList{"A applied", "B deleted", "C deleted", "opening", "A deleted", "thread gone"}));
}

// A cancel that comes after the worker released its transaction reaches nothing; one that
// holds the transaction while the worker releases it keeps it alive until it is done.
void TestTransactionThread::cancelAfterTheWorkerReleasedIt()
{
    EventLog log;
    Gate gate;
    TransactionThread thread{SPDevice()};
    Recorder recorder(&thread);
    QWeakPointer<Transaction> a = thread.addTransaction(new FakeTransaction(&log, QStringLiteral("A"), true, &gate));
    QWeakPointer<Transaction> b = thread.addTransaction(new FakeTransaction(&log, QStringLiteral("B")));
    gate.waitForArrival();
    QSharedPointer<Transaction> held = a.toStrongRef();
    gate.open();
    QTRY_COMPARE(recorder.done, 1);

    QVERIFY(b.toStrongRef().isNull());
    QCOMPARE(log.all(), (QStringList{"A applied", "B applied", "B deleted"}));
    held->cancel();
    QVERIFY(held->isCanceled());
    held.reset();
    QCOMPARE(log.all().last(), QStringLiteral("A deleted"));
    QVERIFY(a.toStrongRef().isNull());
}

// The receiver of allTransactionsDone deletes the thread only when close() agrees; a
// transaction queued between the signal and its handling runs.
void TestTransactionThread::transactionQueuedAfterDrainIsNotLost()
{
    EventLog log;
    Gate gate;
    auto* thread = new TransactionThread(SPDevice());
    QStringList closes;
    connect(thread, &TransactionThread::allTransactionsDone, this, [&](SPDevice) {
        const bool closed = thread->close();
        closes << (closed ? QStringLiteral("closed") : QStringLiteral("kept"));
        if (closed) {
            delete thread;
            thread = nullptr;
        }
    });

    thread->addTransaction(new FakeTransaction(&log, QStringLiteral("A")));
    // The signal is waiting in the event queue; more work arrives before it is handled.
    while (!thread->transactionsDone())
        QThread::msleep(1);
    // Taken, not refused: the handle is live while B waits at its gate.
    QWeakPointer<Transaction> b = thread->addTransaction(new FakeTransaction(&log, QStringLiteral("B"), true, &gate));
    gate.waitForArrival();
    QVERIFY(b.toStrongRef());
    // The first signal is handled while B runs: the thread stays. Only then may B end, or
    // both signals could be waiting and the first would close the thread under B's.
    QTRY_COMPARE(closes, QStringList{"kept"});
    gate.open();
    QTRY_VERIFY(!thread);
    QCOMPARE(closes, (QStringList{"kept", "closed"}));
    QCOMPARE(log.all(), (QStringList{"A applied", "A deleted", "B applied", "B deleted"}));

    // A closed thread takes nothing; the caller keeps what it offered.
    TransactionThread closing{SPDevice()};
    QVERIFY(closing.close());
    FakeTransaction refused(&log, QStringLiteral("refused"));
    QVERIFY(closing.addTransaction(&refused).isNull());
}

QTEST_GUILESS_MAIN(TestTransactionThread)
#include "tst_TransactionThread.moc"

// A long command on its worker: what the calling thread does meanwhile, the order and
// thread of the progress it is told, and an application that quits in the middle.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "device/LongDeviceCommand.h"

namespace {

// A stand-in for a polling library command: reports each value after a pause.
int pollingCommand(void* context, progress_callback callback, const std::vector<uint32_t>& values,
                   std::atomic<bool>* ended = nullptr)
{
    for (uint32_t value : values) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        callback(context, value);
    }
    if (ended)
        *ended = true;
    return ERR_TIMEOUT;
}

}  // namespace

class tst_LongDeviceCommand : public QObject {
    Q_OBJECT
private slots:
    void callerKeepsItsEventsWhileTheCommandRuns();
    void quittingWaitsForTheCommand();
};

void tst_LongDeviceCommand::callerKeepsItsEventsWhileTheCommandRuns()
{
    LongDeviceCommand command;
    QList<unsigned> reported;
    bool reportedOnCaller = true;
    // Each progress value as the caller's timers saw it while the command ran.
    QList<unsigned> seenByTimer;
    connect(&command, &LongDeviceCommand::progressChanged, [&](unsigned value) {
        reported << value;
        reportedOnCaller = reportedOnCaller && QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    QTimer ticks;
    connect(&ticks, &QTimer::timeout, [&] {
        if (command.isRunning() && LongDeviceCommand::anyRunning())
            seenByTimer << (reported.isEmpty() ? 0 : reported.last());
    });
    ticks.start(10);

    QVERIFY(!LongDeviceCommand::anyRunning());
    QThread* worker = nullptr;
    const int result = command.run([&](void* context, progress_callback callback) {
        worker = QThread::currentThread();
        return pollingCommand(context, callback, {10, 20, 30, 100});
    });
    QCOMPARE(result, int(ERR_TIMEOUT));
    QVERIFY(worker != QCoreApplication::instance()->thread());
    QVERIFY(!command.isRunning());
    QVERIFY(!LongDeviceCommand::anyRunning());
    // Every value arrived before run() returned, in order, on the caller's thread.
    QCOMPARE(reported, (QList<unsigned>{10, 20, 30, 100}));
    QVERIFY(reportedOnCaller);
    QVERIFY2(seenByTimer.size() > 10, qPrintable(QString::number(seenByTimer.size())));
    QVERIFY(seenByTimer.contains(10) || seenByTimer.contains(20) || seenByTimer.contains(30));
}

// The application's quit ends every event loop of the thread; the command still works
// with the caller's data, so run() returns only after it has ended. Last: no event loop
// of this thread runs after the quit.
void tst_LongDeviceCommand::quittingWaitsForTheCommand()
{
    std::atomic<bool> ended{false};
    LongDeviceCommand command;
    QTimer::singleShot(30, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    const int result = command.run([&](void* context, progress_callback callback) {
        return pollingCommand(context, callback, {1, 2, 3, 4, 5}, &ended);
    });
    QVERIFY(ended);
    QCOMPARE(result, int(ERR_TIMEOUT));
    QVERIFY(!LongDeviceCommand::anyRunning());
}

QTEST_GUILESS_MAIN(tst_LongDeviceCommand)
#include "tst_LongDeviceCommand.moc"

#pragma once

#include <QSharedPointer>
#include <QString>
#include <QThread>
#include <QWeakPointer>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "transactions/Transaction.h"

class Device;
typedef QSharedPointer<Device> SPDevice;

// The worker of one device: runs the transactions queued on it one after another, in
// order. It owns every transaction handed to it and releases each right after running
// it; a still queued one is released unstarted when the thread is destroyed. The
// destructor waits for the running transaction to return (it does not cancel it).
class TransactionThread : public QThread {
    Q_OBJECT
public:
    explicit TransactionThread(SPDevice device);
    ~TransactionThread() override;

    // Takes `transaction` and queues it. The returned handle stays valid for cancel()
    // while the transaction exists: a cancel that comes after the worker released it
    // finds a null pointer instead of freed memory. After close() nothing is taken: the
    // handle is null and the caller keeps the transaction.
    QWeakPointer<Transaction> addTransaction(Transaction* transaction);

    // True while nothing is queued or running.
    bool transactionsDone() const;

    // For the receiver of allTransactionsDone: if the queue is still drained, the worker
    // ends and the thread takes no more transactions (true; delete the thread). False
    // when something was queued after the signal: it will run and the signal will come
    // again.
    bool close();

signals:
    void transactionStarted(SPDevice spDevice, QString msg);
    void transactionFinished(SPDevice spDevice, QString msg, bool isOk);
    void allTransactionsDone(SPDevice spDevice);

protected:
    void run() override;

private:
    void runTransaction(Transaction* transaction);

    SPDevice device;
    std::deque<QSharedPointer<Transaction>> queue;  // a null entry ends the worker
    std::condition_variable queueNotEmpty;
    mutable std::mutex queueMutex;
    bool doneFlag = true;
    bool closed = false;
};

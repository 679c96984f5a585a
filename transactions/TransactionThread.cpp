/*
 * Runs queued transactions on a worker thread that sleeps on a condition variable while the queue
 * is empty. One mutex guards the queue, doneFlag and closed; transactions run and signals are
 * emitted outside it. A null entry ends the loop, queued either by close() once the queue has
 * drained or by the destructor.
 */
#include "transactions/TransactionThread.h"

#include "device/Device.h"

TransactionThread::TransactionThread(SPDevice device) : device(std::move(device))
{
    // The device travels in the queued signals.
    qRegisterMetaType<SPDevice>("SPDevice");
    // The members are constructed before this body, so the worker may use them at once.
    start(QThread::InheritPriority);
}

TransactionThread::~TransactionThread()
{
    std::deque<QSharedPointer<Transaction>> unstarted;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        unstarted.swap(queue);
        queue.push_back(QSharedPointer<Transaction>(EndTransaction));
        closed = true;
        doneFlag = false;
    }
    queueNotEmpty.notify_one();
    // Released outside the lock, so transaction destructors do not run while queueMutex is held.
    unstarted.clear();
    wait();
    // Orders whatever the worker did last before the members go.
    std::lock_guard<std::mutex> lock(queueMutex);
}

QWeakPointer<Transaction> TransactionThread::addTransaction(Transaction* transaction)
{
    if (!transaction)
        return {};
    QSharedPointer<Transaction> owned;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (closed)
            return {};
        // Signals of the transaction come from the worker.
        transaction->moveToThread(this);
        // Ownership passes here, after the closed check, so a refused transaction still belongs to
        // the caller.
        owned.reset(transaction);
        queue.push_back(owned);
        doneFlag = false;
    }
    queueNotEmpty.notify_one();
    return owned.toWeakRef();
}

bool TransactionThread::transactionsDone() const
{
    std::lock_guard<std::mutex> lock(queueMutex);
    return doneFlag;
}

bool TransactionThread::close()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // After an earlier close() this is passed again, without a second end marker.
        if (!doneFlag && !closed)
            return false;
        if (!closed)
            queue.push_back(QSharedPointer<Transaction>(EndTransaction));
        closed = true;
    }
    queueNotEmpty.notify_one();
    return true;
}

void TransactionThread::run()
{
    for (;;) {
        QSharedPointer<Transaction> transaction;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            queueNotEmpty.wait(lock, [this] { return !queue.empty(); });
            transaction = queue.front();
            queue.pop_front();
            if (!transaction) {
                doneFlag = true;
                return;
            }
        }
        runTransaction(transaction.data());
        // The last reference the worker holds; a handle turned strong elsewhere keeps the
        // object until it lets go.
        transaction.reset();

        // If the destructor queued its end marker meanwhile, the queue is not empty and
        // allTransactionsDone is not emitted.
        bool drained = false;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            drained = queue.empty();
            if (drained)
                doneFlag = true;
        }
        // Emitted outside the lock: a receiver may ask transactionsDone() or close().
        if (drained)
            emit allTransactionsDone(device);
    }
}

void TransactionThread::runTransaction(Transaction* transaction)
{
    // Canceled while still queued: neither started nor finished is emitted for it.
    if (transaction->isCanceled())
        return;
    emit transactionStarted(device, transaction->message());
    if (transaction->apply(device)) {
        // A cancel during the run still counts as success if apply() returns true; just the text
        // differs.
        const QString text = transaction->isCanceled() ? tr("%1: canceled by user") : tr("%1: completed successfully");
        emit transactionFinished(device, text.arg(transaction->id()), true);
    } else {
        emit transactionFinished(device, transaction->lastError(), false);
    }
}

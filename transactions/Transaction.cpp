/*
 * Keeps the cancel flag and the error text behind one mutex, so the worker and other threads can
 * use them at once.
 */
#include "transactions/Transaction.h"

Transaction::Transaction() : QObject(nullptr) {}

void Transaction::cancel()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    canceledFlag = true;
}

bool Transaction::isCanceled() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return canceledFlag;
}

bool Transaction::isError() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // Empty text means no error, so setting an empty text clears the error state.
    return !errorText.isEmpty();
}

QString Transaction::lastError() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return errorText;
}

void Transaction::setLastError(const QString& text)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    errorText = text;
}

#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <mutex>

class Device;

// A piece of long work on one device, run once by the device's TransactionThread. Its
// signals come from the worker thread; cancel() and the queries may be called from any
// thread at any time.
class Transaction : public QObject {
    Q_OBJECT
public:
    Transaction();

    // Runs the whole transaction; false after leaving a text in lastError().
    virtual bool apply(QSharedPointer<Device> device) = 0;
    // Its title, e.g. "Encrypting file(s) by random key".
    virtual QString id() const = 0;
    // The announcement when it starts.
    virtual QString message() const = 0;
    // Overrides extend these and call the base.
    virtual void cancel();
    virtual bool isCanceled() const;

    bool isError() const;
    QString lastError() const;

signals:
    void executionStarted(QString msg);
    void readyForExecution(qint64 sumMaximum);
    void actionStarted(QString msg, qint64 maximum);
    void actionProgress(qint64 value);
    void executionFinished(QString msg, bool isOk);
    void messageUpdated(QString msg);

protected:
    void setLastError(const QString& text);

private:
    bool canceledFlag = false;
    QString errorText;
    mutable std::mutex stateMutex;
};

// Queued on a thread, it ends the worker.
static Transaction* const EndTransaction = nullptr;

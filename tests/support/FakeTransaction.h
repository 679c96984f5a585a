#pragma once

// A transaction that does nothing but record what happens to it, for the worker's tests.

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>

#include "transactions/Transaction.h"

// What the transactions of one test did, in order, from whatever thread.
class EventLog {
public:
    void add(const QString& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events << event;
    }
    QStringList all() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

private:
    mutable std::mutex mutex;
    QStringList events;
};

// Holds an apply until opened; waits for an apply to arrive.
class Gate {
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
        changed.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        arrived = true;
        changed.notify_all();
        changed.wait(lock, [this] { return opened; });
    }
    void waitForArrival()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return arrived; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    bool arrived = false;
};

class FakeTransaction : public Transaction {
public:
    FakeTransaction(EventLog* log, const QString& name, bool result = true, Gate* gate = nullptr)
        : log(log), name(name), result(result), gate(gate)
    {
    }
    ~FakeTransaction() override { log->add(name + QStringLiteral(" deleted")); }

    bool apply(QSharedPointer<Device>) override
    {
        log->add(name + QStringLiteral(" applied"));
        if (gate)
            gate->pass();
        if (!result)
            setLastError(name + QStringLiteral(" failed"));
        return result;
    }
    QString id() const override { return name; }
    QString message() const override { return QStringLiteral("Start ") + name; }

private:
    EventLog* log;
    QString name;
    bool result;
    Gate* gate;
};

#include "device/LongDeviceCommand.h"

#include <QEventLoop>
#include <QThread>

#include <memory>

std::atomic<int> LongDeviceCommand::runningCount{0};

LongDeviceCommand::LongDeviceCommand(QObject* parent) : QObject(parent) {}

LongDeviceCommand::~LongDeviceCommand() = default;

int LongDeviceCommand::run(const Command& command)
{
    // Atomic: it is handed over by the worker's end and wait(), which ThreadSanitizer
    // cannot see into.
    std::atomic<int> result{ERR_SOFTWARE};
    std::unique_ptr<QThread> worker(
        QThread::create([this, &command, &result] { result = command(this, &LongDeviceCommand::reportProgress); }));
    QEventLoop loop;
    // Queued: the worker emits it just before it ends, after its last progress report.
    connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    running = true;
    ++runningCount;
    worker->start();
    loop.exec();
    // The loop also ends when the application quits; the command still has the device
    // and this frame's data, so it is waited for.
    worker->wait();
    --runningCount;
    running = false;
    return result.load();
}

void LongDeviceCommand::reportProgress(void* context, uint32_t value)
{
    auto* self = static_cast<LongDeviceCommand*>(context);
    // Posted to the object's own thread, so that every receiver runs there.
    QMetaObject::invokeMethod(
        self, [self, value] { emit self->progressChanged(value); }, Qt::QueuedConnection);
}

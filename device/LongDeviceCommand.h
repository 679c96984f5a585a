#pragma once

#include <QObject>

#include <atomic>
#include <functional>

#include "protocol/quorlin_protocol.h"

// Runs one long library command (a storage initialization or the erase of the security
// information, which poll the device for minutes) on a worker thread of its own, while
// the calling user-interface thread goes on with its events: windows keep painting,
// timers run and the desktop sees a program that answers. The device's progress comes
// back as progressChanged() on the calling thread. A modal window open around run()
// stays modal, so input to the other windows stays blocked; the window itself must
// ignore what would close or restart it meanwhile.
class LongDeviceCommand : public QObject {
    Q_OBJECT
public:
    // Runs on the worker; hand the context and callback to the library command. The
    // callback runs inside the command and the device lock, on the worker.
    using Command = std::function<int(void* context, progress_callback callback)>;

    explicit LongDeviceCommand(QObject* parent = nullptr);
    ~LongDeviceCommand() override;

    // The command's result, once it has ended. Everything the command uses must outlive
    // this call, which returns only after the worker has finished, even when the
    // application quits meanwhile.
    int run(const Command& command);
    bool isRunning() const { return running; }

    // Whether such a command runs now. It holds its device's lock throughout, so any
    // other library command on that device would block its thread until the end.
    static bool anyRunning() { return runningCount.load() > 0; }

signals:
    void progressChanged(unsigned value);

private:
    static void reportProgress(void* context, uint32_t value);

    bool running = false;
    static std::atomic<int> runningCount;
};

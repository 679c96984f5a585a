#pragma once

#include <QEventLoop>

#include "device/Device.h"

// A nested event loop that runs until a signal names the kept device, or a timeout.
class WaitForDeviceReady : public QEventLoop {
    Q_OBJECT
public:
    explicit WaitForDeviceReady(const SPDevice& device);

    // `signal` (from SIGNAL()) must carry an SPDevice.
    void wait(QObject* sender, const char* signal, int milliseconds);

public slots:
    void quit(SPDevice spDevice);

private:
    SPDevice device;
};

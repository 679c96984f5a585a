/*
 * Runs a local event loop that the timer ends unconditionally and the signal only for the kept
 * device; wait() does not report which.
 */
#include "device/WaitForDeviceReady.h"

#include <QTimer>

WaitForDeviceReady::WaitForDeviceReady(const SPDevice& device_) : device(device_) {}

void WaitForDeviceReady::wait(QObject* sender, const char* signal, int milliseconds)
{
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &QEventLoop::quit);
    const QMetaObject::Connection connection = connect(sender, signal, this, SLOT(quit(SPDevice)));
    timer.start(milliseconds);
    exec();
    // Keeps the sender's later signals from reaching this object.
    disconnect(connection);
}

void WaitForDeviceReady::quit(SPDevice spDevice)
{
    if (spDevice == device)
        QEventLoop::quit();
}

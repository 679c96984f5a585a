#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include "device/Device.h"
#include "protocol/quorlin_protocol.h"

// The devices connected now, built from the library's hot-plug callbacks: the nodes of
// one device are grouped by its unique id. One instance, SingleDeviceListPointer::get().
class DeviceList : public QObject {
    Q_OBJECT
public:
    ~DeviceList() override;

    // Runs the library's event loop while hot-plug events wait, one event per call, at
    // most MaxEventsPerUpdate calls or UpdateBudgetMs; the hot-plug callbacks arrive
    // inside it. With nothing waiting it returns without touching the library's loop.
    void update(void* context);
    // Whether events are still waiting after update() stopped at its bound.
    bool eventsPending() const;

    // A whole bus of sixteen firmware-mode devices (four nodes and the USB parent each).
    static constexpr int MaxEventsPerUpdate = 80;
    static constexpr int UpdateBudgetMs = 200;

    void addDevice(int descriptor);
    void removeDevice(int descriptor);
    void removeDevice(SPDevice device);

    int count() const { return registry.size(); }
    bool contains(SPDevice device) const { return registry.contains(device); }
    QList<SPDevice> devices() const { return registry.values(); }

    // Switches the device to loader (1) or firmware (2) mode and waits for it to come
    // back; true when it is in `mode` afterwards. On failure a text goes to errorText.
    bool reloadDevice(SPDevice device, device_mode mode, QString* errorText);

    // How long reloadDevice waits for the device to come back.
    int reloadTimeout() const { return reloadTimeoutMs; }
    void setReloadTimeout(int milliseconds) { reloadTimeoutMs = milliseconds; }

signals:
    void deviceAdded(SPDevice spDevice);
    void deviceRemoved(SPDevice spDevice);
    void deviceReloaded(SPDevice spDevice);
    void error(QString errStr);

private:
    friend class SingleDeviceListPointer;
    DeviceList();

    SPDevice deviceWith(int descriptor) const;
    // Reads a new node's device info; a failure is announced with error().
    bool readIdentity(int descriptor, device_info* info);
    bool reloadFailed(QString* errorText, const QString& text) const;

    QSet<SPDevice> registry;
    QSet<SPDevice> reloading;
    int reloadTimeoutMs = 120000;
};

class SingleDeviceListPointer {
public:
    // Created on first use, destroyed at program exit.
    static DeviceList* get();
};

// The two callbacks given to initialize(); they forward to the single device list.
void deviceConnected(int descriptor);
void deviceDisconnected(int descriptor);

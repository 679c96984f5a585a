#pragma once

// The library on the in-process emulator, its callbacks going to the one DeviceList.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include "device/DeviceList.h"
#include "emulator/driver/emulator_driver.h"
#include "protocol/quorlin_protocol.h"

namespace emulated {

inline quorlin_emu::EmulatorBus& bus()
{
    return quorlin_emu::EmulatorBus::instance();
}

inline DeviceList* list()
{
    return SingleDeviceListPointer::get();
}

inline quorlin_emu::Config config(uint32_t mode, uint8_t idSeed)
{
    quorlin_emu::Config c;
    c.mode = mode;
    for (int i = 0; i < 12; ++i)
        c.unique_id[i] = static_cast<uint8_t>(idSeed + i);
    c.replug_delay_ms = 50;
    return c;
}

// Starts the library and runs its first enumeration (with nothing plugged in, so later
// devices arrive node by node).
inline bool start()
{
    bus().reset();
    static const lib_events callbacks{deviceConnected, deviceDisconnected};
    if (initialize_with_driver(&callbacks, quorlin_emu::emulator_driver_init) != 0)
        return false;
    list()->update(nullptr);
    return true;
}

inline void stop()
{
    deinitialize();
    for (const SPDevice& device : list()->devices())
        list()->removeDevice(device);
    list()->setReloadTimeout(120000);
    bus().reset();
}

inline int plug(const quorlin_emu::Config& c)
{
    return bus().plug(std::make_shared<quorlin_emu::Firmware>(c));
}

// Polls the list as the main window does until `done` or the time is up.
inline bool pumpUntil(const std::function<bool()>& done, int milliseconds = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds)
            return false;
        list()->update(nullptr);
        QCoreApplication::processEvents();
    }
    return true;
}

inline SPDevice deviceWithId(uint8_t idSeed)
{
    for (const SPDevice& device : list()->devices())
        if (device->deviceInfo()->unique_id[0] == idSeed)
            return device;
    return SPDevice();
}

}  // namespace emulated

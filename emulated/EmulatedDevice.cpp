#include "emulated/EmulatedDevice.h"

#include <QFileInfo>
#include <QTimer>

#include "emulator/driver/emulator_driver.h"
#include "emulator/firmware.h"

namespace {

constexpr int kCheckIntervalMs = 2000;

// Commands that only read the device (or set its clock, which every start does).
bool onlyReads(uint8_t opcode)
{
    switch (opcode) {
    case 0xC0:
    case 0xC1:
    case 0xC2:
    case 0xC3:
    case 0xC9:
    case 0xCB:
    case 0xCD:
    case 0xD0:
    case 0xD3:
    case 0xE1:
    case 0xE4:
    case 0xE9:
        return true;
    default:
        return false;
    }
}

}  // namespace

EmulatedDevice::EmulatedDevice(const QString& stateFile, QObject* parent) : QObject(parent), stateFile(stateFile) {}

EmulatedDevice::~EmulatedDevice()
{
    if (firmware)
        quorlin_emu::EmulatorBus::instance().set_command_observer(nullptr);
}

bool EmulatedDevice::plug()
{
    if (!stateFile.isEmpty() && QFileInfo::exists(stateFile)) {
        std::string text;
        std::unique_ptr<quorlin_emu::Firmware> loaded = quorlin_emu::Firmware::load(stateFile.toStdString(), &text);
        if (!loaded) {
            error = tr("Failed to load the emulated device from %1: %2").arg(stateFile, QString::fromStdString(text));
            return false;
        }
        firmware = std::move(loaded);
        firmware->power_on();
    } else {
        firmware = std::make_shared<quorlin_emu::Firmware>();
    }
    // No trace is kept, however long the program runs or however much data it streams:
    // the bus only says which commands crossed it, and one that may change the device's
    // state marks it for saving.
    quorlin_emu::EmulatorBus& bus = quorlin_emu::EmulatorBus::instance();
    bus.set_full_trace(false);
    bus.set_trace_kept(false);
    std::shared_ptr<std::atomic<bool>> mark = changed;
    bus.set_command_observer([mark](uint8_t opcode) {
        if (!onlyReads(opcode))
            mark->store(true);
    });
    bus.plug(firmware);

    // Without a file there is nothing to save, and an idle program need not wake for it.
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &EmulatedDevice::saveIfChanged);
    if (!stateFile.isEmpty())
        timer->start(kCheckIntervalMs);
    return true;
}

void EmulatedDevice::saveIfChanged()
{
    if (changed->exchange(false))
        save(false);
}

bool EmulatedDevice::save(bool poweringOff)
{
    if (!firmware || stateFile.isEmpty())
        return true;
    if (poweringOff)
        firmware->power_off();
    std::string text;
    if (!firmware->save(stateFile.toStdString(), &text)) {
        error = tr("Failed to save the emulated device to %1: %2").arg(stateFile, QString::fromStdString(text));
        return false;
    }
    return true;
}

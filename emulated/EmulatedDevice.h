#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QTimer;

namespace quorlin_emu {
class Firmware;
}

// The emulated Quorlin device behind --emulate: plugged into the in-process bus before
// the first poll, its state read from and written back to a state file, if one is given.
class EmulatedDevice : public QObject {
    Q_OBJECT
public:
    explicit EmulatedDevice(const QString& stateFile, QObject* parent = nullptr);
    ~EmulatedDevice() override;

    // Loads the state file (a fresh device when there is none) and plugs the device in.
    // False with a text in lastError() when an existing state file cannot be read; the
    // file is then left alone.
    bool plug();
    // Writes the state back now (the device is "powered off" first when `poweringOff`).
    bool save(bool poweringOff);
    QString lastError() const { return error; }

private slots:
    // Saves when a command that may change the device's state crossed the bus since the
    // last check.
    void saveIfChanged();

private:
    QString stateFile;
    QString error;
    std::shared_ptr<quorlin_emu::Firmware> firmware;
    // Set from any thread by a command that may change the device's state.
    std::shared_ptr<std::atomic<bool>> changed = std::make_shared<std::atomic<bool>>(false);
    QTimer* timer = nullptr;
};

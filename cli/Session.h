#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "cli/TerminalPinPrompt.h"
#include "device/Device.h"

class EmulatedDevice;

// The options every subcommand takes, read before the subcommand's own.
struct GlobalOptions {
    bool emulate = false;
    QString stateFile;           // of the emulated device; empty: a fresh one, not kept
    QStringList moreStateFiles;  // --emulate=FILE again: one more emulated device each
    int pinDescriptor = -1;      // --pin-fd N; -1: the terminal
};

// The device library for one run: started on first use (on the emulated device with
// --emulate), stopped, and the emulated device's state written back, at the end.
class Session {
public:
    explicit Session(const GlobalOptions& options);
    ~Session();

    // Starts the library and reads the devices present; false with a text in `error`.
    bool open(QString* error);
    // The devices present, by unique id. open() first.
    QList<SPDevice> devices() const;

    // The device `wanted` names (unique id or label; empty: the only one present).
    SPDevice choose(const QString& wanted, QString* error);

    // The 16-byte user PIN code of `device`, asked for when not yet given; null with a
    // text in `error` when none was obtained. Call device->hideUP() after its command.
    const unsigned char* userPin(const SPDevice& device, QString* error);

    // Where PINs come from (the terminal or --pin-fd); also for other secrets.
    TerminalPinPrompt& pinPrompt() { return prompt; }
    // --pin-fd N; -1: the terminal.
    int pinDescriptor() const { return options.pinDescriptor; }

    // Writes the emulated device's state back; false with a text in `error`.
    bool close(QString* error);

private:
    GlobalOptions options;
    TerminalPinPrompt prompt;
    std::unique_ptr<EmulatedDevice> emulated;
    std::vector<std::unique_ptr<EmulatedDevice>> moreEmulated;
    bool started = false;
};

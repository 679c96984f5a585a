#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <memory>

#include "device/PinPrompt.h"
#include "device/SecureBuffer.h"
#include "protocol/quorlin_protocol.h"

// The PINs of one device, as 16-byte codes (the PIN's bytes, zero-filled).
struct DevicePins {
    SecureBuffer user{CODE_LENGTH};
    SecureBuffer admin{CODE_LENGTH};
    SecureBuffer alarm{CODE_LENGTH};
    bool hasAlarm = false;
};

// The PINs of a fleet, by unique id, in lines of the form
//
//     UNIQUEID,USER PIN,ADMINISTRATOR PIN[,ALARM PIN]
//
// ('*' for the unique id: the PINs of every device without a line of its own; lines that
// start with '#' and empty lines are left out). Each PIN has 4 to 16 bytes and no comma.
// The same form is read from a file descriptor (--pin-fd) and from the file of generated
// PINs, which is written readable by its owner alone and never replaced: new lines are
// appended to it.
class PinTable {
public:
    static constexpr int MinimumLength = 4;

    // Every line of `descriptor` up to its end.
    bool readDescriptor(int descriptor, QString* error);
    // The lines of `fileName`, when it exists (true with nothing read when it does not).
    bool readFile(const QString& fileName, QString* error);

    // The PINs of `uniqueId` (its own line, else the '*' line); null when there are none.
    std::shared_ptr<const DevicePins> find(const QString& uniqueId) const;
    bool hasOwnLine(const QString& uniqueId) const { return rows.contains(uniqueId); }

    // New PINs for `uniqueId`, of digits drawn from the system's secure generator (8 for
    // the user and the alarm PIN, 12 for the administrator's), kept here too.
    std::shared_ptr<const DevicePins> generate(const QString& uniqueId, bool alarm);

    // Appends the lines of `uniqueIds` to `fileName` (created with a heading line when it
    // does not exist), and makes them durable. An existing file others may read is
    // refused before anything is written.
    bool append(const QString& fileName, const QList<QString>& uniqueIds, QString* error) const;

private:
    // `line` (its `length` bytes) numbered `number` in `source`.
    bool readLine(const unsigned char* line, int length, const QString& source, int number, QString* error);
    bool readAll(int descriptor, const QString& source, QString* error);

    QMap<QString, std::shared_ptr<DevicePins>> rows;
    std::shared_ptr<DevicePins> everyDevice;
};

// The PIN prompt while devices are provisioned, one thread per device: each thread names
// the PINs of its device (Use); a question on that thread is answered from them. A code
// the device refused is not offered again, so a wrong PIN in a table costs one attempt.
class ProvisioningPinPrompt : public PinPrompt {
public:
    std::unique_ptr<Entry> open(const QString& label, NS_PinDialog::PinDialogType type, int minLength) override;

    // While it lives, the calling thread's questions are answered from `pins` (null: none).
    class Use {
    public:
        explicit Use(std::shared_ptr<const DevicePins> pins);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        // Whether a code of the device was refused meanwhile.
        bool refused() const;
    };
};

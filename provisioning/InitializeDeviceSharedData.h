#pragma once

#include <QByteArray>
#include <QString>

#include "device/Device.h"
#include "device/SecureBuffer.h"
#include "protocol/quorlin_protocol.h"

namespace NS_InitializeDeviceDialogPages {

// What the initialization wizard's pages collect and its last page sends to the device.
// Owned by the wizard; the codes and the key array are wiped when it goes.
class SharedData {
public:
    explicit SharedData(SPDevice device);
    ~SharedData();

    SharedData(const SharedData&) = delete;
    SharedData& operator=(const SharedData&) = delete;

    // Overwrites the key array with random bytes and empties it.
    void clearKeys();
    bool keysLoaded() const { return !keySourcePath.isEmpty(); }

    SPDevice device;
    QString keyBackupPath;  // empty: no backup of generated keys
    QString keySourcePath;  // empty: the keys are generated
    SecureBuffer adminPIN{CODE_LENGTH};
    SecureBuffer userPIN{CODE_LENGTH};
    SecureBuffer alarmPIN{CODE_LENGTH};
    bool alarmEnabled = false;
    const unsigned char* label = nullptr;  // DEVICE_NAME_LENGTH bytes held by the label page
    QByteArray keys;                       // KEYS_ARRAY_LENGTH bytes when complete
};

}  // namespace NS_InitializeDeviceDialogPages

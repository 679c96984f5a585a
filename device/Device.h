#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <atomic>
#include <memory>
#include <set>

#include "device/PinPrompt.h"
#include "device/SecureBuffer.h"
#include "protocol/quorlin_protocol.h"

class QTimer;

// One physical Quorlin device: the nodes the library opened for it, the state read from
// it, and its cached user PIN. Lives on the user-interface thread; workers only read
// descriptor() and the records.
class Device : public QObject {
    Q_OBJECT
public:
    explicit Device(int descriptor, QObject* parent = nullptr);
    ~Device() override;

    const device_info* deviceInfo() const { return &deviceInfo_; }
    const security_info* securityInfo() const { return &securityInfo_; }
    const storage_info* storageInfo() const { return &storageInfo_; }
    const read_only_state* readOnlyInfo() const { return &readOnlyInfo_; }

    QString label() const { return label_; }
    void setLabel(const QString& label) { label_ = label; }
    unsigned lastDisconnected() const { return lastDisconnected_; }
    void setLastDisconnected(unsigned seconds) { lastDisconnected_ = seconds; }

    bool valid() const { return valid_; }
    bool isError() const { return !lastError_.isEmpty(); }
    QString lastError() const { return lastError_; }
    // Also marks the device not valid until the next successful device-info read.
    void setLastError(const QString& text);

    int descriptor() const { return descriptor_.load(); }
    int count() const { return static_cast<int>(descriptors.size()); }
    bool contains(int descriptor) const { return descriptors.count(descriptor) != 0; }

    void addDescriptor(int descriptor);
    void removeDescriptor(int descriptor);

    bool match(const device_info* info) const;
    QString uniqueId() const;
    void setLabelByUniqueId();

    // Refreshes; each returns valid() afterwards.
    bool updateDeviceInfo();
    void setConnectionTime();
    bool updateLastPowerOffTime();
    bool updateSecurityInfo();
    bool updateStorageInfo();
    bool resetStorageFlags(unsigned char flags);
    bool updateReadOnlyInfo();
    bool updateLabelInfo();
    bool updateInfo();

    // PINs are asked through the installed PinPrompt (the PIN dialog in the window).

    // User PIN cache. getUP() and showUP() return the 16-byte code for one command (null
    // when none was obtained); call hideUP() right after that command.
    bool requestUP();
    const unsigned char* getUP();
    const unsigned char* showUP();
    void hideUP();
    void clearUP();
    bool upSet() const { return upSet_; }
    // How long the user PIN stays cached after its last use (60 s; tests shorten it).
    int upCacheTimeout() const;
    void setUPCacheTimeout(int milliseconds);
    // How long the cached user PIN is kept from now on, if it is not used again (0 when
    // none is cached).
    int upMillisecondsLeft() const;

    // Asks for the administrator PIN and checks it; on success the 16-byte code goes to
    // `out` when given. Never cached.
    bool requestAP(unsigned char* out);

    // After a command refused a code (PINCODE_TYPE_USER or PINCODE_TYPE_ADMIN) as wrong or
    // as blocked (devices answer the last wrong attempt either way): reads the attempts
    // left again and emits pinBlocked() when none are left. -1 when the read failed.
    int updateAttemptsAfterRefusal(int pincodeType);

signals:
    void upStateChanged(bool set);
    void pinBlocked();

public slots:
    void clearUPByTimer();

private:
    friend class tst_UserPinCache;  // inspects the stored code

    bool fail(const QString& message, int code);
    // Null, with the reason in lastError(), when no prompt is installed.
    std::unique_ptr<PinPrompt::Entry> openPinEntry(NS_PinDialog::PinDialogType type);
    template <typename Command>
    bool runInFirmwareMode(const char* message, Command command);
    bool firmwareMode() const { return deviceInfo_.mode == DEVICE_MODE_FIRMWARE; }

    device_info deviceInfo_{};
    security_info securityInfo_{};
    storage_info storageInfo_{};
    read_only_state readOnlyInfo_{};
    QString label_;
    unsigned lastDisconnected_ = 0;
    std::atomic<int> descriptor_{-1};
    std::set<int> descriptors;
    bool valid_ = false;
    QString lastError_;

    SecureBuffer storedCode{CODE_LENGTH};  // masked with encryptData
    SecureBuffer shownCode{CODE_LENGTH};
    bool upSet_ = false;
    QTimer* upTimer = nullptr;
};

typedef QSharedPointer<Device> SPDevice;

#pragma once

#include <QList>
#include <QString>

#include "device/Device.h"
#include "protocol/quorlin_protocol.h"

class SecureBuffer;

// The login entries kept on one device and the groups they are filed in, read and
// changed with the user PIN (asked through the process's PinPrompt when it is not
// cached), for the login store window and `quorlin logins`. Passwords travel only in
// SecureBuffers.
class LoginEntries {
public:
    static constexpr quint32 General = GROUP_SLOTS;  // no device group: "General"
    static constexpr int Capacity = LOGINPASS_SLOTS;
    static constexpr int DescriptionField = 256;
    static constexpr int LoginField = 128;
    static constexpr int PasswordField = PASS_LISTED_LENGTH;
    static constexpr int WebsiteField = 256;

    struct Entry {
        quint32 number = 0;
        QString description;
        QString login;
        QString website;
    };
    struct Group {
        quint32 number = 0;
        QString label;
        unsigned char map[GROUP_MAP_LENGTH]{};  // entry n is filed while its bit is 0
        bool contains(quint32 entry) const;
    };

    explicit LoginEntries(SPDevice device) : device(std::move(device)) {}

    // Each is false with the reason in lastError(); lastError() is empty when no user PIN
    // was given and the device reported nothing (the person cancelled); pinMissing()
    // tells that failure from one of the commands.
    bool readEntries(QList<Entry>* entries);
    bool readGroups(QList<Group>* groups);
    // The entry's password into `password` (PasswordField bytes, zero-padded).
    bool readPassword(quint32 number, SecureBuffer& password);
    // Stores a new entry and files it in `group` (General: in none). When the filing
    // fails the entry stays stored, outside the group, and the result is false with
    // `number` set.
    bool add(const Entry& entry, const unsigned char* password, int passwordLength, quint32 group, quint32* number);
    // Replaces entry `number` by `entry` (its number is ignored), in the same groups,
    // except that `fromGroup` is exchanged for `toGroup` when they differ. The new entry
    // is stored before the old one goes; with every slot taken the old one goes first
    // and, should the new one be refused, the old record as the device held it is stored
    // again and filed back. The entry's number afterwards in `newNumber`.
    bool edit(quint32 number, const Entry& entry, const unsigned char* password, int passwordLength,
              quint32 fromGroup, quint32 toGroup, quint32* newNumber);
    // Deletes the entry and takes it out of every group it was filed in.
    bool remove(quint32 number);

    QString lastError() const { return lastError_; }
    bool pinMissing() const { return pinMissing_; }

    // A group number or label as a person gives it ("General" or empty: General); -1 when
    // none of `groups` has it.
    static qint64 groupNamed(const QList<Group>& groups, const QString& name);

private:
    const unsigned char* userCode();
    bool fail(const QString& text);
    bool formRecord(SecureBuffer& record, const Entry& entry, const unsigned char* password, int passwordLength);
    bool readGroups(const unsigned char* code, QList<Group>* groups);

    SPDevice device;
    QString lastError_;
    bool pinMissing_ = false;
};

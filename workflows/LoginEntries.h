#pragma once

#include <QList>
#include <QString>

#include "protocol/quorlin_protocol.h"
#include "workflows/Workflow.h"

class SecureBuffer;

// The login entries kept on one device and the groups they are filed in, read and
// changed with the user PIN (asked through the process's PinPrompt when it is not
// cached), for the login store window and `quorlin logins`. Passwords travel only in
// SecureBuffers.
class LoginEntries : public Workflow {
public:
    static constexpr quint32 General = GROUP_SLOTS;  // no device group: "General"
    static constexpr int Capacity = LOGINPASS_SLOTS;
    static constexpr int GroupCapacity = GROUP_SLOTS;
    static constexpr int GroupLabelField = GROUP_RECORD_LENGTH;
    static constexpr int DescriptionField = 256;
    static constexpr int LoginField = 128;
    static constexpr int PasswordField = PASS_LISTED_LENGTH;
    static constexpr int WebsiteField = 256;
    // How long a copied value stays on the clipboard.
    static constexpr int ClipboardSeconds = 30;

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

    using Workflow::Workflow;

    // Each is false with the reason in lastError(), or cancelled() when no user PIN was
    // given; pinMissing() tells a call stopped at the PIN from a refused command.
    bool readEntries(QList<Entry>* entries);
    bool readGroups(QList<Group>* groups);
    // The entry's password into `password` (PasswordField bytes, zero-padded).
    bool readPassword(quint32 number, SecureBuffer& password);
    // Stores a new entry and files it in `group` (General: in none). When the filing
    // fails the entry stays stored, outside the group, and the result is false with
    // `number` set; `number` is left as it was when nothing was stored.
    bool add(const Entry& entry, const unsigned char* password, int passwordLength, quint32 group, quint32* number);
    // Replaces entry `number` by `entry` (its number is ignored), in the same groups,
    // except that `fromGroup` is exchanged for `toGroup` when they differ. The new entry
    // is stored before the old one goes; with every slot taken the old one goes first
    // and, should the new one be refused, the old record as the device held it is stored
    // again and filed back. The entry's number afterwards in `newNumber`.
    bool edit(quint32 number, const Entry& entry, const unsigned char* password, int passwordLength, quint32 fromGroup,
              quint32 toGroup, quint32* newNumber);
    // Deletes the entry and takes it out of every group it was filed in.
    bool remove(quint32 number);
    // Deletes the entries in the order given, stopping at the first one the device
    // refuses, and takes those deleted out of every group they were filed in; the numbers
    // deleted (also when the result is false) in `deleted`.
    bool remove(const QList<quint32>& numbers, QList<quint32>* deleted);

    // A new empty group; its number in `number`. Labels are unique on a device.
    bool addGroup(const QString& label, quint32* number);
    // Gives group `number` a new label, with the same entries. The device keeps a group's
    // label in its record, so the group is stored anew: beside the old one while a slot is
    // free, the old one going only once the new one holds the entries; with every slot
    // taken the old one goes first and is put back, entries and all, should the new one be
    // refused. The group's number afterwards in `newNumber`.
    bool relabelGroup(quint32 number, const QString& label, quint32* newNumber);
    // Deletes the group; its entries stay on the device, in "General".
    bool removeGroup(quint32 number);
    // Files the entry in `toGroup` instead of `fromGroup` (either may be General: in no
    // group), its other groups as they are.
    bool move(quint32 number, quint32 fromGroup, quint32 toGroup);

    // A group number or label as a person gives it ("General" or empty: General); -1 when
    // none of `groups` has it.
    static qint64 groupNamed(const QList<Group>& groups, const QString& name);

private:
    bool formRecord(SecureBuffer& record, const Entry& entry, const unsigned char* password, int passwordLength);
    bool checkGroupLabel(const QString& label, unsigned char* record);
    bool readGroups(const unsigned char* code, QList<Group>* groups);
    const Group* findGroup(const QList<Group>& groups, quint32 number);
};

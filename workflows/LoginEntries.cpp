/*
 * Lists, reads, stores, replaces and deletes login entries on the device, and keeps the groups
 * that file them. A group is a bitmap over entry numbers, so an operation that gives an entry
 * another number has to rewrite maps as well as the record. Methods that talk to the device call
 * begin(), take the user PIN's code with userCode(), send their commands and hand the code back
 * with hideUP(), directly or through CodeRelease. Replacing an entry or a group takes several
 * commands. Their order depends on whether a slot is free, and a refusal part-way is followed by
 * an attempt to undo what was done.
 */
#include "workflows/LoginEntries.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/ByteHelpers.h"
#include "device/DeviceKeyStore.h"
#include "device/LibraryErrorText.h"
#include "device/SecureBuffer.h"

namespace {

// Offsets in the full record that formRecord() builds; the description starts at 0. The password
// lies between login and website, so it has 512 - 384 = 128 bytes of room.
constexpr int kLoginOffset = 256;
constexpr int kPasswordOffset = 384;
constexpr int kWebsiteOffset = 512;
// Listed entry: marker, description, login, website.
constexpr int kListedDescriptionOffset = 2;
// The two marker bytes shift the fields: the login moves from 256 to 258. The website stands at
// 384 + 2 = 386, where the password would be, because a listed entry carries no password; that
// takes a get_pass() of its own.
constexpr int kListedLoginOffset = 258;
constexpr int kListedWebsiteOffset = 386;
constexpr unsigned kEntriesPerRead = 102;

// The context has to be the one named in the QT_TRANSLATE_NOOP marks below; under another, the
// lookup finds nothing and the source text is shown.
QString tr(const char* text)
{
    return QCoreApplication::translate("LoginEntries", text);
}

// `format` reaches tr() as a variable, which the translation tools cannot collect, so callers mark
// the literal with QT_TRANSLATE_NOOP. It needs one %1, for the library's error text.
QString failed(const char* format, int result)
{
    return tr(format).arg(libraryErrorText(result));
}

// Sets whether `entry` belongs to the group of `map`. The sense is inverted: a cleared bit means
// member, a set bit means not a member, as Group::contains() reads it. Entry 10 is bit 2 of byte
// 1, since 10 / 8 = 1 and 10 % 8 = 2.
void fileIn(unsigned char* map, quint32 entry, bool member)
{
    // A number past the capacity has no bit; writing it would run over the end of the map, so it
    // is ignored without an error.
    if (entry >= quint32(LoginEntries::Capacity))
        return;
    map[entry / 8] = member ? clearBit(map[entry / 8], int(entry % 8)) : setBit(map[entry / 8], int(entry % 8));
}

// Every used slot, with the listed fields; false with the library's result in `result`.
bool readAll(int descriptor, const unsigned char* code, QList<LoginEntries::Entry>* entries, int* result)
{
    entries->clear();
    std::vector<unsigned char> buffer(kEntriesPerRead * LOGINPASS_LISTED_LENGTH);
    for (unsigned first = 0; first < unsigned(LoginEntries::Capacity); first += kEntriesPerRead) {
        // The last read asks only for what is left: with a capacity of 250 the reads would be 102,
        // 102 and 46 entries.
        const unsigned count = std::min(kEntriesPerRead, unsigned(LoginEntries::Capacity) - first);
        // The buffer is reused, so it is zeroed to keep an earlier read's records from showing up
        // in this one.
        std::fill(buffer.begin(), buffer.end(), 0);
        *result = get_loginpass(descriptor, code, first, count, buffer.data());
        if (*result != 0)
            return false;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned char* record = buffer.data() + size_t(i) * LOGINPASS_LISTED_LENGTH;
            // The marker is a 16-bit value, low byte first. Skipping empty slots makes the size of
            // the list the number of slots in use, which edit() relies on to find out whether one
            // is free.
            if ((record[0] | (record[1] << 8)) == EMPTY_SLOT_MARKER)
                continue;
            // An entry's number is its slot, not its place in the list: the record at i = 3 of the
            // read starting at 102 is entry 105. The group maps use the same number.
            entries->append({first + i,
                             labelStringFromUtf8(record + kListedDescriptionOffset, LoginEntries::DescriptionField),
                             labelStringFromUtf8(record + kListedLoginOffset, LoginEntries::LoginField),
                             labelStringFromUtf8(record + kListedWebsiteOffset, LoginEntries::WebsiteField)});
        }
    }
    return true;
}

// Holds the user PIN's code for the commands of one call and gives it back on every way
// out.
struct CodeRelease {
    // A reference, so the device has to outlive the guard. Create the guard only once userCode()
    // has given a code.
    Device& device;
    ~CodeRelease() { device.hideUP(); }
};

}  // namespace

bool LoginEntries::Group::contains(quint32 entry) const
{
    // The range check comes first and keeps the map from being read past its end; a number out of
    // range is in no group.
    return entry < quint32(Capacity) && bitCleared(map[entry / 8], int(entry % 8));
}

// When a read fails part-way, `entries` keeps what the reads before it gave, so the list counts as
// complete only when this returns true.
bool LoginEntries::readEntries(QList<Entry>* entries)
{
    entries->clear();
    if (!begin())
        return false;
    const unsigned char* code = userCode();
    if (!code)
        return false;
    int result = 0;
    const bool read = readAll(device()->descriptor(), code, entries, &result);
    device()->hideUP();
    return read || fail(failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to get group entries: %1."), result), result);
}

// For callers that already hold the code: it neither takes nor releases it, so the same code
// serves the commands that follow.
bool LoginEntries::readGroups(const unsigned char* code, QList<Group>* groups)
{
    groups->clear();
    QString error;
    // The list holds pointers that belong to this method. Their fields are copied into plain Group
    // values and the records deleted below, before the error is looked at, so they are freed on
    // failure too.
    const QList<DeviceAuthenticationDataGroup*> listed =
        getAuthenticationDataGroupList(device()->descriptor(), code, &error);
    for (const DeviceAuthenticationDataGroup* record : listed) {
        Group group;
        group.number = record->number;
        group.label = labelStringFromUtf8(record->label, sizeof record->label);
        std::memcpy(group.map, record->map, GROUP_MAP_LENGTH);
        groups->append(group);
    }
    qDeleteAll(listed);
    return error.isEmpty() || fail(error);
}

// The stand-alone form: takes the code itself, reads through the overload above and gives the code
// back whether or not the read worked.
bool LoginEntries::readGroups(QList<Group>* groups)
{
    groups->clear();
    if (!begin())
        return false;
    const unsigned char* code = userCode();
    if (!code)
        return false;
    const bool read = readGroups(code, groups);
    device()->hideUP();
    return read;
}

bool LoginEntries::readPassword(quint32 number, SecureBuffer& password)
{
    if (!begin())
        return false;
    const unsigned char* code = userCode();
    if (!code)
        return false;
    // Zeroed first, so bytes the command does not write read as zero and not as old content.
    mset(password.data(), 0, password.size());
    const int result = get_pass(device()->descriptor(), code, number, 1, password.data());
    device()->hideUP();
    if (result != 0) {
        // No partly filled password is left to the caller when the command fails.
        password.litter();
        return fail(failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to get entry password: %1."), result), result);
    }
    return true;
}

// Checks the fields and lays them out in `record`, which must have LOGINPASS_RECORD_LENGTH bytes.
// It sends nothing to the device, so callers use it before their first change there. With a length
// of 0 `password` is not read and may be null.
bool LoginEntries::formRecord(SecureBuffer& record, const Entry& entry, const unsigned char* password,
                              int passwordLength)
{
    if (entry.description.isEmpty())
        return fail(tr("An entry needs a description."));
    if (entry.login.isEmpty())
        return fail(tr("An entry needs a login."));
    // Sizes are counted in UTF-8 bytes, not characters: ten letters "é" take 20. With >= a text
    // stays at least one byte shorter than its field. The website may be empty, unlike the
    // description and the login.
    if (entry.description.toUtf8().size() >= DescriptionField || entry.website.toUtf8().size() >= WebsiteField)
        return fail(tr("The description and the website have at most %1 bytes.").arg(DescriptionField - 1));
    if (entry.login.toUtf8().size() >= LoginField)
        return fail(tr("The login has at most %1 bytes.").arg(LoginField - 1));
    // The password may fill its field to the last byte, hence > here. Such a password has no zero
    // byte after it, so its reader has to bound the length by PasswordField, as edit() does with
    // strnlen.
    if (passwordLength < 0 || passwordLength > PasswordField)
        return fail(tr("The password has at most %1 bytes.").arg(PasswordField));
    unsigned char* bytes = record.data();
    // Whatever the fields do not fill stays zero, which is also what ends a password shorter than
    // its field.
    mset(bytes, 0, LOGINPASS_RECORD_LENGTH);
    labelBytesInUtf8(entry.description, bytes, DescriptionField);
    labelBytesInUtf8(entry.login, bytes + kLoginOffset, LoginField);
    labelBytesInUtf8(entry.website, bytes + kWebsiteOffset, WebsiteField);
    for (int i = 0; i < passwordLength; ++i)
        bytes[kPasswordOffset + i] = password[i];
    return true;
}

// Stores the entry and then files it in `group`; General needs no filing. False does not always
// mean that nothing was stored: when only the filing fails, the entry is on the device and
// `number` holds its slot.
bool LoginEntries::add(const Entry& entry, const unsigned char* password, int passwordLength, quint32 group,
                       quint32* number)
{
    if (!begin())
        return false;
    SecureBuffer record(LOGINPASS_RECORD_LENGTH);
    // The entry is checked before the code is taken, so input that does not fit is refused without
    // it.
    if (!formRecord(record, entry, password, passwordLength))
        return false;
    const unsigned char* code = userCode();
    if (!code)
        return false;
    QList<Group> groups;
    // The group is looked up before the entry is stored, so an unknown group number leaves the
    // device unchanged.
    if (group != General && !readGroups(code, &groups)) {
        device()->hideUP();
        return false;
    }
    // Points into `groups`, which must not change while it is in use.
    const Group* chosen = nullptr;
    for (const Group& candidate : groups)
        if (candidate.number == group)
            chosen = &candidate;
    if (group != General && !chosen) {
        device()->hideUP();
        return fail(tr("No group %1 on the device.").arg(group));
    }
    uint32_t stored = 0;
    const int result = add_loginpass(device()->descriptor(), code, record.data(), &stored);
    // The record contains the password, so it is littered as soon as the command is over, whatever
    // its result.
    record.litter();
    if (result != 0) {
        device()->hideUP();
        return fail(failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to add new entry: %1."), result));
    }
    // Set before the filing, so the caller learns the slot even if the filing fails. `number` may
    // be null.
    if (number)
        *number = stored;
    unsigned char map[GROUP_MAP_LENGTH];
    int filed = 0;
    if (chosen) {
        // group_split() is given a whole map, so the new entry is added to a copy of the one just
        // read; that keeps the group's other members.
        std::memcpy(map, chosen->map, sizeof map);
        fileIn(map, stored, true);
        filed = group_split(device()->descriptor(), code, chosen->number, map);
    }
    device()->hideUP();
    return filed == 0 || fail(failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to add entry into group: %1."), filed));
}

// Replaces an entry by storing a new record and removing the old one, so its number can change and
// the group maps have to follow. False can also mean that the entry was replaced and only a group
// update failed; `newNumber` then holds the new number. Not every failure writes `newNumber`, so
// the caller should set it beforehand.
bool LoginEntries::edit(quint32 number, const Entry& entry, const unsigned char* password, int passwordLength,
                        quint32 fromGroup, quint32 toGroup, quint32* newNumber)
{
    if (!begin())
        return false;
    SecureBuffer record(LOGINPASS_RECORD_LENGTH);
    if (!formRecord(record, entry, password, passwordLength))
        return false;
    const unsigned char* code = userCode();
    if (!code)
        return false;
    // From here on every return gives the code back, so the branches below need no hideUP() of
    // their own.
    CodeRelease release{*device()};
    const int descriptor = device()->descriptor();

    // The old record as the device holds it, for putting it back.
    QList<Entry> entries;
    int result = 0;
    if (!readAll(descriptor, code, &entries, &result))
        return fail(failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to get group entries: %1."), result));
    const Entry* old = nullptr;
    for (const Entry& candidate : entries)
        if (candidate.number == number)
            old = &candidate;
    if (!old)
        return fail(tr("No entry %1 on the device.").arg(number));
    QList<Group> groups;
    if (!readGroups(code, &groups))
        return false;
    // An unknown target group is refused while the old entry is still untouched. General is not
    // looked up.
    if (toGroup != General
        && std::none_of(groups.begin(), groups.end(), [&](const Group& g) { return g.number == toGroup; }))
        return fail(tr("No group %1 on the device.").arg(toGroup));

    uint32_t stored = 0;
    if (entries.size() < Capacity) {
        // A slot is free: the new entry is stored before the old one goes, so a failure
        // leaves the old entry as it was.
        result = add_loginpass(descriptor, code, record.data(), &stored);
        record.litter();
        if (result != 0)
            return fail(failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to add new entry: %1."), result));
        result = remove_loginpass(descriptor, code, number);
        if (result != 0) {
            // The old entry could not be removed, so the new one is taken out again. Only if that
            // fails too are both on the device, and `newNumber` then names the old one.
            const int undone = remove_loginpass(descriptor, code, stored);
            QString text = failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to remove current entry: %1."), result);
            if (undone != 0) {
                *newNumber = number;
                text += QLatin1Char(' ') + tr("The device now holds both entries.");
            }
            return fail(text);
        }
    } else {
        // Every slot is taken, so the old entry has to go before the new one can be stored. All
        // that is needed to put it back is gathered first: the listing gave its texts, and the
        // password has to be fetched separately.
        SecureBuffer oldRecord(LOGINPASS_RECORD_LENGTH);
        SecureBuffer oldPassword(PasswordField);
        mset(oldPassword.data(), 0, PasswordField);
        result = get_pass(descriptor, code, number, 1, oldPassword.data());
        if (result != 0)
            return fail(failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to get entry password: %1."), result));
        // The old record passes the same checks as a new one. An old entry that formRecord()
        // refuses, such as one without a login, ends the edit here, while it is still on the
        // device.
        if (!formRecord(oldRecord, *old, oldPassword.data(),
                        int(::strnlen(reinterpret_cast<const char*>(oldPassword.data()), PasswordField))))
            return false;
        oldPassword.litter();
        result = remove_loginpass(descriptor, code, number);
        if (result != 0)
            return fail(failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to remove current entry: %1."), result));
        result = add_loginpass(descriptor, code, record.data(), &stored);
        record.litter();
        if (result != 0) {
            QString text = failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to add new entry: %1."), result);
            uint32_t restored = 0;
            const int restore = add_loginpass(descriptor, code, oldRecord.data(), &restored);
            oldRecord.litter();
            if (restore != 0)
                return fail(
                    text + QLatin1Char(' ')
                    + failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to restore current entry: %1."), restore));
            *newNumber = restored;
            // The old entry is back but perhaps in another slot, so the groups that held it are
            // pointed at the slot it has now.
            for (const Group& group : groups) {
                if (!group.contains(number))
                    continue;
                unsigned char map[GROUP_MAP_LENGTH];
                std::memcpy(map, group.map, sizeof map);
                // Old number out first, then the restored one in: if both are the same slot, the
                // reverse order would leave the entry outside its group.
                fileIn(map, number, false);
                fileIn(map, restored, true);
                if (const int split = group_split(descriptor, code, group.number, map))
                    text += QLatin1Char(' ')
                            + failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to restore group entries: %1."), split);
            }
            return fail(text);
        }
    }
    *newNumber = stored;

    // The old number leaves every group it was in; the new one joins each of them again,
    // except `fromGroup` when another was chosen instead.
    QString errors;
    // A refused map does not end the loop: the entry is already replaced, so the remaining groups
    // are still updated and the errors are collected.
    for (const Group& group : groups) {
        unsigned char map[GROUP_MAP_LENGTH];
        std::memcpy(map, group.map, sizeof map);
        const bool wasMember = group.contains(number);
        // This has to come before the new number is filed, because with a full device `stored` can
        // be the slot just freed; clearing it last would undo the filing.
        fileIn(map, number, false);
        const bool moved = fromGroup != toGroup;
        // Example: entry 5 is in groups 1 and 3, is moved from 1 to 2 and is stored as 9. Group 1
        // loses 5 and does not get 9, group 2 gets 9, and group 3 has 5 replaced by 9. With
        // fromGroup equal to toGroup, 9 joins exactly the groups that held 5.
        const bool member = (moved && group.number == toGroup) || (wasMember && !(moved && group.number == fromGroup));
        fileIn(map, stored, member);
        // Maps that come out the same are not sent. That covers groups the edit does not concern,
        // and an entry that kept its slot and its groups.
        if (std::memcmp(map, group.map, sizeof map) == 0)
            continue;
        result = group_split(descriptor, code, group.number, map);
        if (result != 0)
            errors += (errors.isEmpty() ? QString() : QStringLiteral(" "))
                      + failed(member ? QT_TRANSLATE_NOOP("LoginEntries", "Failed to add entry to new group: %1.")
                                      : QT_TRANSLATE_NOOP("LoginEntries", "Failed to remove entry from old group: %1."),
                               result);
    }
    return errors.isEmpty() || fail(errors);
}

bool LoginEntries::remove(quint32 number)
{
    // The list is dropped, so false does not tell whether the entry itself is gone or only a group
    // update failed; the overload below gives that to its caller.
    QList<quint32> deleted;
    return remove({number}, &deleted);
}

// Removes entries in the order given and stops at the first refusal. `deleted` holds the ones that
// are gone, also when this returns false, so a caller can bring its own list up to date.
bool LoginEntries::remove(const QList<quint32>& numbers, QList<quint32>* deleted)
{
    deleted->clear();
    if (!begin())
        return false;
    const unsigned char* code = userCode();
    if (!code)
        return false;
    CodeRelease release{*device()};
    const int descriptor = device()->descriptor();
    QList<Group> groups;
    // The groups first: once an entry is gone nothing else says where it was filed.
    if (!readGroups(code, &groups))
        return false;
    QString errors;
    int refusal = 0;
    for (const quint32 number : numbers) {
        // A number given twice is removed once: {4, 4, 7} sends removals for 4 and 7.
        if (deleted->contains(number))
            continue;
        refusal = remove_loginpass(descriptor, code, number);
        if (refusal != 0) {
            errors = failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to remove entry: %1."), refusal);
            // Only the removals stop here. The loop below still runs, so entries already gone do
            // not stay filed in their groups.
            break;
        }
        deleted->append(number);
    }
    // One new map for each group that held any of them.
    for (const Group& group : groups) {
        unsigned char map[GROUP_MAP_LENGTH];
        std::memcpy(map, group.map, sizeof map);
        for (const quint32 number : *deleted)
            fileIn(map, number, false);
        if (std::memcmp(map, group.map, sizeof map) == 0)
            continue;
        if (const int split = group_split(descriptor, code, group.number, map)) {
            errors += (errors.isEmpty() ? QString() : QStringLiteral(" "))
                      + failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to remove entry from group: %1."), split);
            // The result handed on is that of the first failure; a refused removal is not replaced
            // by a later group error, though the text names both.
            if (refusal == 0)
                refusal = split;
        }
    }
    return errors.isEmpty() || fail(errors, refusal);
}

// Returns a pointer into `groups`, valid only while that list is unchanged. When it returns null
// the error is already set, so callers just return false.
const LoginEntries::Group* LoginEntries::findGroup(const QList<Group>& groups, quint32 number)
{
    for (const Group& group : groups)
        if (group.number == number)
            return &group;
    fail(tr("No group %1 on the device.").arg(number));
    return nullptr;
}

// Besides checking the label it writes it into `record`, which callers then send as it is; the
// buffer needs GROUP_RECORD_LENGTH bytes.
bool LoginEntries::checkGroupLabel(const QString& label, unsigned char* record)
{
    if (label.isEmpty())
        return fail(tr("A group needs a label."));
    if (!labelBytesInUtf8(label, record, GroupLabelField))
        return fail(tr("The group label has at most %1 bytes.").arg(GroupLabelField - 1));
    return true;
}

bool LoginEntries::addGroup(const QString& label, quint32* number)
{
    if (!begin())
        return false;
    unsigned char record[GROUP_RECORD_LENGTH];
    if (!checkGroupLabel(label, record))
        return false;
    const unsigned char* code = userCode();
    if (!code)
        return false;
    CodeRelease release{*device()};
    QList<Group> groups;
    if (!readGroups(code, &groups))
        return false;
    // Labels are kept unique because groupNamed() picks a group by its label and returns the first
    // match. The comparison is exact, so "Mail" and "mail" are two groups.
    if (std::any_of(groups.begin(), groups.end(), [&](const Group& group) { return group.label == label; }))
        return fail(tr("Group \"%1\" already exists.").arg(label));
    if (groups.size() >= GroupCapacity)
        return fail(tr("The device holds %1 groups, as many as it can.").arg(groups.size()));
    uint32_t added = 0;
    const int result = add_group(device()->descriptor(), code, record, &added);
    if (result != 0)
        return fail(failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to add group: %1."), result), result);
    *number = added;
    return true;
}

// The new label comes with a new group: it is added, given the old group's map, and the old group
// is removed. The group's number can therefore change, and callers must go on with `newNumber`,
// which can differ from the old one after some failures too.
bool LoginEntries::relabelGroup(quint32 number, const QString& label, quint32* newNumber)
{
    if (!begin())
        return false;
    unsigned char newRecord[GROUP_RECORD_LENGTH];
    if (!checkGroupLabel(label, newRecord))
        return false;
    const unsigned char* code = userCode();
    if (!code)
        return false;
    CodeRelease release{*device()};
    const int descriptor = device()->descriptor();
    QList<Group> groups;
    if (!readGroups(code, &groups))
        return false;
    const Group* found = findGroup(groups, number);
    if (!found)
        return false;
    // A copy of the label and map as read; after the old group is removed it is what the entries
    // are restored from.
    const Group group = *found;
    // The group itself is in the list as well, so giving it the label it already has is refused.
    if (std::any_of(groups.begin(), groups.end(), [&](const Group& other) { return other.label == label; }))
        return fail(tr("Group \"%1\" already exists.").arg(label));
    // Formed before any change: when the device is full, this record is what brings the old group
    // back.
    unsigned char oldRecord[GROUP_RECORD_LENGTH];
    if (!labelBytesInUtf8(group.label, oldRecord, GroupLabelField))
        return fail(tr("The group label has at most %1 bytes.").arg(GroupLabelField - 1));
    // Both values go into one arg() call, which fills %1 and %2 in a single pass. Chained calls
    // would also replace a "%2" that is part of a group's label.
    auto libraryText = [](const char* format, const QString& name, int result) {
        return tr(format).arg(name, libraryErrorText(result));
    };
    *newNumber = number;

    uint32_t added = 0;
    if (groups.size() < GroupCapacity) {
        // A slot is free: the new group is made and filled before the old one goes, so a
        // failure leaves the old group as it was.
        int result = add_group(descriptor, code, newRecord, &added);
        if (result != 0)
            return fail(
                libraryText(QT_TRANSLATE_NOOP("LoginEntries", "Failed to add group \"%1\": %2."), label, result),
                result);
        QString text;
        result = group_split(descriptor, code, added, group.map);
        if (result != 0) {
            text = failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to restore group entries: %1."), result);
        } else {
            result = remove_group(descriptor, code, number);
            if (result != 0)
                text = libraryText(QT_TRANSLATE_NOOP("LoginEntries", "Failed to remove group \"%1\": %2."), group.label,
                                   result);
        }
        // Reached with an error when either the filling or the removal of the old group failed. In
        // both cases the old group still stands, so the new one is removed and `newNumber` stays
        // the old number.
        if (result != 0) {
            if (remove_group(descriptor, code, added) != 0)
                text += QLatin1Char(' ') + tr("The device now holds both groups.");
            return fail(text, result);
        }
    } else {
        // Every slot is taken: the old group must go first. Should the new one be refused,
        // the old one is put back with its entries.
        int result = remove_group(descriptor, code, number);
        if (result != 0)
            return fail(libraryText(QT_TRANSLATE_NOOP("LoginEntries", "Failed to remove group \"%1\": %2."),
                                    group.label, result),
                        result);
        result = add_group(descriptor, code, newRecord, &added);
        if (result != 0) {
            QString text =
                libraryText(QT_TRANSLATE_NOOP("LoginEntries", "Failed to add group \"%1\": %2."), label, result);
            uint32_t restored = 0;
            // Only the group's number can change here; the entries keep theirs, so the saved map
            // is sent back unaltered, unlike in edit(), where the bits have to move.
            const int restore = add_group(descriptor, code, oldRecord, &restored);
            if (restore != 0)
                return fail(text + QLatin1Char(' ')
                                + libraryText(QT_TRANSLATE_NOOP("LoginEntries", "Failed to restore group \"%1\": %2."),
                                              group.label, restore),
                            result);
            *newNumber = restored;
            if (const int split = group_split(descriptor, code, restored, group.map))
                text += QLatin1Char(' ')
                        + failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to restore group entries: %1."), split);
            // The result is that of the refused new group, not of the restoring, which appears
            // only in the text.
            return fail(text, result);
        }
        *newNumber = added;
        result = group_split(descriptor, code, added, group.map);
        if (result != 0)
            // The group stands on the device under its new label, without entries.
            return fail(failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to restore group entries: %1."), result),
                        result);
    }
    *newNumber = added;
    return true;
}

// Sends a removal for the group only, none for the entries filed in it. The groups are read first
// to refuse an unknown number and to have the label for the error text.
bool LoginEntries::removeGroup(quint32 number)
{
    if (!begin())
        return false;
    const unsigned char* code = userCode();
    if (!code)
        return false;
    CodeRelease release{*device()};
    QList<Group> groups;
    if (!readGroups(code, &groups))
        return false;
    const Group* group = findGroup(groups, number);
    if (!group)
        return false;
    const int result = remove_group(device()->descriptor(), code, number);
    if (result != 0)
        return fail(tr("Failed to remove group \"%1\": %2.").arg(group->label, libraryErrorText(result)), result);
    return true;
}

// Changes only group maps; the entry keeps its record and number. General as source or target
// stands for no map: moving entry 10 from group 1 to General just takes it out of group 1.
bool LoginEntries::move(quint32 number, quint32 fromGroup, quint32 toGroup)
{
    if (!begin())
        return false;
    const unsigned char* code = userCode();
    if (!code)
        return false;
    CodeRelease release{*device()};
    const int descriptor = device()->descriptor();
    QList<Group> groups;
    if (!readGroups(code, &groups))
        return false;
    const Group* from = nullptr;
    const Group* to = nullptr;
    // A pointer left null from here on means General, and the step for that side is skipped. For
    // an unknown group findGroup() has already set the error.
    if ((fromGroup != General && !(from = findGroup(groups, fromGroup)))
        || (toGroup != General && !(to = findGroup(groups, toGroup))))
        return false;
    // Comes after the lookup, so an unknown group is still reported when both numbers are the
    // same. The entry itself is not checked in this case.
    if (fromGroup == toGroup)
        return true;
    // A number without an entry filed in a group would bring the next entry stored there
    // into it.
    QList<Entry> entries;
    int result = 0;
    if (!readAll(descriptor, code, &entries, &result))
        return fail(failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to get group entries: %1."), result), result);
    if (std::none_of(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.number == number; }))
        return fail(tr("No entry %1 on the device.").arg(number));
    // Into the new group first: should the second step fail, the entry is in both rather
    // than in neither.
    if (to && !to->contains(number)) {
        unsigned char map[GROUP_MAP_LENGTH];
        std::memcpy(map, to->map, sizeof map);
        fileIn(map, number, true);
        result = group_split(descriptor, code, to->number, map);
        if (result != 0)
            return fail(failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to add entry to new group: %1."), result),
                        result);
    }
    // An entry that is not in the source group is no error; there is just nothing to take out.
    // Both maps date from before the first write, which is sound because source and target are
    // different groups here.
    if (from && from->contains(number)) {
        unsigned char map[GROUP_MAP_LENGTH];
        std::memcpy(map, from->map, sizeof map);
        fileIn(map, number, false);
        result = group_split(descriptor, code, from->number, map);
        if (result != 0)
            return fail(failed(QT_TRANSLATE_NOOP("LoginEntries", "Failed to remove entry from old group: %1."), result),
                        result);
    }
    return true;
}

// Finds the group a user means by label or number. The result is a qint64 so that -1, for no
// match, cannot be mistaken for a quint32 group number.
qint64 LoginEntries::groupNamed(const QList<Group>& groups, const QString& name)
{
    // An empty name and "General" are settled before the device's groups are looked at, so a group
    // labelled "General" can be reached only by its number.
    if (name.isEmpty() || name == QLatin1String("General"))
        return General;
    for (const Group& group : groups)
        if (group.label == name)
            return group.number;
    // Labels win over numbers: with a group labelled "7", the name "7" means that group even if
    // another has number 7. A number counts only if a listed group has it.
    bool isNumber = false;
    const uint number = name.toUInt(&isNumber);
    if (isNumber)
        for (const Group& group : groups)
            if (group.number == number)
                return number;
    return -1;
}

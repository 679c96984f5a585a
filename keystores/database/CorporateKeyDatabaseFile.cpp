/*
 * Turns the bytes of the corporate key database into group objects and back. Reading goes from the
 * fixed head to the directory, from there to the group table and the key table it links to, and
 * last to the key records of the groups; the caller's list is filled once all of that has passed.
 * Saving first makes the groups draw their records, computes the offsets from the key counts, then
 * writes head, keys, group records and directory in exactly that order, since the writes carry no
 * offsets of their own. The groups take their current name as the stored one only after the
 * commit.
 */
#include "keystores/database/CorporateKeyDatabaseFile.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "device/SafeOutputFile.h"
#include "device/SecureBuffer.h"
#include "keystores/database/ExternalCorporateKeyGroup.h"

namespace NS_CorporateKeyManager {

namespace {

using Group = ExternalCorporateKeyGroup;

constexpr char Magic[4] = {'q', 'r', 'l', 'c'};
constexpr qint32 FormatVersion = 1;
constexpr int HeadLength = 16;
constexpr int DescriptorLength = 48;
// 16 + 48 = 64: a saved key table starts right behind the descriptor, and read refuses tables that
// reach into these first 64 bytes.
constexpr int KeyTableOffset = HeadLength + DescriptorLength;
constexpr qint32 EntryLength = 16;
constexpr quint16 DirectoryFormat = 1;
constexpr qint32 GroupTableType = 1;
constexpr qint32 KeyTableType = 2;
// Entry 0 is left zero, entry 1 describes the group table and entry 2 the key table.
constexpr int WrittenEntryCount = 3;

CorporateKeyDatabaseFile::BeforeRename beforeRename = nullptr;

// Widens each byte to quint32 first, so that a high byte of 0x80 or more is not shifted into the
// sign bit of an int. The result is signed: FF FF FF FF gives -1, which the range checks in read
// rely on to refuse it.
qint32 le32(const unsigned char* p)
{
    return static_cast<qint32>(quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24);
}

quint16 le16(const unsigned char* p)
{
    return static_cast<quint16>(p[0] | p[1] << 8);
}

qint32 be32(const unsigned char* p)
{
    return static_cast<qint32>(quint32(p[3]) | quint32(p[2]) << 8 | quint32(p[1]) << 16 | quint32(p[0]) << 24);
}

// Writes the low 32 bits only, so save checks the largest offset before it calls this. 64 becomes
// 40 00 00 00.
void putLE32(unsigned char* p, qint64 value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(quint64(value) >> (8 * i));
}

void putBE32(unsigned char* p, qint64 value)
{
    for (int i = 0; i < 4; ++i)
        p[3 - i] = static_cast<unsigned char>(quint64(value) >> (8 * i));
}

// A part of the file; empty parts overlap nothing.
struct Span {
    // 64-bit although the file holds 32-bit values, so that end() cannot overflow on what le32
    // returns.
    qint64 offset;
    qint64 size;

    qint64 end() const { return offset + size; }
    bool overlaps(const Span& other) const
    {
        // The ranges are half-open, so neighbours do not overlap: {0, 64} and {64, 128} fail the
        // test because 64 < 64 is false.
        return size > 0 && other.size > 0 && offset < other.end() && other.offset < end();
    }
};

// Gives either all `length` bytes or false; after a failure `out` may be partly filled. It loops
// because one read may return fewer bytes than asked for.
bool readAt(QIODevice* file, qint64 offset, void* out, qint64 length)
{
    if (!file->seek(offset))
        return false;
    auto* bytes = static_cast<char*>(out);
    while (length > 0) {
        const qint64 n = file->read(bytes, length);
        // 0 is the end of the data and a negative value an error; going on after a 0 would loop
        // forever.
        if (n <= 0)
            return false;
        bytes += n;
        length -= n;
    }
    return true;
}

// Hashes the 32-byte value at the start of each 64-byte record and compares the result with the 28
// bytes stored at offset 32. The last four bytes of a record are not looked at, and no keys at all
// count as a match.
bool keyIdentifiersMatch(const unsigned char* keyRecords, int keyCount)
{
    for (int i = 0; i < keyCount; ++i) {
        const unsigned char* keyRecord = keyRecords + i * Group::KeyRecordLength;
        unsigned char digest[Group::IdentifierLength];
        if (!hash224(keyRecord, digest, Group::KeyValueLength)
            || std::memcmp(digest, keyRecord + Group::KeyIdentifierOffset, Group::IdentifierLength) != 0)
            return false;
    }
    return true;
}

// The new database, written beside the target under the target's name with ".part" (or
// ".part" and the smallest free number) appended: readable by its owner only, created
// exclusively (so no other file or link of that name is ever written through), removed
// again unless it was renamed over the target. One that a killed program left there (our
// magic, the user's own) goes at the next save.
std::unique_ptr<SafeOutputFile> temporaryDatabaseFile(const QString& target)
{
    auto file = std::make_unique<SafeOutputFile>(target);
    file->setNamePattern({QStringLiteral(".part"), false});
    file->setNamedOnly(true);
    // pread leaves the descriptor's file position alone. A file shorter than the four magic bytes
    // gives a short count and does not pass as one of ours.
    file->setStaleCheck([](int descriptor, const struct stat&) {
        char head[sizeof Magic];
        return ::pread(descriptor, head, sizeof head, 0) == ssize_t(sizeof head)
               && std::memcmp(head, Magic, sizeof Magic) == 0;
    });
    return file;
}

}  // namespace

// The hook is shared by all saves and stays in place until it is replaced; a null pointer turns it
// off.
void CorporateKeyDatabaseFile::setBeforeRenameForTesting(BeforeRename check)
{
    beforeRename = check;
}

bool CorporateKeyDatabaseFile::open(const QString& fileName, QList<ExternalCorporateKeyGroup*>* groups,
                                    QString* errorText)
{
    groups->clear();
    const auto failed = [&](const QString& text) {
        if (errorText)
            *errorText = text.arg(fileName);
        return false;
    };
    // Opened without waiting: a FIFO would block the open until a writer came, and a
    // device or pipe has no end to read to. Only a regular file is a database.
    const int descriptor = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return failed(tr("Failed to open corporate key groups: couldn't open file \"%1\" for reading."));
    // Examines the open descriptor instead of the path, so the file checked is the very file read
    // later, even if the name is given to another one meanwhile.
    struct stat st;
    if (::fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(descriptor);
        return failed(tr("Failed to open corporate key groups: \"%1\" is not a regular file."));
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    // Unbuffered: the key values go straight into the groups' secure buffers.
    QFile file;
    // AutoCloseHandle hands the descriptor to the QFile, which closes it on leaving this function.
    // When the open fails it has not been taken over and must be closed here.
    if (!file.open(descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return failed(tr("Failed to open corporate key groups: couldn't open file \"%1\" for reading."));
    }
    return read(&file, fileName, groups, errorText);
}

bool CorporateKeyDatabaseFile::read(QIODevice* file, const QString& fileName, QList<ExternalCorporateKeyGroup*>* groups,
                                    QString* errorText)
{
    groups->clear();
    auto fail = [&](const QString& text) {
        if (errorText)
            *errorText = text.arg(fileName);
        return false;
    };
    const QString couldNotRead = tr("Failed to open corporate key groups: couldn't read data from file \"%1\".");
    const QString damaged = tr("Failed to open corporate key groups: damaged or corrupted file \"%1\".");
    const QString invalidOffset = tr("Failed to open corporate key groups: invalid offset in file \"%1\".");
    const QString unsupported = tr("Failed to open corporate key groups: unsupported format of file \"%1\".");

    const qint64 length = file->size();
    // Holds the head and the descriptor together, so the indexes below are file offsets: 16 is the
    // first byte of the descriptor.
    unsigned char head[KeyTableOffset];
    if (length < HeadLength || !readAt(file, 0, head, HeadLength) || std::memcmp(head, Magic, sizeof Magic) != 0)
        return fail(tr("Failed to open corporate key groups: invalid file \"%1\"."));
    // Another version may lay its tables out otherwise: refused rather than shown empty,
    // so that no save can replace it with nothing.
    if (be32(head + 4) != FormatVersion)
        return fail(unsupported);
    if (length < KeyTableOffset || !readAt(file, HeadLength, head + HeadLength, DescriptorLength))
        return fail(couldNotRead);
    const qint64 directoryOffset = le32(head + 16);
    const qint32 entrySize = le32(head + 20);
    const qint64 entryCount = le32(head + 24);
    // The code below steps through the directory by EntryLength, so another entry size would make
    // it read the wrong fields.
    if (entrySize != EntryLength)
        return fail(damaged);
    if (le16(head + 28) != DirectoryFormat)
        return fail(unsupported);
    // An offset equal to the length passes, as an empty directory may start at the end of the
    // file; the check of directory.end() covers the rest.
    if (directoryOffset < 0 || directoryOffset > length)
        return fail(invalidOffset);
    if (entryCount < 0)
        return fail(damaged);
    // The product is 64-bit, so even the largest 32-bit count does not wrap. The end is compared
    // with the file length before the vector is allocated, which keeps a made-up count from asking
    // for more memory than the file is long.
    const Span directory{directoryOffset, entryCount * EntryLength};
    if (directory.end() > length)
        return fail(couldNotRead);
    std::vector<unsigned char> entries(static_cast<size_t>(directory.size));
    if (directory.size > 0 && !readAt(file, directory.offset, entries.data(), directory.size))
        return fail(couldNotRead);

    // -1 means none found yet. A second group table is refused, because nothing would tell which
    // of the two counts.
    qint64 groupEntry = -1;
    for (qint64 i = 0; i < entryCount; ++i) {
        if (le32(entries.data() + i * EntryLength + 8) != GroupTableType)
            continue;
        if (groupEntry >= 0)
            return fail(damaged);
        groupEntry = i;
    }
    if (groupEntry < 0)
        return fail(tr("Failed to open corporate key groups: damaged or corrupted file \"%1\": corporate key group "
                       "table not found."));
    const unsigned char* groupTableEntry = entries.data() + groupEntry * EntryLength;
    // The last field of the group table's entry is the index of the key table's entry. Saved files
    // have 2 here; 0 counts as no link, so a key table described by entry 0 is not accepted.
    const qint64 link = le32(groupTableEntry + 12);
    if (link <= 0 || link >= entryCount)
        return fail(tr("Failed to open corporate key groups: damaged or corrupted file \"%1\": corporate key table "
                       "not found."));
    // The linked entry is the key table whatever its type says.
    const unsigned char* keyTableEntry = entries.data() + link * EntryLength;
    const Span groupTable{le32(groupTableEntry), le32(groupTableEntry + 4)};
    const Span keyTable{le32(keyTableEntry), le32(keyTableEntry + 4)};
    // Zero passes and means a database without groups; 528 bytes are two records of 264, while 530
    // is refused.
    if (groupTable.size < 0 || groupTable.size % Group::RecordLength != 0)
        return fail(tr("Failed to open corporate key groups: damaged or corrupted file \"%1\": invalid corporate key "
                       "group table size."));
    if (keyTable.size < 0 || keyTable.size % Group::KeyRecordLength != 0)
        return fail(tr("Failed to open corporate key groups: damaged or corrupted file \"%1\": invalid corporate key "
                       "table size."));
    for (const Span& table : {groupTable, keyTable}) {
        if (table.offset < 0 || table.offset > length)
            return fail(invalidOffset);
        if (table.end() > length)
            return fail(couldNotRead);
    }
    // The head takes part as well, so that no table can be read out of it. Each pair is compared
    // once.
    const Span parts[] = {{0, KeyTableOffset}, directory, groupTable, keyTable};
    for (size_t i = 0; i < std::size(parts); ++i)
        for (size_t j = i + 1; j < std::size(parts); ++j)
            if (parts[i].overlaps(parts[j]))
                return fail(damaged);

    std::vector<unsigned char> records(static_cast<size_t>(groupTable.size));
    if (groupTable.size > 0 && !readAt(file, groupTable.offset, records.data(), groupTable.size))
        return fail(couldNotRead);
    const qint64 groupCount = groupTable.size / Group::RecordLength;
    // Where each group's keys lie in the key table; no two groups share a key record.
    std::vector<Span> keySpans;
    keySpans.reserve(static_cast<size_t>(groupCount));
    for (qint64 i = 0; i < groupCount; ++i) {
        const unsigned char* record = records.data() + i * Group::RecordLength;
        // The offset counts from the start of the key table, not of the file, and is therefore
        // checked against keyTable.size below.
        const Span keys{le32(record + Group::KeyOffsetField), le32(record + Group::KeySizeField)};
        if (keys.size < 0 || keys.size % Group::KeyRecordLength != 0)
            return fail(tr("Failed to open corporate key groups: damaged or corrupted file \"%1\": invalid corporate "
                           "key size of group."));
        if (keys.offset < 0 || keys.end() > keyTable.size)
            return fail(invalidOffset);
        keySpans.push_back(keys);
    }
    // Sorts a copy: keySpans has to stay in the order of the group records, because the loop that
    // builds the groups looks it up by record index.
    std::vector<Span> sorted = keySpans;
    std::sort(sorted.begin(), sorted.end(), [](const Span& a, const Span& b) { return a.offset < b.offset; });
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i - 1].overlaps(sorted[i]))
            return fail(damaged);

    // The groups stay in this local list until the last one is built. Each early return from the
    // loop has to delete them, as the caller's list is still empty and nobody else owns them.
    QList<ExternalCorporateKeyGroup*> read;
    for (qint64 i = 0; i < groupCount; ++i) {
        const Span& keys = keySpans[static_cast<size_t>(i)];
        const int keyCount = static_cast<int>(keys.size / Group::KeyRecordLength);
        // Stays null for a group without keys, which the group's constructor takes as a key count
        // of 0.
        std::unique_ptr<SecureBuffer> keyRecords;
        if (keys.size > 0) {
            keyRecords = std::make_unique<SecureBuffer>(static_cast<int>(keys.size));
            // Adds both offsets to get the place in the file: a key table at 64 and keys at 128
            // within it give 192.
            if (!readAt(file, keyTable.offset + keys.offset, keyRecords->data(), keys.size)) {
                qDeleteAll(read);
                return fail(couldNotRead);
            }
            // The file has no checksum: a key value that does not match its identifier
            // would decrypt other devices' data into garbage without a word.
            if (!keyIdentifiersMatch(keyRecords->data(), keyCount)) {
                qDeleteAll(read);
                return fail(tr("Failed to open corporate key groups: damaged or corrupted file \"%1\": invalid "
                               "corporate key identifier."));
            }
        }
        read.append(
            new ExternalCorporateKeyGroup(records.data() + i * Group::RecordLength, std::move(keyRecords), keyCount));
    }
    *groups = read;
    return true;
}

bool CorporateKeyDatabaseFile::save(const QString& fileName, const QList<ExternalCorporateKeyGroup*>& groups,
                                    QString* errorText)
{
    const QString couldNotWrite =
        tr("Failed to save corporate key groups: couldn't write data into file \"%1\".").arg(fileName);
    auto fail = [&](const QString& text) {
        if (errorText)
            *errorText = text;
        return false;
    };

    qint64 keyTableSize = 0;
    // Done before the temporary file is created, so a failure here has nothing to clean up. Groups
    // that have drawn their records keep them even if the save fails later, so a retry writes the
    // same identifiers and keys.
    for (ExternalCorporateKeyGroup* group : groups) {
        if (!group->drawRecords())
            return fail(couldNotWrite);
        keyTableSize += group->keyRecordsLength();
    }
    // Two groups with three keys in all: the keys take 64 to 256, the group table 256 to 784 (2 *
    // 264 bytes) and the directory 784 to 832.
    const qint64 groupTableOffset = KeyTableOffset + keyTableSize;
    const qint64 groupTableSize = qint64(groups.size()) * Group::RecordLength;
    const qint64 directoryOffset = groupTableOffset + groupTableSize;
    // Offsets are signed 32-bit in the file.
    if (directoryOffset + WrittenEntryCount * EntryLength > std::numeric_limits<qint32>::max())
        return fail(couldNotWrite);

    const std::unique_ptr<SafeOutputFile> temporary = temporaryDatabaseFile(fileName);
    SafeOutputFile& file = *temporary;
    if (!file.create())
        return fail(tr("Failed to save corporate key groups: couldn't open file \"%1\" for writing.")
                        .arg(fileName + QStringLiteral(".part")));

    // Zeroed because the fields not set below, such as bytes 8 to 15, go into the file as zeros.
    unsigned char head[KeyTableOffset] = {};
    std::memcpy(head, Magic, sizeof Magic);
    putBE32(head + 4, FormatVersion);
    putLE32(head + 16, directoryOffset);
    putLE32(head + 20, EntryLength);
    putLE32(head + 24, WrittenEntryCount);
    // The format is a little-endian 16-bit field; byte 29 is already zero, so read gets 1 from
    // le16.
    head[28] = DirectoryFormat;
    if (!file.write(head, sizeof head))
        return fail(couldNotWrite);
    // Must follow the order of `groups`, as the offsets in the group records are summed up in that
    // order. Groups without keys are skipped, since their keyRecords() may be null.
    for (const ExternalCorporateKeyGroup* group : groups)
        if (group->keyRecordsLength() > 0 && !file.write(group->keyRecords(), group->keyRecordsLength()))
            return fail(couldNotWrite);
    // Relative to the key table. Groups with 2, 0 and 1 keys get the offsets 0, 128 and 128.
    qint64 keyOffset = 0;
    for (const ExternalCorporateKeyGroup* group : groups) {
        unsigned char record[Group::RecordLength];
        if (!group->fileRecord(group->name, static_cast<quint32>(keyOffset), record)
            || !file.write(record, sizeof record))
            return fail(couldNotWrite);
        keyOffset += group->keyRecordsLength();
    }
    unsigned char directory[WrittenEntryCount * EntryLength] = {};
    unsigned char* groupTableEntry = directory + EntryLength;
    putLE32(groupTableEntry, groupTableOffset);
    putLE32(groupTableEntry + 4, groupTableSize);
    putLE32(groupTableEntry + 8, GroupTableType);
    // The index of the key table's entry; read finds the key table through this link and not
    // through its type.
    putLE32(groupTableEntry + 12, 2);
    unsigned char* keyTableEntry = directory + 2 * EntryLength;
    putLE32(keyTableEntry, KeyTableOffset);
    putLE32(keyTableEntry + 4, keyTableSize);
    putLE32(keyTableEntry + 8, KeyTableType);
    if (!file.write(directory, sizeof directory))
        return fail(couldNotWrite);

    const QString temporaryName = file.temporaryName();
    file.setFinalMode(S_IRUSR | S_IWUSR);
    // A hook that returns false keeps commit from being called at all.
    if ((beforeRename && !beforeRename(temporaryName)) || !file.commit(true, true)) {
        // Asked before discard. An input/output error, a full disk or an exhausted quota is
        // reported as a failed write, anything else as a failed rename.
        const bool written = file.error() == EIO || file.error() == ENOSPC || file.error() == EDQUOT;
        file.discard();
        if (written)
            return fail(couldNotWrite);
        // Both names go into one arg call, so a "%2" inside the first name is not taken for a
        // placeholder.
        return fail(tr("Failed to rename file \"%1\" to \"%2\".").arg(temporaryName, fileName));
    }
    // Waits for the commit: after a failed save the records must still hold the names that the
    // earlier file has.
    for (ExternalCorporateKeyGroup* group : groups)
        group->setStoredName(group->name);
    return true;
}

}  // namespace NS_CorporateKeyManager

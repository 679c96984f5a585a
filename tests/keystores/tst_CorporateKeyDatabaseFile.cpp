// The corporate key database file: what is written reads back the same, a save never
// leaves a half-written database or a stray temporary file, and malformed files are
// refused with their reason.

#include <QBuffer>
#include <QCryptographicHash>
#include <QtTest>

#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "keystores/database/CorporateKeyDatabaseFile.h"
#include "keystores/database/ExternalCorporateKeyGroup.h"

using namespace NS_CorporateKeyManager;
using Group = ExternalCorporateKeyGroup;

namespace {

// Owns the groups of one database in memory.
struct Groups {
    // Raw pointers, deleted once by the destructor. The tests also pass this list to open(), so
    // groups read from a file are owned here in the same way and must not be deleted elsewhere.
    QList<Group*> list;
    Groups() = default;
    // A copy would hold the same pointers, and both destructors would delete them.
    Groups(const Groups&) = delete;
    ~Groups() { qDeleteAll(list); }
    // Returns the object itself so that calls can be chained. The order of the calls is the order
    // in which the groups are expected back from a saved file.
    Groups& add(const QString& name, int keyCount)
    {
        list.append(new Group(name, keyCount));
        return *this;
    }
};

// A file that cannot be opened gives the same empty result as an empty one, so callers compare
// sizes or contents to notice a missing file.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Copied with memcpy because the offset need not be aligned for a 32-bit read. The four bytes at
// the offset must lie inside the array.
qint32 le32(const QByteArray& bytes, int offset)
{
    qint32 value = 0;
    std::memcpy(&value, bytes.constData() + offset, 4);
    return value;
}

// data() detaches a shared QByteArray first, so patching a copy leaves the array it was copied
// from unchanged.
void putLE32(QByteArray* bytes, int offset, qint32 value)
{
    std::memcpy(bytes->data() + offset, &value, 4);
}

// The constructor with a length makes a deep copy, so the result can still be compared after the
// group has been saved again.
QByteArray identifier(const Group* group)
{
    return QByteArray(reinterpret_cast<const char*>(group->groupIdentifier()), Group::IdentifierLength);
}

QByteArray keyRecord(const Group* group, int index)
{
    return QByteArray(reinterpret_cast<const char*>(group->keyValue(index)), Group::KeyRecordLength);
}

// Hidden adds dot files and System adds broken links, so a stray temporary file of either sort
// shows up. Directories are not listed. The names come sorted, which lets two listings be compared
// directly.
QStringList leftovers(const QString& directory)
{
    return QDir(directory).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// The two hooks below capture nothing, so they record the names they are given here. init()
// empties the list before each run.
QStringList temporaryNamesSeen;
// Returning false makes save() give up after the temporary file has been written but before it
// takes the target's name.
bool failBeforeRename(const QString& temporaryName)
{
    temporaryNamesSeen << temporaryName;
    return false;
}
// Only notes the name. Returning true lets save() go on to the real rename.
bool noteBeforeRename(const QString& temporaryName)
{
    temporaryNamesSeen << temporaryName;
    return true;
}

// A database of two groups ("alpha" with two keys, then "beta" with one), laid out as:
// head 0..64, key table 64..256, group table 256..784, directory 784..832.
constexpr int KeyTable = 64;
// Three key records of 64 bytes follow the head: 64 + 3 * 64 = 256.
constexpr int GroupTable = 256;
// Two group records of 264 bytes: 256 + 2 * 264 = 784.
constexpr int Directory = 784;
// Directory entries take 16 bytes and the first is all zeros, so the group table's entry is the
// second, at 800. Inside an entry the offset is at 0, the size at 4, the type at 8 and the index
// of the linked entry at 12.
constexpr int GroupTableEntry = Directory + 16;
constexpr int KeyTableEntry = Directory + 32;

}  // namespace

class tst_CorporateKeyDatabaseFile : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void writtenDatabaseReadsBackTheSame();
    void emptyDatabase();
    void failedSaveLeavesOldFileAndNoTemporaryFile_data();
    void failedSaveLeavesOldFileAndNoTemporaryFile();
    void temporaryNameSkipsExistingFiles();
    void staleTemporaryFileOfOursIsRemoved();
    void malformedFilesAreRefused_data();
    void malformedFilesAreRefused();

private:
    QByteArray twoGroupDatabase();

    // Assigning a new object in init() destroys the previous QTemporaryDir, which removes that
    // directory with the files in it.
    std::unique_ptr<QTemporaryDir> dir;
};

// QtTest calls this before each test function and again before each of its data rows, so no row
// sees files, hooks or recorded names from an earlier one.
void tst_CorporateKeyDatabaseFile::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    temporaryNamesSeen.clear();
    CorporateKeyDatabaseFile::setBeforeRenameForTesting(nullptr);
}

// A failing check returns from the test function at once, so the hook is taken out here and not at
// the end of the tests that set it.
void tst_CorporateKeyDatabaseFile::cleanup()
{
    CorporateKeyDatabaseFile::setBeforeRenameForTesting(nullptr);
}

// Goes through save(), so the bytes are a real database. Keys and identifiers are drawn anew on
// each call, while the layout stays the one given by the constants above. The file stays behind as
// base.qkd, which the failed save test opens again.
QByteArray tst_CorporateKeyDatabaseFile::twoGroupDatabase()
{
    Groups groups;
    groups.add(QStringLiteral("alpha"), 2).add(QStringLiteral("beta"), 1);
    const QString path = dir->filePath(QStringLiteral("base.qkd"));
    QString error;
    // The QtTest check macros return without a value and cannot be used in a function that returns
    // one. The caller's own checks have to notice a bad result.
    if (!CorporateKeyDatabaseFile::save(path, groups.list, &error))
        qWarning("%s", qPrintable(error));
    return fileBytes(path);
}

void tst_CorporateKeyDatabaseFile::writtenDatabaseReadsBackTheSame()
{
    const QString path = dir->filePath(QStringLiteral("corporate.qkd"));
    const QString cyrillic = QString::fromUtf8("Бухгалтерия");
    const QString longest(223, QLatin1Char('n'));
    Groups planned;
    // Key counts differ so that a mixed-up group or offset shows: 3 + 16 + 1 = 20 keys in all,
    // which the sizes below rely on.
    planned.add(QStringLiteral("office"), 3).add(cyrillic, 16).add(longest, 1);
    QString error;
    QVERIFY2(CorporateKeyDatabaseFile::save(path, planned.list, &error), qPrintable(error));

    // Key material: owner only.
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, mode_t(0600));
    QCOMPARE(leftovers(dir->path()), QStringList{QStringLiteral("corporate.qkd")});

    const QByteArray bytes = fileBytes(path);
    const int keyTableSize = 20 * 64;
    // Head, key table, group table, then a directory of three 16-byte entries: 64 + 1280 + 792 +
    // 48 = 2184 bytes.
    QCOMPARE(bytes.size(), 64 + keyTableSize + 3 * 264 + 48);
    // The length is passed because the literal contains zero bytes, at the first of which the
    // array would otherwise end. Byte 7 is the version.
    QCOMPARE(bytes.left(16), QByteArray("qrlc\0\0\0\1\0\0\0\0\0\0\0\0", 16));
    QCOMPARE(le32(bytes, 16), 64 + keyTableSize + 3 * 264);  // directory last
    QCOMPARE(le32(bytes, 20), 16);
    QCOMPARE(le32(bytes, 24), 3);
    // Byte 28 is the format of the directory, and the rest of the head is zero.
    QCOMPARE(bytes.mid(28, 36), QByteArray("\1", 1) + QByteArray(35, '\0'));
    const int directory = le32(bytes, 16);
    // The first entry is empty, so that a link of 0 can mean no linked table.
    QCOMPARE(bytes.mid(directory, 16), QByteArray(16, '\0'));
    QCOMPARE(le32(bytes, directory + 16), 64 + keyTableSize);
    QCOMPARE(le32(bytes, directory + 20), 3 * 264);
    // Type 1 marks the group table. Its link, 2, is the index of the directory entry that
    // describes the key table.
    QCOMPARE(le32(bytes, directory + 24), 1);
    QCOMPARE(le32(bytes, directory + 28), 2);
    QCOMPARE(le32(bytes, directory + 32), 64);
    QCOMPARE(le32(bytes, directory + 36), keyTableSize);
    QCOMPARE(le32(bytes, directory + 40), 2);
    QCOMPARE(le32(bytes, directory + 44), 0);
    // The Cyrillic group's keys follow the office's three.
    QCOMPARE(le32(bytes, 64 + keyTableSize + 264 + 256), 3 * 64);
    // A group record ends with the place of its keys: at 256 the offset counted from the start of
    // the key table, not of the file, and at 260 the size in bytes. Here these are 192 and 1024.
    QCOMPARE(le32(bytes, 64 + keyTableSize + 264 + 260), 16 * 64);

    Groups read;
    QVERIFY2(CorporateKeyDatabaseFile::open(path, &read.list, &error), qPrintable(error));
    QCOMPARE(read.list.size(), 3);
    QSet<QByteArray> values;
    QSet<QByteArray> identifiers;
    for (int g = 0; g < 3; ++g) {
        const Group* written = planned.list[g];
        const Group* back = read.list[g];
        QCOMPARE(back->name, written->name);
        QCOMPARE(back->flags, int(ActualGroup));
        QCOMPARE(back->keyCount(), written->keyCount());
        // The planned groups had their identifiers and keys filled in by save(), so they can be
        // compared with what was read only after it succeeded.
        QCOMPARE(identifier(back), identifier(written));
        identifiers << identifier(back);
        QVERIFY(!identifier(back).contains('\0'));
        for (int k = 0; k < back->keyCount(); ++k) {
            const QByteArray record = keyRecord(back, k);
            QCOMPARE(record, keyRecord(written, k));
            const QByteArray value = record.left(32);
            QVERIFY(!value.contains('\0'));
            values << value;
            // A key record is 32 bytes of value, the 28 bytes of its SHA-224 digest and 4 zero
            // bytes, 64 in all.
            QCOMPARE(record.mid(32, 28), QCryptographicHash::hash(value, QCryptographicHash::Sha224));
            QCOMPARE(record.mid(60), QByteArray(4, '\0'));
        }
    }
    // A set drops duplicates, so a full count proves that no key is repeated, neither within a
    // group nor between groups.
    QCOMPARE(values.size(), 20);
    QCOMPARE(identifiers.size(), 3);

    // Saved again, planned groups keep what their first save drew; a new name reaches
    // the file and the record.
    const QByteArray officeId = identifier(planned.list[0]);
    const QByteArray officeKey = keyRecord(planned.list[0], 2);
    planned.list[0]->name = QStringLiteral("head office");
    QVERIFY2(CorporateKeyDatabaseFile::save(path, planned.list, &error), qPrintable(error));
    QCOMPARE(identifier(planned.list[0]), officeId);
    QCOMPARE(keyRecord(planned.list[0], 2), officeKey);
    // storedName() gives the name in the group's record, which follows the name field only when a
    // save succeeds.
    QCOMPARE(planned.list[0]->storedName(), QStringLiteral("head office"));
    Groups again;
    QVERIFY2(CorporateKeyDatabaseFile::open(path, &again.list, &error), qPrintable(error));
    QCOMPARE(again.list[0]->name, QStringLiteral("head office"));
    QCOMPARE(identifier(again.list[0]), officeId);
    QCOMPARE(keyRecord(again.list[0], 2), officeKey);
}

void tst_CorporateKeyDatabaseFile::emptyDatabase()
{
    const QString path = dir->filePath(QStringLiteral("empty.qkd"));
    Groups none;
    QString error;
    QVERIFY2(CorporateKeyDatabaseFile::save(path, none.list, &error), qPrintable(error));
    const QByteArray bytes = fileBytes(path);
    // With no groups both tables are empty and the directory comes straight after the head, at 64.
    QCOMPARE(bytes.size(), 64 + 48);
    QCOMPARE(le32(bytes, 16), 64);
    Groups read;
    QVERIFY(CorporateKeyDatabaseFile::open(path, &read.list, &error));
    QVERIFY(read.list.isEmpty());
}

void tst_CorporateKeyDatabaseFile::failedSaveLeavesOldFileAndNoTemporaryFile_data()
{
    QTest::addColumn<bool>("targetIsDirectory");
    QTest::newRow("failure between writing and renaming") << false;
    QTest::newRow("rename refused") << true;
}

void tst_CorporateKeyDatabaseFile::failedSaveLeavesOldFileAndNoTemporaryFile()
{
    QFETCH(bool, targetIsDirectory);
    const QString path = dir->filePath(QStringLiteral("corporate.qkd"));
    const QByteArray old = twoGroupDatabase();
    // A file cannot be renamed over a directory, so this makes the real rename fail. In the other
    // row the hook causes the failure and the target is an ordinary file whose bytes must survive.
    if (targetIsDirectory)
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
    else
        QVERIFY(writeBytes(path, old));
    // Taken once base.qkd and the target are in place, so that any difference after the save comes
    // from the save itself.
    const QStringList before = leftovers(dir->path());

    Groups groups;
    QString error;
    // Read from base.qkd because the target may be a directory. One group that is already in a
    // file and one merely planned then go through the same failing save.
    QVERIFY(CorporateKeyDatabaseFile::open(dir->filePath(QStringLiteral("base.qkd")), &groups.list, &error));
    groups.list[0]->name = QStringLiteral("renamed");
    groups.add(QStringLiteral("planned"), 2);
    CorporateKeyDatabaseFile::setBeforeRenameForTesting(targetIsDirectory ? noteBeforeRename : failBeforeRename);
    QVERIFY(!CorporateKeyDatabaseFile::save(path, groups.list, &error));
    // Shows that the save got as far as the hook, so the failure is the late one meant here and
    // not an earlier refusal.
    QCOMPARE(temporaryNamesSeen, QStringList{path + QStringLiteral(".part")});
    QCOMPARE(error,
             QStringLiteral("Failed to rename file \"%1\" to \"%2\".").arg(path + QStringLiteral(".part"), path));
    QCOMPARE(leftovers(dir->path()), before);
    if (targetIsDirectory)
        QVERIFY(QFileInfo(path + QStringLiteral("/inside")).isDir());
    else
        QCOMPARE(fileBytes(path), old);
    // The record still holds the name the file has.
    QCOMPARE(groups.list[0]->storedName(), QStringLiteral("alpha"));
}

void tst_CorporateKeyDatabaseFile::temporaryNameSkipsExistingFiles()
{
    const QString path = dir->filePath(QStringLiteral("corporate.qkd"));
    // These bytes are not a database, so save() must leave the file alone and pick another name,
    // unlike the stale file in the next test.
    QVERIFY(writeBytes(path + QStringLiteral(".part"), "someone else's"));
    // Makes .part1 a link to a file that does not exist. A plain existence check follows the link
    // and reports nothing there, and writing through it would create the .elsewhere file.
    QVERIFY(QFile::link(path + QStringLiteral(".elsewhere"), path + QStringLiteral(".part1")));
    CorporateKeyDatabaseFile::setBeforeRenameForTesting(noteBeforeRename);
    Groups groups;
    groups.add(QStringLiteral("office"), 1);
    QString error;
    QVERIFY2(CorporateKeyDatabaseFile::save(path, groups.list, &error), qPrintable(error));
    QCOMPARE(temporaryNamesSeen, QStringList{path + QStringLiteral(".part2")});
    QCOMPARE(fileBytes(path + QStringLiteral(".part")), QByteArray("someone else's"));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".elsewhere")));
    QVERIFY(QFileInfo(path + QStringLiteral(".part1")).isSymLink());
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".part2")));
    // One key and one group: 64 + 64 + 264 + 48 = 440 bytes.
    QCOMPARE(fileBytes(path).size(), 64 + 64 + 264 + 48);
}

// A save killed before its rename leaves its ".part" file (a database, the user's): the
// next save of the same file removes it and writes through that name again.
void tst_CorporateKeyDatabaseFile::staleTemporaryFileOfOursIsRemoved()
{
    const QString path = dir->filePath(QStringLiteral("corporate.qkd"));
    // The first 300 bytes hold the whole head and key table but break off inside the group table,
    // as an interrupted write would.
    QVERIFY(writeBytes(path + QStringLiteral(".part"), twoGroupDatabase().left(300)));
    CorporateKeyDatabaseFile::setBeforeRenameForTesting(noteBeforeRename);
    Groups groups;
    groups.add(QStringLiteral("office"), 1);
    QString error;
    QVERIFY2(CorporateKeyDatabaseFile::save(path, groups.list, &error), qPrintable(error));
    QCOMPARE(temporaryNamesSeen, QStringList{path + QStringLiteral(".part")});
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".part")));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".part1")));
    // The stale file was created with default permissions. The saved one must not take them over.
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

// Each row changes a valid database in one respect and names the message expected for it. %1 stays
// open until the test knows the path. Where a change breaks several rules, the message also fixes
// which check comes first.
void tst_CorporateKeyDatabaseFile::malformedFilesAreRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    const QByteArray valid = twoGroupDatabase();
    // The patches below write to fixed offsets. If the layout ever moved, they would hit other
    // fields, so it is checked first.
    QCOMPARE(valid.size(), Directory + 48);
    QCOMPARE(le32(valid, 16), Directory);
    const QString prefix = QStringLiteral("Failed to open corporate key groups: ");
    const QString invalid = prefix + QStringLiteral("invalid file \"%1\".");
    const QString unsupported = prefix + QStringLiteral("unsupported format of file \"%1\".");
    const QString couldNotRead = prefix + QStringLiteral("couldn't read data from file \"%1\".");
    const QString damaged = prefix + QStringLiteral("damaged or corrupted file \"%1\".");
    const QString badOffset = prefix + QStringLiteral("invalid offset in file \"%1\".");
    const QString noGroupTable =
        prefix + QStringLiteral("damaged or corrupted file \"%1\": corporate key group table not found.");
    const QString noKeyTable =
        prefix + QStringLiteral("damaged or corrupted file \"%1\": corporate key table not found.");
    const QString groupTableSize =
        prefix + QStringLiteral("damaged or corrupted file \"%1\": invalid corporate key group table size.");
    const QString keyTableSize =
        prefix + QStringLiteral("damaged or corrupted file \"%1\": invalid corporate key table size.");
    const QString keySize =
        prefix + QStringLiteral("damaged or corrupted file \"%1\": invalid corporate key size of group.");
    const QString keyIdentifier =
        prefix + QStringLiteral("damaged or corrupted file \"%1\": invalid corporate key identifier.");

    // Patches a fresh copy each time, so rows do not affect each other. It writes whole 32-bit
    // fields; the version, format and key byte are changed singly.
    auto patched = [&](std::initializer_list<std::pair<int, qint32>> fields) {
        QByteArray bytes = valid;
        for (const auto& field : fields)
            putLE32(&bytes, field.first, field.second);
        return bytes;
    };
    const int alpha = GroupTable;
    // The second group record, at 256 + 264 = 520.
    const int beta = GroupTable + 264;

    QTest::newRow("empty") << QByteArray() << invalid;
    QTest::newRow("head cut short") << valid.left(10) << invalid;
    QTest::newRow("other magic") << QByteArray("qrld").append(valid.mid(4)) << invalid;
    QByteArray version2 = valid;
    version2[7] = 2;
    QTest::newRow("version 2") << version2 << unsupported;
    // The first 16 bytes are complete and correct, so the file is recognised and fails only on
    // reading the rest of the head.
    QTest::newRow("descriptor cut short") << valid.left(40) << couldNotRead;
    QTest::newRow("entry size 15") << patched({{20, 15}}) << damaged;
    QByteArray format2 = valid;
    format2[28] = 2;
    QTest::newRow("directory format 2") << format2 << unsupported;
    QTest::newRow("directory before the file") << patched({{16, -16}}) << badOffset;
    // 833 is one past the file's 832 bytes.
    QTest::newRow("directory behind the file") << patched({{16, Directory + 49}}) << badOffset;
    QTest::newRow("directory cut short") << valid.left(valid.size() - 1) << couldNotRead;
    QTest::newRow("entry count negative") << patched({{24, -1}}) << damaged;
    // At 16 bytes an entry this count needs about 34 GB, more than 32 bits can express, so the
    // product must not wrap into a size that seems to fit.
    QTest::newRow("entry count far past the end") << patched({{24, 0x7FFFFFFF}}) << couldNotRead;
    QTest::newRow("no entries") << patched({{24, 0}}) << noGroupTable;
    QTest::newRow("no group table") << patched({{GroupTableEntry + 8, 0}}) << noGroupTable;
    // Gives the key table's entry type 1, so two entries claim to be the group table.
    QTest::newRow("two group tables") << patched({{KeyTableEntry + 8, 1}}) << damaged;
    QTest::newRow("link to none") << patched({{GroupTableEntry + 12, 0}}) << noKeyTable;
    // Three entries have the indexes 0 to 2, so 3 is the first one outside.
    QTest::newRow("link past the directory") << patched({{GroupTableEntry + 12, 3}}) << noKeyTable;
    QTest::newRow("link negative") << patched({{GroupTableEntry + 12, -1}}) << noKeyTable;
    QTest::newRow("group table of 265 bytes") << patched({{GroupTableEntry + 4, 265}}) << groupTableSize;
    // -264 divides evenly by 264, so a remainder check alone would let it through.
    QTest::newRow("group table size negative") << patched({{GroupTableEntry + 4, -264}}) << groupTableSize;
    QTest::newRow("key table of 100 bytes") << patched({{KeyTableEntry + 4, 100}}) << keyTableSize;
    QTest::newRow("group table behind the file") << patched({{GroupTableEntry, Directory + 100}}) << badOffset;
    QTest::newRow("group table before the file") << patched({{GroupTableEntry, -264}}) << badOffset;
    // 256 + 792 = 1048, past the end at 832, although the size is a whole number of records.
    QTest::newRow("group table running past the end") << patched({{GroupTableEntry + 4, 264 * 3}}) << couldNotRead;
    QTest::newRow("key table running past the end") << patched({{KeyTableEntry + 4, 64 * 1000}}) << couldNotRead;
    // Both values are multiples of 64. Their sum is 0xFFFFFF80, which as a signed 32-bit number is
    // -128 and would pass for a position before the end of the file.
    QTest::newRow("key table size overflowing")
        << patched({{KeyTableEntry, 0x7FFFFFC0}, {KeyTableEntry + 4, 0x7FFFFFC0}}) << badOffset;
    QTest::newRow("group table over the key table") << patched({{GroupTableEntry, KeyTable}}) << damaged;
    QTest::newRow("key table over the head") << patched({{KeyTableEntry, 0}}) << damaged;
    // The table would start at 264 and end at 792, eight bytes into the directory.
    QTest::newRow("group table over the directory") << patched({{GroupTableEntry, Directory - 2 * 264 + 8}}) << damaged;
    QTest::newRow("key size of group 100") << patched({{alpha + 260, 100}}) << keySize;
    QTest::newRow("key size of group negative") << patched({{beta + 260, -64}}) << keySize;
    // Counted from the key table at 64, this would point to the head at 0.
    QTest::newRow("keys before the key table") << patched({{beta + 256, -64}}) << badOffset;
    // 192 is the size of the key table, so the key would begin at its very end, where the group
    // table starts.
    QTest::newRow("keys past the key table") << patched({{beta + 256, 3 * 64}}) << badOffset;
    // Adding the group's 64 bytes gives 0x80000000, which is negative in signed 32 bits.
    QTest::newRow("keys past the key table, wrapping") << patched({{beta + 256, 0x7FFFFFC0}}) << badOffset;
    // The second group's own key is at 128, and 64 is the second key of the first group.
    QTest::newRow("two groups share a key") << patched({{beta + 256, 64}}) << damaged;
    QByteArray changedKey = valid;
    // Flips one bit in the value of the first group's second key, at byte 133, so that its stored
    // digest no longer matches.
    changedKey[KeyTable + 64 + 5] = static_cast<char>(changedKey[KeyTable + 64 + 5] ^ 1);
    QTest::newRow("key value changed") << changedKey << keyIdentifier;
}

void tst_CorporateKeyDatabaseFile::malformedFilesAreRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    const QString path = dir->filePath(QStringLiteral("damaged.qkd"));
    QVERIFY(writeBytes(path, bytes));
    Groups read;
    QString error;
    QVERIFY(!CorporateKeyDatabaseFile::open(path, &read.list, &error));
    QCOMPARE(error, message.arg(path));
    // A refused file must hand over no groups, even when the fault lies in a late part such as a
    // key's digest.
    QVERIFY(read.list.isEmpty());
}

QTEST_GUILESS_MAIN(tst_CorporateKeyDatabaseFile)
#include "tst_CorporateKeyDatabaseFile.moc"

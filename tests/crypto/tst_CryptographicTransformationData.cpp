// The container engine against the emulated device: the three formats byte for byte,
// block sizes, corporate groups, error texts in both forms, and outputs that only ever
// replace a destination when they are complete.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

#include "crypto/CryptographicTransformationData.h"
#include "device/DeviceKeyStore.h"
#include "device/SafeOutputFile.h"
#include "support/EmulatorStates.h"

using initialized::code;

namespace {

// The PINs are kept as byte vectors because the engine and the key calls take a raw pointer from
// data(). At namespace scope they outlive each engine, including those run on worker threads.
// userPin is used for encryption and for adding the synchro key, adminPin for adding groups and
// corporate keys, and wrongPin where a refusal is wanted.
const std::vector<uint8_t> userPin = code(initialized::UserPin);
const std::vector<uint8_t> adminPin = code(initialized::AdminPin);
const std::vector<uint8_t> wrongPin = code("9999");

// Tests put these bytes at a destination, or in a memory output, before an operation that must
// fail or be canceled, and compare afterwards. The text is not empty, so truncation, overwriting
// and appending all show as a difference.
const QByteArray Kept("a file that was here before");

// Deterministic bytes: the same size and seed give the same content, so a test can build the
// expected data again instead of keeping it. With seed 1 the first step gives 1103527590, and
// shifting that right by 16 and keeping the low byte gives 0xC6 as the first byte. A shorter
// result is a prefix of a longer one with the same seed, so files that must not be confused need
// different seeds or sizes.
QByteArray plaintext(int size, uint32_t seed = 1)
{
    QByteArray bytes(size, '\0');
    for (char& byte : bytes) {
        // Unsigned 32-bit arithmetic wraps by definition, so the sequence is the same on each
        // platform.
        seed = seed * 1103515245u + 12345u;
        // The byte is taken from bits 16 to 23 because the lowest bits of such a generator repeat
        // after very few steps; the lowest bit just alternates.
        byte = char(seed >> 16);
    }
    return bytes;
}

// Consecutive byte values starting at the seed, so the first byte alone tells two groups apart.
// The seeds in use are 1, 40, 80 and 100, and with 28 bytes the largest value reached is 127,
// which still fits a signed char.
QByteArray groupIdentifier(char seed)
{
    QByteArray id(GroupIdentifierLength, '\0');
    for (int i = 0; i < id.size(); ++i)
        id[i] = char(seed + i);
    return id;
}

// A 32-byte key value counting up from seven times the seed: seed 1 starts at 7, seed 2 at 14,
// seed 3 at 21. Different seeds give different values here, and therefore different SHA-224
// identifiers. Larger seeds such as 20 start above 127, where the conversion to char just keeps
// the low eight bits.
QByteArray keyValue(char seed)
{
    QByteArray value(32, '\0');
    for (int i = 0; i < value.size(); ++i)
        value[i] = char(seed * 7 + i);
    return value;
}

// A corporate group as the corporate key manager writes it: the group item, then its
// keys, identified by the SHA-224 of their value. Returns the group's slot, or -1.
int addCorporateGroup(int descriptor, const QString& name, const QByteArray& id, const QList<char>& keySeeds)
{
    // The record is zeroed first, so whatever the name and the identifier leave unfilled goes to
    // the device as zero. The identifier follows directly after the fixed-length name field,
    // however short the name is.
    uint8_t group[CORPGROUP_RECORD_LENGTH] = {};
    labelBytesInUtf8(name, group, CORPGROUP_NAME_LENGTH);
    std::memcpy(group + CORPGROUP_NAME_LENGTH, id.constData(), GroupIdentifierLength);
    uint32_t slot = 0;
    if (add_corpgroup(descriptor, adminPin.data(), group, &slot) != 0)
        return -1;
    // The group has to be added before its keys, because each key record carries the slot number
    // the device gave the group. A group with an empty seed list gets no keys, which is how the
    // group without keys is made.
    for (char seed : keySeeds) {
        const QByteArray value = keyValue(seed);
        const QByteArray keyId = QCryptographicHash::hash(value, QCryptographicHash::Sha224);
        uint8_t key[CORP_KEY_RECORD_LENGTH] = {};
        std::memcpy(key, keyId.constData(), KeyIdentifierLength);
        // The record holds the key identifier in bytes 0 to 27, the group slot in bytes 28 and 29
        // with the low byte first, and the key value from byte 30 on. Slot 300, for example, would
        // be stored as 0x2C, 0x01.
        key[28] = uint8_t(slot);
        key[29] = uint8_t(slot >> 8);
        std::memcpy(key + 30, value.constData(), 32);
        uint32_t keySlot = 0;
        // A failure part way returns -1 without taking back the group or the keys already added;
        // plug() turns the -1 into a failed test.
        if (add_corp_key(descriptor, adminPin.data(), key, &keySlot) != 0)
            return -1;
    }
    return int(slot);
}

// Adds a synchro key with the user PIN, where corporate groups need the administrator's, and
// returns its slot or -1. The name sits at the start of the zeroed record and the sentence at
// offset 256. The sentence is copied without a length check, so a caller must keep it within the
// rest of the record.
int addSynchroKey(int descriptor, const char* sentence)
{
    uint8_t record[SYNC_KEY_RECORD_LENGTH] = {};
    std::memcpy(record, "shared", 6);
    std::memcpy(record + 256, sentence, std::strlen(sentence));
    uint32_t slot = 0;
    return add_sync_key(descriptor, userPin.data(), 0, record, &slot) == 0 ? int(slot) : -1;
}

// A file that can't be opened gives the text "<missing>" instead of an empty array, so that a
// comparison can tell a missing file from an empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Opening with WriteOnly truncates, so the file holds exactly the given bytes afterwards. It is
// closed on return, before the engine gets to open it.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// One write to a pipe may take fewer bytes than offered, so the loop goes on from where the last
// call stopped. When the pipe is full the call blocks until somebody reads, which is why the tests
// run this on a thread of its own.
bool writeAllTo(int descriptor, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(descriptor, bytes.constData() + done, size_t(bytes.size() - done));
        // An interrupted call transferred nothing and is repeated. Other errors end the loop with
        // false, for example a broken pipe when the engine has stopped reading.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Collects bytes until the end of the stream or an error, and returns what has arrived in either
// case. A pipe or FIFO reports its end once its last writing descriptor is closed, so a caller
// that still holds one has to close it before waiting for this function.
QByteArray readAllFrom(int descriptor)
{
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return bytes;
        bytes.append(buffer, int(n));
    }
}

// Opens a FIFO for writing once its reader is there, giving up after a while.
int openFifoForWriting(const QString& path)
{
    // 3000 attempts with a pause of 10 ms make about 30 seconds. The limit lets the writer thread
    // end, and so be joined, even if the engine fails without opening the FIFO.
    for (int attempt = 0; attempt < 3000; ++attempt) {
        // Without O_NONBLOCK the open would wait for a reader with no time limit. With it, the
        // call fails at once while there is no reader, and the loop tries again.
        const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // The non-blocking flag was needed for the open alone. If it stayed set, writeAllTo would
        // get an error as soon as the pipe was full and give up with part of the data unsent.
        if (descriptor >= 0) {
            ::fcntl(descriptor, F_SETFL, 0);
            return descriptor;
        }
        QThread::msleep(10);
    }
    return -1;
}

// Uses lstat, so a symbolic link is reported as a link and not as what it points to; the test of
// links in a shared folder depends on this. A path that can't be examined gives 0, which matches
// no file type.
mode_t modeOf(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

// The data length of each 0xD9 command recorded since the trace was last cleared, in order. It
// stands in bytes 4 to 7 of the command block with the low byte first: 10000 is 0x2710 and appears
// as 10 27 00 00. Tests compare the list with the expected division of the data into blocks.
QList<uint32_t> partLengths()
{
    QList<uint32_t> lengths;
    for (const quorlin_emu::TraceEntry& entry : initialized::commands(0xD9))
        lengths << (uint32_t(entry.cdb[4]) | uint32_t(entry.cdb[5]) << 8 | uint32_t(entry.cdb[6]) << 16
                    | uint32_t(entry.cdb[7]) << 24);
    return lengths;
}

// Picks those 0xD3 commands whose fourth byte names the wanted item type. Counting them shows
// whether the engine read a group or key list again or used what it had kept.
std::vector<quorlin_emu::TraceEntry> itemReads(uint8_t itemType)
{
    std::vector<quorlin_emu::TraceEntry> found;
    for (const quorlin_emu::TraceEntry& entry : initialized::commands(0xD3))
        if (entry.cdb[3] == itemType)
            found.push_back(entry);
    return found;
}

}  // namespace

// Each private slot is a test, and a slot ending in _data supplies its rows. For each row init()
// makes an empty directory and an emulated device with one synchro key and three corporate groups,
// and cleanup() removes both. Tests run the engine between files, byte arrays or descriptors, then
// look at the result, the error text, the files left in the directory and the commands the
// emulator traced. Faults are set on the emulated firmware just before the call that should meet
// them.
class tst_CryptographicTransformationData : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void emptySource_data();
    void emptySource();
    void invalidContainer_data();
    void invalidContainer();
    void alteredCiphertextGivesNoOutput();
    void blockSizeFollowsFirmwareVersion_data();
    void blockSizeFollowsFirmwareVersion();
    void corporateGroupReadOnceForManyFiles();
    void corporateContainerOpensOnAnotherDevice();
    void twoDevicesDecryptAtOnce();
    void corporateGroupAndKeyChecks_data();
    void corporateGroupAndKeyChecks();
    void deviceErrorTexts_data();
    void deviceErrorTexts();
    void wrongPinIsAStartError();
    void deviceVanishingMidStream_data();
    void deviceVanishingMidStream();
    void cancelLeavesNoOutput_data();
    void cancelLeavesNoOutput();
    void fullDiskKeepsDestination();
    void sourceChangingWhileRead_data();
    void sourceChangingWhileRead();
    void specialSources_data();
    void specialSources();
    void streamDestinations_data();
    void streamDestinations();
    void deviceNodesAreWrittenInto_data();
    void deviceNodesAreWrittenInto();
    void linkInSharedFolder_data();
    void linkInSharedFolder();
    void noReplaceCommit_data();
    void noReplaceCommit();
    void keyKindMismatch_data();
    void keyKindMismatch();
    void decryptedFileNoWiderThanContainer();
    void unknownKeyType();
    void missingSourceAndDestinationDirectory();
    void destinationIsTheSource();

private:
    // Firmware version 147 is the default because the tests of vanishing and canceling count
    // blocks, and the block size depends on the version. Adds the keys and groups as well, and
    // leaves the command trace empty.
    void plug(uint32_t firmwareVersion = 147);
    // Puts a container of `plain` made with `keyType` into `path` (fails the test if not).
    void encryptInto(const QString& path, const QByteArray& plain, CryptographicKeyType keyType);
    // No temporary or partial file beside the outputs: only the names given.
    void expectOnly(const QStringList& names);
    QString path(const QString& name) const { return dir->filePath(name); }
    int descriptor() const { return q.descriptor(); }

    initialized::Quorlin q;
    // Held by pointer so that each row gets a new directory. Destroying the object removes the
    // directory and what is in it.
    std::unique_ptr<QTemporaryDir> dir;
    // Slot numbers on the current device, set by plug(). They are -1 until then and after a failed
    // addition, and a test turns them to unsigned only when it hands them to the engine.
    int synchroKey = -1;
    int corporateGroup = -1;
    int emptyGroup = -1;
    int otherGroup = -1;
};

// Qt Test calls this before each data row, not once for each test function, so no row sees files
// or device state left by another.
void tst_CryptographicTransformationData::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    // The block-size test needs a firmware version that comes from its row, so it calls plug()
    // itself. Plugging a device here too would give it a second one.
    if (QByteArray(QTest::currentTestFunction()) != "blockSizeFollowsFirmwareVersion")
        plug();
}

// Qt Test runs this after failed rows as well, so the next row starts without the old device. The
// emulator is stopped first, while the test's own handle still exists.
void tst_CryptographicTransformationData::cleanup()
{
    emulated::stop();
    q = initialized::Quorlin();
    dir.reset();
}

void tst_CryptographicTransformationData::plug(uint32_t firmwareVersion)
{
    quorlin_emu::Config config = emulated::config(DEVICE_MODE_FIRMWARE, 0x40);
    config.firmware_version = firmwareVersion;
    q = initialized::plugInitialized(config);
    QVERIFY(q.device);
    // The synchro key and the three groups cover the cases the tests need: "Staff" with three
    // keys, a group without keys whose Cyrillic name also has to come through in error texts, and
    // "Board" with a single key of its own and another identifier.
    synchroKey = addSynchroKey(descriptor(), "the sentence both sides know");
    corporateGroup = addCorporateGroup(descriptor(), "Staff", groupIdentifier(1), {1, 2, 3});
    emptyGroup = addCorporateGroup(descriptor(), QString::fromUtf8("Пусто"), groupIdentifier(40), {});
    otherGroup = addCorporateGroup(descriptor(), "Board", groupIdentifier(80), {9});
    QVERIFY(synchroKey >= 0 && corporateGroup >= 0 && emptyGroup >= 0 && otherGroup >= 0);
    // The setup has sent commands of its own. Without this, tests that expect an empty trace or a
    // fixed number of commands would count them too.
    emulated::bus().clear_trace();
}

// Makes the container with the memory form and writes it by ordinary file calls, so a test of file
// decryption starts from a file the engine's own output code had no part in.
void tst_CryptographicTransformationData::encryptInto(const QString& target, const QByteArray& plain,
                                                      CryptographicKeyType keyType)
{
    const unsigned number = keyType == SynchroKeyType ? unsigned(synchroKey) : unsigned(corporateGroup);
    CryptographicTransformationData engine;
    QByteArray container;
    // A failed check in a helper marks the test as failed but returns only from the helper, so the
    // calling test still runs its remaining lines.
    QVERIFY2(engine.encryprt(q.device.data(), userPin.data(), plain, &container, keyType, number),
             qPrintable(engine.lastError()));
    QVERIFY(writeFile(target, container));
}

void tst_CryptographicTransformationData::expectOnly(const QStringList& names)
{
    // The System filter is needed to list FIFOs, device nodes and dangling links, and Hidden to
    // list temporary files whose names begin with a dot. Directories are left out, so tests may
    // create them freely. Both lists are sorted because the order of entries doesn't matter.
    QStringList present = QDir(dir->path()).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    QStringList expected = names;
    present.sort();
    expected.sort();
    QCOMPARE(present, expected);
}

void tst_CryptographicTransformationData::roundTrip_data()
{
    QTest::addColumn<int>("keyType");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("headerLength");
    QTest::addColumn<bool>("replaceExisting");
    // The header lengths tell the formats apart: 12 bytes for a random key, none for a synchro
    // key, 61 for a corporate key. The sizes run from a single byte to several blocks; 40000 bytes
    // with the synchro key, for instance, go out as 32768 and 7232.
    QTest::newRow("random key, one byte") << int(RandomKeyType) << 1 << 12 << false;
    QTest::newRow("random key, several blocks, replacing a file") << int(RandomKeyType) << 100000 << 12 << true;
    QTest::newRow("synchro key") << int(SynchroKeyType) << 40000 << 0 << true;
    QTest::newRow("corporate key") << int(CorporateKeyType) << 70000 << 61 << false;
}

// File to file and memory to memory, the two forms giving the same container layout;
// progress runs from 0 to the source size; outputs are new files like any other.
void tst_CryptographicTransformationData::roundTrip()
{
    QFETCH(int, keyType);
    QFETCH(int, size);
    QFETCH(int, headerLength);
    QFETCH(bool, replaceExisting);
    const auto type = CryptographicKeyType(keyType);
    const unsigned number = type == SynchroKeyType ? unsigned(synchroKey) : unsigned(corporateGroup);
    const QByteArray plain = plaintext(size);
    QVERIFY(writeFile(path("plain"), plain));
    // The existing files have another length and content than the results, so an output that was
    // appended to, or only partly overwritten, would fail the comparisons below.
    if (replaceExisting) {
        QVERIFY(writeFile(path("plain.qrl"), Kept));
        QVERIFY(writeFile(path("back"), Kept));
    }

    CryptographicTransformationData engine;
    // The spies are attached before the call because the engine emits its signals while encryprt
    // is running; a spy made afterwards would be empty.
    QSignalSpy started(&engine, &CryptographicTransformationData::started);
    QSignalSpy progress(&engine, &CryptographicTransformationData::progressChanged);
    QVERIFY2(engine.encryprt(q.device.data(), userPin.data(), path("plain"), path("plain.qrl"), type, number),
             qPrintable(engine.lastError()));
    QVERIFY(!engine.isError());
    const QByteArray container = readFile(path("plain.qrl"));
    // The ciphertext is exactly as long as the plaintext, with no padding, so the container grows
    // by the header alone: 70000 bytes with a corporate key make 70061.
    QCOMPARE(container.size(), headerLength + size);
    // One byte of keystream leaves the byte as it was once in 256 containers.
    if (size > 16)
        QVERIFY(container.mid(headerLength) != plain);
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).toString(), path("plain"));
    QCOMPARE(started.at(0).at(1).toLongLong(), qlonglong(size));
    QCOMPARE(progress.first().at(0).toLongLong(), 0LL);
    QCOMPARE(progress.last().at(0).toLongLong(), qlonglong(size));

    // Clearing makes last() below refer to the decryption. The spy on started is not cleared and
    // keeps collecting over all the calls of this test.
    progress.clear();
    QVERIFY2(engine.decryprt(q.device.data(), userPin.data(), path("plain.qrl"), path("back"), type, number),
             qPrintable(engine.lastError()));
    QVERIFY(readFile(path("back")) == plain);
    // Decryption counts the header too.
    QCOMPARE(progress.last().at(0).toLongLong(), qlonglong(container.size()));
    expectOnly({"plain", "plain.qrl", "back"});
    // A file made the ordinary way shows which permissions the current creation mask gives. The
    // decrypted file must have the same ones, not the narrower ones a temporary file often has. It
    // is created after expectOnly so as not to be in that list.
    QVERIFY(writeFile(path("fresh"), "x"));
    QCOMPARE(QFileInfo(path("back")).permissions(), QFileInfo(path("fresh")).permissions());

    QByteArray memoryContainer;
    // The output starts with other content to show that decryption replaces the array and doesn't
    // append to it.
    QByteArray memoryBack("stale bytes that must go");
    QVERIFY(engine.encryprt(q.device.data(), userPin.data(), plain, &memoryContainer, type, number));
    QCOMPARE(memoryContainer.size(), container.size());
    // Same magic (and for a corporate key the same group), another key or token.
    const int sameHead = headerLength == 61 ? 33 : qMin(headerLength, 4);
    QVERIFY(memoryContainer.left(sameHead) == container.left(sameHead));
    QVERIFY(engine.decryprt(q.device.data(), userPin.data(), memoryContainer, &memoryBack, type, number));
    QVERIFY(memoryBack == plain);
    // The memory form names no file.
    QVERIFY(started.last().at(0).toString().isEmpty());
}

void tst_CryptographicTransformationData::emptySource_data()
{
    QTest::addColumn<int>("keyType");
    QTest::addColumn<int>("headerLength");
    QTest::newRow("random key") << int(RandomKeyType) << 12;
    QTest::newRow("synchro key") << int(SynchroKeyType) << 0;
    QTest::newRow("corporate key") << int(CorporateKeyType) << 61;
}

// An empty source gives the bare header, byte for byte, and decrypts to nothing; the
// device stream is still started and finished.
void tst_CryptographicTransformationData::emptySource()
{
    QFETCH(int, keyType);
    QFETCH(int, headerLength);
    const auto type = CryptographicKeyType(keyType);
    const unsigned number = type == SynchroKeyType ? unsigned(synchroKey) : unsigned(corporateGroup);
    QVERIFY(writeFile(path("empty"), QByteArray()));
    CryptographicTransformationData engine;
    QVERIFY2(engine.encryprt(q.device.data(), userPin.data(), path("empty"), path("empty.qrl"), type, number),
             qPrintable(engine.lastError()));
    const QByteArray header = readFile(path("empty.qrl"));
    QCOMPARE(header.size(), headerLength);
    // No 0xD9 command means that no data block was sent. The single 0xDB shows that the stream was
    // finished all the same; an unfinished one could get in the way of the next operation.
    QVERIFY(initialized::commands(0xD9).empty());
    QCOMPARE(initialized::commands(0xDB).size(), size_t(1));

    if (type == RandomKeyType) {
        const auto start = initialized::commands(0xD5);
        QCOMPARE(start.size(), size_t(1));
        // The device's recorded answer to the start command is the only place where the test can
        // learn the token, which differs from one encryption to the next.
        const std::vector<uint8_t>& answer = start.front().answer;
        QVERIFY(header.left(4) == "qrls");
        // The token as the device gave it (little-endian), stored big-endian.
        QCOMPARE(uint8_t(header[4]), answer[7]);
        QCOMPARE(uint8_t(header[5]), answer[6]);
        QCOMPARE(uint8_t(header[6]), answer[5]);
        QCOMPARE(uint8_t(header[7]), answer[4]);
        // Magic and token take the first 8 bytes. The remaining 4 are all 0xFF when no data has
        // gone through the stream.
        QVERIFY(header.mid(8) == QByteArray(4, char(0xFF)));
    } else if (type == CorporateKeyType) {
        // The length is given because the fifth byte of the magic is a zero; built from the
        // literal alone, the array would end before it and hold 4 bytes.
        QVERIFY(header.left(5) == QByteArray("qrls\0", 5));
        QVERIFY(header.mid(5, 28) == groupIdentifier(1));
        // The group has three keys and the test does not rely on which one the engine takes, so
        // the header may name the identifier of any of them.
        QList<QByteArray> keyIds;
        for (char seed : {1, 2, 3})
            keyIds << QCryptographicHash::hash(keyValue(seed), QCryptographicHash::Sha224);
        QVERIFY(keyIds.contains(header.mid(33, 28)));
    }

    QVERIFY(engine.decryprt(q.device.data(), userPin.data(), path("empty.qrl"), path("empty.out"), type, number));
    // The size of a missing file is reported as 0 too, so the check for existence that follows is
    // what proves an empty file was really written.
    QCOMPARE(QFileInfo(path("empty.out")).size(), 0LL);
    QVERIFY(QFileInfo::exists(path("empty.out")));
}

void tst_CryptographicTransformationData::invalidContainer_data()
{
    QTest::addColumn<int>("keyType");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("fileText");
    QTest::addColumn<QString>("memoryText");
    // The %1 stays in the row and is filled in by the test, since the temporary directory has
    // another path for each row.
    const QString wrongSize = "File \"%1\" is not a valid encrypted file: wrong size.";
    const QString wrongMagic = "File \"%1\" is not a valid encrypted file: wrong magic number.";
    // 11 bytes are one fewer than the random-key header needs. The row with the wrong magic has
    // exactly 12, so it passes the length check and fails on its fourth letter.
    QTest::newRow("random key, 11 bytes")
        << int(RandomKeyType) << QByteArray("qrls1234567") << wrongSize << "Invalid source data: wrong size.";
    QTest::newRow("random key, wrong magic")
        << int(RandomKeyType) << QByteArray("qrlt12345678") << wrongMagic << "Invalid source data: wrong magic number.";
    // Length 5 takes in the zero that ends the literal, which is the fifth byte of the corporate
    // magic. With 55 more bytes the source is 60 long, one short of a header; the next row has 56
    // more and so reaches 61, leaving the magic as its one defect.
    QTest::newRow("corporate key, 60 bytes") << int(CorporateKeyType) << (QByteArray("qrls", 5) + QByteArray(55, 'x'))
                                             << wrongSize << "Invalid source data: wrong size.";
    QTest::newRow("corporate key, wrong magic")
        << int(CorporateKeyType) << (QByteArray("qrlt", 5) + QByteArray(56, 'x')) << wrongMagic
        << "Invalid source data: wrong magic number.";
}

// A source that is no container fails before any device command, and a file already at
// the destination stays.
void tst_CryptographicTransformationData::invalidContainer()
{
    QFETCH(int, keyType);
    QFETCH(QByteArray, source);
    QFETCH(QString, fileText);
    QFETCH(QString, memoryText);
    QVERIFY(writeFile(path("in"), source));
    QVERIFY(writeFile(path("out"), Kept));
    CryptographicTransformationData engine;
    const auto type = CryptographicKeyType(keyType);
    QVERIFY(!engine.decryprt(q.device.data(), userPin.data(), path("in"), path("out"), type, corporateGroup));
    QCOMPARE(engine.lastError(), fileText.arg(path("in")));
    QVERIFY(readFile(path("out")) == Kept);
    expectOnly({"in", "out"});

    QByteArray output = Kept;
    QVERIFY(!engine.decryprt(q.device.data(), userPin.data(), source, &output, type, corporateGroup));
    QCOMPARE(engine.lastError(), memoryText);
    QVERIFY(output == Kept);
    // The trace has been collecting since plug(), so this covers both the file call and the memory
    // call.
    QVERIFY(emulated::bus().trace().empty());
}

// An altered ciphertext decrypts to the end and then fails its check value: no file
// appears, an existing one stays, and the memory output is left alone.
void tst_CryptographicTransformationData::alteredCiphertextGivesNoOutput()
{
    const QByteArray plain = plaintext(10000);
    encryptInto(path("c.qrl"), plain, RandomKeyType);
    QByteArray container = readFile(path("c.qrl"));
    // Byte 5000 lies far behind the 12-byte header, so the format is still recognized and only the
    // data differs. The XOR flips one bit, and the same XOR further down puts it back.
    container[5000] = char(container[5000] ^ 0x40);
    QVERIFY(writeFile(path("c.qrl"), container));

    CryptographicTransformationData engine;
    QVERIFY(!engine.decryprt(q.device.data(), userPin.data(), path("c.qrl"), path("c"), RandomKeyType, 0));
    QCOMPARE(engine.lastError(), QString("File \"%1\" was encrypted by another device, or is damaged: its check value "
                                         "does not match.")
                                     .arg(path("c.qrl")));
    // The first attempt has no file at the destination, to show that none is created. The second
    // has one, to show that it isn't replaced.
    expectOnly({"c.qrl"});

    QVERIFY(writeFile(path("c"), Kept));
    QVERIFY(!engine.decryprt(q.device.data(), userPin.data(), path("c.qrl"), path("c"), RandomKeyType, 0));
    QVERIFY(readFile(path("c")) == Kept);
    expectOnly({"c.qrl", "c"});

    QByteArray output = Kept;
    QVERIFY(!engine.decryprt(q.device.data(), userPin.data(), container, &output, RandomKeyType, 0));
    QCOMPARE(engine.lastError(),
             QString("The data was encrypted by another device, or is damaged: its check value does not match."));
    QVERIFY(output == Kept);

    // The device's stream was finished: the next decryption of the intact container works.
    container[5000] = char(container[5000] ^ 0x40);
    QVERIFY(engine.decryprt(q.device.data(), userPin.data(), container, &output, RandomKeyType, 0));
    QVERIFY(output == plain);
}

void tst_CryptographicTransformationData::blockSizeFollowsFirmwareVersion_data()
{
    QTest::addColumn<uint32_t>("version");
    QTest::addColumn<int>("keyType");
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<uint32_t>>("parts");
    // 10000 bytes are 4096 + 4096 + 1808 in the older version's blocks but fit into one block of
    // the newer. For the newer one the upper limit shows with 40000 bytes, which are 32768 + 7232.
    QTest::newRow("146, random key") << 146u << int(RandomKeyType) << 10000 << QList<uint32_t>{4096, 4096, 1808};
    QTest::newRow("147, random key") << 147u << int(RandomKeyType) << 10000 << QList<uint32_t>{10000};
    QTest::newRow("147, synchro key") << 147u << int(SynchroKeyType) << 40000 << QList<uint32_t>{32768, 7232};
}

void tst_CryptographicTransformationData::blockSizeFollowsFirmwareVersion()
{
    QFETCH(uint32_t, version);
    QFETCH(int, keyType);
    QFETCH(int, size);
    QFETCH(QList<uint32_t>, parts);
    plug(version);
    const auto type = CryptographicKeyType(keyType);
    const QByteArray plain = plaintext(size);
    CryptographicTransformationData engine;
    QByteArray container;
    // The synchro key's slot is passed for the random-key rows as well; other tests pass 0 or the
    // corporate group for that kind, and all of them work.
    QVERIFY2(engine.encryprt(q.device.data(), userPin.data(), plain, &container, type, synchroKey),
             qPrintable(engine.lastError()));
    QCOMPARE(partLengths(), parts);

    emulated::bus().clear_trace();
    QByteArray back;
    QVERIFY(engine.decryprt(q.device.data(), userPin.data(), container, &back, type, synchroKey));
    QVERIFY(back == plain);
    // Decryption gives the same parts as encryption although its source is longer by the header.
    // The header is taken off before the data is divided, so it neither reaches the device nor
    // shifts the block borders.
    QCOMPARE(partLengths(), parts);
}

// One engine encrypting and decrypting many files reads the group and its key list
// once; a group asked for by another number replaces it.
void tst_CryptographicTransformationData::corporateGroupReadOnceForManyFiles()
{
    CryptographicTransformationData engine;
    for (int i = 0; i < 4; ++i) {
        // Each file has its own length and seed, so results exchanged between files would be
        // noticed.
        QVERIFY(writeFile(path(QString::number(i)), plaintext(3000 + i, uint32_t(i))));
        QVERIFY2(engine.encryprt(q.device.data(), userPin.data(), path(QString::number(i)),
                                 path(QString::number(i) + ".qrl"), CorporateKeyType, corporateGroup),
                 qPrintable(engine.lastError()));
    }
    for (int i = 0; i < 4; ++i) {
        QVERIFY2(engine.decryprt(q.device.data(), userPin.data(), path(QString::number(i) + ".qrl"),
                                 path(QString::number(i) + ".out"), CorporateKeyType, corporateGroup),
                 qPrintable(engine.lastError()));
        QVERIFY(readFile(path(QString::number(i) + ".out")) == plaintext(3000 + i, uint32_t(i)));
    }
    // The counts cover eight operations by one engine. Reading the group for each file would give
    // 8 here instead of 1.
    QCOMPARE(itemReads(ITEM_CORPGROUP).size(), size_t(1));
    QCOMPARE(itemReads(ITEM_CORP_KEY).size(), size_t(3));  // 255, 255 and 2 slots
    // There are four 0xD7 commands for the four encryptions; decryption with a corporate key
    // starts with 0xD8 and isn't counted. Each file thus has a stream of its own, although the
    // group data is shared.
    QCOMPARE(initialized::commands(0xD7).size(), size_t(4));

    QByteArray container;
    QVERIFY(
        engine.encryprt(q.device.data(), userPin.data(), QByteArray("x"), &container, CorporateKeyType, otherGroup));
    QVERIFY(container.mid(5, 28) == groupIdentifier(80));
    // The trace wasn't cleared in between, so the total of 2 is the first group's single read plus
    // one for the new group.
    QCOMPARE(itemReads(ITEM_CORPGROUP).size(), size_t(2));
}

// The header names the group and key, not slots: a second device that holds the same
// group in other slots decrypts the container.
void tst_CryptographicTransformationData::corporateContainerOpensOnAnotherDevice()
{
    const QByteArray plain = plaintext(5000);
    CryptographicTransformationData engine;
    QByteArray container;
    QVERIFY(engine.encryprt(q.device.data(), userPin.data(), plain, &container, CorporateKeyType, corporateGroup));

    // The spy must exist before the device is plugged in, or the signal could be missed and the
    // wait below would run out.
    QSignalSpy added(emulated::list(), &DeviceList::deviceAdded);
    emulated::plug(emulated::config(DEVICE_MODE_FIRMWARE, 0x60));
    QVERIFY(emulated::pumpUntil([&] { return added.count() == 1; }));
    const SPDevice other = added.at(0).at(0).value<SPDevice>();
    QVERIFY(initialized::setUpSecurity(other->descriptor()));
    // The unrelated group takes a slot first, which pushes the copy of the group to a later one,
    // and its keys are added in the reverse order. A container that named slots would then lead to
    // the wrong group or key.
    QVERIFY(addCorporateGroup(other->descriptor(), "Unrelated", groupIdentifier(100), {20, 21}) >= 0);
    const int copy = addCorporateGroup(other->descriptor(), "Staff here", groupIdentifier(1), {3, 2, 1});
    // Zero is rejected as well as -1: the copy has to sit behind the unrelated group, or the test
    // would not show what it is for.
    QVERIFY(copy > 0);

    // A new engine is used so that nothing kept from the first device's group can help the
    // decryption.
    CryptographicTransformationData otherEngine;
    QByteArray back;
    QVERIFY2(otherEngine.decryprt(other.data(), userPin.data(), container, &back, CorporateKeyType, unsigned(copy)),
             qPrintable(otherEngine.lastError()));
    QVERIFY(back == plain);
}

// The workers of two devices decrypt random-key containers at the same time, their
// blocks interleaving on the bus: each stream checks its own value.
void tst_CryptographicTransformationData::twoDevicesDecryptAtOnce()
{
    QSignalSpy added(emulated::list(), &DeviceList::deviceAdded);
    emulated::plug(emulated::config(DEVICE_MODE_FIRMWARE, 0x60));
    QVERIFY(emulated::pumpUntil([&] { return added.count() == 1; }));
    const SPDevice other = added.at(0).at(0).value<SPDevice>();
    QVERIFY(initialized::setUpSecurity(other->descriptor()));
    QVERIFY(other->updateInfo());

    // 4 MiB make more than a hundred blocks for each device, enough for the two decryptions to
    // overlap in time.
    const QByteArray plain = plaintext(4 << 20);
    QVERIFY(writeFile(path("plain"), plain));
    const Device* devices[2] = {q.device.data(), other.data()};
    // The containers are made one after the other, each by the device that will decrypt it, since
    // a random-key container decrypted by another device fails its check value.
    for (int i = 0; i < 2; ++i) {
        CryptographicTransformationData engine;
        QVERIFY(
            engine.encryprt(devices[i], userPin.data(), path("plain"), path(QString("c%1").arg(i)), RandomKeyType, 0));
    }
    // From here on the traced 0xD9 commands belong to the two decryptions alone, as the count of
    // switches below needs.
    emulated::bus().clear_trace();

    // Each thread writes only its own element, so no lock is needed. The main thread reads them
    // after the joins.
    bool ok[2] = {false, false};
    QString errors[2];
    // std::thread: its join orders the results for ThreadSanitizer, which cannot see
    // inside Qt's own QThread::wait().
    std::thread workers[2];
    std::atomic<int> ready{0};
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop changes it while the thread runs.
        // Everything else is captured by reference and lives until the joins.
        workers[i] = std::thread([&, i] {
            CryptographicTransformationData engine;
            ++ready;
            // Each thread waits here until the other has got this far too. Otherwise the first
            // could be well into its work, or done, before the second had started.
            while (ready.load() < 2)
                QThread::yieldCurrentThread();
            ok[i] = engine.decryprt(devices[i], userPin.data(), path(QString("c%1").arg(i)),
                                    path(QString("p%1").arg(i)), RandomKeyType, 0);
            errors[i] = engine.lastError();
        });
    }
    // Both threads are joined before the first check. A failing QVERIFY returns from the function,
    // and destroying a std::thread that is still joinable ends the program.
    for (auto& worker : workers)
        worker.join();
    QVERIFY2(ok[0], qPrintable(errors[0]));
    QVERIFY2(ok[1], qPrintable(errors[1]));
    QVERIFY(readFile(path("p0")) == plain);
    QVERIFY(readFile(path("p1")) == plain);

    // The blocks did interleave: the part commands of the two devices alternate somewhere.
    int switches = 0;
    int last = -1;
    for (const quorlin_emu::TraceEntry& entry : initialized::commands(0xD9)) {
        if (last != -1 && entry.descriptor != last)
            ++switches;
        last = entry.descriptor;
    }
    QVERIFY2(switches > 1, qPrintable(QString::number(switches)));
}

void tst_CryptographicTransformationData::corporateGroupAndKeyChecks_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<QString>("text");
    QTest::newRow("decrypting with another group")
        << "other group" << false << "Corporate key group for source data is wrong.";
    QTest::newRow("key not in the group") << "unknown key" << false << "Corporate key for source data not found.";
    // The group's name appears in the expected text, so these rows also check that a name outside
    // ASCII comes back from the device unchanged.
    QTest::newRow("encrypting with a group without keys")
        << "empty group" << true << QString::fromUtf8("Corporate key group \"Пусто\" doesn't contain keys.");
    QTest::newRow("decrypting with a group without keys")
        << "empty group" << false << QString::fromUtf8("Corporate key group \"Пусто\" doesn't contain keys.");
    QTest::newRow("group item refused") << "refused" << true << "Failed to get corporate key group: wrong key id.";
    QTest::newRow("key list unreadable") << "list fails" << true
                                         << "Failed to get corporate key list: scsi driver error.";
}

// Group and key problems are found before any device stream starts.
void tst_CryptographicTransformationData::corporateGroupAndKeyChecks()
{
    QFETCH(QString, fault);
    QFETCH(bool, encrypt);
    QFETCH(QString, text);
    QByteArray container;
    {
        // A separate engine makes the container and is gone before the test proper. The engine
        // under test has therefore kept no group and must read it from the device, which is where
        // the faults strike.
        CryptographicTransformationData maker;
        QVERIFY(maker.encryprt(q.device.data(), userPin.data(), plaintext(100), &container, CorporateKeyType,
                               corporateGroup));
    }
    unsigned group = unsigned(corporateGroup);
    if (fault == "other group")
        group = unsigned(otherGroup);
    else if (fault == "empty group")
        group = unsigned(emptyGroup);
    else if (fault == "unknown key")
        container[40] = char(container[40] ^ 1);
    // Making the container sent a start command of its own, which the checks at the end must not
    // find.
    emulated::bus().clear_trace();
    if (fault == "refused") {
        q.firmware()->faults().refuse_opcode = 0xD3;
        q.firmware()->faults().refuse_status = 6;
    }

    CryptographicTransformationData engine;
    QByteArray output = Kept;
    // The group item is read (challenge and read), then the device is gone for the key list.
    if (fault == "list fails")
        q.firmware()->faults().vanish_after_commands = 2;
    const bool ok =
        encrypt ? engine.encryprt(q.device.data(), userPin.data(), plaintext(100), &output, CorporateKeyType, group)
                : engine.decryprt(q.device.data(), userPin.data(), container, &output, CorporateKeyType, group);
    QVERIFY(!ok);
    QCOMPARE(engine.lastError(), text);
    QVERIFY(output == Kept);
    // 0xD7 and 0xD8 are the commands that start encryption and decryption with a corporate key.
    // Neither may have been sent, so no stream was left open on the device.
    QVERIFY(initialized::commands(0xD7).empty());
    QVERIFY(initialized::commands(0xD8).empty());
}

void tst_CryptographicTransformationData::deviceErrorTexts_data()
{
    QTest::addColumn<int>("keyType");
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<int>("refusedOpcode");
    QTest::addColumn<QString>("fileText");
    QTest::addColumn<QString>("memoryText");
    struct Row {
        const char* name;
        CryptographicKeyType type;
        bool encrypt;
        int opcode;
        const char* file;
        const char* memory;
    };
    // Three key kinds, two directions and three steps (start, block, finish) give 18 rows. Each
    // start has its own opcode by kind and direction, while 0xD9 and 0xDB serve for the block and
    // the finish throughout. The texts are compared letter for letter, so a change of wording in
    // the engine needs the same change here.
    const Row rows[] = {
        {"random key, encryption start", RandomKeyType, true, 0xD5,
         "Failed to start encrypting file \"%1\" by random key: wrong pin.",
         "Failed to start encrypting source data by random key: wrong pin."},
        {"random key, encryption block", RandomKeyType, true, 0xD9,
         "Failed to encrypt file \"%1\" by random key: illegal parameters.",
         "Failed to encrypt source data by random key: illegal parameters."},
        {"random key, encryption finish", RandomKeyType, true, 0xDB,
         "Failed to complete encrypting file \"%1\" by random key: illegal parameters.",
         "Failed to complete encrypting source data by random key: illegal parameters."},
        {"random key, decryption start", RandomKeyType, false, 0xD6,
         "Failed to start decrpypting file \"%1\" by random key: wrong pin.",
         "Failed to start decrpypting source data by random key: wrong pin."},
        {"random key, decryption block", RandomKeyType, false, 0xD9,
         "Failed to decrypt file \"%1\" by random key: illegal parameters.",
         "Failed to decrypt file source data by random key: illegal parameters."},
        {"random key, decryption finish", RandomKeyType, false, 0xDB,
         "Failed to complete decrypting file \"%1\" by random key: illegal parameters.",
         "Failed to complete decrypting source data by random key: illegal parameters."},
        {"synchro key, encryption start", SynchroKeyType, true, 0xD7,
         "Failed to start encrypting file \"%1\" by synchro key: wrong pin.",
         "Failed to start encrypting source data by synchro key: wrong pin."},
        {"synchro key, encryption block", SynchroKeyType, true, 0xD9,
         "Failed to encrypt file \"%1\" by synchro key: illegal parameters.",
         "Failed to encrypt source data by synchro key: illegal parameters."},
        {"synchro key, encryption finish", SynchroKeyType, true, 0xDB,
         "Failed to complete encrypting file \"%1\" by synchro key: illegal parameters.",
         "Failed to complete encrypting file source data by synchro key: illegal parameters."},
        {"synchro key, decryption start", SynchroKeyType, false, 0xD8,
         "Failed to start decrypting file \"%1\" by synchro key: wrong pin.",
         "Failed to start decrypting source data by synchro key: wrong pin."},
        {"synchro key, decryption block", SynchroKeyType, false, 0xD9,
         "Failed to decrypt file \"%1\" by synchro key: illegal parameters.",
         "Failed to decrypt source data by synchro key: illegal parameters."},
        {"synchro key, decryption finish", SynchroKeyType, false, 0xDB,
         "Failed to complete decrypting file \"%1\" by synchro key: illegal parameters.",
         "Failed to complete decrypting source data by synchro key: illegal parameters."},
        {"corporate key, encryption start", CorporateKeyType, true, 0xD7,
         "Failed to start encrypting file \"%1\" by corporate key: wrong pin.",
         "Failed to start encrypting source data by corporate key: wrong pin."},
        {"corporate key, encryption block", CorporateKeyType, true, 0xD9,
         "Failed to encrypt file \"%1\" by corporate key: illegal parameters.",
         "Failed to encrypt source data by corporate key: illegal parameters."},
        {"corporate key, encryption finish", CorporateKeyType, true, 0xDB,
         "Failed to complete encrypting file \"%1\" by corporate key: illegal parameters.",
         "Failed to complete encrypting source data by corporate key: illegal parameters."},
        {"corporate key, decryption start", CorporateKeyType, false, 0xD8,
         "Failed to start decrpypting file \"%1\" by corporate key: wrong pin.",
         "Failed to start decrpypting source data by corporate key: wrong pin."},
        {"corporate key, decryption block", CorporateKeyType, false, 0xD9,
         "Failed to decrypt file \"%1\" by corporate key: illegal parameters.",
         "Failed to decrypt file source data by corporate key: illegal parameters."},
        {"corporate key, decryption finish", CorporateKeyType, false, 0xDB,
         "Failed to complete decrypting file \"%1\" by corporate key: illegal parameters.",
         "Failed to complete decrypting source data by corporate key: illegal parameters."},
    };
    for (const Row& row : rows)
        QTest::newRow(row.name) << int(row.type) << row.encrypt << row.opcode << QString(row.file)
                                << QString(row.memory);
}

// Each device step of each format fails with its own text, in the file and the memory
// form; a refused start is what a wrong PIN looks like. No output either way.
void tst_CryptographicTransformationData::deviceErrorTexts()
{
    QFETCH(int, keyType);
    QFETCH(bool, encrypt);
    QFETCH(int, refusedOpcode);
    QFETCH(QString, fileText);
    QFETCH(QString, memoryText);
    const auto type = CryptographicKeyType(keyType);
    const unsigned number = type == SynchroKeyType ? unsigned(synchroKey) : unsigned(corporateGroup);
    const QByteArray plain = plaintext(100);
    QByteArray source = plain;
    // The container is made before any fault is set, and by another engine, so the refusal meets
    // only the operation being tested.
    if (!encrypt) {
        CryptographicTransformationData maker;
        QVERIFY(maker.encryprt(q.device.data(), userPin.data(), plain, &source, type, number));
    }
    QVERIFY(writeFile(path("in"), source));
    CryptographicTransformationData engine;
    // Any opcode but the block and finish ones is a start. A start is refused with status 4, which
    // the texts render as "wrong pin", and the later steps with status 8, rendered as "illegal
    // parameters".
    const bool start = refusedOpcode != 0xD9 && refusedOpcode != 0xDB;
    // Called before the file form and again before the memory form, so that the second meets the
    // refusal whether or not the first has used it up.
    auto refuse = [&] {
        q.firmware()->faults().refuse_opcode = refusedOpcode;
        q.firmware()->faults().refuse_status = start ? 4 : 8;
    };

    refuse();
    const bool fileOk = encrypt
                            ? engine.encryprt(q.device.data(), userPin.data(), path("in"), path("out"), type, number)
                            : engine.decryprt(q.device.data(), userPin.data(), path("in"), path("out"), type, number);
    QVERIFY(!fileOk);
    QCOMPARE(engine.lastError(), fileText.arg(path("in")));
    expectOnly({"in"});

    refuse();
    QByteArray output = Kept;
    const bool memoryOk = encrypt ? engine.encryprt(q.device.data(), userPin.data(), source, &output, type, number)
                                  : engine.decryprt(q.device.data(), userPin.data(), source, &output, type, number);
    QVERIFY(!memoryOk);
    QCOMPARE(engine.lastError(), memoryText);
    QVERIFY(output == Kept);
}

// The PIN is checked by the start command itself; the corporate group was read with the
// right one before (as a dialog does).
void tst_CryptographicTransformationData::wrongPinIsAStartError()
{
    CryptographicTransformationData engine;
    // With the group already kept in the engine, the wrong PIN gets as far as the start command.
    // Otherwise it would first be used for reading the group, and the error would be about that.
    QVERIFY(engine.getCorporateKeyGroupData(q.device.data(), userPin.data(), corporateGroup));
    QByteArray output = Kept;
    QVERIFY(
        !engine.encryprt(q.device.data(), wrongPin.data(), QByteArray("x"), &output, CorporateKeyType, corporateGroup));
    QCOMPARE(engine.lastError(), QString("Failed to start encrypting source data by corporate key: wrong pin."));
    // A random key needs no group, so here the PIN is first used by the start command without any
    // preparation.
    QVERIFY(!engine.encryprt(q.device.data(), wrongPin.data(), QByteArray("x"), &output, RandomKeyType, 0));
    QCOMPARE(engine.lastError(), QString("Failed to start encrypting source data by random key: wrong pin."));
    QVERIFY(output == Kept);
}

void tst_CryptographicTransformationData::deviceVanishingMidStream_data()
{
    QTest::addColumn<int>("keyType");
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<bool>("memory");
    QTest::addColumn<QString>("text");
    QTest::newRow("random key, encrypting a file")
        << int(RandomKeyType) << true << false
        << "Failed to encrypt file \"%1\" by random key: the device was removed.";
    QTest::newRow("random key, decrypting memory")
        << int(RandomKeyType) << false << true
        << "Failed to decrypt file source data by random key: the device was removed.";
    QTest::newRow("synchro key, decrypting a file")
        << int(SynchroKeyType) << false << false
        << "Failed to decrypt file \"%1\" by synchro key: the device was removed.";
    QTest::newRow("corporate key, encrypting memory")
        << int(CorporateKeyType) << true << true
        << "Failed to encrypt source data by corporate key: the device was removed.";
}

// The device goes away after the first block: the block error of the format says so in
// words (not the driver's "scsi driver error"), and the destination is as it was.
void tst_CryptographicTransformationData::deviceVanishingMidStream()
{
    QFETCH(int, keyType);
    QFETCH(bool, encrypt);
    QFETCH(bool, memory);
    QFETCH(QString, text);
    const auto type = CryptographicKeyType(keyType);
    const unsigned number = type == SynchroKeyType ? unsigned(synchroKey) : unsigned(corporateGroup);
    const QByteArray plain = plaintext(100000);
    QByteArray source = plain;
    if (!encrypt) {
        CryptographicTransformationData maker;
        QVERIFY(maker.encryprt(q.device.data(), userPin.data(), plain, &source, type, number));
    }
    QVERIFY(writeFile(path("in"), source));
    QVERIFY(writeFile(path("out"), Kept));
    CryptographicTransformationData engine;
    // The group is read now so that its commands don't count toward the limit set below. Without
    // this the device would vanish before the first block was through, and the error would be
    // another one.
    if (type == CorporateKeyType)
        QVERIFY(engine.getCorporateKeyGroupData(q.device.data(), userPin.data(), number));
    emulated::bus().clear_trace();
    // The challenge and the start command, then one part (out, status, back).
    q.firmware()->faults().vanish_after_commands = 5;

    QByteArray output = Kept;
    bool ok = false;
    if (memory)
        ok = encrypt ? engine.encryprt(q.device.data(), userPin.data(), source, &output, type, number)
                     : engine.decryprt(q.device.data(), userPin.data(), source, &output, type, number);
    else
        ok = encrypt ? engine.encryprt(q.device.data(), userPin.data(), path("in"), path("out"), type, number)
                     : engine.decryprt(q.device.data(), userPin.data(), path("in"), path("out"), type, number);
    QVERIFY(!ok);
    // A memory text has no %1 to replace, and calling arg() on it would only produce a warning, so
    // it is compared as it is.
    QCOMPARE(engine.lastError(), memory ? text : text.arg(path("in")));
    QVERIFY(output == Kept);
    QVERIFY(readFile(path("out")) == Kept);
    expectOnly({"in", "out"});
    // The first block went through, and the second one's command is in the trace too although it
    // failed. More than two would mean that the engine went on after the error.
    QCOMPARE(initialized::commands(0xD9).size(), size_t(2));
}

void tst_CryptographicTransformationData::cancelLeavesNoOutput_data()
{
    QTest::addColumn<int>("keyType");
    QTest::addColumn<bool>("encrypt");
    QTest::newRow("random key, encrypting") << int(RandomKeyType) << true;
    QTest::newRow("random key, decrypting") << int(RandomKeyType) << false;
    QTest::newRow("synchro key, decrypting") << int(SynchroKeyType) << false;
    QTest::newRow("corporate key, encrypting") << int(CorporateKeyType) << true;
}

// A cancel stops after the current block and reports success; there is no partial output,
// in a file or in memory, and an existing destination stays.
void tst_CryptographicTransformationData::cancelLeavesNoOutput()
{
    QFETCH(int, keyType);
    QFETCH(bool, encrypt);
    const auto type = CryptographicKeyType(keyType);
    const unsigned number = type == SynchroKeyType ? unsigned(synchroKey) : unsigned(corporateGroup);
    const QByteArray plain = plaintext(200000);
    QByteArray source = plain;
    if (!encrypt) {
        CryptographicTransformationData maker;
        QVERIFY(maker.encryprt(q.device.data(), userPin.data(), plain, &source, type, number));
    }
    QVERIFY(writeFile(path("in"), source));
    QVERIFY(writeFile(path("kept"), Kept));

    for (const bool memory : {false, true}) {
        // Each form gets a new engine, so the cancellation of the first round can't carry over
        // into the second.
        CryptographicTransformationData engine;
        // Engine and slot are on the same thread, so the slot runs inside encryprt or decryprt, at
        // the moment progress is reported. The report of 0 at the start is passed over; canceling
        // then would stop the operation before its first block.
        connect(&engine, &CryptographicTransformationData::progressChanged, &engine, [&engine](qlonglong value) {
            if (value > 0)
                engine.cancel();
        });
        emulated::bus().clear_trace();
        QByteArray output = Kept;
        const QString target = path(memory ? "kept" : "new");
        bool ok = false;
        if (memory)
            ok = encrypt ? engine.encryprt(q.device.data(), userPin.data(), source, &output, type, number)
                         : engine.decryprt(q.device.data(), userPin.data(), source, &output, type, number);
        else
            ok = encrypt ? engine.encryprt(q.device.data(), userPin.data(), path("in"), target, type, number)
                         : engine.decryprt(q.device.data(), userPin.data(), path("in"), target, type, number);
        QVERIFY2(ok, qPrintable(engine.lastError()));
        QVERIFY(engine.isCanceled());
        // One block was sent out of 200000 bytes, so the cancel took effect right after it. The
        // finish command still follows, which closes the stream on the device.
        QCOMPARE(initialized::commands(0xD9).size(), size_t(1));
        QCOMPARE(initialized::commands(0xDB).size(), size_t(1));
        QVERIFY(output == Kept);
        expectOnly({"in", "kept"});
        QVERIFY(readFile(path("kept")) == Kept);
    }
}

// A write the file system refuses (a file-size limit, a full disk) fails with the write
// error naming the destination and saying why; the file that was there stays.
void tst_CryptographicTransformationData::fullDiskKeepsDestination()
{
    // The source is written before the limit is lowered, since its 300000 bytes would exceed it
    // too.
    QVERIFY(writeFile(path("in"), plaintext(300000)));
    QVERIFY(writeFile(path("out"), Kept));
    rlimit previous{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the engine can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous;
    // Only the soft limit is lowered. The hard limit stays, because an unprivileged process could
    // not raise it again afterwards.
    limit.rlim_cur = 100000;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    CryptographicTransformationData engine;
    const bool ok =
        engine.encryprt(q.device.data(), userPin.data(), path("in"), path("out"), SynchroKeyType, synchroKey);
    // Limit and handler are put back before the first check, since a failing check returns at once
    // and would leave the rest of the test program unable to write larger files.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    QVERIFY(!ok);
    QCOMPARE(
        engine.lastError(),
        QString("Failed to write data into file \"%1\": the file would exceed the file-size limit.").arg(path("out")));
    QVERIFY(readFile(path("out")) == Kept);
    expectOnly({"in", "out"});
    // A full disk says so, naming the file (a device that is always full stands in).
    QVERIFY(!engine.encryprt(q.device.data(), userPin.data(), path("in"), "/dev/full", SynchroKeyType, synchroKey));
    QCOMPARE(engine.lastError(), QString("Failed to write data into file \"/dev/full\": the disk is full."));
    // The device's stream was finished: it takes the next one.
    QByteArray output;
    QVERIFY(engine.encryprt(q.device.data(), userPin.data(), QByteArray("x"), &output, RandomKeyType, 0));
}

void tst_CryptographicTransformationData::sourceChangingWhileRead_data()
{
    QTest::addColumn<int>("change");
    // The number is the change in length: below zero cuts the file, above zero appends to it, and
    // zero means new content at the same length.
    QTest::newRow("cut short") << -50000;
    QTest::newRow("grown") << 70000;
    QTest::newRow("rewritten, same size") << 0;
}

// A regular file that changes while it is read gives no result that is part old, part new
// or cut short: the operation fails naming it, and the destination stays.
void tst_CryptographicTransformationData::sourceChangingWhileRead()
{
    QFETCH(int, change);
    QVERIFY(writeFile(path("in"), plaintext(100000)));
    QVERIFY(writeFile(path("out"), Kept));
    CryptographicTransformationData engine;
    // Makes the change happen once, after the first block, although progress is reported several
    // times. The test also checks it afterwards, so that it can't pass without the file having
    // been changed.
    bool changed = false;
    connect(&engine, &CryptographicTransformationData::progressChanged, &engine, [&](qlonglong value) {
        if (value == 0 || changed)
            return;
        changed = true;
        QFile file(path("in"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (change < 0) {
            // Leaves 50000 of the 100000 bytes, so the reader comes to the end earlier than the
            // size it found at the start.
            QVERIFY(file.resize(file.size() + change));
        } else if (change > 0) {
            QVERIFY(file.seek(file.size()));
            file.write(plaintext(change, 9));
        } else {
            // Another modification time, the same length.
            QVERIFY(file.seek(90000));
            file.write("x");
            // The time is set 5 seconds ahead because the write alone might fall within the same
            // timestamp step as the file's creation, and length and time would then both look
            // unchanged.
            file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
        }
    });
    QVERIFY(!engine.encryprt(q.device.data(), userPin.data(), path("in"), path("out"), RandomKeyType, 0));
    QVERIFY(changed);
    QCOMPARE(engine.lastError(), QString("File \"%1\" changed while reading.").arg(path("in")));
    QVERIFY(readFile(path("out")) == Kept);
    expectOnly({"in", "out"});
    // The device's stream was finished.
    QByteArray output;
    QVERIFY(engine.encryprt(q.device.data(), userPin.data(), QByteArray("x"), &output, RandomKeyType, 0));
}

void tst_CryptographicTransformationData::unknownKeyType()
{
    QVERIFY(writeFile(path("in"), "data"));
    QVERIFY(writeFile(path("out"), Kept));
    CryptographicTransformationData engine;
    QVERIFY(!engine.encryprt(q.device.data(), userPin.data(), path("in"), path("out"), CryptographicKeyType(3), 0));
    // An unsupported kind is refused before the destination is touched or the device gets a
    // command, as the checks below confirm.
    QCOMPARE(engine.lastError(), QString("Unknown error"));
    QVERIFY(readFile(path("out")) == Kept);
    expectOnly({"in", "out"});
    QVERIFY(emulated::bus().trace().empty());
}

void tst_CryptographicTransformationData::missingSourceAndDestinationDirectory()
{
    CryptographicTransformationData engine;
    QVERIFY(!engine.encryprt(q.device.data(), userPin.data(), path("none"), path("out"), RandomKeyType, 0));
    // Only the beginning is compared, because the reason after the colon is the operating system's
    // own wording and can differ.
    QVERIFY2(engine.lastError().startsWith(QString("Failed to open file \"%1\" for reading: ").arg(path("none"))),
             qPrintable(engine.lastError()));
    QVERIFY(writeFile(path("in"), "data"));
    const QString nowhere = path("no/such/dir/out");
    QVERIFY(!engine.encryprt(q.device.data(), userPin.data(), path("in"), nowhere, RandomKeyType, 0));
    QVERIFY2(engine.lastError().startsWith(QString("Failed to open file \"%1\" for writing: ").arg(nowhere)),
             qPrintable(engine.lastError()));
    // Both files are opened before the device is used, so a wrong path costs no device command.
    QVERIFY(emulated::bus().trace().empty());
}

// A destination that is the source itself, by its own name or through a link, is refused
// before anything is sent or written: the result would replace the file it came from.
void tst_CryptographicTransformationData::destinationIsTheSource()
{
    QVERIFY(writeFile(path("in"), Kept));
    QVERIFY(QFile::link(path("in"), path("link")));
    CryptographicTransformationData engine;
    // Three names for one file: its own, a symbolic link, and a path with an extra "./". As
    // strings they differ, so comparing the paths would miss the last two.
    for (const QString& destination : {path("in"), path("link"), path("./in")}) {
        QVERIFY(!engine.encryprt(q.device.data(), userPin.data(), path("in"), destination, RandomKeyType, 0));
        QCOMPARE(engine.lastError(), QString("The output file \"%1\" is the source file itself.").arg(destination));
        // A synchro-key source has no header to be checked, so the refusal can't come from the
        // content being an invalid container.
        QVERIFY(!engine.decryprt(q.device.data(), userPin.data(), path("in"), destination, SynchroKeyType, synchroKey));
    }
    QVERIFY(readFile(path("in")) == Kept);
    expectOnly({"in", "link"});
    QVERIFY(emulated::bus().trace().empty());
}

void tst_CryptographicTransformationData::specialSources_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("keyType");
    QTest::newRow("FIFO, random key") << "fifo" << int(RandomKeyType);
    QTest::newRow("pipe by its descriptor's name, corporate key") << "pipe" << int(CorporateKeyType);
    QTest::newRow("standard input, synchro key") << "stdin" << int(SynchroKeyType);
    QTest::newRow("standard input, random key") << "stdin" << int(RandomKeyType);
}

// A source that is no regular file (as named by the user, or by a shell for a process
// substitution) says nothing of its size: it is read to its end, the progress counts the
// bytes without a total, and the container holds all of it.
void tst_CryptographicTransformationData::specialSources()
{
    QFETCH(QString, kind);
    QFETCH(int, keyType);
    const auto type = CryptographicKeyType(keyType);
    const unsigned number = type == SynchroKeyType ? unsigned(synchroKey) : unsigned(corporateGroup);
    const int headerLength = type == RandomKeyType ? 12 : type == CorporateKeyType ? 61 : 0;
    // 300000 bytes are more than a pipe holds by default on Linux, 65536, so the data has to be
    // read in several goes while the writer is still at work.
    const QByteArray plain = plaintext(300000, 5);
    // If the engine gives up early, the writer writes into a pipe without a reader. With SIGPIPE
    // ignored that is an error which writeAllTo reports; otherwise the signal would end the test
    // program.
    const auto previousHandler = std::signal(SIGPIPE, SIG_IGN);

    QString source;
    int readEnd = -1;
    int savedInput = -1;
    std::thread writer;
    if (kind == "fifo") {
        source = path("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
        writer = std::thread([&] {
            const int descriptor = openFifoForWriting(source);
            if (descriptor >= 0) {
                writeAllTo(descriptor, plain);
                ::close(descriptor);
            }
        });
    } else {
        int ends[2];
        QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
        readEnd = ends[0];
        if (kind == "stdin") {
            // The real standard input is saved and put back after the call, because the later
            // tests run in the same process.
            savedInput = ::dup(STDIN_FILENO);
            QVERIFY(::dup2(readEnd, STDIN_FILENO) == STDIN_FILENO);
            source = "/dev/stdin";
        } else {
            // The name leads back to the descriptor in this process, so the read end has to stay
            // open until the engine has opened it.
            source = QString("/proc/self/fd/%1").arg(readEnd);
        }
        const int writeEnd = ends[1];
        // The thread closes the writing end when it is done. That is the end of the data for the
        // engine; with the end left open, the engine would wait for more.
        writer = std::thread([writeEnd, &plain] {
            writeAllTo(writeEnd, plain);
            ::close(writeEnd);
        });
    }

    CryptographicTransformationData engine;
    QSignalSpy started(&engine, &CryptographicTransformationData::started);
    QSignalSpy progress(&engine, &CryptographicTransformationData::progressChanged);
    const bool ok = engine.encryprt(q.device.data(), userPin.data(), source, path("out"), type, number);
    // The read ends are closed before the join. If the engine stopped early, the writer may be
    // blocked on a full pipe, and only when the last read end is gone does its write fail and the
    // thread finish. Standard input, when redirected, is such an end too and is restored for the
    // same reason.
    if (readEnd >= 0)
        ::close(readEnd);
    if (savedInput >= 0) {
        ::dup2(savedInput, STDIN_FILENO);
        ::close(savedInput);
    }
    writer.join();
    std::signal(SIGPIPE, previousHandler);
    QVERIFY2(ok, qPrintable(engine.lastError()));

    // -1 is what the engine reports as the size of a source whose length it can't know beforehand.
    QCOMPARE(started.at(0).at(1).toLongLong(), -1LL);
    // More than two reports mean that progress was given along the way, not just at the start and
    // the end.
    QVERIFY(progress.size() > 2);
    QCOMPARE(progress.last().at(0).toLongLong(), qlonglong(plain.size()));
    const QByteArray container = readFile(path("out"));
    QCOMPARE(container.size(), plain.size() + headerLength);
    QByteArray back;
    QVERIFY2(engine.decryprt(q.device.data(), userPin.data(), container, &back, type, number),
             qPrintable(engine.lastError()));
    QVERIFY(back == plain);
}

void tst_CryptographicTransformationData::streamDestinations_data()
{
    QTest::addColumn<int>("keyType");
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<bool>("damaged");
    QTest::newRow("random key, encrypting") << int(RandomKeyType) << true << false;
    QTest::newRow("random key, decrypting") << int(RandomKeyType) << false << false;
    QTest::newRow("random key, decrypting a damaged container") << int(RandomKeyType) << false << true;
    QTest::newRow("corporate key, encrypting") << int(CorporateKeyType) << true << false;
    QTest::newRow("synchro key, decrypting") << int(SynchroKeyType) << false << false;
}

// Open descriptors at both ends (as quorlin's standard input and output): the result comes
// out of a pipe whole, and a random-key container whose check value fails lets no byte of
// its unverified plaintext through.
void tst_CryptographicTransformationData::streamDestinations()
{
    QFETCH(int, keyType);
    QFETCH(bool, encrypt);
    QFETCH(bool, damaged);
    const auto type = CryptographicKeyType(keyType);
    const unsigned number = type == SynchroKeyType ? unsigned(synchroKey) : unsigned(corporateGroup);
    const QByteArray plain = plaintext(200000, 11);
    QByteArray source = plain;
    if (!encrypt) {
        CryptographicTransformationData maker;
        QVERIFY(maker.encryprt(q.device.data(), userPin.data(), plain, &source, type, number));
        // Index 100000 is behind the 12-byte header and near the middle of the data, so the damage
        // would come to light only after much plaintext had already been decrypted.
        if (damaged)
            source[100000] = char(source[100000] ^ 1);
    }
    QVERIFY(writeFile(path("in"), source));

    int ends[2];
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
    QByteArray received;
    // The reader has to run before the engine starts: the result is larger than a pipe holds, and
    // without a reader the engine would block while writing.
    std::thread reader([&] { received = readAllFrom(ends[0]); });
    const int input = ::open(QFile::encodeName(path("in")).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(input >= 0);
    CryptographicTransformationData engine;
    // This form takes open descriptors along with names for them. The names serve for messages, as
    // the expected error text below shows.
    const bool ok = encrypt ? engine.encryprt(q.device.data(), userPin.data(), input, "standard input", ends[1],
                                              "standard output", type, number)
                            : engine.decryprt(q.device.data(), userPin.data(), input, "standard input", ends[1],
                                              "standard output", type, number);
    ::close(input);
    ::close(ends[1]);
    // The reader ends when the last writing end is closed, so the test's own had to be closed
    // first; joining before that would wait without end.
    reader.join();
    ::close(ends[0]);

    if (damaged) {
        QVERIFY(!ok);
        QCOMPARE(engine.lastError(), QString("File \"standard input\" was encrypted by another device, or is "
                                             "damaged: its check value does not match."));
        // Nothing at all may have been sent, since bytes that have gone into a pipe can't be taken
        // back. The engine therefore has to hold the plaintext until the check value has been
        // compared.
        QCOMPARE(received.size(), 0);
        return;
    }
    QVERIFY2(ok, qPrintable(engine.lastError()));
    if (!encrypt) {
        QVERIFY(received == plain);
        return;
    }
    // The encrypted bytes received from the pipe are decrypted with the memory form, which shows
    // that the container arrived whole and in order.
    QByteArray back;
    QVERIFY2(engine.decryprt(q.device.data(), userPin.data(), received, &back, type, number),
             qPrintable(engine.lastError()));
    QVERIFY(back == plain);
}

void tst_CryptographicTransformationData::deviceNodesAreWrittenInto_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("keyType");
    QTest::newRow("null device, random key") << "null" << int(RandomKeyType);
    QTest::newRow("null device, synchro key") << "null" << int(SynchroKeyType);
    QTest::newRow("FIFO, random key") << "fifo" << int(RandomKeyType);
    QTest::newRow("FIFO, corporate key") << "fifo" << int(CorporateKeyType);
}

// A device node or a FIFO named as the destination receives the result; it is never
// replaced by a file (which, for /dev/null, anyone could then read).
void tst_CryptographicTransformationData::deviceNodesAreWrittenInto()
{
    QFETCH(QString, kind);
    QFETCH(int, keyType);
    const auto type = CryptographicKeyType(keyType);
    const unsigned number = type == SynchroKeyType ? unsigned(synchroKey) : unsigned(corporateGroup);
    const QByteArray plain = plaintext(100000, 3);
    QVERIFY(writeFile(path("in"), plain));
    const QString node = path("node");
    const QByteArray name = QFile::encodeName(node);
    QByteArray received;
    std::thread reader;
    // A writer of the test's own keeps the FIFO's reader from waiting for one, whatever
    // the engine does; the reader sees the end once both have closed it.
    int holder = -1;
    if (kind == "null") {
        if (::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("making a device node takes root");
    } else {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        // On Linux, opening a FIFO for reading and writing doesn't wait for another side. With
        // this descriptor in place the read-only open below finds a writer and returns at once,
        // too.
        holder = ::open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(holder >= 0);
        const int descriptor = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(descriptor >= 0);
        reader = std::thread([&received, descriptor] {
            received = readAllFrom(descriptor);
            ::close(descriptor);
        });
    }
    CryptographicTransformationData engine;
    const bool ok = engine.encryprt(q.device.data(), userPin.data(), path("in"), node, type, number);
    // A thread exists only in the FIFO case. The holder is closed before the join, because the
    // reader would otherwise not see the end of the data.
    if (reader.joinable()) {
        ::close(holder);
        reader.join();
    }
    QVERIFY2(ok, qPrintable(engine.lastError()));
    // An engine that wrote a temporary file and renamed it over the node would leave a regular
    // file here, even if its content were right.
    QVERIFY(kind == "null" ? S_ISCHR(modeOf(node)) : S_ISFIFO(modeOf(node)));
    expectOnly({"in", "node"});
    if (kind == "fifo") {
        QByteArray back;
        QVERIFY2(engine.decryprt(q.device.data(), userPin.data(), received, &back, type, number),
                 qPrintable(engine.lastError()));
        QVERIFY(back == plain);
    }
}

void tst_CryptographicTransformationData::linkInSharedFolder_data()
{
    QTest::addColumn<bool>("foreign");
    QTest::addColumn<bool>("dangling");
    QTest::newRow("another user's link") << true << false;
    QTest::newRow("another user's dangling link") << true << true;
    QTest::newRow("the user's own link") << false << false;
}

// In a folder everyone may write into but only owners delete from (/tmp), a link that
// another user put there is not followed: the output would land where they chose.
void tst_CryptographicTransformationData::linkInSharedFolder()
{
    QFETCH(bool, foreign);
    QFETCH(bool, dangling);
    QVERIFY(QDir(dir->path()).mkpath("shared"));
    QVERIFY(QDir(dir->path()).mkpath("elsewhere"));
    // Mode 01777 is the one /tmp has: anyone may create entries, and the sticky bit lets only
    // owners remove or rename them.
    QCOMPARE(::chmod(QFile::encodeName(path("shared")).constData(), 01777), 0);
    const QString target = path("elsewhere/target");
    if (!dangling)
        QVERIFY(writeFile(target, Kept));
    const QString link = path("shared/out");
    QVERIFY(QFile::link(target, link));
    // lchown changes the link itself and not the file it points to. For the user's own link the
    // condition stops at its first part, so that row runs without root.
    if (foreign && ::lchown(QFile::encodeName(link).constData(), 4242, 4242) != 0)
        QSKIP("giving a link to another user takes root");
    QVERIFY(writeFile(path("in"), plaintext(5000)));

    CryptographicTransformationData engine;
    const bool ok = engine.encryprt(q.device.data(), userPin.data(), path("in"), link, SynchroKeyType, synchroKey);
    QVERIFY(S_ISLNK(modeOf(link)));
    if (!foreign) {
        QVERIFY2(ok, qPrintable(engine.lastError()));
        // The user's own link is followed: the target holds the result, 5000 bytes as a
        // synchro-key container adds no header, and the link is still a link.
        QCOMPARE(QFileInfo(target).size(), 5000LL);
        return;
    }
    QVERIFY(!ok);
    QCOMPARE(engine.lastError(), QString("The output file \"%1\" is a symbolic link that another user made in a "
                                         "shared folder; it is not followed.")
                                     .arg(link));
    // A dangling link needs its own check, because opening it for writing would create the target
    // at the place the other user chose.
    if (dangling)
        QVERIFY(!QFileInfo::exists(target));
    else
        QVERIFY(readFile(target) == Kept);
    QVERIFY(emulated::bus().trace().empty());
}

void tst_CryptographicTransformationData::noReplaceCommit_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("there before") << "before";
    QTest::newRow("appearing meanwhile") << "meanwhile";
    QTest::newRow("never there") << "never";
}

// Told not to replace, the engine puts its result in place without ever replacing a file,
// also one that appears while it works; such a file stays as it is and is named.
void tst_CryptographicTransformationData::noReplaceCommit()
{
    QFETCH(QString, when);
    QVERIFY(writeFile(path("in"), plaintext(200000)));
    if (when == "before")
        QVERIFY(writeFile(path("out"), Kept));
    CryptographicTransformationData engine;
    engine.setReplaceExisting(false);
    // The other file appears in the middle of the work, after a first check of the destination has
    // found nothing. So the final step of putting the result in place has to refuse by itself.
    // Since the slot runs for each report, the test for existence makes it write the file once.
    connect(&engine, &CryptographicTransformationData::progressChanged, &engine, [&](qlonglong value) {
        if (value > 0 && when == "meanwhile" && !QFileInfo::exists(path("out")))
            writeFile(path("out"), Kept);
    });
    // Plain bytes serve as the source because synchro-key data has neither a header nor a check
    // value: whatever comes in decrypts to something of the same length.
    const bool ok =
        engine.decryprt(q.device.data(), userPin.data(), path("in"), path("out"), SynchroKeyType, synchroKey);
    if (when == "never") {
        QVERIFY2(ok, qPrintable(engine.lastError()));
        QCOMPARE(QFileInfo(path("out")).size(), 200000LL);
        return;
    }
    QVERIFY(!ok);
    QCOMPARE(engine.lastError(), QString("The output file \"%1\" already exists.").arg(path("out")));
    QVERIFY(readFile(path("out")) == Kept);
    expectOnly({"in", "out"});
    // A file that is there from the beginning is noticed before the device is used. One that
    // appears later can't be, so commands in the trace are expected then.
    if (when == "before")
        QVERIFY(emulated::bus().trace().empty());
}

void tst_CryptographicTransformationData::keyKindMismatch_data()
{
    QTest::addColumn<int>("madeWith");
    QTest::addColumn<int>("asked");
    QTest::addColumn<QString>("fileText");
    QTest::newRow("random-key container, corporate key asked")
        << int(RandomKeyType) << int(CorporateKeyType)
        << "File \"%1\" was encrypted by random key, not by corporate key.";
    QTest::newRow("corporate-key container, random key asked")
        << int(CorporateKeyType) << int(RandomKeyType)
        << "File \"%1\" was encrypted by corporate key, not by random key.";
    QTest::newRow("random-key container, synchro key asked")
        << int(RandomKeyType) << int(SynchroKeyType)
        << "File \"%1\" is a random-key or corporate-key container, not data encrypted by synchro key.";
    QTest::newRow("corporate-key container, synchro key asked")
        << int(CorporateKeyType) << int(SynchroKeyType)
        << "File \"%1\" is a random-key or corporate-key container, not data encrypted by synchro key.";
}

// The header says the key kind of a random-key or corporate-key container: another kind
// asked for is refused before a single block is streamed.
void tst_CryptographicTransformationData::keyKindMismatch()
{
    QFETCH(int, madeWith);
    QFETCH(int, asked);
    QFETCH(QString, fileText);
    const QByteArray plain = plaintext(2 << 20);
    QByteArray container;
    // A random key's token may begin with a zero byte, like the corporate header's magic:
    // such a container is told apart only by a group of that identifier.
    for (int attempt = 0; attempt < 10 && (container.isEmpty() || container.at(4) == '\0'); ++attempt) {
        CryptographicTransformationData maker;
        QVERIFY(maker.encryprt(q.device.data(), userPin.data(), plain, &container, CryptographicKeyType(madeWith),
                               unsigned(corporateGroup)));
        if (madeWith == CorporateKeyType)
            break;
    }
    QVERIFY(writeFile(path("in"), container));
    const unsigned number = asked == SynchroKeyType ? unsigned(synchroKey) : unsigned(corporateGroup);
    // The maker's own blocks must not be counted by the check at the end that no 0xD9 command was
    // sent.
    emulated::bus().clear_trace();
    CryptographicTransformationData engine;
    QVERIFY(!engine.decryprt(q.device.data(), userPin.data(), path("in"), path("out"), CryptographicKeyType(asked),
                             number));
    QCOMPARE(engine.lastError(), fileText.arg(path("in")));
    expectOnly({"in"});
    QByteArray output = Kept;
    QVERIFY(!engine.decryprt(q.device.data(), userPin.data(), container, &output, CryptographicKeyType(asked), number));
    // The memory form names no file and begins in one of two ways: for a synchro key the engine
    // can only say what the data is, for the other kinds it says what the data was encrypted by.
    QVERIFY2(engine.lastError().startsWith(asked == SynchroKeyType ? "The data is a " : "The data was encrypted by "),
             qPrintable(engine.lastError()));
    QVERIFY(output == Kept);
    QVERIFY(initialized::commands(0xD9).empty());
}

// Plaintext is kept no wider open than its container, whatever the file-creation mask.
void tst_CryptographicTransformationData::decryptedFileNoWiderThanContainer()
{
    encryptInto(path("c.qrl"), plaintext(5000), SynchroKeyType);
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0644)}) {
        QCOMPARE(::chmod(QFile::encodeName(path("c.qrl")).constData(), mode), 0);
        // The output is removed so that each round creates it anew and its mode can come only from
        // the container and the mask, not from the file of the round before.
        QFile::remove(path("plain"));
        CryptographicTransformationData engine;
        QVERIFY2(
            engine.decryprt(q.device.data(), userPin.data(), path("c.qrl"), path("plain"), SynchroKeyType, synchroKey),
            qPrintable(engine.lastError()));
        // Container mode and creation mask both limit the result. With a mask of 022 a container
        // of mode 0640 gives 0640; with 077 a container of 0644 gives 0600. The & 0777 removes the
        // file type that modeOf returns along with the permissions.
        QCOMPARE(modeOf(path("plain")) & 0777, mode & 0666 & ~SafeOutputFile::creationMask());
        QVERIFY(engine.syncWrittenFiles());
    }
}

// Provides a main function with an event loop but no GUI, so the tests run without a display. The
// class is declared in a source file and not in a header, so the generated meta-object code has to
// be included after it.
QTEST_GUILESS_MAIN(tst_CryptographicTransformationData)
#include "tst_CryptographicTransformationData.moc"

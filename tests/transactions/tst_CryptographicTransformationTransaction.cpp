// File transactions on the emulated device: the expansion of a selection into files and
// output directories, the names of the output files, and what a transaction refuses or
// leaves behind when something goes wrong.

#include <QtTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/EmulatorStates.h"
#include "support/FakeTransaction.h"
#include "support/PermissionChecks.h"
#include "transactions/CorporKeyFileDecryptTransaction.h"
#include "transactions/CorporKeyFileEncryptTransaction.h"
#include "transactions/FileNameCodec.h"
#include "transactions/RandomKeyFileDecryptTransaction.h"
#include "transactions/RandomKeyFileEncryptTransaction.h"
#include "transactions/SynchrKeyFileDecryptTransaction.h"
#include "transactions/SynchrKeyFileEncryptTransaction.h"
#include "transactions/TransactionThread.h"

using initialized::code;

namespace {

// Static lifetime on purpose: the transactions get a bare pointer from data(), also those that run
// later on a worker thread.
const std::vector<uint8_t> userPin = code(initialized::UserPin);
const std::vector<uint8_t> adminPin = code(initialized::AdminPin);

// Test bytes that depend on position and seed. The i / 251 term breaks the 256 byte period of i *
// 7: with seed 1, byte 250 is 215 and byte 251 is 223, a step of 8 instead of 7. Different seeds
// give files of equal size different bytes, so a mix-up shows.
QByteArray pattern(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
    return bytes;
}

// Makes the parent directories first and replaces a file that is there already, which some tests
// use to plant a damaged or an older file. A short write counts as failure.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as the 9 bytes "<missing>", so it differs from an empty file,
// and a size of 9 tells a test that nothing was written.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every file below `root`, as paths relative to it, sorted.
QStringList tree(const QString& root)
{
    QStringList found;
    // Hidden and special entries are included, so a temporary file left behind by a transaction
    // would break a comparison. Links to directories are listed but not entered.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = QDir(root).relativeFilePath(it.next());
        // Directories end in a slash, which tells an empty output directory from a file of the
        // same name.
        found << entry + (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    // QDirIterator promises no order, while the tests compare with fixed lists.
    found.sort();
    return found;
}

Path selection(const QString& path, const QString& pattern = QString(), bool recursively = true, bool symlinks = false)
{
    Path p;
    p.path = path;
    p.filePattern = pattern;
    p.recursively = recursively;
    p.symlinks = symlinks;
    return p;
}

// What run() saw of one transaction. The defaults mean "not emitted", so a missing signal differs
// from a signal that carried zero or an empty selection.
struct Outcome {
    bool ok = false;
    QString finished;         // the text of executionFinished
    bool finishedOk = false;  // and its isOk
    qint64 total = -1;        // readyForExecution, -1 when not emitted
    QStringList transformed;  // the first actionStarted of each file
};

// A test's listing ends within seconds and its selection is small: a listing that goes on
// (a loop not seen) is canceled and fails the test instead of hanging it, and a selection
// past the bound is canceled before anything is written, so no test fills the disk.
constexpr int ListingSeconds = 10;
// 64 << 20 is 67108864 bytes, well above the selections the tests pass to run().
constexpr qint64 MostBytes = qint64(64) << 20;

// Runs the transaction on this thread, as the worker would.
Outcome run(CryptographicTransformationTransaction& transaction, const SPDevice& device)
{
    // The connections below capture locals of this function by reference and stay on the
    // transaction after the return, so a transaction goes through run() once.
    Outcome outcome;
    bool engineStart = false;
    // Guards `listingDone`, which this thread sets and the watchdog waits for.
    std::mutex mutex;
    std::condition_variable listed;
    bool listingDone = false;
    bool listingTooLong = false;
    bool tooLarge = false;
    // Called when the listing is reported and again after apply(). The second call matters when
    // the listing fails: readyForExecution is then not emitted, and the watchdog would sit out its
    // full time and report a listing that was too long.
    const auto endListing = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            listingDone = true;
        }
        listed.notify_one();
    };
    // The bound covers the listing alone; the transformation may take longer. The predicate form
    // of wait_for() copes with spurious wake-ups and with a listing that ended before the wait
    // began.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!listed.wait_for(lock, std::chrono::seconds(ListingSeconds), [&] { return listingDone; })) {
            listingTooLong = true;
            transaction.cancel();
        }
    });
    // Connected without a context object, so the lambda runs inside apply() at the moment of the
    // signal. That lets the cancel below take hold before the first file is transformed.
    QObject::connect(&transaction, &Transaction::readyForExecution, [&](qint64 total) {
        outcome.total = total;
        endListing();
        if (total > MostBytes) {
            tooLarge = true;
            transaction.cancel();
        }
    });
    QObject::connect(&transaction, &Transaction::actionStarted, [&](const QString& msg, qint64) {
        // The transaction's own announcement and then the engine's alternate.
        if (!engineStart)
            outcome.transformed << msg;
        // For two files the signal comes four times: announcement, engine, announcement, engine.
        // The flag flips each time, so the first and the third text are kept.
        engineStart = !engineStart;
    });
    // Kept apart from the result of apply(), so that the two can be compared below.
    QObject::connect(&transaction, &Transaction::executionFinished, [&](const QString& msg, bool isOk) {
        outcome.finished = msg;
        outcome.finishedOk = isOk;
    });
    outcome.ok = transaction.apply(device);
    endListing();
    // Joined before `listingTooLong` is read: the watchdog writes it, and the join makes the value
    // visible here. A thread still joinable at the end of the scope would also terminate the
    // program.
    watchdog.join();
    // The changed text makes the comparisons in the tests fail. As `finishedOk` starts as false, a
    // success without any executionFinished is caught too.
    if (outcome.finishedOk != outcome.ok)
        outcome.finished = QStringLiteral("executionFinished disagrees with apply: ") + outcome.finished;
    // A canceled transaction ends as a success (see cancelDuringAFile), so a cancel made by this
    // function has to be turned into a failure here, with the cause put before the text.
    if (listingTooLong || tooLarge) {
        outcome.ok = false;
        outcome.finished =
            (listingTooLong ? QStringLiteral("the listing went on past %1 s, canceled: ").arg(ListingSeconds)
                            : QStringLiteral("a selection of %1 bytes, canceled: ").arg(outcome.total))
            + outcome.finished;
    }
    return outcome;
}

using ExistingOutputs = CryptographicTransformationTransaction::ExistingOutputs;

// Builds the callback that replies `given` whenever it is asked. With `asked` set, the paths are
// appended on each call, so a repeated question shows as a longer list; that list has to outlive
// the transaction.
CryptographicTransformationTransaction::ExistingOutputsQuestion answer(ExistingOutputs given,
                                                                       QStringList* asked = nullptr)
{
    return [given, asked](const QStringList& existing) {
        if (asked)
            *asked << existing;
        return given;
    };
}

// Adds up the recorded commands with these four opcodes. init() clears the trace after its own
// setup, so zero means that the transaction under test was refused before it started a stream.
size_t streamStarts()
{
    size_t starts = 0;
    for (uint8_t opcode : {0xD5, 0xD6, 0xD7, 0xD8})
        starts += initialized::commands(opcode).size();
    return starts;
}

// Nested directories below `root` whose path passes PATH_MAX, made one level at a time
// through descriptors (a path that long cannot be named whole).
bool makeTooDeepTree(const QString& root)
{
    if (!QDir().mkpath(root))
        return false;
    // `level` is the directory reached so far. The next one is made and opened relative to it
    // before it is closed, so at most two descriptors are open at a time.
    int level = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string name(200, 'd');
    // With a PATH_MAX of 4096 this makes 4096 / 200 + 2 = 22 levels. Each adds 201 characters with
    // its slash, 4422 in all, so the limit is passed whatever the length of `root`. A failed step
    // sets `level` to -1 and ends the loop.
    for (int depth = 0; level >= 0 && depth < PATH_MAX / 200 + 2; ++depth) {
        const int next = ::mkdirat(level, name.c_str(), 0700) == 0
                             ? ::openat(level, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        ::close(level);
        level = next;
    }
    if (level < 0)
        return false;
    // A file at the bottom gives the listing something to find there, and creating it proves that
    // the last level can be used.
    const int file = ::openat(level, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ::close(level);
    return file >= 0 && ::close(file) == 0;
}

// Removes what `directory` holds, however deep, through descriptors.
void removeBelow(int directory)
{
    // fdopendir() takes over the descriptor and closedir() closes it, so the caller must not close
    // it again. Until then it also serves as the base for the unlinkat() and openat() calls below.
    DIR* stream = ::fdopendir(directory);
    if (!stream)
        return;
    while (const dirent* entry = ::readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // Without AT_REMOVEDIR this removes files, links and other entries that are not
        // directories. It fails on a directory, which is then emptied by the recursive call and
        // removed by the second unlinkat().
        if (::unlinkat(directory, entry->d_name, 0) == 0)
            continue;
        const int below = ::openat(directory, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (below >= 0)
            removeBelow(below);
        ::unlinkat(directory, entry->d_name, AT_REMOVEDIR);
    }
    ::closedir(stream);
}

// The names in a directory as the system gives them.
QList<QByteArray> rawNames(const QString& directory)
{
    // Names come straight from readdir(), without a conversion to QString, so the result shows the
    // bytes on disk even when they are not valid UTF-8. A directory that cannot be opened gives an
    // empty list.
    QList<QByteArray> names;
    if (DIR* stream = ::opendir(QFile::encodeName(directory).constData())) {
        while (const dirent* entry = ::readdir(stream))
            if (entry->d_name[0] != '.')
                names << QByteArray(entry->d_name);
        ::closedir(stream);
    }
    // readdir() returns entries in no fixed order; sorting by bytes makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Qt Test calls init() and cleanup() around each data row, so a row starts with a newly plugged
// device, an empty temporary directory and a cleared command trace. A test can therefore count
// commands and list whole directories without regard to the others.
class TestCryptographicTransformationTransaction : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void outputNames_data();
    void outputNames();
    void roundTripByEachKey_data();
    void roundTripByEachKey();
    void directoryExpansion_data();
    void directoryExpansion();
    void emptySelection();
    void sizesAtListingAndAtTransformation();
    void outputDirectoryThatCannotBeCreated();
    void destinationThatIsASource_data();
    void destinationThatIsASource();
    void twoSourcesForOneDestination_data();
    void twoSourcesForOneDestination();
    void symbolicLinkLoopIsNotFollowedAgain();
    void outputDirectoryInsideTheSelection();
    void failedFileLeavesEarlierOnesAndTheDestination_data();
    void failedFileLeavesEarlierOnesAndTheDestination();
    void cancelDuringAFile();
    void existingOutputs_data();
    void existingOutputs();
    void sourcesThatCannotBeListed_data();
    void sourcesThatCannotBeListed();
    void oneFileFailsTheOthersGoOn_data();
    void oneFileFailsTheOthersGoOn();
    void namesThatAreNotUtf8();
    void twoDevicesWorkersAtOnce();

private:
    // Gives a path inside the current temporary directory without creating anything. It needs
    // `dir`, so it works between init() and cleanup().
    QString path(const QString& relative) const { return dir->filePath(relative); }

    initialized::Quorlin q;
    std::unique_ptr<QTemporaryDir> dir;
    // Slots of the shared keys on the device of the current row, filled in by init().
    uint32_t synchroKey = 0;
    uint32_t corporateGroup = 0;
};

// Runs once, before the first name is converted. namesThatAreNotUtf8() depends on it, since its
// names have to survive the way from bytes to QString and back.
void TestCryptographicTransformationTransaction::initTestCase()
{
    // As both programs do at start.
    FileNameCodec::install();
}

void TestCryptographicTransformationTransaction::init()
{
    q = initialized::plugInitialized();
    // A failed check here ends init(), and Qt Test then does not run the test function on a half
    // prepared device.
    QVERIFY(q.device);
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());

    const int d = q.descriptor();
    // The record starts as zeros; the label fills the first 256 bytes and the 26 characters of the
    // sentence follow without a terminator.
    uint8_t key[SYNC_KEY_RECORD_LENGTH] = {};
    labelBytesInUtf8(QStringLiteral("shared"), key, 256);
    std::memcpy(key + 256, "a sentence both sides know", 26);
    QCOMPARE(add_sync_key(d, userPin.data(), 1, key, &synchroKey), 0);

    uint8_t group[CORPGROUP_RECORD_LENGTH] = {};
    labelBytesInUtf8(QStringLiteral("office"), group, CORPGROUP_NAME_LENGTH);
    std::memset(group + CORPGROUP_NAME_LENGTH, 0x5A, 28);
    // Gives the slot that the three corporate keys below have to carry, so the group is added
    // before them.
    QCOMPARE(add_corpgroup(d, adminPin.data(), group, &corporateGroup), 0);
    for (uint8_t k = 0; k < 3; ++k) {
        uint8_t record[CORP_KEY_RECORD_LENGTH] = {};
        std::memset(record, 0x30 + k, 28);
        // The low byte of the slot. Byte 29, the high byte, stays zero from the initialiser, which
        // is right for slots below 256.
        record[28] = static_cast<uint8_t>(corporateGroup);
        std::memset(record + 30, 0x70 + k, 32);
        uint32_t slot = 0;
        QCOMPARE(add_corp_key(d, adminPin.data(), record, &slot), 0);
    }
    // Last step on purpose: the commands that prepared the device must not be counted by
    // streamStarts() or by the search for interleaved commands.
    emulated::bus().clear_trace();
}

void TestCryptographicTransformationTransaction::cleanup()
{
    // Lets go of the device before the emulator stops, and the temporary directory goes last. The
    // assignment also leaves no stale handle for the next row.
    q = initialized::Quorlin();
    emulated::stop();
    dir.reset();
}

void TestCryptographicTransformationTransaction::outputNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");  // of the encryption
    QTest::addColumn<bool>("removeLastExtension");
    QTest::addColumn<QString>("encrypted");
    QTest::addColumn<QString>("decrypted");
    // b.txt becomes b.txt.crypt, and the decryption takes off .crypt again.
    QTest::newRow("extension added and removed") << "b.txt"
                                                 << "crypt" << true << "b.txt.crypt"
                                                 << "b.txt";
    QTest::newRow("extension kept") << "b.txt"
                                    << "crypt" << false << "b.txt.crypt"
                                    << "b.txt.crypt";
    QTest::newRow("no extension added") << "b.txt"
                                        << "" << false << "b.txt"
                                        << "b.txt";
    // Encrypted without an extension, the file keeps its name; the decryption then removes .gz but
    // not .tar.
    QTest::newRow("only the last extension") << "a.tar.gz"
                                             << "" << true << "a.tar.gz"
                                             << "a.tar";
    // The one dot stands first, so what follows it is the name and not an extension; removing it
    // would leave nothing. The file is selected by its own path, so the rule that leaves hidden
    // files out of a directory listing does not apply.
    QTest::newRow("dot first") << ".hidden"
                               << "" << true << ".hidden"
                               << ".hidden";
    QTest::newRow("no dot") << "README"
                            << "" << true << "README"
                            << "README";
}

void TestCryptographicTransformationTransaction::outputNames()
{
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QFETCH(bool, removeLastExtension);
    QFETCH(QString, encrypted);
    QFETCH(QString, decrypted);
    const QByteArray content = pattern(5000, 1);
    QVERIFY(writeFile(path("a/") + name, content));

    RandomKeyFileEncryptTransaction encrypt(userPin.data(), path("out"), extension);
    // A file selected by itself lands directly in the output directory: a/b.txt gives
    // out/b.txt.crypt, without the "a".
    encrypt.addPath(selection(path("a/") + name));
    QVERIFY(run(encrypt, q.device).ok);
    // The whole tree is compared, so a second file, such as a temporary one, would fail the row
    // too.
    QCOMPARE(tree(path("out")), QStringList{encrypted});

    // A separate output directory: in "out", the rows whose name does not change would be refused
    // because the destination is the source.
    RandomKeyFileDecryptTransaction decrypt(userPin.data(), path("out2"), removeLastExtension);
    decrypt.addPath(selection(path("out/") + encrypted));
    const Outcome outcome = run(decrypt, q.device);
    QVERIFY2(outcome.ok, qPrintable(outcome.finished));
    QCOMPARE(tree(path("out2")), QStringList{decrypted});
    QCOMPARE(readFile(path("out2/") + decrypted), content);
}

void TestCryptographicTransformationTransaction::roundTripByEachKey_data()
{
    QTest::addColumn<int>("keyType");
    QTest::addColumn<QString>("title");
    // The key type travels as an int, a type that Qt Test can store in a column without
    // registration.
    QTest::newRow("random") << int(RandomKeyType) << "random key";
    QTest::newRow("synchro") << int(SynchroKeyType) << "synchro key";
    QTest::newRow("corporate") << int(CorporateKeyType) << "corporate key";
}

// Through the worker thread, as the progress window runs them.
void TestCryptographicTransformationTransaction::roundTripByEachKey()
{
    QFETCH(int, keyType);
    QFETCH(QString, title);
    // The sizes cover a larger file, a single byte and an empty file, which has to give an output
    // and come back empty.
    QVERIFY(writeFile(path("src/docs/a.txt"), pattern(70000, 3)));
    QVERIFY(writeFile(path("src/docs/sub/b.bin"), pattern(1, 4)));
    QVERIFY(writeFile(path("src/docs/sub/empty.txt"), QByteArray()));

    CryptographicTransformationTransaction* encrypt = nullptr;
    CryptographicTransformationTransaction* decrypt = nullptr;
    if (keyType == RandomKeyType) {
        encrypt = new RandomKeyFileEncryptTransaction(userPin.data(), path("enc"), QStringLiteral("qr"));
        decrypt = new RandomKeyFileDecryptTransaction(userPin.data(), path("dec"), true);
    } else if (keyType == SynchroKeyType) {
        encrypt = new SynchrKeyFileEncryptTransaction(userPin.data(), path("enc"), QStringLiteral("qr"), synchroKey);
        decrypt = new SynchrKeyFileDecryptTransaction(userPin.data(), path("dec"), true, synchroKey);
    } else {
        encrypt =
            new CorporKeyFileEncryptTransaction(userPin.data(), path("enc"), QStringLiteral("qr"), corporateGroup);
        decrypt = new CorporKeyFileDecryptTransaction(userPin.data(), path("dec"), true, corporateGroup);
    }
    // The texts are checked before the transactions go to the worker, while this thread alone uses
    // them.
    QCOMPARE(encrypt->id(), QStringLiteral("Encrypting file(s) by ") + title);
    QCOMPARE(encrypt->message(), QStringLiteral("Start encrypting file(s) by ") + title);
    QCOMPARE(decrypt->id(), QStringLiteral("Decrypting file(s) by ") + title);
    QCOMPARE(decrypt->message(), QStringLiteral("Start decrypting file(s) by ") + title);
    encrypt->addPath(selection(path("src/docs")));
    // This directory does not exist yet. That is fine because the decryption looks for its sources
    // when it starts, after the encryption queued ahead of it.
    decrypt->addPath(selection(path("enc/docs")));

    TransactionThread thread(q.device);
    QStringList finished;
    // With the test object as context, the lambda runs in this thread while the QTRY macro below
    // processes events, so `finished` is not touched by the worker.
    connect(&thread, &TransactionThread::transactionFinished, this,
            [&](SPDevice, const QString& msg, bool isOk) { finished << msg + (isOk ? "" : " (error)"); });
    thread.addTransaction(encrypt);
    thread.addTransaction(decrypt);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 20000);
    QCOMPARE(finished, (QStringList{"Encrypting file(s) by " + title + ": completed successfully",
                                    "Decrypting file(s) by " + title + ": completed successfully"}));
    QCOMPARE(tree(path("enc")),
             (QStringList{"docs/", "docs/a.txt.qr", "docs/sub/", "docs/sub/b.bin.qr", "docs/sub/empty.txt.qr"}));
    QCOMPARE(tree(path("dec")),
             (QStringList{"docs/", "docs/a.txt", "docs/sub/", "docs/sub/b.bin", "docs/sub/empty.txt"}));
    // The round trip alone would also pass if both directions just copied the bytes.
    QVERIFY(readFile(path("enc/docs/a.txt.qr")) != readFile(path("src/docs/a.txt")));
    for (const char* file : {"docs/a.txt", "docs/sub/b.bin", "docs/sub/empty.txt"})
        QCOMPARE(readFile(path("dec/") + file), readFile(path("src/") + file));
}

void TestCryptographicTransformationTransaction::directoryExpansion_data()
{
    QTest::addColumn<QString>("filePattern");
    QTest::addColumn<bool>("recursively");
    QTest::addColumn<QStringList>("output");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("finished");  // hidden entries counted where they would have been listed
    // Of the 10, 20 and 30 byte files only a.doc matches at this level, so the total is 10. "sub"
    // is not entered, thus gets no output directory, and the hidden folder is not counted either.
    QTest::newRow("*.doc, this directory only")
        << "*.doc" << false << QStringList{"docs/", "docs/a.doc.e"} << qint64(10)
        << "Completed successfully: 1 file(s) encrypted, 1 hidden file(s) left out, 1 special file(s) left out";
    // a.doc and c.doc give 10 + 30 = 40 bytes. The directory "empty" is made in the output
    // although it holds no file.
    QTest::newRow("*.doc, recursively")
        << "*.doc" << true << QStringList{"docs/", "docs/a.doc.e", "docs/sub/", "docs/sub/c.doc.e", "docs/sub/empty/"}
        << qint64(40)
        << "Completed successfully: 2 file(s) encrypted, 1 hidden file(s) left out, 1 hidden folder(s) left out, "
           "1 special file(s) left out";
    // An empty pattern takes in b.txt as well, so the total is 10 + 20 + 30 = 60. The hidden file,
    // the hidden folder and the pipe stay out as before.
    QTest::newRow("all files, recursively")
        << "" << true
        << QStringList{"docs/", "docs/a.doc.e", "docs/b.txt.e", "docs/sub/", "docs/sub/c.doc.e", "docs/sub/empty/"}
        << qint64(60)
        << "Completed successfully: 3 file(s) encrypted, 1 hidden file(s) left out, 1 hidden folder(s) left out, "
           "1 special file(s) left out";
    // No file matches, yet the directories are made. The hidden file and the pipe do not match
    // "*.DOC" and so are not counted, while the hidden folder is, since the pattern applies to
    // file names.
    QTest::newRow("case matters") << "*.DOC" << true << QStringList{"docs/", "docs/sub/", "docs/sub/empty/"}
                                  << qint64(0)
                                  << "Completed successfully: 0 file(s) encrypted, 1 hidden folder(s) left out";
}

void TestCryptographicTransformationTransaction::directoryExpansion()
{
    QFETCH(QString, filePattern);
    QFETCH(bool, recursively);
    QFETCH(QStringList, output);
    QFETCH(qint64, total);
    QFETCH(QString, finished);
    QVERIFY(writeFile(path("docs/a.doc"), pattern(10, 1)));
    QVERIFY(writeFile(path("docs/b.txt"), pattern(20, 2)));
    QVERIFY(writeFile(path("docs/sub/c.doc"), pattern(30, 3)));
    // Hidden entries get sizes of their own, 40 and 50 bytes, so including one by mistake would
    // change the total.
    QVERIFY(writeFile(path("docs/.hidden.doc"), pattern(40, 4)));
    QVERIFY(writeFile(path("docs/.hiddendir/d.doc"), pattern(50, 5)));
    QVERIFY(QDir().mkpath(path("docs/sub/empty")));
    // The name matches "*.doc", so the type alone keeps the pipe out. Opening a pipe for reading
    // can block until a writer comes, which would hang the transaction.
    QCOMPARE(::mkfifo(QFile::encodeName(path("docs/pipe.doc")).constData(), 0600), 0);

    RandomKeyFileEncryptTransaction encrypt(userPin.data(), path("out"), QStringLiteral("e"));
    encrypt.addPath(selection(path("docs"), filePattern, recursively));
    const Outcome outcome = run(encrypt, q.device);
    QVERIFY2(outcome.ok, qPrintable(outcome.finished));
    QCOMPARE(outcome.finished, finished);
    QCOMPARE(outcome.total, total);
    QCOMPARE(tree(path("out")), output);
}

void TestCryptographicTransformationTransaction::emptySelection()
{
    // No path is added: the transaction still reports a total of 0, where -1 would mean no report,
    // and ends as a success.
    RandomKeyFileEncryptTransaction encrypt(userPin.data(), path("out"), QStringLiteral("e"));
    const Outcome outcome = run(encrypt, q.device);
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.total, qint64(0));
    QCOMPARE(outcome.finished, QStringLiteral("Completed successfully: 0 file(s) encrypted"));
}

// readyForExecution and each file's first actionStarted carry the sizes of the listing;
// the engine's actionStarted the size when it opens the file.
void TestCryptographicTransformationTransaction::sizesAtListingAndAtTransformation()
{
    QVERIFY(writeFile(path("src/a.bin"), pattern(3000, 1)));
    QVERIFY(writeFile(path("src/b.bin"), pattern(5000, 2)));
    SynchrKeyFileEncryptTransaction encrypt(userPin.data(), path("out"), QString(), synchroKey);
    encrypt.addPath(selection(path("src")));
    QList<qint64> started;
    qint64 total = -1;
    // The slot runs inside apply(), after the listing and before the first file is opened.
    // Appending 100 bytes here makes the listed size and the size at opening differ.
    connect(&encrypt, &Transaction::readyForExecution, this, [&](qint64 sum) {
        total = sum;
        QFile grown(path("src/b.bin"));
        QVERIFY(grown.open(QIODevice::Append));
        QCOMPARE(grown.write(pattern(100, 3)), qint64(100));
    });
    // Both signals for b.bin carry its path, so `started` receives the announcement first and the
    // one from the engine second.
    connect(&encrypt, &Transaction::actionStarted, this, [&](const QString& msg, qint64 size) {
        if (msg.endsWith(QStringLiteral("b.bin")))
            started << size;
    });
    QVERIFY(encrypt.apply(q.device));
    // 3000 + 5000 bytes as listed; the 100 bytes appended later do not change the total already
    // given.
    QCOMPARE(total, qint64(8000));
    QCOMPARE(started, (QList<qint64>{5000, 5100}));
    // The output follows the size at opening. By synchro key it is as long as its source, so 5100
    // bytes are expected without any addition.
    QCOMPARE(readFile(path("out/src/b.bin")).size(), 5100);
}

void TestCryptographicTransformationTransaction::outputDirectoryThatCannotBeCreated()
{
    // "plain" is a file, so no directory can be made below it, not even by root.
    QVERIFY(writeFile(path("plain"), "x"));
    QVERIFY(writeFile(path("src/a.txt"), "abc"));
    const QString output = path("plain/out");
    RandomKeyFileEncryptTransaction encrypt(userPin.data(), output, QStringLiteral("e"));
    encrypt.addPath(selection(path("src/a.txt")));
    const Outcome outcome = run(encrypt, q.device);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.finished, QStringLiteral("Failed to create output directory \"%1\"").arg(output));
    // -1 shows that the failure came before readyForExecution.
    QCOMPARE(outcome.total, qint64(-1));

    // A subdirectory of the output that is taken by a file.
    QVERIFY(writeFile(path("out/docs"), "not a directory"));
    // The output directory itself can be used this time, but the selected "docs" needs out/docs,
    // which is a file. The file has to survive the refusal.
    QVERIFY(writeFile(path("docs/a.txt"), "abc"));
    RandomKeyFileEncryptTransaction second(userPin.data(), path("out"), QStringLiteral("e"));
    second.addPath(selection(path("docs")));
    const Outcome refused = run(second, q.device);
    QVERIFY(!refused.ok);
    QCOMPARE(refused.finished, QStringLiteral("Failed to enter output directory \"%1\"").arg(path("out/docs")));
    QCOMPARE(readFile(path("out/docs")), QByteArray("not a directory"));
    // Covers both transactions, as the trace is not cleared between them.
    QCOMPARE(streamStarts(), size_t(0));
}

// Decrypting without removing the extension into the source's own directory would
// write the output over the source, whatever the spelling of the path.
void TestCryptographicTransformationTransaction::destinationThatIsASource_data()
{
    QTest::addColumn<QString>("outputDirectory");
    QTest::addColumn<bool>("encrypt");
    // a.txt.e keeps its name when no extension is removed, so in "src" the output would be the
    // very file that is read.
    QTest::newRow("same directory") << "src" << false;
    QTest::newRow("other spelling") << "src/../src/." << false;
    // The link leads to "src", so the two paths differ as text and still name the same file.
    QTest::newRow("through a link") << "link" << false;
    QTest::newRow("another source") << "src" << true;  // a.txt -> a.txt.e, also selected
}

void TestCryptographicTransformationTransaction::destinationThatIsASource()
{
    QFETCH(QString, outputDirectory);
    QFETCH(bool, encrypt);
    QVERIFY(writeFile(path("src/a.txt"), "plain text"));
    // No real container is needed, as the refusal has to come before the content is read.
    QVERIFY(writeFile(path("src/a.txt.e"), "container"));
    QVERIFY(QFile::link(path("src"), path("link")));

    std::unique_ptr<CryptographicTransformationTransaction> transaction;
    if (encrypt) {
        transaction = std::make_unique<RandomKeyFileEncryptTransaction>(userPin.data(), path(outputDirectory),
                                                                        QStringLiteral("e"));
        // a.txt.e alone would become a.txt.e.e, which is free. The conflict arises with the second
        // source: a.txt would be written to a.txt.e, a source added before it.
        transaction->addPath(selection(path("src/a.txt.e")));
        transaction->addPath(selection(path("src/a.txt")));
    } else {
        transaction = std::make_unique<RandomKeyFileDecryptTransaction>(userPin.data(), path(outputDirectory), false);
        transaction->addPath(selection(path("src/a.txt.e")));
    }
    const Outcome outcome = run(*transaction, q.device);
    QVERIFY(!outcome.ok);
    QVERIFY2(outcome.finished.contains(QStringLiteral("is the source file")), qPrintable(outcome.finished));
    // The check covers the whole selection before the first file starts, so a harmless source
    // ahead of the conflicting one is not transformed either.
    QVERIFY(outcome.transformed.isEmpty());
    QCOMPARE(streamStarts(), size_t(0));
    QCOMPARE(readFile(path("src/a.txt")), QByteArray("plain text"));
    QCOMPARE(readFile(path("src/a.txt.e")), QByteArray("container"));
    // The sources keep their bytes, and no partial output is left beside them.
    QCOMPARE(tree(path("src")), (QStringList{"a.txt", "a.txt.e"}));
}

void TestCryptographicTransformationTransaction::twoSourcesForOneDestination_data()
{
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<bool>("removeLastExtension");
    QTest::addColumn<QString>("destination");
    // Files selected by themselves drop their directory, so both would become out/x.txt.
    QTest::newRow("same name, two directories") << QStringList{"a/x.txt", "b/x.txt"} << false << "out/x.txt";
    // The second path names the same file in another spelling; it still counts as a second source
    // for the destination.
    QTest::newRow("one file twice") << QStringList{"docs/x.txt", "docs/../docs/x.txt"} << false << "out/x.txt";
    // Selected directories keep their last name, so both trees would be merged in out/docs and
    // meet at x.txt.
    QTest::newRow("directories of one name") << QStringList{"a/docs", "b/docs"} << false << "out/docs/x.txt";
    // The sources have different names. They meet once the last extension is removed: x.txt.1 and
    // x.txt.2 both give x.txt.
    QTest::newRow("same name after the rule") << QStringList{"a/x.txt.1", "a/x.txt.2"} << true << "out/x.txt";
}

void TestCryptographicTransformationTransaction::twoSourcesForOneDestination()
{
    QFETCH(QStringList, sources);
    QFETCH(bool, removeLastExtension);
    QFETCH(QString, destination);
    // The files for the rows are made together and `sources` picks the ones in use. Their content
    // is no container, which does not matter because the refusal comes first.
    for (const char* name : {"a/x.txt", "b/x.txt", "a/x.txt.1", "a/x.txt.2", "a/docs/x.txt", "b/docs/x.txt"})
        QVERIFY(writeFile(path(name), "bytes"));
    QVERIFY(writeFile(path("docs/x.txt"), "bytes"));

    RandomKeyFileDecryptTransaction decrypt(userPin.data(), path("out"), removeLastExtension);
    for (const QString& source : sources)
        decrypt.addPath(selection(path(source)));
    const Outcome outcome = run(decrypt, q.device);
    QVERIFY(!outcome.ok);
    // The end of the message is compared; the part before it differs from row to row.
    QVERIFY2(outcome.finished.endsWith(QStringLiteral(" would both be written to \"%1\".").arg(path(destination))),
             qPrintable(outcome.finished));
    QVERIFY(outcome.transformed.isEmpty());
    QCOMPARE(streamStarts(), size_t(0));
}

// tree/sub/loop leads back to tree: the listing ends there, with no directory for it,
// and the selection goes on.
void TestCryptographicTransformationTransaction::symbolicLinkLoopIsNotFollowedAgain()
{
    QVERIFY(writeFile(path("tree/f1"), pattern(100, 1)));
    QVERIFY(writeFile(path("tree/sub/f2"), pattern(200, 2)));
    QVERIFY(QFile::link(path("tree"), path("tree/sub/loop")));
    // A shorter loop than the other: this link leads to the directory that holds it.
    QVERIFY(QFile::link(path("tree/sub"), path("tree/sub/self")));
    QVERIFY(writeFile(path("after.txt"), pattern(300, 3)));

    SynchrKeyFileEncryptTransaction encrypt(userPin.data(), path("out"), QString(), synchroKey);
    // Following links is switched on for the tree, otherwise the loops would not be entered and
    // the test would prove nothing.
    encrypt.addPath(selection(path("tree"), QString(), true, true));
    encrypt.addPath(selection(path("after.txt")));
    const Outcome outcome = run(encrypt, q.device);
    QVERIFY2(outcome.ok, qPrintable(outcome.finished));
    // 100 + 200 + 300: f1 and f2 are counted once, and the file selected after the tree is still
    // reached.
    QCOMPARE(outcome.total, qint64(600));
    QCOMPARE(tree(path("out")), (QStringList{"after.txt", "tree/", "tree/f1", "tree/sub/", "tree/sub/f2"}));
}

// Encrypting a directory into a directory of its own: the output is not listed as a
// source, so it neither grows into itself nor gets encrypted again.
void TestCryptographicTransformationTransaction::outputDirectoryInsideTheSelection()
{
    QVERIFY(writeFile(path("src/a.txt"), pattern(100, 1)));
    QVERIFY(writeFile(path("src/sub/b.txt"), pattern(200, 2)));
    // The destination lies within the selected directory, so a plain walk through "src" would come
    // upon the outputs.
    RandomKeyFileEncryptTransaction encrypt(userPin.data(), path("src/encrypted"), QStringLiteral("e"));
    encrypt.addPath(selection(path("src")));
    const Outcome outcome = run(encrypt, q.device);
    QVERIFY2(outcome.ok, qPrintable(outcome.finished));
    // 100 + 200 bytes. The tree below also shows no "src/encrypted/" inside the output, which a
    // listing of the destination would have made.
    QCOMPARE(outcome.total, qint64(300));
    QCOMPARE(tree(path("src/encrypted")), (QStringList{"src/", "src/a.txt.e", "src/sub/", "src/sub/b.txt.e"}));
}

// A fault in the second of three files: the first stays transformed, a file that was at
// the second's destination keeps its bytes, the third goes on (and fails too when the
// device is gone), and the transaction ends in the error state naming the failure.
void TestCryptographicTransformationTransaction::failedFileLeavesEarlierOnesAndTheDestination_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("counts");
    // The limit stops the second file, but the third needs just 1012 bytes and gets through, so
    // two are encrypted and one fails.
    QTest::newRow("disk full") << "file size limit"
                               << "Failed to write data into file"
                               << "2 file(s) encrypted, 1 file(s) failed";
    QTest::newRow("source shrinks") << "shrink"
                                    << "File \""
                                    << "2 file(s) encrypted, 1 file(s) failed";
    // Once the device is gone, the third file fails as well, which leaves one encrypted and two
    // failed.
    QTest::newRow("device gone") << "vanish"
                                 << "Failed to"
                                 << "1 file(s) encrypted, 2 file(s) failed";
}

void TestCryptographicTransformationTransaction::failedFileLeavesEarlierOnesAndTheDestination()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(QString, counts);
    const QString second = path("src/2.bin");
    QVERIFY(writeFile(path("src/1.bin"), pattern(1000, 1)));
    // Large enough that progress is reported while the file is still under way, which is when the
    // fault is set off.
    QVERIFY(writeFile(second, pattern(200000, 2)));
    QVERIFY(writeFile(path("src/3.bin"), pattern(1000, 3)));
    QVERIFY(writeFile(path("out/2.bin.e"), "an earlier file of that name"));

    RandomKeyFileEncryptTransaction encrypt(userPin.data(), path("out"), QStringLiteral("e"));
    // out/2.bin.e exists, and without an answer the transaction would be refused before the fault
    // could happen.
    encrypt.setExistingOutputsQuestion(answer(ExistingOutputs::Replace));
    for (const char* name : {"src/1.bin", "src/2.bin", "src/3.bin"})
        encrypt.addPath(selection(path(name)));

    struct rlimit saved {};
    // The limit holds for the whole process, so it is restored right after run(), before the
    // checks, which may leave the function early.
    getrlimit(RLIMIT_FSIZE, &saved);
    bool inSecond = false;
    bool armed = false;
    connect(&encrypt, &Transaction::actionStarted, this, [&](const QString& msg, qint64) { inSecond = msg == second; });
    connect(&encrypt, &Transaction::actionProgress, this, [&](qint64 value) {
        // Waits for the first progress above zero in the second file, so the fault hits a file
        // that is partly processed. `armed` keeps it from being set off twice.
        if (!inSecond || armed || value == 0)
            return;
        armed = true;
        if (fault == "file size limit") {
            // By default SIGXFSZ ends the process. When it is ignored, the write past the limit
            // fails with an error that the transaction can report.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = saved;
            // Below the 200000 bytes of the second file and above the 1012 of the others. The soft
            // limit alone is lowered, so it can be raised again afterwards.
            limit.rlim_cur = 50000;
            setrlimit(RLIMIT_FSIZE, &limit);
        } else if (fault == "shrink") {
            QVERIFY(QFile::resize(second, 5000));
        } else {
            // The device goes away a few commands later, in the middle of the stream and not at
            // once.
            q.firmware()->faults().vanish_after_commands = 4;
        }
    });
    const Outcome outcome = run(encrypt, q.device);
    setrlimit(RLIMIT_FSIZE, &saved);

    // Without this check, a fault that was not set off would be hard to tell from one that was
    // handled.
    QVERIFY(armed);
    QVERIFY(!outcome.ok);
    QVERIFY2(outcome.finished.startsWith(counts + "\n" + message), qPrintable(outcome.finished));
    // value(0) gives an empty string when there is no failure, so the check fails cleanly and does
    // not index past the end.
    QVERIFY2(encrypt.failures().value(0).contains(QStringLiteral("2.bin")), qPrintable(outcome.finished));
    QCOMPARE(encrypt.lastError(), outcome.finished);
    // The third file is started in every row, also when the device is gone and it can do nothing
    // but fail.
    QCOMPARE(outcome.transformed, (QStringList{path("src/1.bin"), second, path("src/3.bin")}));
    QCOMPARE(readFile(path("out/2.bin.e")), QByteArray("an earlier file of that name"));
    // 1000 bytes of source and the 12 that encryption by random key adds.
    QCOMPARE(readFile(path("out/1.bin.e")).size(), 1012);
    // The third output is expected only when two files succeeded. 2.bin.e is in both lists because
    // the earlier file of that name stays, and a partial file under another name would show as an
    // extra entry.
    const bool thirdDone = encrypt.counts().transformed == 2;
    QCOMPARE(tree(path("out")),
             thirdDone ? (QStringList{"1.bin.e", "2.bin.e", "3.bin.e"}) : (QStringList{"1.bin.e", "2.bin.e"}));
}

// A cancel in the middle of a file: the files before it stay, a file that was at its
// destination keeps its bytes, and the files after it are not touched.
void TestCryptographicTransformationTransaction::cancelDuringAFile()
{
    QVERIFY(writeFile(path("src/1.bin"), pattern(1000, 1)));
    QVERIFY(writeFile(path("src/2.bin"), pattern(200000, 2)));
    QVERIFY(writeFile(path("src/3.bin"), pattern(1000, 3)));
    QVERIFY(writeFile(path("out/src/2.bin.e"), "an earlier file of that name"));

    RandomKeyFileEncryptTransaction encrypt(userPin.data(), path("out"), QStringLiteral("e"));
    encrypt.setExistingOutputsQuestion(answer(ExistingOutputs::Replace));
    // The directory is selected as a whole, so the order of the files comes from the listing; the
    // checks below work from the order seen and do not assume one.
    encrypt.addPath(selection(path("src")));
    bool inLarge = false;
    connect(&encrypt, &Transaction::actionStarted, this,
            [&](const QString& msg, qint64) { inLarge = msg.endsWith(QStringLiteral("2.bin")); });
    connect(&encrypt, &Transaction::actionProgress, this, [&](qint64 value) {
        // Runs within apply(), while the large file is partly processed. Further progress signals
        // may call cancel() again.
        if (inLarge && value > 0)
            encrypt.cancel();
    });
    const Outcome outcome = run(encrypt, q.device);
    // A cancel by the user counts as a success, and the text tells it from a completed run.
    QVERIFY(outcome.ok);
    QVERIFY2(outcome.finished.startsWith(QStringLiteral("Canceled by user: ")), qPrintable(outcome.finished));
    QVERIFY2(outcome.finished.contains(QStringLiteral(" not processed")), qPrintable(outcome.finished));
    QVERIFY(encrypt.isCanceled());
    QCOMPARE(readFile(path("out/src/2.bin.e")), QByteArray("an earlier file of that name"));
    // The position of the large file in the order of processing. It has to be the last one
    // started, which the size check below expresses as index + 1.
    const int large = outcome.transformed.indexOf(path("src/2.bin"));
    QVERIFY(large >= 0);
    QCOMPARE(outcome.transformed.size(), large + 1);
    for (const char* name : {"1.bin", "3.bin"}) {
        // A file started before the large one has its full output of 1000 + 12 bytes; one that
        // would have come after it has none, and readFile() gives its 9 byte marker.
        const bool before = outcome.transformed.contains(path("src/") + name);
        QCOMPARE(readFile(path("out/src/") + name + ".e").size(), before ? 1012 : 9);  // 9: "<missing>"
    }
}

// Outputs that exist before the transformation are asked about once, all together; the
// answer holds for every one of them, and files in new output directories are not asked.
void TestCryptographicTransformationTransaction::existingOutputs_data()
{
    QTest::addColumn<int>("answer");  // -1: no question set
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("finished");
    QTest::addColumn<QByteArray>("oldOutput");
    QTest::addColumn<bool>("newWritten");
    // Without a question, an output that exists is a reason to refuse the whole selection, so the
    // new file is not written either.
    QTest::newRow("no question: refused")
        << -1 << false << "The output file \"%1\" exists already." << QByteArray("kept") << false;
    // The empty value in the column stands for "replaced"; the test then checks the size of the
    // new output.
    QTest::newRow("replace") << int(ExistingOutputs::Replace) << true << "Completed successfully: 2 file(s) encrypted"
                             << QByteArray() << true;
    // Skipping leaves out the one file whose output exists, and the other is still encrypted.
    QTest::newRow("skip") << int(ExistingOutputs::Skip) << true
                          << "Completed successfully: 1 file(s) encrypted, 1 existing file(s) skipped"
                          << QByteArray("kept") << true;
    // The answer comes before the first file, so both files count as not processed. It ends as a
    // success, unlike the refusal in the next row.
    QTest::newRow("cancel") << int(ExistingOutputs::Cancel) << true
                            << "Canceled by user: 0 file(s) encrypted, 2 file(s) not processed" << QByteArray("kept")
                            << false;
    QTest::newRow("refuse") << int(ExistingOutputs::Refuse) << false << "The output file \"%1\" exists already."
                            << QByteArray("kept") << false;
}

void TestCryptographicTransformationTransaction::existingOutputs()
{
    QFETCH(int, answer);
    QFETCH(bool, ok);
    QFETCH(QString, finished);
    QFETCH(QByteArray, oldOutput);
    QFETCH(bool, newWritten);
    const QString existing = path("out/src/old.txt.e");
    QVERIFY(writeFile(path("src/old.txt"), pattern(3000, 1)));
    QVERIFY(writeFile(path("src/new.txt"), pattern(5000, 2)));
    QVERIFY(writeFile(path("fresh/a.txt"), pattern(100, 3)));
    QVERIFY(writeFile(existing, "kept"));

    RandomKeyFileEncryptTransaction encrypt(userPin.data(), path("out"), QStringLiteral("e"));
    QStringList asked;
    // With -1 the transaction is left without a question. The local `answer` hides the helper of
    // that name, which is why the helper is called as ::answer.
    if (answer >= 0)
        encrypt.setExistingOutputsQuestion(
            CryptographicTransformationTransaction::ExistingOutputsQuestion(::answer(ExistingOutputs(answer), &asked)));
    encrypt.addPath(selection(path("src")));
    const Outcome outcome = run(encrypt, q.device);
    QCOMPARE(outcome.ok, ok);
    // The path goes into the texts that contain %1; the others stay as they are.
    QCOMPARE(outcome.finished, finished.arg(existing));
    // Exactly one entry: the question came once and named the old output, not the new file.
    if (answer >= 0)
        QCOMPARE(asked, QStringList{existing});
    // A replaced output has 3000 + 12 bytes, against the 4 bytes of "kept".
    if (oldOutput.isEmpty())
        QCOMPARE(readFile(existing).size(), 3012);
    else
        QCOMPARE(readFile(existing), oldOutput);
    QCOMPARE(QFile::exists(path("out/src/new.txt.e")), newWritten);
    // In the rows that write nothing, the decision has to come before the device starts a stream.
    if (!newWritten)
        QCOMPARE(streamStarts(), size_t(0));
    // The total leaves out the skipped file: 5000 bytes and not 8000, so a progress display based
    // on it can reach its end.
    if (answer == int(ExistingOutputs::Skip))
        QCOMPARE(outcome.total, qint64(5000));
}

// A directory that cannot be listed ends the transaction in the error state, naming it,
// before any file is transformed.
void TestCryptographicTransformationTransaction::sourcesThatCannotBeListed_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("named");  // the directory the error names
    QTest::addColumn<QString>("reason");
    // Mode 000 takes away reading, so the names in the directory cannot be obtained.
    QTest::newRow("unreadable subfolder") << "chmod 000"
                                          << "tree/sub"
                                          << "Permission denied";
    // Mode 0400 allows reading the names but not reaching the entries behind them, since that
    // needs the search permission.
    QTest::newRow("subfolder without search") << "chmod 400"
                                              << "tree/sub"
                                              << "Permission denied";
    // The tree itself is readable; the length of the path stops the listing on the way down.
    QTest::newRow("path past PATH_MAX") << "deep"
                                        << "tree/deep"
                                        << "the path is longer than";
}

void TestCryptographicTransformationTransaction::sourcesThatCannotBeListed()
{
    QFETCH(QString, fault);
    QFETCH(QString, named);
    QFETCH(QString, reason);
    QVERIFY(writeFile(path("tree/a.txt"), pattern(100, 1)));
    QVERIFY(writeFile(path("tree/sub/b.txt"), pattern(100, 2)));
    // Encoded once, because chmod() takes bytes and the mode is put back with the same path after
    // the run.
    const QByteArray sub = QFile::encodeName(path("tree/sub"));
    if (fault == QLatin1String("deep"))
        QVERIFY(makeTooDeepTree(path("tree/deep")));
    else
        QCOMPARE(::chmod(sub.constData(), fault == QLatin1String("chmod 000") ? 0 : 0400), 0);

    SynchrKeyFileEncryptTransaction encrypt(userPin.data(), path("out"), QString(), synchroKey);
    encrypt.addPath(selection(path("tree")));
    Outcome outcome;
    {
        // Limited to this block: run() calls apply() on this thread, so the reduced rights apply
        // to the listing, and root has its full rights back for the clean-up below.
        const PermissionChecksOn checks;
        if (!checks.hold())
            QSKIP("the permission checks cannot be put back for root here");
        outcome = run(encrypt, q.device);
    }
    ::chmod(sub.constData(), 0700);
    // The deep tree is removed through descriptors because its full paths are too long to be
    // named. In the other rows the directory does not exist, open() gives -1 and nothing is done.
    const int deep = ::open(QFile::encodeName(path("tree/deep")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (deep >= 0)
        removeBelow(deep);

    QVERIFY2(!outcome.ok, qPrintable(outcome.finished));
    // The closing quote is left out on purpose: in the deep row the directory named lies further
    // down, below tree/deep.
    QVERIFY2(outcome.finished.startsWith(QStringLiteral("Failed to list directory \"%1").arg(path(named))),
             qPrintable(outcome.finished));
    QVERIFY2(outcome.finished.contains(reason), qPrintable(outcome.finished));
    // tree/a.txt can be read, yet it must not be started, as a failed listing stops the whole
    // transaction.
    QVERIFY(outcome.transformed.isEmpty());
    QCOMPARE(streamStarts(), size_t(0));
}

// One file that fails (a junk container among good ones, an unreadable file) fails alone:
// the others are transformed, and the transaction ends in the error state with the counts
// and the failure.
void TestCryptographicTransformationTransaction::oneFileFailsTheOthersGoOn_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("counts");
    QTest::addColumn<QString>("failure");
    // The failure is looked up by "c.bin", which is also part of the name c.bin.e that the
    // decryption reads.
    QTest::newRow("junk container in a decryption") << "junk"
                                                    << "4 file(s) decrypted, 1 file(s) failed"
                                                    << "c.bin";
    QTest::newRow("unreadable file in an encryption") << "unreadable"
                                                      << "4 file(s) encrypted, 1 file(s) failed"
                                                      << "c.bin";
}

void TestCryptographicTransformationTransaction::oneFileFailsTheOthersGoOn()
{
    QFETCH(QString, fault);
    QFETCH(QString, counts);
    QFETCH(QString, failure);
    // The bad file is in the middle of the five names. Sizes run from 20000 to 100000 bytes, each
    // with its own seed, so an output under the wrong name would be noticed.
    const QStringList names{"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"};
    for (int i = 0; i < names.size(); ++i)
        QVERIFY(writeFile(path("src/") + names.at(i), pattern(20000 * (i + 1), char(i))));

    std::unique_ptr<CryptographicTransformationTransaction> transaction;
    QString sources = path("src");
    QString results = path("out/src/");
    QString suffix = QStringLiteral(".e");
    // This row first encrypts the five files properly and then replaces one container by plain
    // words. The transaction under test is the decryption, which takes off ".e", so its results
    // have no suffix.
    if (fault == QLatin1String("junk")) {
        RandomKeyFileEncryptTransaction encrypt(userPin.data(), path("enc"), QStringLiteral("e"));
        encrypt.addPath(selection(sources));
        QVERIFY(run(encrypt, q.device).ok);
        QVERIFY(writeFile(path("enc/src/c.bin.e"), "no container, just words"));
        transaction = std::make_unique<RandomKeyFileDecryptTransaction>(userPin.data(), path("out"), true);
        sources = path("enc/src");
        suffix.clear();
    } else {
        // Mode 0 makes the file unreadable while its directory can still be listed, so the failure
        // comes at this file and not at the listing.
        QCOMPARE(::chmod(QFile::encodeName(path("src/c.bin")).constData(), 0), 0);
        transaction =
            std::make_unique<RandomKeyFileEncryptTransaction>(userPin.data(), path("out"), QStringLiteral("e"));
    }
    transaction->addPath(selection(sources));
    Outcome outcome;
    {
        // Needed for the unreadable row, since root would otherwise read the file. It lives on
        // this thread just for the run, so the mode is restored with full rights.
        const PermissionChecksOn checks;
        if (!checks.hold())
            QSKIP("the permission checks cannot be put back for root here");
        outcome = run(*transaction, q.device);
    }
    ::chmod(QFile::encodeName(path("src/c.bin")).constData(), 0600);

    QVERIFY(!outcome.ok);
    // The text starts with the counts, and the failure follows on a line of its own.
    QVERIFY2(outcome.finished.startsWith(counts + "\n"), qPrintable(outcome.finished));
    QCOMPARE(transaction->failures().size(), 1);
    QVERIFY2(transaction->failures().first().contains(failure), qPrintable(outcome.finished));
    QVERIFY(outcome.finished.endsWith(transaction->failures().first()));
    // The bad file is announced like the others, so five starts are expected and not four.
    QCOMPARE(outcome.transformed.size(), names.size());
    for (const QString& name : names) {
        // The failed file must leave no output, not even a partial one. Decrypted files are
        // compared with their sources; for encrypted ones it is enough here that they exist.
        if (name == QLatin1String("c.bin"))
            QVERIFY(!QFile::exists(results + name + suffix));
        else if (suffix.isEmpty())
            QCOMPARE(readFile(results + name), readFile(path("src/") + name));
        else
            QVERIFY(QFile::exists(results + name + suffix));
    }
}

// Names that are not UTF-8 are carried as the bytes the system gave: listed, read, and
// written under the same bytes, in a file and a directory name.
void TestCryptographicTransformationTransaction::namesThatAreNotUtf8()
{
    // The directories and files are made with system calls on raw bytes, so the input does not
    // depend on the conversion under test.
    const QByteArray root = QFile::encodeName(path("names"));
    QCOMPARE(::mkdir(root.constData(), 0700), 0);
    QCOMPARE(::mkdir(QByteArray(root + "/dir\xfe").constData(), 0700), 0);
    const QByteArray content = pattern(3000, 9);
    // 0xff and 0xfe do not occur in UTF-8. The last name mixes a valid pair, c3 a9, with a stray
    // 0x80, so valid and invalid bytes have to be kept side by side. The character after each run
    // of escapes is no hex digit, which would otherwise be read as part of it.
    for (const QByteArray& name : {QByteArray("bad\xff.txt"), QByteArray("dir\xfe/caf\xc3\xa9\x80.txt")}) {
        const int file = ::open(QByteArray(root + '/' + name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(file >= 0);
        QCOMPARE(::write(file, content.constData(), size_t(content.size())), ssize_t(content.size()));
        ::close(file);
    }

    RandomKeyFileEncryptTransaction encrypt(userPin.data(), path("enc"), QStringLiteral("e"));
    encrypt.addPath(selection(path("names")));
    Outcome outcome = run(encrypt, q.device);
    QVERIFY2(outcome.ok, qPrintable(outcome.finished));
    QCOMPARE(outcome.finished, QStringLiteral("Completed successfully: 2 file(s) encrypted"));
    // The names are read back as bytes: the file gains ".e" after its invalid byte, and the
    // directory keeps its name.
    QCOMPARE(rawNames(path("enc/names")), (QList<QByteArray>{"bad\xff.txt.e", "dir\xfe"}));
    // The byte 0xFE stands in a QString as 0xDC00 + 0xFE = 0xDCFE, a lone surrogate that valid
    // text does not contain. Encoding the path turns it back into the byte.
    QCOMPARE(rawNames(path("enc/names/dir") + QChar(0xDCFE)), QList<QByteArray>{"caf\xc3\xa9\x80.txt.e"});

    RandomKeyFileDecryptTransaction decrypt(userPin.data(), path("dec"), true);
    decrypt.addPath(selection(path("enc/names")));
    outcome = run(decrypt, q.device);
    QVERIFY2(outcome.ok, qPrintable(outcome.finished));
    QCOMPARE(rawNames(path("dec/names")), (QList<QByteArray>{"bad\xff.txt", "dir\xfe"}));
    // The path is put together as bytes and then decoded, so readFile() gets the QString form that
    // encodes to exactly these bytes.
    QCOMPARE(readFile(QFile::decodeName(QFile::encodeName(path("dec/names")) + "/bad\xff.txt")), content);
    QCOMPARE(readFile(QFile::decodeName(QFile::encodeName(path("dec/names")) + "/dir\xfe/caf\xc3\xa9\x80.txt")),
             content);
}

// The workers of two devices encrypt and decrypt by random key at the same time, their
// data parts interleaving on the bus; each decrypted tree equals its source.
void TestCryptographicTransformationTransaction::twoDevicesWorkersAtOnce()
{
    // Listens before the second device is plugged in. The first one is in the list already from
    // init(), so one signal is expected.
    QSignalSpy added(emulated::list(), &DeviceList::deviceAdded);
    quorlin_emu::Config config = emulated::config(DEVICE_MODE_FIRMWARE, 0x60);
    config.processing_polls = 0;
    emulated::plug(config);
    QVERIFY(emulated::pumpUntil([&] { return added.count() == 1; }));
    const SPDevice other = added.at(0).at(0).value<SPDevice>();
    // init() prepared the device in `q` alone, so this one gets its setup here. Random keys are
    // used, hence no shared synchro or corporate key is needed.
    QVERIFY(initialized::setUpSecurity(other->descriptor()));
    QVERIFY(other->updateInfo());

    const SPDevice devices[2] = {q.device, other};
    std::unique_ptr<TransactionThread> threads[2];
    QStringList finished[2];
    // Both workers wait at a gate first, so their streams start together.
    EventLog log;
    // One gate for each worker, so that each arrival can be waited for separately.
    Gate gates[2];
    for (int i = 0; i < 2; ++i) {
        const QString n = QString::number(i);
        // 2 << 20 is 2097152 bytes, long enough for the streams to overlap. The seeds differ
        // between the devices, so data that went to the wrong one would not match its source.
        QVERIFY(writeFile(path("src" + n + "/big.bin"), pattern(2 << 20, char(i + 5))));
        QVERIFY(writeFile(path("src" + n + "/small.txt"), pattern(100, char(i + 7))));
        auto* encrypt = new RandomKeyFileEncryptTransaction(userPin.data(), path("enc" + n), QStringLiteral("qr"));
        auto* decrypt = new RandomKeyFileDecryptTransaction(userPin.data(), path("dec" + n), true);
        encrypt->addPath(selection(path("src" + n)));
        // Encrypting the directory "src0" into "enc0" gives enc0/src0, which is what the
        // decryption reads.
        decrypt->addPath(selection(path("enc" + n + "/src" + n)));
        threads[i] = std::make_unique<TransactionThread>(devices[i]);
        connect(
            threads[i].get(), &TransactionThread::transactionFinished, this,
            [&finished, i](SPDevice, const QString& msg, bool isOk) { finished[i] << msg + (isOk ? "" : " (error)"); });
        // Queued first, so the worker stops at the gate before it touches the files.
        threads[i]->addTransaction(new FakeTransaction(&log, QStringLiteral("gate"), true, &gates[i]));
        threads[i]->addTransaction(encrypt);
        threads[i]->addTransaction(decrypt);
    }
    // Both arrivals come before the first open(); otherwise one worker could be far ahead before
    // the other has even started.
    gates[0].waitForArrival();
    gates[1].waitForArrival();
    gates[0].open();
    gates[1].open();
    // Three entries for each worker: the gate, the encryption and the decryption.
    QTRY_VERIFY_WITH_TIMEOUT(finished[0].size() == 3 && finished[1].size() == 3, 120000);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(finished[i], (QStringList{"gate: completed successfully",
                                           "Encrypting file(s) by random key: completed successfully",
                                           "Decrypting file(s) by random key: completed successfully"}));
        const QString n = QString::number(i);
        for (const char* file : {"/big.bin", "/small.txt"})
            QVERIFY(readFile(path("dec" + n + "/src" + n) + file) == readFile(path("src" + n) + file));
    }
    // The workers are ended here because `threads` is declared before `finished`, the log and the
    // gates, so at the end of the scope those would be destroyed first.
    threads[0].reset();
    threads[1].reset();

    // Counts how often the descriptor changes between neighbouring commands: descriptors 3, 3, 4,
    // 3 give two switches.
    int switches = 0;
    int last = -1;
    for (const quorlin_emu::TraceEntry& entry : initialized::commands(0xD9)) {
        // -1 marks the start, so the first command does not count as a switch.
        if (last != -1 && entry.descriptor != last)
            ++switches;
        last = entry.descriptor;
    }
    // One device after the other would give a single switch, so more than one shows that their
    // commands were interleaved.
    QVERIFY2(switches > 1, qPrintable(QString::number(switches)));
}

// File transactions use no widgets, so the test runs on a QCoreApplication, without a display.
QTEST_GUILESS_MAIN(TestCryptographicTransformationTransaction)
#include "tst_CryptographicTransformationTransaction.moc"

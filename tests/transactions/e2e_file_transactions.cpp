// File transactions end to end on the real Linux transport: run under
// `quorlin-emulator --devices 2`, which serves two emulated devices behind mocked SCSI
// generic nodes. A tree with nested directories, a hidden file, an empty file, a 5 MB
// file and a link back to its top is encrypted by random, synchro and corporate key into
// one directory and decrypted into others, on the worker threads of the devices; the
// second device, which holds the same synchro key and corporate group, decrypts the
// synchro and corporate outputs too.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>

#include "device/ByteHelpers.h"
#include "device/DeviceList.h"
#include "protocol/quorlin_protocol.h"
#include "support/TestPins.h"
#include "transactions/CorporKeyFileDecryptTransaction.h"
#include "transactions/CorporKeyFileEncryptTransaction.h"
#include "transactions/RandomKeyFileDecryptTransaction.h"
#include "transactions/RandomKeyFileEncryptTransaction.h"
#include "transactions/SynchrKeyFileDecryptTransaction.h"
#include "transactions/SynchrKeyFileEncryptTransaction.h"
#include "transactions/TransactionThread.h"

namespace {

// formCode() writes the PIN into a buffer of CODE_LENGTH bytes, the form in which setUp() and the
// transactions take a code.
std::vector<uint8_t> code(const char* pin)
{
    const QByteArray bytes(pin);
    std::vector<uint8_t> c(CODE_LENGTH);
    formCode(&bytes, c.data(), CODE_LENGTH);
    return c;
}

// Vectors of static lifetime: the transactions get a bare pointer into `userPin`, which has to
// stay valid while the workers run.
const std::vector<uint8_t> userPin = code(test_pins::User);
const std::vector<uint8_t> adminPin = code(test_pins::Admin);

// `done` is tested before the first pump, so a condition that holds already returns at once.
// Otherwise the device list is updated and waiting events are delivered in turn until it holds;
// past `milliseconds` the answer is false.
bool pumpUntil(const std::function<bool()>& done, int milliseconds = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds)
            return false;
        SingleDeviceListPointer::get()->update(nullptr);
        QCoreApplication::processEvents();
    }
    return true;
}

// Keys, both codes, and the key material both devices share: one synchro key and one
// corporate group of three keys. Returns the synchro key's and the group's slot.
bool setUp(int d, uint32_t* synchroKey, uint32_t* group)
{
    // The array is filled in slices of 32 bytes, so KEYS_ARRAY_LENGTH has to be a multiple of 32;
    // a shorter last slice would be written past the end.
    std::vector<uint8_t> keys(KEYS_ARRAY_LENGTH);
    for (size_t offset = 0; offset < keys.size(); offset += 32)
        if (!generateByteArray(keys.data() + offset, 32))
            return false;
    // The order matters: the user PIN is set under the administrator code, so that code goes in
    // first, and the steps below present one or the other.
    if (write_keys_array(d, keys.data(), KEYS_ARRAY_LENGTH) != 0
        || set_puk_code(d, adminPin.data(), adminPin.data()) != 0
        || set_pin_code(d, userPin.data(), PINCODE_TYPE_ADMIN, adminPin.data()) != 0)
        return false;

    // The label takes the first 256 bytes and the sentence starts at offset 256. Its 26 characters
    // go in without a terminator, and the rest stays zero. Both devices get the same bytes, which
    // lets the second decrypt what the first encrypted.
    uint8_t key[SYNC_KEY_RECORD_LENGTH] = {};
    labelBytesInUtf8(QStringLiteral("shared"), key, 256);
    std::memcpy(key + 256, "a sentence both sides know", 26);
    if (add_sync_key(d, userPin.data(), 1, key, synchroKey) != 0)
        return false;

    uint8_t record[CORPGROUP_RECORD_LENGTH] = {};
    labelBytesInUtf8(QStringLiteral("office"), record, CORPGROUP_NAME_LENGTH);
    std::memset(record + CORPGROUP_NAME_LENGTH, 0x5A, 28);
    if (add_corpgroup(d, adminPin.data(), record, group) != 0)
        return false;
    for (uint8_t k = 0; k < 3; ++k) {
        // The record holds 28 bytes of 0x30 + k, the slot of the group with its low byte first,
        // then 32 bytes of 0x70 + k. For slot 0x0102, byte 28 is 0x02 and byte 29 is 0x01. The
        // slot comes from add_corpgroup(), so the group has to exist before its keys.
        uint8_t corporateKey[CORP_KEY_RECORD_LENGTH] = {};
        std::memset(corporateKey, 0x30 + k, 28);
        corporateKey[28] = static_cast<uint8_t>(*group);
        corporateKey[29] = static_cast<uint8_t>(*group >> 8);
        std::memset(corporateKey + 30, 0x70 + k, 32);
        uint32_t slot = 0;
        if (add_corp_key(d, adminPin.data(), corporateKey, &slot) != 0)
            return false;
    }
    return true;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Relative path and content of every file below `root` (not following links), sorted.
QMap<QString, QByteArray> contents(const QString& root)
{
    QMap<QString, QByteArray> found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // The marker keeps a file that cannot be opened apart from an empty one, which has an
        // empty value here.
        found.insert(QDir(root).relativeFilePath(file.fileName()),
                     file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return found;
}

Path selection(const QString& path, const QString& pattern, bool symlinks)
{
    Path p;
    p.path = path;
    p.filePattern = pattern;
    p.recursively = true;
    p.symlinks = symlinks;
    return p;
}

// Runs the transactions on the device's worker and returns what each finished with.
QStringList runOn(const SPDevice& device, const QList<Transaction*>& transactions)
{
    TransactionThread thread(device);
    QStringList finished;
    // `context` lives in the calling thread, so the lambda runs there and `finished` needs no
    // lock. Declared last, it is destroyed first, which cuts the connection before `finished` goes
    // away.
    QObject context;
    QObject::connect(&thread, &TransactionThread::transactionFinished, &context,
                     [&](SPDevice, const QString& msg, bool isOk) { finished << msg + (isOk ? "" : " (error)"); });
    for (Transaction* transaction : transactions)
        thread.addTransaction(transaction);
    QElapsedTimer clock;
    clock.start();
    // After 240 seconds the list is returned as it stands; the comparison in the caller then fails
    // on the missing entries.
    while (finished.size() < transactions.size() && clock.elapsed() < 240000)
        QTest::qWait(20);
    return finished;
}

}  // namespace

class e2e_file_transactions : public QObject {
    Q_OBJECT
private slots:
    void treeThroughTwoDevices();
};

void e2e_file_transactions::treeThroughTwoDevices()
{
    DeviceList* list = SingleDeviceListPointer::get();
    // The spy has to listen before initialize(), or a device reported early would be missed and
    // the wait for two would time out.
    QSignalSpy added(list, &DeviceList::deviceAdded);
    // Static, so the callback table outlives this function as well as the call that receives its
    // address.
    static const lib_events callbacks{deviceConnected, deviceDisconnected};
    QCOMPARE(initialize(&callbacks), 0);
    QVERIFY(pumpUntil([&] { return added.count() == 2; }));
    const SPDevice first = added.at(0).at(0).value<SPDevice>();
    const SPDevice second = added.at(1).at(0).value<SPDevice>();
    uint32_t synchroKey[2] = {};
    uint32_t group[2] = {};
    QVERIFY(setUp(first->descriptor(), &synchroKey[0], &group[0]));
    QVERIFY(setUp(second->descriptor(), &synchroKey[1], &group[1]));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString src = dir.filePath(QStringLiteral("src"));
    QByteArray big(5 * 1000 * 1000, Qt::Uninitialized);
    // i * 131 alone repeats every 256 bytes. The second term shifts the pattern by one every 4099
    // bytes (byte 4099 is 138, not 137), so blocks swapped or repeated on the way would show.
    for (int i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 131 + i / 4099);
    QVERIFY(writeFile(src + "/tree/big.bin", big));
    QVERIFY(writeFile(src + "/tree/a.txt", "top level text\n"));
    QVERIFY(writeFile(src + "/tree/empty.bin", QByteArray()));
    QVERIFY(writeFile(src + "/tree/.hidden", "never listed"));
    QVERIFY(writeFile(src + "/tree/nested/deeper/c.txt", QByteArray(40000, 'c')));
    QVERIFY(writeFile(src + "/tree/nested/b.txt", "nested"));
    QVERIFY(QFile::link(src + "/tree", src + "/tree/nested/loop"));
    QMap<QString, QByteArray> expected = contents(src + "/tree");
    // Six files were written. The hidden one is taken out because a directory listing skips it,
    // and contents() does not follow the link, so five remain.
    expected.remove(QStringLiteral(".hidden"));
    QCOMPARE(expected.size(), 5);

    const uchar* pin = userPin.data();
    const QString enc = dir.filePath(QStringLiteral("enc"));
    auto* byRandom = new RandomKeyFileEncryptTransaction(pin, enc, QStringLiteral("r"));
    auto* bySynchro = new SynchrKeyFileEncryptTransaction(pin, enc, QStringLiteral("s"), synchroKey[0]);
    auto* byCorporate = new CorporKeyFileEncryptTransaction(pin, enc, QStringLiteral("c"), group[0]);
    for (CryptographicTransformationTransaction* t :
         std::initializer_list<CryptographicTransformationTransaction*>{byRandom, bySynchro, byCorporate})
        t->addPath(selection(src + "/tree", QString(), true));

    // Decryptions queued behind the encryptions list their sources when they start.
    auto decryptions = [&](const SPDevice&, const QString& prefix, int device) {
        // The three encryptions share one output tree, so the pattern picks the files of one key
        // by their extension. Slots are numbered by each device, hence `synchroKey[device]` and
        // `group[device]`; the random key outputs are decrypted on the first device alone.
        QList<Transaction*> result;
        if (device == 0) {
            auto* random = new RandomKeyFileDecryptTransaction(pin, dir.filePath(prefix + "random"), true);
            random->addPath(selection(enc + "/tree", QStringLiteral("*.r"), false));
            result << random;
        }
        auto* synchro =
            new SynchrKeyFileDecryptTransaction(pin, dir.filePath(prefix + "synchro"), true, synchroKey[device]);
        synchro->addPath(selection(enc + "/tree", QStringLiteral("*.s"), false));
        auto* corporate =
            new CorporKeyFileDecryptTransaction(pin, dir.filePath(prefix + "corporate"), true, group[device]);
        corporate->addPath(selection(enc + "/tree", QStringLiteral("*.c"), false));
        return result << synchro << corporate;
    };
    // One worker takes the six transactions in the order of this list, so the encrypted tree is
    // complete before the first decryption looks for its sources.
    const QStringList onFirst = runOn(first, QList<Transaction*>{byRandom, bySynchro, byCorporate}
                                                 + decryptions(first, QStringLiteral("dec-"), 0));
    QCOMPARE(onFirst, (QStringList{"Encrypting file(s) by random key: completed successfully",
                                   "Encrypting file(s) by synchro key: completed successfully",
                                   "Encrypting file(s) by corporate key: completed successfully",
                                   "Decrypting file(s) by random key: completed successfully",
                                   "Decrypting file(s) by synchro key: completed successfully",
                                   "Decrypting file(s) by corporate key: completed successfully"}));
    // The loop made no directory of its own, the hidden file no output.
    QCOMPARE(contents(enc + "/tree").size(), 15);
    // Checked apart from the count of 15 (five files by three keys), because contents() lists
    // files and would not show an empty directory.
    QVERIFY(!QFileInfo::exists(enc + "/tree/nested/loop"));
    // Output by random key is 12 bytes longer than its source and by corporate key 61: 5000012 and
    // 5000061 bytes here.
    QCOMPARE(contents(enc + "/tree").value(QStringLiteral("big.bin.r")).size(), big.size() + 12);
    QCOMPARE(contents(enc + "/tree").value(QStringLiteral("big.bin.c")).size(), big.size() + 61);
    QVERIFY(contents(enc + "/tree").value(QStringLiteral("big.bin.s")) != big);

    const QStringList onSecond = runOn(second, decryptions(second, QStringLiteral("second-"), 1));
    QCOMPARE(onSecond, (QStringList{"Decrypting file(s) by synchro key: completed successfully",
                                    "Decrypting file(s) by corporate key: completed successfully"}));

    for (const char* output : {"dec-random", "dec-synchro", "dec-corporate", "second-synchro", "second-corporate"}) {
        // The selected directory is recreated below the output directory, hence the "/tree" at the
        // end.
        const QMap<QString, QByteArray> decrypted = contents(dir.filePath(QLatin1String(output)) + "/tree");
        // Comparing the names first catches files that are missing or left over; the loop then
        // compares the bytes under the names that are known to match.
        QCOMPARE(decrypted.keys(), expected.keys());
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
            QVERIFY2(decrypted.value(it.key()) == it.value(), qPrintable(QLatin1String(output) + ": " + it.key()));
    }
    QCOMPARE(deinitialize(), 0);
    for (const SPDevice& device : list->devices())
        list->removeDevice(device);
}

// No widgets are used, so a QCoreApplication is enough and the test needs no display.
QTEST_GUILESS_MAIN(e2e_file_transactions)
#include "e2e_file_transactions.moc"

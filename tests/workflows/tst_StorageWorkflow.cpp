// Storage initialization, private disk format and relabelling: what the device holds
// afterwards, the progress on the calling thread, and the ways it ends without a change.

#include <QThread>
#include <QtTest>

#include "support/EmulatorStates.h"
#include "support/ScriptedPinPrompt.h"
#include "workflows/StorageWorkflow.h"

using namespace initialized;

namespace {

// Asks the device anew at every call, past the device model. The struct starts zeroed, so a member
// that is not filled in reads as 0.
storage_info storages(int descriptor)
{
    storage_info info{};
    get_storage_info(descriptor, &info);
    return info;
}

// Turns a label field of the storage info into text. The whole fixed field length is passed along
// with the pointer; the cast only adapts char to the unsigned type of the converter.
QString field(const char* text)
{
    return labelStringFromUtf8(reinterpret_cast<const unsigned char*>(text), STORAGE_LABEL_LENGTH);
}

// A valid request for the USB storage, from which each test changes just what it is about. At 512
// bytes a sector, 4096 public sectors are 2 MiB and 2048 private ones 1 MiB.
StorageWorkflow::Layout layout(int action, const QString& publicLabel = QStringLiteral("OPEN"),
                               const QString& privateLabel = QStringLiteral("SECRET"))
{
    StorageWorkflow::Layout l;
    l.storage = STORAGE_USB;
    l.action = action;
    l.publicSectors = 4096;
    l.privateSectors = 2048;
    l.publicLabel = publicLabel;
    l.privateLabel = privateLabel;
    return l;
}

}  // namespace

// Unlike a mount, these actions begin on a device whose storages are not initialized: init() only
// plugs it in, and a test that needs an initialized disk sets it up itself.
class tst_StorageWorkflow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void initializes();
    void formatsAndRelabels();
    void endsWithoutAChange_data();
    void endsWithoutAChange();
    void deviceGone();

private:
    Quorlin q;
    // Held across the test so that cleanup() can reinstall it after the scripted prompt.
    PinPrompt* before = nullptr;
};

void tst_StorageWorkflow::init()
{
    before = PinPrompt::installed();
    q = plugInitialized();
    QVERIFY(q.device);
}

void tst_StorageWorkflow::cleanup()
{
    PinPrompt::install(before);
    if (q.device)
        q.device->clearUP();
    // Released before emulated::stop(), so the test no longer holds a device when the emulator
    // goes away.
    q = Quorlin();
    emulated::stop();
}

void tst_StorageWorkflow::initializes()
{
    ScriptedPinPrompt prompt({UserPin});
    QList<unsigned> progress;
    // Set from the prompt's record at the moment the start callback runs, so it is true only if
    // the PIN question came before the start.
    bool startedAfterPin = false;
    // Remembered to compare with the thread that each progress call arrives on.
    QThread* caller = QThread::currentThread();
    bool progressOnCaller = true;
    StorageWorkflow workflow(q.device);
    QVERIFY2(workflow.run(
                 layout(STORAGE_ACTION_INITIALIZE),
                 [&](unsigned value) {
                     progress << value;
                     // One call from another thread makes this false for good; later calls cannot
                     // mend it.
                     progressOnCaller = progressOnCaller && QThread::currentThread() == caller;
                 },
                 [&] { startedAfterPin = prompt.calls.contains(QStringLiteral("ask 16")); }),
             qPrintable(workflow.lastError()));
    QVERIFY(startedAfterPin);
    QVERIFY(progressOnCaller);
    const storage_info info = storages(q.descriptor());
    QVERIFY(info.usb_state & STORAGE_STATE_INITIALIZED);
    // Sizes are compared in bytes, since the device counts in its own block size: 4096 * 512 =
    // 2097152 public and 2048 * 512 = 1048576 private. The 64-bit factor keeps the product from
    // overflowing 32 bits.
    QCOMPARE(info.usb_public_size * quint64(info.usb_block_size), quint64(4096) * 512);
    QCOMPARE(info.usb_private_size * quint64(info.usb_block_size), quint64(2048) * 512);
    QCOMPARE(field(info.usb_public_label), QStringLiteral("OPEN"));
    QCOMPARE(field(info.usb_private_label), QStringLiteral("SECRET"));
    // The device model read it back.
    QCOMPARE(field(q.device->storageInfo()->usb_private_label), QStringLiteral("SECRET"));
    // Only the USB storage was asked for, so the SD card must be left uninitialized.
    QVERIFY(!(storages(q.descriptor()).sd_state & STORAGE_STATE_INITIALIZED));
}

void tst_StorageWorkflow::formatsAndRelabels()
{
    // The disk is prepared outside the workflow with another private label, so the new one read
    // below can only come from the run.
    QVERIFY(initializeStorage(q.descriptor(), STORAGE_USB, QStringLiteral("PRIVATE")));
    ScriptedPinPrompt prompt({UserPin});
    StorageWorkflow workflow(q.device);
    // The Cyrillic label has 5 letters but 10 bytes in UTF-8, so it shows that labels survive the
    // way to the device and back as UTF-8.
    QVERIFY2(workflow.run(layout(STORAGE_ACTION_CHANGE_LABELS, QStringLiteral("Pub"), QStringLiteral("Тайна"))),
             qPrintable(workflow.lastError()));
    storage_info info = storages(q.descriptor());
    QCOMPARE(field(info.usb_public_label), QStringLiteral("Pub"));
    QCOMPARE(field(info.usb_private_label), QStringLiteral("Тайна"));
    // Formatting is given the labels again; afterwards the storage must still be initialized and
    // the private label unchanged.
    QVERIFY2(workflow.run(layout(STORAGE_ACTION_FORMAT_PRIVATE, QStringLiteral("Pub"), QStringLiteral("Тайна"))),
             qPrintable(workflow.lastError()));
    info = storages(q.descriptor());
    QVERIFY(info.usb_state & STORAGE_STATE_INITIALIZED);
    QCOMPARE(field(info.usb_private_label), QStringLiteral("Тайна"));
    // The cached PIN served both.
    QCOMPARE(prompt.calls.filter(QStringLiteral("ask")).size(), 1);
}

void tst_StorageWorkflow::endsWithoutAChange_data()
{
    QTest::addColumn<int>("storage");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("publicLabel");
    QTest::addColumn<QList<QByteArray>>("answers");  // "" cancels
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<int>("libraryResult");
    QTest::addColumn<QString>("error");
    // The correct PIN, for the rows where something other than the PIN has to be the cause.
    const QList<QByteArray> user{UserPin};
    QTest::newRow("cancelled") << int(STORAGE_USB) << int(STORAGE_ACTION_INITIALIZE) << QStringLiteral("OPEN")
                               << QList<QByteArray>{QByteArray()} << false << true << 0 << QString();
    // Storage and action are checked before anything starts, and both kinds of bad argument give
    // ERR_WRONG_ARGUMENTS; only the text tells them apart.
    QTest::newRow("no such storage") << 3 << int(STORAGE_ACTION_INITIALIZE) << QStringLiteral("OPEN") << user << false
                                     << false << int(ERR_WRONG_ARGUMENTS) << QStringLiteral("no storage was chosen");
    QTest::newRow("no such action") << int(STORAGE_USB) << 7 << QStringLiteral("OPEN") << user << false << false
                                    << int(ERR_WRONG_ARGUMENTS) << QStringLiteral("unknown storage action 7");
    // A label that would lose its terminating zero is refused, not sent cut or empty.
    QTest::newRow("label of 32 bytes") << int(STORAGE_USB) << int(STORAGE_ACTION_INITIALIZE)
                                       << QString(STORAGE_LABEL_LENGTH, QLatin1Char('L')) << user << false << false
                                       << int(ERR_WRONG_ARGUMENTS)
                                       << QStringLiteral("a disk label takes more than 31 bytes");
    // The only row that gets as far as the start callback; the error begins with the action that
    // failed.
    QTest::newRow("the device refuses") << int(STORAGE_USB) << int(STORAGE_ACTION_INITIALIZE) << QStringLiteral("OPEN")
                                        << user << true << false << int(ERR_ILLEGAL_PARAMETERS)
                                        << QStringLiteral("failed to initialize the storage: ");
}

void tst_StorageWorkflow::endsWithoutAChange()
{
    QFETCH(int, storage);
    QFETCH(int, action);
    QFETCH(QString, publicLabel);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(bool, refuse);
    QFETCH(bool, cancelled);
    QFETCH(int, libraryResult);
    QFETCH(QString, error);
    // The device is already plugged in by init(), so the refusal is in place before the run sends
    // its command.
    if (refuse) {
        q.firmware()->faults().refuse_opcode = 0xE7;
        q.firmware()->faults().refuse_status = 8;
    }
    ScriptedPinPrompt prompt(answers);
    StorageWorkflow::Layout l = layout(action, publicLabel);
    // layout() fixes the USB storage, so the row's storage is put in afterwards; this is how the
    // invalid number 3 gets in.
    l.storage = uchar(storage);
    bool started = false;
    StorageWorkflow workflow(q.device);
    QVERIFY(!workflow.run(l, StorageWorkflow::Progress(), [&] { started = true; }));
    // The start callback marks the point of no return: a cancel or a bad argument must end before
    // it, a refusal by the device comes after it.
    QCOMPARE(started, refuse);
    QCOMPARE(workflow.cancelled(), cancelled);
    QCOMPARE(workflow.libraryResult(), libraryResult);
    if (error.isEmpty())
        QVERIFY(workflow.lastError().isEmpty());
    else
        QVERIFY2(workflow.lastError().startsWith(error), qPrintable(workflow.lastError()));
    // The USB storage was not initialized at the start, so this bit would give away a run that
    // changed it in spite of failing.
    QVERIFY(!(storages(q.descriptor()).usb_state & STORAGE_STATE_INITIALIZED));
}

void tst_StorageWorkflow::deviceGone()
{
    ScriptedPinPrompt prompt({UserPin});
    emulated::bus().unplug(q.handle);
    StorageWorkflow workflow(q.device);
    // Run without callbacks, which are optional. The valid layout and PIN leave the missing device
    // as the reason for the failure.
    QVERIFY(!workflow.run(layout(STORAGE_ACTION_INITIALIZE)));
    QVERIFY(!workflow.cancelled());
    QVERIFY(!workflow.lastError().isEmpty());
}

QTEST_GUILESS_MAIN(tst_StorageWorkflow)
#include "tst_StorageWorkflow.moc"

// Mounting and unmounting the private disks: what reaches the device, the state read
// back, and the ways it ends without a change.

#include <QtTest>

#include "support/EmulatorStates.h"
#include "support/ScriptedPinPrompt.h"
#include "workflows/PrivateDiskWorkflow.h"

using namespace initialized;

namespace {

// Asks the device itself over the descriptor, not the copy held by the device model, and keeps
// only the two mount bits. 0xFF stands for a failed read, so a failure cannot pass for "nothing
// mounted", which is 0.
uint8_t mountedFlags(int descriptor)
{
    storage_info info{};
    if (get_storage_info(descriptor, &info) != 0)
        return 0xFF;
    return info.flags & (STORAGE_FLAG_USB_MOUNTED | STORAGE_FLAG_SD_MOUNTED);
}

}  // namespace

// Each test row starts on a freshly plugged device with both private disks initialized, and
// cleanup() stops the emulator again, so no mount state or armed fault is carried from one row to
// the next.
class tst_PrivateDiskWorkflow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void mountsAndUnmounts_data();
    void mountsAndUnmounts();
    void endsWithoutAChange_data();
    void endsWithoutAChange();
    void deviceGone();

private:
    Quorlin q;
    // The prompt that was installed when the test began. It is not owned here, only put back by
    // cleanup().
    PinPrompt* before = nullptr;
};

void tst_PrivateDiskWorkflow::init()
{
    // Taken before a test body creates its ScriptedPinPrompt, otherwise cleanup() would put back
    // the wrong prompt.
    before = PinPrompt::installed();
    q = plugInitialized();
    QVERIFY(q.device);
    // Storages 1 and 2 are set up over the bare descriptor, past the device model, which is why
    // updateStorageInfo() has to follow before a workflow reads the model.
    QVERIFY(initializeStorage(q.descriptor(), 1, QStringLiteral("PRIVATE")));
    QVERIFY(initializeStorage(q.descriptor(), 2, QStringLiteral("SDPRIV")));
    QVERIFY(q.device->updateStorageInfo());
}

void tst_PrivateDiskWorkflow::cleanup()
{
    PinPrompt::install(before);
    if (q.device)
        q.device->clearUP();
    // The test lets go of its device before the emulator behind it is stopped.
    q = Quorlin();
    emulated::stop();
}

void tst_PrivateDiskWorkflow::mountsAndUnmounts_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("flags");
    QTest::newRow("USB flash") << int(STORAGE_MASK_USB) << int(STORAGE_FLAG_USB_MOUNTED);
    QTest::newRow("SD card") << int(STORAGE_MASK_SD) << int(STORAGE_FLAG_SD_MOUNTED);
    // One call has to mount both disks: the masks are joined on the way in and the flags expected
    // back are joined the same way.
    QTest::newRow("both") << int(STORAGE_MASK_USB | STORAGE_MASK_SD)
                          << int(STORAGE_FLAG_USB_MOUNTED | STORAGE_FLAG_SD_MOUNTED);
}

void tst_PrivateDiskWorkflow::mountsAndUnmounts()
{
    QFETCH(int, mask);
    QFETCH(int, flags);
    ScriptedPinPrompt prompt({UserPin});
    PrivateDiskWorkflow workflow(q.device);
    QVERIFY2(workflow.mount(uchar(mask)), qPrintable(workflow.lastError()));
    QCOMPARE(int(mountedFlags(q.descriptor())), flags);
    // The device was read above; this checks the model's copy. They agree only if the workflow
    // refreshes the model after its command, and the same pair of checks follows unmount().
    QCOMPARE(int(q.device->storageInfo()->flags & (STORAGE_FLAG_USB_MOUNTED | STORAGE_FLAG_SD_MOUNTED)), flags);
    QVERIFY2(workflow.unmount(uchar(mask)), qPrintable(workflow.lastError()));
    QCOMPARE(int(mountedFlags(q.descriptor())), 0);
    QCOMPARE(int(q.device->storageInfo()->flags & (STORAGE_FLAG_USB_MOUNTED | STORAGE_FLAG_SD_MOUNTED)), 0);
    // Unmounting asks for no PIN.
    QCOMPARE(prompt.calls.filter(QStringLiteral("ask")).size(), 1);
}

void tst_PrivateDiskWorkflow::endsWithoutAChange_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<QList<QByteArray>>("answers");  // "" cancels
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<int>("libraryResult");
    QTest::addColumn<QString>("error");
    // Rows that fail for another reason still get the right PIN, so a missing answer cannot be
    // what ends them.
    const QList<QByteArray> user{UserPin};
    QTest::newRow("cancelled") << int(STORAGE_MASK_USB) << QList<QByteArray>{QByteArray()} << false << true << 0
                               << QString();
    // The wrong PIN leads to a second question and the empty answer ends it. That counts as a
    // cancel: no error text and library result 0.
    QTest::newRow("wrong PIN, then cancelled")
        << int(STORAGE_MASK_USB) << QList<QByteArray>{"9999", QByteArray()} << false << true << 0 << QString();
    QTest::newRow("no storage") << 0 << user << false << false << int(ERR_WRONG_ARGUMENTS)
                                << QStringLiteral("no storage was chosen");
    QTest::newRow("a storage that does not exist")
        << 0x04 << user << false << false << int(ERR_WRONG_ARGUMENTS) << QStringLiteral("no storage was chosen");
    QTest::newRow("the device refuses") << int(STORAGE_MASK_SD) << user << true << false << int(ERR_ILLEGAL_PARAMETERS)
                                        << QStringLiteral("failed to mount the private disk: ");
}

void tst_PrivateDiskWorkflow::endsWithoutAChange()
{
    QFETCH(int, mask);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(bool, refuse);
    QFETCH(bool, cancelled);
    QFETCH(int, libraryResult);
    QFETCH(QString, error);
    // Armed before the workflow exists, so the mount command meets the refusal. The row expects
    // status 8 to come back as ERR_ILLEGAL_PARAMETERS.
    if (refuse) {
        q.firmware()->faults().refuse_opcode = 0xCE;
        q.firmware()->faults().refuse_status = 8;
    }
    ScriptedPinPrompt prompt(answers);
    PrivateDiskWorkflow workflow(q.device);
    QVERIFY(!workflow.mount(uchar(mask)));
    QCOMPARE(workflow.cancelled(), cancelled);
    QCOMPARE(workflow.libraryResult(), libraryResult);
    // An empty expectation needs its own branch, because startsWith() with an empty string is true
    // for every text. Otherwise only the beginning is compared and the rest of the message stays
    // free.
    if (error.isEmpty())
        QVERIFY(workflow.lastError().isEmpty());
    else
        QVERIFY2(workflow.lastError().startsWith(error), qPrintable(workflow.lastError()));
    QCOMPARE(int(mountedFlags(q.descriptor())), 0);
}

void tst_PrivateDiskWorkflow::deviceGone()
{
    ScriptedPinPrompt prompt({UserPin});
    // Unplugged after init(), so the device object is still there while nothing answers behind it.
    emulated::bus().unplug(q.handle);
    PrivateDiskWorkflow workflow(q.device);
    QVERIFY(!workflow.mount(STORAGE_MASK_USB));
    // A lost device must be reported as an error and not be mistaken for the user's cancel.
    QVERIFY(!workflow.cancelled());
    QVERIFY(!workflow.lastError().isEmpty());
    QVERIFY(!workflow.unmount(STORAGE_MASK_USB));
    QVERIFY(!workflow.lastError().isEmpty());
}

// Runs on QCoreApplication, so no display is needed; the scripted prompt stands in for the PIN
// dialog.
QTEST_GUILESS_MAIN(tst_PrivateDiskWorkflow)
#include "tst_PrivateDiskWorkflow.moc"

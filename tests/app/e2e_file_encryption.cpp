// Files encrypted and decrypted from the main window, end to end on the real Linux
// transport: run under quorlin-emulator, which serves one new emulated device behind
// mocked SCSI generic nodes. The device is set up through the library, a synchro key is
// added directly, and a scripted user fills the file dialog; the background-task window
// shows each transaction to its end.
//   e2e_file_encryption [--screenshots DIRECTORY] [--locale NAME] [Qt Test options]
// With --screenshots a picture of the dialogs and of the background-task window in each
// state is saved too, in the given locale's language.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <vector>

#include "app/CryptographicTransformationFileDialog.h"
#include "app/DeviceTransactionManager.h"
#include "app/DeviceTransactionWidget.h"
#include "app/MainWindow.h"
#include "app/TransactionWidget.h"
#include "crypto/CryptographicTransformationData.h"
#include "device/ByteHelpers.h"
#include "device/DeviceList.h"
#include "protocol/quorlin_protocol.h"
#include "resources/Resources.h"
#include "resources/Translations.h"
#include "support/ModalDriver.h"
#include "support/PermissionChecks.h"
#include "support/PinTyper.h"
#include "support/TestPins.h"
#include "transactions/FileNameCodec.h"

using NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog;

namespace {

const QByteArray AdminPIN(test_pins::Admin);
const QByteArray UserPIN(test_pins::User);

QString screenshotDirectory;  // empty: no pictures
QString localeName = QStringLiteral("en");

// Saves a picture named after the state and the locale, such as "file-dialog-2-decrypt-en.png".
// Without a directory it returns before the wait, so plain runs lose no time. A failed save marks
// the running test as failed, but the caller carries on.
void screenshot(QWidget* window, const QString& name)
{
    if (screenshotDirectory.isEmpty())
        return;
    // Runs the event loop briefly so that pending layout and paint events are handled before the
    // window is grabbed.
    QTest::qWait(50);
    const QString file =
        QDir(screenshotDirectory).filePath(name + QLatin1Char('-') + localeName + QStringLiteral(".png"));
    if (!window->grab().save(file))
        QTest::qFail(qPrintable(QStringLiteral("could not save ") + file), __FILE__, __LINE__);
}

// Turns a PIN into the fixed-length code the library calls take. Callers pass code(...).data()
// straight into a call: the temporary vector lives until that call returns, so the pointer must
// not be kept any longer.
std::vector<uint8_t> code(const QByteArray& pin)
{
    std::vector<uint8_t> c(CODE_LENGTH);
    formCode(&pin, c.data(), CODE_LENGTH);
    return c;
}

// Fills the file dialog as a user would, without closing it. The key type is set before the key is
// looked up by its label. An empty label leaves the key selection as the dialog made it.
void fillDialog(CryptographicTransformationFileDialog* dialog, const QString& source, const QString& destination,
                CryptographicKeyType type, const QString& keyLabel)
{
    dialog->addSource(source);
    dialog->findChild<QLineEdit*>(QStringLiteral("dstDirectoryLineEdit"))->setText(destination);
    auto* types = dialog->findChild<QComboBox*>(QStringLiteral("keyTypeComboBox"));
    types->setCurrentIndex(types->findData(QVariant::fromValue(type)));
    if (!keyLabel.isEmpty()) {
        auto* keys = dialog->findChild<QComboBox*>(QStringLiteral("keyComboBox"));
        // findText() gives -1 for a label that is not listed, which clears the selection; the
        // comparison below then fails instead of the test running on with another key.
        keys->setCurrentIndex(keys->findText(keyLabel));
        QCOMPARE(keys->currentText(), keyLabel);
    }
}

// Checks that OK is enabled first, because a click on a disabled button does nothing and the
// dialog would just stay open.
void clickOk(QDialog* dialog)
{
    QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    QVERIFY(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
}

// Writes `size` bytes of a repeating pattern, in blocks of 65536. Byte i of a block is i * 13 +
// seed, cut to eight bits, so another seed gives other contents. A size of 300000 takes four full
// blocks and a last one of 37856 bytes; a size of 0 creates an empty file.
bool writeFile(const QString& path, qint64 size, char seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 16, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 13 + seed);
    for (qint64 written = 0; written < size; written += block.size())
        if (file.write(block.constData(), qMin<qint64>(block.size(), size - written)) < 0)
            return false;
    return true;
}

// Relative path → SHA-256 of every file below `root`.
QMap<QString, QByteArray> digests(const QString& root)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // A file that cannot be opened is left out of the map without an error, and a missing root
        // gives an empty map. Callers that compare two maps therefore check the number of entries
        // as well where this matters.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        result.insert(QDir(root).relativeFilePath(path), hash.result().toHex());
    }
    return result;
}

// Lists folders and hidden names too, so a forgotten temporary file or an empty folder shows up. A
// root that does not exist gives the same empty list as an empty one.
QStringList allEntries(const QString& root)
{
    QStringList result;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        result << QDir(root).relativeFilePath(it.next());
    return result;
}

// The texts in the language of the run.
QString tx(const char* context, const char* text)
{
    return QCoreApplication::translate(context, text);
}

// As tx(), for texts with a count: n chooses the plural form of the language and replaces %n, also
// when it is 0.
QString txn(const char* context, const char* text, int n)
{
    return QCoreApplication::translate(context, text, nullptr, n);
}

// The start of a finished page's status, before its counts.
QString completed()
{
    return QStringLiteral("<font color='green'>%1: ")
        .arg(tx("CryptographicTransformationTransaction", "Completed successfully"));
}

}  // namespace

// The tests share one device, one main window and one temporary directory, which initTestCase()
// prepares. They run in the order of their declaration, and the pages of earlier transactions may
// still be there, so each test looks at the last page and uses file names of its own.
class tst_FileEncryption : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void folderBySynchroKeyAndBack();
    void largeEncryptionCanceled();
    void existingOutputsAskedOnce_data();
    void existingOutputsAskedOnce();
    void canceledWhileAsked();
    void junkContainerAmongGoodOnes();
    void unreadableSubfolder();
    void nameThatIsNotUtf8();
    void damagedContainerSaysSo();

private:
    // Takes the page with the highest index as the one just added. Null when the manager has no
    // widget for the device. The manager itself is not checked for null, so call this only after
    // an action has started a transaction.
    TransactionWidget* lastPage() const
    {
        DeviceTransactionWidget* box = window->deviceTransactionManager()->deviceWidget(device);
        return box ? box->page(box->pageCount() - 1) : nullptr;
    }
    QAction* action(const char* name) const { return window->findChild<QAction*>(QLatin1String(name)); }
    // Fills the dialog of `actionName` with one source and runs its transaction to the end.
    TransactionWidget* runDialog(const char* actionName, const QString& source, const QString& destination,
                                 CryptographicKeyType type);

    // Created in initTestCase() and deleted in cleanupTestCase(), before the library is shut down.
    // The temporary directory goes with the test object.
    MainWindow* window = nullptr;
    SPDevice device;
    QTemporaryDir directory;
};

// Brings a new device to the state the tests need: keys, admin PIN, user PIN and one synchro key,
// in this order, because each later step is authorized by a code set earlier. It then refreshes
// the window and has the user PIN entered once.
void tst_FileEncryption::initTestCase()
{
    registerResources();
    // The library is given only the address of this table, so it is static and outlives this
    // function.
    static const lib_events callbacks = {deviceConnected, deviceDisconnected};
    QCOMPARE(initialize(&callbacks), 0);
    QVERIFY(directory.isValid());

    // The new device's question is answered No: it is set up through the library.
    onNextModal<QMessageBox>([](QMessageBox* box) {
        // button() returns null when the box has no No button; such a box is not clicked.
        if (QAbstractButton* no = box->button(QMessageBox::No))
            QTest::mouseClick(no, Qt::LeftButton);
    });
    window = new MainWindow(false);
    window->show();
    auto* combo = window->findChild<QComboBox*>(QStringLiteral("deviceComboBox"));
    // The device arrives through the library's callbacks and the window's event loop, so the list
    // is awaited, not read at once.
    QVERIFY(QTest::qWaitFor([&] { return combo->count() == 1; }, 30000));
    device = combo->itemData(0).value<SPDevice>();
    QVERIFY(device);
    QTest::qWait(300);

    const int d = device->descriptor();
    std::vector<uint8_t> keys(KEYS_ARRAY_LENGTH);
    // Filled in pieces of 32 random bytes. The array's length must be a multiple of 32, or the
    // last piece would run past its end.
    for (size_t offset = 0; offset < keys.size(); offset += 32)
        QVERIFY(generateByteArray(keys.data() + offset, 32));
    QCOMPARE(write_keys_array(d, keys.data(), KEYS_ARRAY_LENGTH), 0);
    // The admin code set here authorizes the user PIN in the next call, and the user code in turn
    // authorizes adding the synchro key.
    QCOMPARE(set_puk_code(d, code(AdminPIN).data(), code(AdminPIN).data()), 0);
    QCOMPARE(set_pin_code(d, code(UserPIN).data(), PINCODE_TYPE_ADMIN, code(AdminPIN).data()), 0);
    // The label takes the first 256 bytes of the record and the sentence follows from byte 256.
    // Its 26 characters are copied without the terminating zero; the rest of the record is zero
    // from the initializer.
    uint8_t record[SYNC_KEY_RECORD_LENGTH] = {};
    labelBytesInUtf8(QStringLiteral("shared"), record, 256);
    std::memcpy(record + 256, "a sentence both sides know", 26);
    uint32_t slot = 0;
    QCOMPARE(add_sync_key(d, code(UserPIN).data(), 1, record, &slot), 0);
    // The library calls above went past the window. The device's information is read again and the
    // window told of it before the encrypt action is expected to be enabled.
    QVERIFY(device->updateInfo());
    window->deviceChanged(0);
    QVERIFY(action("actionEncrypt_files")->isEnabled());

    // The PIN is asked for and typed here. The tests below set up no PinTyper of their own, so
    // they rely on this request having succeeded.
    PinTyper user({UserPIN});
    QVERIFY(device->requestUP());
}

// The order matters: the window, which works with the device, goes first, then the test's own
// handle, and only then is the library shut down.
void tst_FileEncryption::cleanupTestCase()
{
    delete window;
    device.reset();
    deinitialize();
}

// Encrypts a folder tree with the synchro key, decrypts the result and compares names and contents
// with the source. The tree has a nested folder, a file longer than one write block and an empty
// file, so the boundary cases make the round trip too.
void tst_FileEncryption::folderBySynchroKeyAndBack()
{
    const QString source = directory.filePath(QStringLiteral("documents"));
    QVERIFY(QDir().mkpath(source + QStringLiteral("/letters/old")));
    QVERIFY(writeFile(source + QStringLiteral("/notes.txt"), 1000, 1));
    QVERIFY(writeFile(source + QStringLiteral("/letters/big.bin"), 300000, 2));
    QVERIFY(writeFile(source + QStringLiteral("/letters/old/empty"), 0, 3));
    const QString encrypted = directory.filePath(QStringLiteral("encrypted"));
    const QString decrypted = directory.filePath(QStringLiteral("decrypted"));

    // The handler is set before the action is triggered, because the dialog is modal: it has to be
    // filled and closed while trigger() is still running.
    onNextModal<CryptographicTransformationFileDialog>([&](CryptographicTransformationFileDialog* dialog) {
        fillDialog(dialog, source, encrypted, SynchroKeyType, QStringLiteral("shared"));
        screenshot(dialog, QStringLiteral("file-dialog-1-encrypt-synchro"));
        clickOk(dialog);
    });
    action("actionEncrypt_files")->trigger();
    DeviceTransactionManager* manager = window->deviceTransactionManager();
    QVERIFY(manager);
    action("actionDevice_background_operation_management")->trigger();
    QVERIFY(manager->isVisible());
    TransactionWidget* page = lastPage();
    QVERIFY(page);
    QCOMPARE(page->transactionId(), tx("SynchrKeyFileEncryptTransaction", "Encrypting file(s) by synchro key"));
    QVERIFY(QTest::qWaitFor([&] { return page->isFinished(); }, 60000));
    QVERIFY2(page->statusText().startsWith(completed()), qPrintable(page->statusText()));
    // The page and the manager are awaited separately; the page's finished state alone does not
    // show that the manager has no unfinished transaction left.
    QVERIFY(QTest::qWaitFor([&] { return !manager->unfinishedTransactions(); }, 10000));
    screenshot(manager, QStringLiteral("background-tasks-1-completed"));
    QCOMPARE(allEntries(encrypted).size(), 6);  // documents, letters, old and three files
    QVERIFY(QFile::exists(encrypted + QStringLiteral("/documents/letters/big.bin.crypt")));

    onNextModal<CryptographicTransformationFileDialog>([&](CryptographicTransformationFileDialog* dialog) {
        // The source is the folder "documents" inside the encrypted output, so the decrypted tree
        // appears under "decrypted/documents", not directly under the destination.
        fillDialog(dialog, encrypted + QStringLiteral("/documents"), decrypted, SynchroKeyType,
                   QStringLiteral("shared"));
        screenshot(dialog, QStringLiteral("file-dialog-2-decrypt"));
        clickOk(dialog);
    });
    action("actionDecrypt_files")->trigger();
    page = lastPage();
    QCOMPARE(page->transactionId(), tx("SynchrKeyFileDecryptTransaction", "Decrypting file(s) by synchro key"));
    QVERIFY(QTest::qWaitFor([&] { return page->isFinished(); }, 60000));
    QVERIFY2(page->statusText().startsWith(completed()), qPrintable(page->statusText()));
    screenshot(manager, QStringLiteral("background-tasks-2-two-pages"));
    const QMap<QString, QByteArray> original = digests(source);
    // Checked before the comparison: two empty maps would be equal as well and prove nothing.
    QCOMPARE(original.size(), 3);
    QCOMPARE(digests(decrypted + QStringLiteral("/documents")), original);
}

// Cancels an encryption that is visibly under way and expects an empty destination. The source has
// 256 MiB (268435456 bytes), to leave time for the button to be clicked before the work is done.
void tst_FileEncryption::largeEncryptionCanceled()
{
    const QString source = directory.filePath(QStringLiteral("large.bin"));
    QVERIFY(writeFile(source, qint64(256) << 20, 4));
    const QString destination = directory.filePath(QStringLiteral("large"));
    onNextModal<CryptographicTransformationFileDialog>([&](CryptographicTransformationFileDialog* dialog) {
        fillDialog(dialog, source, destination, RandomKeyType, QString());
        clickOk(dialog);
    });
    action("actionEncrypt_files")->trigger();
    DeviceTransactionManager* manager = window->deviceTransactionManager();
    TransactionWidget* page = lastPage();
    QVERIFY(page);
    // A rate with a remaining time shows the encryption under way.
    QVERIFY(QTest::qWaitFor([&] { return page->statusText().contains(QLatin1Char('(')); }, 60000));
    QVERIFY(!page->isFinished());
    DeviceTransactionWidget* box = manager->deviceWidget(device);
    auto* next = box->findChild<QPushButton*>(QStringLiteral("nextPushButton"));
    // Pages forward until this transaction's page is shown, as the cancel button is to be clicked
    // for it. A disabled "next" button ends the loop at the last page, and the comparison below
    // tells whether the right page was reached.
    while (box->currentPage() != page && next->isEnabled())
        QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(box->currentPage(), page);
    screenshot(manager, QStringLiteral("background-tasks-3-running"));

    QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("cancelOrRemovePushButton")), Qt::LeftButton);
    // The click only requests the cancel: the page shows the waiting text at once, and the end of
    // the transaction is awaited after it.
    QCOMPARE(page->statusText(), tx("TransactionWidget", "Waiting for transaction execution canceled ..."));
    QVERIFY(QTest::qWaitFor([&] { return !manager->unfinishedTransactions(); }, 60000));
    // A font tag of either color is accepted here; it shows that the waiting text was replaced by
    // a final status.
    QVERIFY(page->statusText().startsWith(QStringLiteral("<font color=")));
    screenshot(manager, QStringLiteral("background-tasks-4-canceled"));
    // Nothing half-written, and no temporary file left beside it.
    QCOMPARE(allEntries(destination), QStringList());
}

// The key selection is left as the dialog made it. Returns null when no page appeared, when the
// page is not finished within 60 seconds or when the manager still has unfinished work 10 seconds
// later, so callers must check the result before using it. A handler for a question that comes up
// on the way has to be set before this call.
TransactionWidget* tst_FileEncryption::runDialog(const char* actionName, const QString& source,
                                                 const QString& destination, CryptographicKeyType type)
{
    onNextModal<CryptographicTransformationFileDialog>([&](CryptographicTransformationFileDialog* dialog) {
        fillDialog(dialog, source, destination, type, QString());
        clickOk(dialog);
    });
    action(actionName)->trigger();
    TransactionWidget* page = lastPage();
    if (page && !QTest::qWaitFor([&] { return page->isFinished(); }, 60000))
        return nullptr;
    if (!QTest::qWaitFor([&] { return !window->deviceTransactionManager()->unfinishedTransactions(); }, 10000))
        return nullptr;
    return page;
}

// An output that exists is asked about once, on the window, before anything is written:
// replaced, skipped or the whole task canceled; Return takes the default, Cancel. The
// finished page counts what was done, skipped and left out.
void tst_FileEncryption::existingOutputsAskedOnce_data()
{
    QTest::addColumn<QString>("button");  // the object name clicked; empty: Return
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<bool>("otherWritten");
    // The existing output belongs to a.txt, the other one to b.txt. Replacing writes both,
    // skipping writes only b.txt's, and canceling writes neither. The last row expects the same as
    // "cancel", since Return presses the default button.
    QTest::newRow("replace") << QStringLiteral("replaceButton") << true << true;
    QTest::newRow("skip") << QStringLiteral("skipButton") << false << true;
    QTest::newRow("cancel") << QStringLiteral("cancel") << false << false;
    QTest::newRow("Return") << QString() << false << false;
}

void tst_FileEncryption::existingOutputsAskedOnce()
{
    QFETCH(QString, button);
    QFETCH(bool, replaced);
    QFETCH(bool, otherWritten);
    // Each row works in a folder named after its tag, such as "existing-skip", so the outputs of
    // one row are not the existing files of the next.
    const QString root = directory.filePath(QStringLiteral("existing-") + QTest::currentDataTag());
    QVERIFY(QDir().mkpath(root + QStringLiteral("/docs")));
    QVERIFY(writeFile(root + QStringLiteral("/docs/a.txt"), 3000, 5));
    QVERIFY(writeFile(root + QStringLiteral("/docs/b.txt"), 4000, 6));
    QVERIFY(writeFile(root + QStringLiteral("/docs/.hidden"), 10, 7));
    const QString existing = root + QStringLiteral("/out/docs/a.txt.crypt");
    QVERIFY(QDir().mkpath(root + QStringLiteral("/out/docs")));
    // Seven bytes of pattern stand in for an earlier output. Any real container written over them
    // changes the digest, which is how a replacement is recognized below.
    QVERIFY(writeFile(existing, 7, 8));
    const QMap<QString, QByteArray> before = digests(root + QStringLiteral("/out"));

    QStringList asked;
    // Waits for the question while runDialog() sets its own handler for the file dialog. The
    // question's text is collected in a list so that its number can be checked afterwards.
    onNextModal<QMessageBox>([&](QMessageBox* box) {
        asked << box->text() + QLatin1Char('\n') + box->informativeText();
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
        screenshot(box, QStringLiteral("existing-outputs-question"));
        if (button.isEmpty())
            QTest::keyClick(box, Qt::Key_Return);
        else if (button == QLatin1String("cancel"))
            QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
        else
            QTest::mouseClick(box->findChild<QPushButton*>(button), Qt::LeftButton);
    });
    TransactionWidget* page =
        runDialog("actionEncrypt_files", root + QStringLiteral("/docs"), root + QStringLiteral("/out"), RandomKeyType);
    QVERIFY(page);
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked.first().contains(existing), qPrintable(asked.first()));
    // The output of b.txt does not exist yet, so the question must not name it.
    QVERIFY(!asked.first().contains(QStringLiteral("b.txt.crypt")));

    const QString hidden = txn("CryptographicTransformationTransaction", "%n hidden file(s) left out", 1);
    // The expected counts for the two visible files: replace gives 2 encrypted; skip gives 1
    // encrypted and 1 skipped; cancel gives 0 encrypted and 2 not processed. The hidden file is
    // counted as left out in each case.
    QString expected;
    if (replaced)
        expected = tx("CryptographicTransformationTransaction", "Completed successfully") + QStringLiteral(": ")
                   + txn("CryptographicTransformationTransaction", "%n file(s) encrypted", 2) + QStringLiteral(", ")
                   + hidden;
    else if (otherWritten)
        expected = tx("CryptographicTransformationTransaction", "Completed successfully") + QStringLiteral(": ")
                   + txn("CryptographicTransformationTransaction", "%n file(s) encrypted", 1) + QStringLiteral(", ")
                   + txn("CryptographicTransformationTransaction", "%n existing file(s) skipped", 1)
                   + QStringLiteral(", ") + hidden;
    else
        expected = tx("CryptographicTransformationTransaction", "Canceled by user") + QStringLiteral(": ")
                   + txn("CryptographicTransformationTransaction", "%n file(s) encrypted", 0) + QStringLiteral(", ")
                   + txn("CryptographicTransformationTransaction", "%n file(s) not processed", 2) + QStringLiteral(", ")
                   + hidden;
    // The status is green in all rows: a cancel by the user is not shown as an error.
    QCOMPARE(page->statusText(), QStringLiteral("<font color='green'>%1</font>").arg(expected));
    const QMap<QString, QByteArray> after = digests(root + QStringLiteral("/out"));
    QCOMPARE(after.value(QStringLiteral("docs/a.txt.crypt")) != before.value(QStringLiteral("docs/a.txt.crypt")),
             replaced);
    QCOMPARE(after.contains(QStringLiteral("docs/b.txt.crypt")), otherWritten);
    // Rows that write something use the same picture name, so the picture of the later row
    // replaces that of the earlier one.
    if (replaced || otherWritten)
        screenshot(window->deviceTransactionManager(), QStringLiteral("background-tasks-5-counts"));
}

// A cancel of the task (as quitting does) while the question is open ends the task at
// once: it does not wait for the answer, and an answer given later changes nothing.
void tst_FileEncryption::canceledWhileAsked()
{
    const QString root = directory.filePath(QStringLiteral("canceled-asked"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/out/docs")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/docs")));
    QVERIFY(writeFile(root + QStringLiteral("/docs/a.txt"), 3000, 5));
    QVERIFY(writeFile(root + QStringLiteral("/out/docs/a.txt.crypt"), 7, 8));
    const QMap<QString, QByteArray> before = digests(root + QStringLiteral("/out"));
    bool finishedWhileOpen = false;
    // Runs while the question is open. The cancel is given first, then qWaitFor() keeps events
    // running until the manager has nothing unfinished, and only after that is Replace clicked.
    // The flag thus records that the task ended before any answer.
    onNextModal<QMessageBox>([&](QMessageBox* box) {
        TransactionWidget* page = lastPage();
        page->cancel();
        finishedWhileOpen =
            QTest::qWaitFor([&] { return !window->deviceTransactionManager()->unfinishedTransactions(); }, 20000);
        QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("replaceButton")), Qt::LeftButton);
    });
    TransactionWidget* page =
        runDialog("actionEncrypt_files", root + QStringLiteral("/docs"), root + QStringLiteral("/out"), RandomKeyType);
    QVERIFY(page);
    QVERIFY(finishedWhileOpen);
    QVERIFY2(page->statusText().contains(tx("CryptographicTransformationTransaction", "Canceled by user")),
             qPrintable(page->statusText()));
    // Equal digests show that the late Replace did not touch the existing file and that no other
    // file was added.
    QCOMPARE(digests(root + QStringLiteral("/out")), before);
}

// One junk file among good containers fails alone: the others are decrypted and the page
// ends in the error state with the counts and the failure.
void tst_FileEncryption::junkContainerAmongGoodOnes()
{
    const QString root = directory.filePath(QStringLiteral("junk"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/plain")));
    // Makes f0.bin to f3.bin with 20000, 40000, 60000 and 80000 bytes, each with its own seed, so
    // that contents swapped between files would be noticed.
    for (int i = 0; i < 4; ++i)
        QVERIFY(writeFile(root + QStringLiteral("/plain/f%1.bin").arg(i), 20000 * (i + 1), char(i)));
    TransactionWidget* page = runDialog("actionEncrypt_files", root + QStringLiteral("/plain"),
                                        root + QStringLiteral("/sealed"), RandomKeyType);
    QVERIFY(page);
    // All four containers must have been made well before one is spoiled; otherwise the failure
    // counted below could have another cause.
    QVERIFY(page->statusText().startsWith(QStringLiteral("<font color='green'>")));
    const QString junk = root + QStringLiteral("/sealed/plain/f2.bin.crypt");
    QFile broken(junk);
    // Truncating removes the whole container, so only the words written next are left in the file.
    QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("no container, just words");
    broken.close();

    page = runDialog("actionDecrypt_files", root + QStringLiteral("/sealed/plain"), root + QStringLiteral("/opened"),
                     RandomKeyType);
    QVERIFY(page);
    const QString status = page->statusText();
    // The status begins with the counts, 3 decrypted and 1 failed, and the failure's text follows
    // after the line break.
    QVERIFY2(status.startsWith(
                 QStringLiteral("<font color='red'>")
                 + txn("CryptographicTransformationTransaction", "%n file(s) decrypted", 3) + QStringLiteral(", ")
                 + txn("CryptographicTransformationTransaction", "%n file(s) failed", 1) + QStringLiteral("<br>")),
             qPrintable(status));
    // The status is rich text, so the path is looked for in its escaped form.
    QVERIFY2(status.contains(junk.toHtmlEscaped()), qPrintable(status));
    if (!screenshotDirectory.isEmpty()) {
        DeviceTransactionWidget* box = window->deviceTransactionManager()->deviceWidget(device);
        auto* next = box->findChild<QPushButton*>(QStringLiteral("nextPushButton"));
        while (box->currentPage() != page && next->isEnabled())
            QTest::mouseClick(next, Qt::LeftButton);
        screenshot(window->deviceTransactionManager(), QStringLiteral("background-tasks-6-one-failed"));
    }
    const QMap<QString, QByteArray> original = digests(root + QStringLiteral("/plain"));
    QMap<QString, QByteArray> opened = digests(root + QStringLiteral("/opened/plain"));
    QCOMPARE(opened.size(), 3);
    QVERIFY(!opened.contains(QStringLiteral("f2.bin")));
    // The output names have lost ".crypt" and match the source names again, so each digest is
    // looked up under the same key.
    for (auto it = opened.cbegin(); it != opened.cend(); ++it)
        QCOMPARE(it.value(), original.value(it.key()));
}

// A subfolder that cannot be read ends the task in the error state, naming it, with
// nothing written.
void tst_FileEncryption::unreadableSubfolder()
{
    const QString root = directory.filePath(QStringLiteral("unreadable"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/docs/locked")));
    QVERIFY(writeFile(root + QStringLiteral("/docs/a.txt"), 3000, 1));
    QVERIFY(writeFile(root + QStringLiteral("/docs/locked/b.txt"), 3000, 2));
    const QByteArray locked = QFile::encodeName(root + QStringLiteral("/docs/locked"));
    // With mode 0 even the owner can neither list the folder nor enter it.
    QCOMPARE(::chmod(locked.constData(), 0), 0);
    TransactionWidget* page = nullptr;
    {
        // The device's worker starts here and keeps these checks.
        const PermissionChecksOn checks;
        // Root may read a folder whatever its mode. Without the permission checks the task would
        // simply succeed, so the test is skipped when they cannot be held.
        if (!checks.hold())
            QSKIP("the permission checks cannot be put back for root here");
        // A worker that was already there would have been started before the checks were held, so
        // exists() must be false for this device before the dialog runs.
        QVERIFY(!window->deviceTransactionManager() || !window->deviceTransactionManager()->exists(device));
        page = runDialog("actionEncrypt_files", root + QStringLiteral("/docs"), root + QStringLiteral("/out"),
                         RandomKeyType);
    }
    ::chmod(locked.constData(), 0700);
    QVERIFY(page);
    const QString status = page->statusText();
    QVERIFY2(status.startsWith(QStringLiteral("<font color='red'>")), qPrintable(status));
    QVERIFY2(status.contains(QString::fromUtf8(locked).toHtmlEscaped()), qPrintable(status));
    // Not even a.txt, which is readable, may have been encrypted. Only files are counted here, not
    // folders.
    QCOMPARE(digests(root + QStringLiteral("/out")).size(), 0);
}

// A name that is not UTF-8, listed in the dialog, is encrypted under its own bytes.
void tst_FileEncryption::nameThatIsNotUtf8()
{
    const QByteArray root = QFile::encodeName(directory.filePath(QStringLiteral("names")));
    QVERIFY(QDir().mkpath(QFile::decodeName(root)));
    // The byte 0xFF never occurs in UTF-8. The name can only pass through a QString and back to
    // the same bytes with the file name codec that main() installs.
    const QString source = QFile::decodeName(root + "/bad\xff.txt");
    QVERIFY(writeFile(source, 5000, 9));
    TransactionWidget* page = runDialog("actionEncrypt_files", source, QFile::decodeName(root + "/out"), RandomKeyType);
    QVERIFY(page);
    QVERIFY2(page->statusText().startsWith(QStringLiteral("<font color='green'>")), qPrintable(page->statusText()));
    // A missing file has size 0, so this checks both that the output carries the original bytes in
    // its name and that the container is larger than its 5000 bytes of content.
    QVERIFY(QFileInfo(QFile::decodeName(root + "/out/bad\xff.txt.crypt")).size() > 5000);
}

// A random-key container altered after it was made decrypts to its end and then fails its
// check value: the page says in words what that means, and nothing is left behind.
void tst_FileEncryption::damagedContainerSaysSo()
{
    const QString plain = directory.filePath(QStringLiteral("report.txt"));
    QVERIFY(writeFile(plain, 200000, 5));
    QByteArray container;
    {
        QFile file(plain);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The container is made by calling the engine directly, which leaves it in memory where it
        // can be altered before it is written to disk.
        CryptographicTransformationData engine;
        QVERIFY(engine.encryprt(device.data(), code(UserPIN).data(), file.readAll(), &container, RandomKeyType, 0));
    }
    // Flips a single bit in the middle of the data, for example 0x41 becomes 0x61. The length
    // stays the same, so nothing but the contents gives the damage away.
    container[100000] = char(container[100000] ^ 0x20);
    const QString damaged = directory.filePath(QStringLiteral("report.txt.crypt"));
    {
        QFile file(damaged);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(container), qint64(container.size()));
    }
    const QString destination = directory.filePath(QStringLiteral("opened"));
    onNextModal<CryptographicTransformationFileDialog>([&](CryptographicTransformationFileDialog* dialog) {
        fillDialog(dialog, damaged, destination, RandomKeyType, QString());
        clickOk(dialog);
    });
    action("actionDecrypt_files")->trigger();
    DeviceTransactionManager* manager = window->deviceTransactionManager();
    TransactionWidget* page = lastPage();
    QVERIFY(page);
    QVERIFY(QTest::qWaitFor([&] { return page->isFinished(); }, 60000));
    const QString expected =
        tx("CryptographicTransformationData",
           "File \"%1\" was encrypted by another device, or is damaged: its check value does not match.")
            .arg(damaged);
    // The message is escaped as a whole, because its quotation marks and the path appear escaped
    // in the rich text of the status.
    QVERIFY2(page->statusText().contains(expected.toHtmlEscaped()), qPrintable(page->statusText()));
    DeviceTransactionWidget* box = manager->deviceWidget(device);
    auto* next = box->findChild<QPushButton*>(QStringLiteral("nextPushButton"));
    while (box->currentPage() != page && next->isEnabled())
        QTest::mouseClick(next, Qt::LeftButton);
    screenshot(manager, QStringLiteral("background-tasks-5-damaged"));
    // The decrypted data must not be kept once the check fails, neither under its final name nor
    // in a hidden temporary file.
    QCOMPARE(allEntries(destination), QStringList());
}

int main(int argc, char** argv)
{
    // --screenshots DIRECTORY and --locale NAME are ours; the rest goes to Qt Test.
    std::vector<char*> arguments;
    // Takes out the two options with their values and keeps the rest in order: "--locale ru -v2"
    // leaves the program name and "-v2". An option that comes last without a value is passed on to
    // Qt Test like any other word.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshots") == 0 && i + 1 < argc) {
            screenshotDirectory = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        if (std::strcmp(argv[i], "--locale") == 0 && i + 1 < argc) {
            localeName = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        arguments.push_back(argv[i]);
    }
    int count = static_cast<int>(arguments.size());
    // Ends the list with the null pointer expected after the last argument; the count was taken
    // before, so it does not include it.
    arguments.push_back(nullptr);
    // QApplication keeps a reference to the count and the pointer to the arguments and may remove
    // options of its own. Both are declared before it so that they outlive it, and the vector must
    // not grow from here on. qExec() below gets what is left.
    QApplication app(count, arguments.data());
    FileNameCodec::install();  // as the program does
    registerResources();
    // Needs the resources registered above, where the catalogues are. It comes before any window
    // is built, so that the windows and the texts expected through tx() are in the same language.
    installTranslators(app, QLocale(localeName));
    if (!screenshotDirectory.isEmpty() && !QDir().mkpath(screenshotDirectory))
        return 1;
    // Declared after the application, so the test object and its temporary directory are destroyed
    // first.
    tst_FileEncryption test;
    return QTest::qExec(&test, count, arguments.data());
}

#include "e2e_file_encryption.moc"

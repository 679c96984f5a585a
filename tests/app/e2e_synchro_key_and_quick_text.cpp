// A synchro key added in the manager and a text encrypted and decrypted in the quick
// dialog, end to end on the real Linux transport: run under quorlin-emulator, which serves
// one emulated device behind mocked SCSI generic nodes. The main window polls on its own
// timers; a scripted user answers each modal window on its buttons and keyboards.
//   e2e_synchro_key_and_quick_text [--screenshots DIRECTORY] [--locale NAME] [Qt Test options]
// With --screenshots a picture of each window is saved too, in the locale's language.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <cstring>
#include <functional>
#include <vector>

#include "app/MainWindow.h"
#include "app/QuickCryptographicTransformationDataDialog.h"
#include "device/ByteHelpers.h"
#include "device/DeviceKeyStore.h"
#include "device/DeviceList.h"
#include "keystores/SynchrKeyAddingDialog.h"
#include "keystores/SynchrKeyManager.h"
#include "pin/PinDialog.h"
#include "pin/VirtualKeyboardButton.h"
#include "protocol/quorlin_protocol.h"
#include "resources/Resources.h"
#include "resources/Translations.h"
#include "support/ModalDriver.h"
#include "support/SynchroKeyTyping.h"
#include "support/TestPins.h"

using NS_QuickCryptographicTransformationDataDialog::QuickCryptographicTransformationDataDialog;
using NS_SynchroKeyManager::SynchrKeyAddingDialog;
using NS_SynchroKeyManager::SynchrKeyManager;

namespace {

// Both PINs are kept as QByteArray because formCode() takes a pointer to one and enterPIN() walks
// the characters.
const QByteArray AdminPIN(test_pins::Admin);
const QByteArray UserPIN(test_pins::User);

QString screenshotDirectory;  // empty: no pictures

// Without a directory this returns at once, so the calls can stay in the scenario. A failed save
// marks the test as failed but does not leave the caller: the modal windows are still answered and
// closed.
void screenshot(QWidget* window, const QString& name)
{
    if (screenshotDirectory.isEmpty())
        return;
    // Runs the event loop for 50 ms, so that pending layout and painting are done before the
    // window is grabbed.
    QTest::qWait(50);
    const QString file = QDir(screenshotDirectory).filePath(name + QStringLiteral(".png"));
    if (!window->grab().save(file))
        QTest::qFail(qPrintable(QStringLiteral("could not save ") + file), __FILE__, __LINE__);
}

// Turns a PIN into the CODE_LENGTH bytes the library calls take. In code(pin).data() the vector is
// a temporary that lives until the end of the full expression, which is long enough for one call;
// the pointer must not be kept.
std::vector<uint8_t> code(const QByteArray& pin)
{
    std::vector<uint8_t> c(CODE_LENGTH);
    formCode(&pin, c.data(), CODE_LENGTH);
    return c;
}

// Keyboard input and focus need an active window. A failed QVERIFY returns from this function
// only, so the caller goes on with the test already marked as failed.
void activate(QWidget* window)
{
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// Clicks the PIN in on the dialog's own keys and then presses OK. The characters on the keys are
// read again for each PIN character, so keys that change their characters between clicks are still
// found. A character that no key shows is left out.
void enterPIN(NS_PinDialog::PinDialog* dialog, const QByteArray& pin)
{
    activate(dialog);
    const auto keys = dialog->findChildren<VirtualKeyboardButton*>();
    for (char c : pin)
        for (VirtualKeyboardButton* key : keys)
            if (key->character() == c) {
                // The break after this click matters: a key further on in the list that shows the
                // same character would otherwise be pressed too.
                QTest::mouseClick(key, Qt::LeftButton);
                break;
            }
    QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

// Reads column 0 from top to bottom. Each row must have an item there, as the pointer is used
// unchecked.
QStringList tableLabels(QWidget* manager)
{
    auto* table = manager->findChild<QTableWidget*>(QStringLiteral("keyTableWidget"));
    QStringList labels;
    for (int row = 0; row < table->rowCount(); ++row)
        labels << table->item(row, 0)->text();
    return labels;
}

// Goes through the tool bar button and not through trigger(), so the action must be enabled and
// really have a button the user can press. On failure the action's name is the message, and only
// this function is left.
void clickAction(QDialog* dialog, const char* name)
{
    auto* action = dialog->findChild<QAction*>(QLatin1String(name));
    QVERIFY2(action && action->isEnabled(), name);
    QWidget* button = dialog->findChild<QToolBar*>(QStringLiteral("toolBar"))->widgetForAction(action);
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace

// Qt Test runs the slots in the order of declaration, and here the order matters: initTestCase()
// leaves a device with the key "Archive", addSynchroKeyInTheManager() adds "Mail", and
// quickTextBothWays() picks "Mail" for its second pass.
class tst_SynchroKeyAndQuickText : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void addSynchroKeyInTheManager();
    void quickTextBothWays();

private:
    QAction* action(const char* name) const { return window->findChild<QAction*>(QLatin1String(name)); }
    void encryptAndDecrypt(QuickCryptographicTransformationDataDialog* dialog, const QString& text, int keyType,
                           int header, const QString& picture);

    // Created in initTestCase() and owned here; it has no parent, so cleanupTestCase() deletes it.
    MainWindow* window = nullptr;
    // The device object taken from the window's combo box, shared with it. It serves the direct
    // library calls through its descriptor.
    SPDevice device;
};

// Opens the main window, waits until it has found the device, then writes keys, PINs and one
// synchro key straight through the library, so that the tests start from known contents.
void tst_SynchroKeyAndQuickText::initTestCase()
{
    registerResources();
    // Static, so the table whose address goes to initialize() stays alive after this function
    // returns.
    static const lib_events callbacks = {deviceConnected, deviceDisconnected};
    QCOMPARE(initialize(&callbacks), 0);

    // The new device's question is answered No: it is set up through the library.
    onNextModal<QMessageBox>([](QMessageBox* box) { QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton); });
    // The answer to the question is registered before the window exists, because the window looks
    // for devices by itself and may ask as soon as events run.
    window = new MainWindow(false);
    window->show();
    activate(window);
    auto* combo = window->findChild<QComboBox*>(QStringLiteral("deviceComboBox"));
    // The wait keeps the event loop running, which the window's timers need. Exactly one entry is
    // expected, and entry 0 is used below.
    QVERIFY(QTest::qWaitFor([&] { return combo->count() == 1; }, 30000));
    device = combo->itemData(0).value<SPDevice>();
    QVERIFY(device);
    // Another 300 ms of event processing, so that work queued by the device's arrival can run
    // before the direct library calls begin.
    QTest::qWait(300);

    const int d = device->descriptor();
    std::vector<uint8_t> keys(KEYS_ARRAY_LENGTH);
    // Filled in pieces of 32 bytes. KEYS_ARRAY_LENGTH must be a multiple of 32, or the last piece
    // would run past the end of the vector.
    for (size_t offset = 0; offset < keys.size(); offset += 32)
        QVERIFY(generateByteArray(keys.data() + offset, 32));
    QCOMPARE(write_keys_array(d, keys.data(), KEYS_ARRAY_LENGTH), 0);
    // The order counts: the administrator's code is set first because setting the user PIN in the
    // next call is authorized with it, and the user PIN in turn authorizes add_sync_key().
    QCOMPARE(set_puk_code(d, code(AdminPIN).data(), code(AdminPIN).data()), 0);
    QCOMPARE(set_pin_code(d, code(UserPIN).data(), PINCODE_TYPE_ADMIN, code(AdminPIN).data()), 0);
    uint8_t record[SYNC_KEY_RECORD_LENGTH] = {};
    labelBytesInUtf8(QStringLiteral("Archive"), record, 256);
    // The label has the first 256 bytes of the record and the sentence follows. 17 is the length
    // of the sentence without its terminator; the rest of the record stays zero from its
    // initialization.
    std::memcpy(record + 256, "an older sentence", 17);
    uint32_t slot = 0;
    QCOMPARE(add_sync_key(d, code(UserPIN).data(), 0, record, &slot), 0);
    // The device was changed past the window, so the device object reads its state again first and
    // the window is then told to show it. Only after both are the two menu actions expected to be
    // enabled.
    QVERIFY(device->updateInfo());
    window->deviceChanged(0);
    QVERIFY(action("actionSynchro_key_managing")->isEnabled());
    QVERIFY(action("actionQuick_cryptographictransformation")->isEnabled());
}

// Teardown goes from user to provider: the window first, then the last reference held here, and
// the library only when neither uses it any more.
void tst_SynchroKeyAndQuickText::cleanupTestCase()
{
    delete window;
    device.reset();
    deinitialize();
}

// The manager asks for the user PIN, lists the device's key, adds one through its adding
// dialog and shows it; the device lists both afterwards.
void tst_SynchroKeyAndQuickText::addSynchroKeyInTheManager()
{
    // The handlers only collect results, and the comparisons wait until the windows are closed. A
    // failing QCOMPARE inside a handler would return early and leave its modal window open.
    bool managed = false;
    bool added = false;
    QStringList before;
    QStringList after;
    // Both handlers are registered before the action is triggered. Each waits for its own window
    // type: first the PIN dialog, then the manager.
    onNextModal<NS_PinDialog::PinDialog>([](NS_PinDialog::PinDialog* dialog) { enterPIN(dialog, UserPIN); });
    onNextModal<SynchrKeyManager>([&](SynchrKeyManager* manager) {
        activate(manager);
        before = tableLabels(manager);
        screenshot(manager, QStringLiteral("synchro-key-manager-1-opened"));
        // Registered before the click on the add button, because that click opens the adding
        // dialog and comes back only when it has closed. This is also why the table can be read
        // again right after the click.
        onNextModal<SynchrKeyAddingDialog>([&](SynchrKeyAddingDialog* dialog) {
            synchro_typing::fill(dialog, QStringLiteral("Mail"), "our-mail-sentence", 1);
            screenshot(dialog, QStringLiteral("synchro-key-adding-filled"));
            QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
            added = true;
        });
        QTest::mouseClick(manager->findChild<QPushButton*>(QStringLiteral("addPushButton")), Qt::LeftButton);
        after = tableLabels(manager);
        // Row 1 is the new key, below "Archive" in row 0. The selection only serves the picture.
        manager->findChild<QTableWidget*>(QStringLiteral("keyTableWidget"))->selectRow(1);
        screenshot(manager, QStringLiteral("synchro-key-manager-2-added"));
        managed = true;
        manager->accept();
    });
    action("actionSynchro_key_managing")->trigger();
    // Ends at once if the manager has already been closed when trigger() returns; otherwise the
    // event loop runs for up to 30 seconds.
    QVERIFY(QTest::qWaitFor([&] { return managed; }, 30000));
    QVERIFY(added);
    QCOMPARE(before, QStringList{QStringLiteral("Archive")});
    QCOMPARE(after, (QStringList{QStringLiteral("Archive"), QStringLiteral("Mail")}));

    QString error;
    // Asks the device itself, so a key that was shown in the table but never stored would be
    // noticed.
    const QList<DeviceSynchroKey*> keys = getSynchroKeyList(device->descriptor(), code(UserPIN).data(), &error);
    QStringList labels;
    for (const DeviceSynchroKey* key : keys)
        labels << labelStringFromUtf8(key->label);
    // The keys belong to the caller. They are deleted after their labels are copied and before the
    // comparison, since a failing QCOMPARE would return without freeing them.
    qDeleteAll(keys);
    QCOMPARE(labels, (QStringList{QStringLiteral("Archive"), QStringLiteral("Mail")}));
}

// One round trip in the open dialog. keyType is the index in the key type box, 0 for the random
// key and 1 for a synchro key; header is the number of bytes the encrypted data has beyond the
// text. "Meet at noon" has 12 bytes, so with a header of 12 the decoded result must have 24; "The
// gate code is 4711" has 21 and with a header of 0 stays at 21.
void tst_SynchroKeyAndQuickText::encryptAndDecrypt(QuickCryptographicTransformationDataDialog* dialog,
                                                   const QString& text, int keyType, int header, const QString& picture)
{
    auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    auto* source = dialog->findChild<QPlainTextEdit*>(QStringLiteral("sourcePlainTextEdit"));
    auto* result = dialog->findChild<QPlainTextEdit*>(QStringLiteral("resultPlainTextEdit"));
    auto* types = dialog->findChild<QComboBox*>(QStringLiteral("keyTypeComboBox"));
    // Tab 0 holds the source and tab 1 the result. The previous pass ended on tab 1.
    tabs->setCurrentIndex(0);
    types->setCurrentIndex(keyType);
    if (keyType == 1) {
        auto* keys = dialog->findChild<QComboBox*>(QStringLiteral("keyComboBox"));
        // Chosen by label, so its place in the list does not matter. findText() gives -1 for a
        // missing key, which clears the selection and fails the check below.
        keys->setCurrentIndex(keys->findText(QStringLiteral("Mail")));
        QVERIFY(keys->currentIndex() >= 0);
    }
    // With everything selected, the first typed character replaces what the previous pass left in
    // the field.
    source->selectAll();
    source->setFocus();
    QTest::keyClicks(source, text);
    QCOMPARE(source->toPlainText(), text);
    screenshot(dialog, picture + QStringLiteral("-1-source"));
    clickAction(dialog, "encryptAction");
    QCOMPARE(tabs->currentIndex(), 1);
    const QString base64 = result->toPlainText();
    // Counted in UTF-8 bytes, not characters. Only the length is checked here; the contents are
    // proved by the decryption below.
    QCOMPARE(QByteArray::fromBase64(base64.toLatin1()).size(), header + text.toUtf8().size());
    screenshot(dialog, picture + QStringLiteral("-2-encrypted"));

    // The user copies the result, goes back and pastes it over the text.
    clickAction(dialog, "selectAllAction");
    clickAction(dialog, "copyAction");
    QCOMPARE(QApplication::clipboard()->text(), base64);
    tabs->setCurrentIndex(0);
    // Without this selection the paste would insert the base64 text beside the original instead of
    // replacing it.
    source->selectAll();
    clickAction(dialog, "pasteAction");
    QCOMPARE(source->toPlainText(), base64);
    clickAction(dialog, "decryptAction");
    QCOMPARE(tabs->currentIndex(), 1);
    // The result field held the base64 text until now, so this also shows that decryption replaced
    // it.
    QCOMPARE(result->toPlainText(), text);
    screenshot(dialog, picture + QStringLiteral("-3-decrypted"));
}

// Random key, then the key added above.
void tst_SynchroKeyAndQuickText::quickTextBothWays()
{
    bool finished = false;
    onNextModal<QuickCryptographicTransformationDataDialog>([&](QuickCryptographicTransformationDataDialog* dialog) {
        activate(dialog);
        encryptAndDecrypt(dialog, QStringLiteral("Meet at noon"), 0, 12, QStringLiteral("quick-random-key"));
        // A failed check inside encryptAndDecrypt() returns only from there, so the failure is
        // asked for before the second pass starts. The dialog is accepted in either case, which
        // lets trigger() come back.
        if (!QTest::currentTestFailed())
            encryptAndDecrypt(dialog, QStringLiteral("The gate code is 4711"), 1, 0,
                              QStringLiteral("quick-synchro-key"));
        finished = !QTest::currentTestFailed();
        dialog->accept();
    });
    action("actionQuick_cryptographictransformation")->trigger();
    // Checked without waiting, so it relies on trigger() returning after the dialog has closed. It
    // also fails if the dialog never appeared.
    QVERIFY(finished);
}

// Written out instead of using QTEST_MAIN, because Qt Test would not know the two extra options;
// they are taken out of the argument list first.
int main(int argc, char** argv)
{
    // --screenshots DIRECTORY and --locale NAME are ours; the rest goes to Qt Test.
    std::vector<char*> arguments;
    QString locale;
    for (int i = 0; i < argc; ++i) {
        // An option given last, without its value, does not match here and is passed on to Qt Test
        // like any other argument.
        if (std::strcmp(argv[i], "--screenshots") == 0 && i + 1 < argc) {
            screenshotDirectory = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        if (std::strcmp(argv[i], "--locale") == 0 && i + 1 < argc) {
            locale = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        arguments.push_back(argv[i]);
    }
    int count = static_cast<int>(arguments.size());
    // Added after counting, so it is not an argument itself but the null pointer that ends an argv
    // array. QApplication keeps references to count and the array, so both are declared before it
    // and outlive it. It may also remove arguments of its own, and qExec() gets what is left.
    arguments.push_back(nullptr);
    QApplication app(count, arguments.data());
    if (!locale.isEmpty()) {
        registerResources();
        installTranslators(app, QLocale(locale));
    }
    // Ends before any test runs, as otherwise each picture would fail separately.
    if (!screenshotDirectory.isEmpty() && !QDir().mkpath(screenshotDirectory))
        return 1;
    tst_SynchroKeyAndQuickText test;
    return QTest::qExec(&test, count, arguments.data());
}

#include "e2e_synchro_key_and_quick_text.moc"

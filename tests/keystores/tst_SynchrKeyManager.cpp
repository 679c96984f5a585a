// The synchro key manager on an initialized emulated device: its list, the add record as
// it crosses the bus, and deletions that stop at the first refusal.
#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <cstring>
#include <functional>

#include "device/DeviceKeyStore.h"
#include "device/LibraryErrorText.h"
#include "keystores/SynchrKeyAddingDialog.h"
#include "keystores/SynchrKeyManager.h"
#include "support/EmulatorStates.h"
#include "support/ModalDriver.h"
#include "support/PinTyper.h"
#include "support/SynchroKeyTyping.h"

using NS_SynchroKeyManager::SynchrKeyAddingDialog;
using NS_SynchroKeyManager::SynchrKeyManager;

namespace {

// Opcodes are matched against the first CDB byte of each trace entry, so this one picks the add
// commands out of the bus trace.
constexpr uint8_t kAddItem = 0xD1;
// Also given to the emulated firmware as the opcode to refuse, which makes a deletion fail on
// demand.
constexpr uint8_t kRemoveItem = 0xD2;

// Replaces the three message hooks, so that no modal box blocks a test. Messages are kept as
// "title|text", which lets one string comparison check both parts.
class RecordingManager : public SynchrKeyManager {
public:
    using SynchrKeyManager::SynchrKeyManager;

    QStringList criticals;
    QStringList informations;
    QStringList questions;

protected:
    void showCritical(const QString& title, const QString& text) override { criticals << title + '|' + text; }
    void showInformation(const QString& title, const QString& text) override { informations << title + '|' + text; }
    // Agrees to each question, so a deletion goes ahead without a user. Only the text is kept; the
    // title is dropped.
    bool askQuestion(const QString&, const QString& text) override
    {
        questions << text;
        return true;
    }
};

// Runs `steps` while the manager is open, then closes it; returns exec()'s result.
int whileOpen(SynchrKeyManager& manager, const std::function<void()>& steps)
{
    // The zero timer fires once exec() runs its event loop, so the steps see an open window. A
    // failed QCOMPARE inside `steps` returns from that lambda only; done() still runs and exec()
    // cannot hang.
    QTimer::singleShot(0, &manager, [&] {
        steps();
        manager.done(QDialog::Accepted);
    });
    return manager.exec();
}

// Answers the next adding dialog with a label and a key sentence.
void answerAdding(const QString& label, const QByteArray& key, int algorithm = 0)
{
    // Has to be called before the click that opens the dialog, because that click does not return
    // until the dialog closes. The arguments are captured by value since the handler runs after
    // this function has returned.
    onNextModal<SynchrKeyAddingDialog>([=](SynchrKeyAddingDialog* dialog) {
        synchro_typing::fill(dialog, label, key, algorithm);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
}

}  // namespace

// Each test row gets its own emulated device from init(). Keys are prepared and read back through
// the library calls, past the manager, so that its table can be checked against what the device
// really holds.
class tst_SynchrKeyManager : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void buttonRules_data();
    void buttonRules();
    void duplicateLabelRefused_data();
    void duplicateLabelRefused();
    void addRecordOnTheBus();
    void deletionStopsAtFirstFailure_data();
    void deletionStopsAtFirstFailure();
    void cancelledPinOpensNothing();

private:
    // Returns the slot the device chose. A failed add only warns and returns 0, which is also a
    // possible slot number.
    quint32 addDirectly(const QString& label);
    QStringList deviceLabels();
    QStringList tableLabels(SynchrKeyManager& manager);
    QPushButton* button(SynchrKeyManager& manager, const char* name)
    {
        return manager.findChild<QPushButton*>(QLatin1String(name));
    }

    initialized::Quorlin q;
};

void tst_SynchrKeyManager::init()
{
    // A failed check here makes Qt Test skip the test function, so the tests may use q.device
    // without checking it.
    q = initialized::plugInitialized();
    QVERIFY(q.device);
    // Answers the PIN request below with the user PIN. The device then has the PIN cached, and
    // opening a manager in a test raises no PIN dialog.
    PinTyper typer({initialized::UserPin});
    QVERIFY(q.device->requestUP());
}

void tst_SynchrKeyManager::cleanup()
{
    // The device reference is let go before the emulator is stopped.
    q = initialized::Quorlin();
    emulated::stop();
}

quint32 tst_SynchrKeyManager::addDirectly(const QString& label)
{
    // The label fills the first 256 bytes and the key sentence starts at offset 256. Zeroing the
    // record first leaves the rest of the sentence field zero.
    uint8_t record[SYNC_KEY_RECORD_LENGTH] = {};
    labelBytesInUtf8(label, record, 256);
    std::memcpy(record + 256, "sentence", 8);
    uint32_t slot = 0;
    // The vector returned by code() is a temporary that lives until the end of this statement, so
    // its data() pointer holds for the whole call.
    const int result = add_sync_key(q.descriptor(), initialized::code(initialized::UserPin).data(), 0, record, &slot);
    if (result != 0)
        qWarning("add_sync_key: %d", result);
    return slot;
}

QStringList tst_SynchrKeyManager::deviceLabels()
{
    QString error;
    const QList<DeviceSynchroKey*> keys =
        getSynchroKeyList(q.descriptor(), initialized::code(initialized::UserPin).data(), &error);
    QStringList labels;
    for (const DeviceSynchroKey* key : keys)
        labels << labelStringFromUtf8(key->label);
    // The caller owns the listed keys, so they are freed once their labels are copied.
    qDeleteAll(keys);
    // Sorting makes the result independent of slot order; expected lists must be written in sorted
    // order too.
    labels.sort();
    return labels;
}

// Labels come in row order, unsorted, so comparisons with this list also check how the table is
// ordered.
QStringList tst_SynchrKeyManager::tableLabels(SynchrKeyManager& manager)
{
    auto* table = manager.findChild<QTableWidget*>(QStringLiteral("keyTableWidget"));
    QStringList labels;
    for (int row = 0; row < table->rowCount(); ++row)
        labels << table->item(row, 0)->text();
    return labels;
}

void tst_SynchrKeyManager::buttonRules_data()
{
    QTest::addColumn<int>("keys");
    QTest::newRow("no keys") << 0;
    QTest::newRow("one key") << 1;
    QTest::newRow("store full") << 104;
}

// Add while fewer than 104 rows, Delete all with any row, Delete with a selection; with
// a full store, deleting one key enables Add again.
void tst_SynchrKeyManager::buttonRules()
{
    QFETCH(int, keys);
    // The number is padded to three digits, so i = 7 gives "key 007". Every label is distinct.
    for (int i = 0; i < keys; ++i)
        addDirectly(QStringLiteral("key %1").arg(i, 3, 10, QLatin1Char('0')));

    RecordingManager manager(q.device);
    QCOMPARE(whileOpen(manager,
                       [&] {
                           QCOMPARE(tableLabels(manager).size(), keys);
                           QCOMPARE(button(manager, "addPushButton")->isEnabled(), keys < 104);
                           QCOMPARE(button(manager, "deleteAllPushButton")->isEnabled(), keys > 0);
                           QVERIFY(!button(manager, "deletePushButton")->isEnabled());
                           QVERIFY(button(manager, "editPushButton")->isHidden());
                           // Leaves the lambda only; whileOpen() still closes the manager, and the
                           // checks after it run.
                           if (keys == 0)
                               return;
                           auto* table = manager.findChild<QTableWidget*>(QStringLiteral("keyTableWidget"));
                           table->selectRow(0);
                           QVERIFY(button(manager, "deletePushButton")->isEnabled());
                           // The click runs the whole deletion before returning, since
                           // askQuestion() answers at once. From 104 keys 103 remain and Add comes
                           // back; from one key none remain and Delete all goes grey.
                           button(manager, "deletePushButton")->click();
                           QCOMPARE(tableLabels(manager).size(), keys - 1);
                           QVERIFY(button(manager, "addPushButton")->isEnabled());
                           QCOMPARE(button(manager, "deleteAllPushButton")->isEnabled(), keys > 1);
                       }),
             int(QDialog::Accepted));
    QVERIFY2(manager.criticals.isEmpty(), qPrintable(manager.criticals.join('\n')));
    // Read from the device, so a row that only vanished from the table would be noticed. The
    // expected counts are 0, 0 and 103 for the three rows.
    QCOMPARE(deviceLabels().size(), qMax(0, keys - 1));
}

void tst_SynchrKeyManager::duplicateLabelRefused_data()
{
    // Labels are compared exactly: a different letter case or a trailing space makes a new label.
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("added");
    QTest::newRow("same label") << "Mail" << false;
    QTest::newRow("other letter case") << "mail" << true;
    QTest::newRow("longer") << "Mail " << true;
}

void tst_SynchrKeyManager::duplicateLabelRefused()
{
    QFETCH(QString, label);
    QFETCH(bool, added);
    addDirectly(QStringLiteral("Mail"));
    // The direct add above has itself sent an add command; without clearing, it would be counted
    // below.
    emulated::bus().clear_trace();

    RecordingManager manager(q.device);
    whileOpen(manager, [&] {
        answerAdding(label, "abcd");
        button(manager, "addPushButton")->click();
    });
    // Zero commands for a duplicate shows that the manager refuses it before anything is sent to
    // the device.
    QCOMPARE(initialized::commands(kAddItem).size(), size_t(added ? 1 : 0));
    if (added) {
        QVERIFY(manager.informations.isEmpty());
        QCOMPARE(tableLabels(manager).size(), 2);
    } else {
        QCOMPARE(manager.informations,
                 QStringList(QStringLiteral("Synchro key adding|Synchro key \"Mail\" already exists.")));
        QCOMPARE(tableLabels(manager), QStringList(QStringLiteral("Mail")));
    }
}

// The label's UTF-8 bytes zero-filled to 256, then a 256-byte key sentence with no
// terminator; the algorithm travels as the item parameter; the row keeps the new slot.
void tst_SynchrKeyManager::addRecordOnTheBus()
{
    // With one key stored beforehand the new key gets slot 1. An item without data would read as
    // 0, so the slot check at the end cannot pass by accident.
    addDirectly(QStringLiteral("first"));
    emulated::bus().clear_trace();
    // Five Cyrillic letters take 10 bytes in UTF-8, so bytes 10 to 255 of the label field must be
    // zero.
    const QString label = QString::fromUtf8("Почта");
    const QByteArray typed = synchro_typing::sentence(257);  // the 257th key is ignored

    RecordingManager manager(q.device);
    whileOpen(manager, [&] {
        answerAdding(label, typed, 2);
        button(manager, "addPushButton")->click();
    });
    QVERIFY2(manager.criticals.isEmpty(), qPrintable(manager.criticals.join('\n')));

    const auto adds = initialized::commands(kAddItem);
    QCOMPARE(adds.size(), size_t(1));
    const std::vector<uint8_t>& record = adds[0].data_out;
    // 256 bytes of label and 256 bytes of key sentence.
    QCOMPARE(record.size(), size_t(512));
    // The algorithm chosen in the dialog, 2, is found in CDB byte 12 and not in the record.
    QCOMPARE(adds[0].cdb[12], uint8_t(2));
    const QByteArray labelBytes = label.toUtf8();
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(record.data()), labelBytes.size()), labelBytes);
    for (size_t i = size_t(labelBytes.size()); i < 256; ++i)
        QCOMPARE(record[i], uint8_t(0));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(record.data()) + 256, 256), typed.left(256));

    auto* table = manager.findChild<QTableWidget*>(QStringLiteral("keyTableWidget"));
    // The row is looked up by its label, so the check does not depend on where the table places
    // it.
    const QList<QTableWidgetItem*> rows = table->findItems(label, Qt::MatchExactly);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0]->data(Qt::UserRole).value<quint32>(), quint32(1));
    // QString orders by code unit, so the Latin label sorts before the Cyrillic one. The extra
    // parentheses keep the commas in the braces from splitting the macro's arguments.
    QCOMPARE(deviceLabels(), (QStringList{QStringLiteral("first"), label}));
}

void tst_SynchrKeyManager::deletionStopsAtFirstFailure_data()
{
    QTest::addColumn<bool>("all");
    QTest::addColumn<bool>("firstRefused");  // else the second key is gone from the device
    QTest::addColumn<QStringList>("tableAfter");
    QTest::addColumn<QStringList>("deviceAfter");
    QTest::addColumn<QString>("error");
    // Rows with a refused command leave "%1" in place, and the test then compares only the text
    // before it. The other rows fill in the library's text for a wrong key id.
    const QString refused = QStringLiteral("Error|Failed to delete synchro key: %1.");
    // The selection goes from its bottom row up; "all" from the top row down.
    QTest::newRow("selection, first refused")
        << false << true << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"} << refused;
    // Row c goes first, then b fails because it is already gone. The table keeps a and b, though
    // the device holds only a.
    QTest::newRow("selection, second missing") << false << false << QStringList{"a", "b"} << QStringList{"a"}
                                               << refused.arg(libraryErrorText(ERR_WRONG_KEY_ID));
    QTest::newRow("all, first refused") << true << true << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"}
                                        << refused;
    // Row a goes first, then b fails, so c is never tried: b and c stay in the table, c alone on
    // the device.
    QTest::newRow("all, second missing") << true << false << QStringList{"b", "c"} << QStringList{"c"}
                                         << refused.arg(libraryErrorText(ERR_WRONG_KEY_ID));
}

void tst_SynchrKeyManager::deletionStopsAtFirstFailure()
{
    QFETCH(bool, all);
    QFETCH(bool, firstRefused);
    QFETCH(QStringList, tableAfter);
    QFETCH(QStringList, deviceAfter);
    QFETCH(QString, error);
    // Added in reverse, so the a, b, c order expected in the table differs from the order of
    // adding.
    addDirectly(QStringLiteral("c"));
    const quint32 b = addDirectly(QStringLiteral("b"));
    addDirectly(QStringLiteral("a"));

    RecordingManager manager(q.device);
    whileOpen(manager, [&] {
        QCOMPARE(tableLabels(manager), (QStringList{"a", "b", "c"}));
        if (firstRefused) {
            // Set only once the list is up. The refusal concerns the remove opcode, so
            // deviceLabels() can still read the keys afterwards.
            q.firmware()->faults().refuse_opcode = kRemoveItem;
        } else {
            // Deletes b without the manager knowing, so its row stays in the table and the
            // manager's own attempt meets a missing key.
            QCOMPARE(remove_sync_key(q.descriptor(), initialized::code(initialized::UserPin).data(), b), 0);
        }
        // The direct removal above also sent a remove command, which must not be counted with the
        // manager's.
        emulated::bus().clear_trace();
        if (all) {
            button(manager, "deleteAllPushButton")->click();
        } else {
            manager.findChild<QTableWidget*>(QStringLiteral("keyTableWidget"))->selectAll();
            button(manager, "deletePushButton")->click();
        }
    });
    // One question covers the whole deletion, and one error ends it, although three rows were to
    // be deleted.
    QCOMPARE(manager.questions.size(), 1);
    QCOMPARE(manager.criticals.size(), 1);
    if (error.contains(QLatin1String("%1")))
        QVERIFY2(manager.criticals[0].startsWith(error.left(error.indexOf(QLatin1String("%1")))),
                 qPrintable(manager.criticals[0]));
    else
        QCOMPARE(manager.criticals[0], error);
    // A refusal at the first key leaves one command on the bus. With b missing there are two, the
    // successful one and the failing one; the third key is not tried.
    QCOMPARE(initialized::commands(kRemoveItem).size(), size_t(firstRefused ? 1 : 2));
    QCOMPARE(tableLabels(manager), tableAfter);
    QCOMPARE(deviceLabels(), deviceAfter);
}

// The user PIN dialog cancelled at opening: no window, no message.
void tst_SynchrKeyManager::cancelledPinOpensNothing()
{
    // Forgets the PIN cached by init(), so exec() has to ask for it.
    q.device->clearUP();
    RecordingManager manager(q.device);
    // The empty answer stands for cancelling the PIN dialog.
    PinTyper typer({QByteArray()});
    // Called directly and not through whileOpen(), as no window stays open to be closed. The
    // result 0 is QDialog::Rejected, and a single request shows that cancelling is not followed by
    // another prompt.
    QCOMPARE(manager.exec(), 0);
    QCOMPARE(typer.asked, 1);
    QVERIFY(manager.criticals.isEmpty());
    QVERIFY(!manager.isVisible());
}

QTEST_MAIN(tst_SynchrKeyManager)
#include "tst_SynchrKeyManager.moc"

// Every deletion in the key-store dialogs asks first, with No as the default: Return on
// the question deletes nothing, on the device or in the window.
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <cstring>
#include <functional>

#include "AuthenticationDataFixture.h"
#include "keystores/SynchrKeyManager.h"
#include "pin/TreeView.h"

using namespace logins;
using NS_SynchroKeyManager::SynchrKeyManager;

namespace {

// Reads the labels back through the key list call, not from a dialog's table, so the result
// reflects the device. They are sorted so that two readings compare equal whatever order the keys
// come in.
QStringList synchroKeysOnDevice(const Fixture& f)
{
    QString error;
    const QList<DeviceSynchroKey*> keys = getSynchroKeyList(f.descriptor(), userCode(), &error);
    QStringList labels;
    for (const DeviceSynchroKey* key : keys)
        labels << labelStringFromUtf8(key->label);
    // The list holds plain pointers that this function must delete. The labels were already
    // converted to strings of their own, so they outlive the keys.
    qDeleteAll(keys);
    labels.sort();
    return labels;
}

void addSynchroKey(const Fixture& f, const QString& label)
{
    uint8_t record[SYNC_KEY_RECORD_LENGTH] = {};
    // The record starts zeroed: the label takes the first 256 bytes and the key sentence starts at
    // offset 256. Only the 8 letters are copied, without a terminator, and the rest stays zero.
    labelBytesInUtf8(label, record, 256);
    std::memcpy(record + 256, "sentence", 8);
    uint32_t slot = 0;
    if (add_sync_key(f.descriptor(), userCode(), 0, record, &slot) != 0)
        qWarning("add_sync_key failed");
}

void selectRow(QWidget& dialog, const char* table, int row)
{
    auto* widget = dialog.findChild<QTableWidget*>(QLatin1String(table));
    // A failed check here returns from this helper only, and the caller carries on.
    QVERIFY(widget);
    widget->setCurrentCell(row, 0);
    widget->selectRow(row);
}

void showGroup(AuthenticationDataStorageDialog& dialog, const QString& label)
{
    auto* tree = dialog.findChild<TreeView*>(QStringLiteral("groupTreeView"));
    // Without the recursive flag, the search compares only top-level rows, starting at the first,
    // and stops at one exact hit.
    const QModelIndexList found =
        tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, label, 1, Qt::MatchExactly);
    QVERIFY2(!found.isEmpty(), qPrintable(label));
    tree->setCurrentIndex(found.first());
    // Setting the current index emits no click, so the group is opened by a direct call.
    dialog.selectGroup(found.first());
}

int tableRows(QWidget& dialog, const char* table)
{
    return dialog.findChild<QTableWidget*>(QLatin1String(table))->rowCount();
}

}  // namespace

class tst_DestructiveQuestions : public QObject {
    Q_OBJECT
private slots:
    void returnDeletesNothing_data();
    void returnDeletesNothing();
};

void tst_DestructiveQuestions::returnDeletesNothing_data()
{
    // The action text also steers the test body: any action containing "synchro" runs in the key
    // manager, the others in the login window.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("question");  // what the question must say (a part of it)
    QTest::newRow("delete selected logins") << QStringLiteral("entry") << QStringLiteral("delete selected entries");
    QTest::newRow("delete all logins") << QStringLiteral("all entries") << QStringLiteral("delete all entries");
    QTest::newRow("delete a group with members") << QStringLiteral("group") << QStringLiteral("The Group \"Work\"");
    QTest::newRow("delete a synchro key")
        << QStringLiteral("synchro key")
        << QStringLiteral("\"Project\"\n\nFiles encrypted with this key can no longer be decrypted.");
    // Both labels must appear, in this order, so the question has to name every key about to go.
    QTest::newRow("delete all synchro keys")
        << QStringLiteral("all synchro keys")
        << QStringLiteral("\"Archive\", \"Project\"\n\nFiles encrypted with these keys can no longer be decrypted.");
}

void tst_DestructiveQuestions::returnDeletesNothing()
{
    QFETCH(QString, action);
    QFETCH(QString, question);
    Fixture f;
    QVERIFY(f.ready);
    const uint32_t work = f.addGroup(QStringLiteral("Work"));
    // Mail is filed under Work so that the group has a member when its deletion is asked for. Bank
    // is filed nowhere by the test.
    f.file(work, f.addEntry(QStringLiteral("Mail"), QStringLiteral("me"), "pw", QStringLiteral("mail.example")));
    f.addEntry(QStringLiteral("Bank"), QStringLiteral("acct"), "pw2");
    addSynchroKey(f, QStringLiteral("Archive"));
    addSynchroKey(f, QStringLiteral("Project"));
    // Snapshot of entries, groups and keys in one list. The final check must join the three in the
    // same order.
    const QStringList before = f.entriesOnDevice() + f.groupsOnDevice() + synchroKeysOnDevice(f);
    // The real question on the screen, answered with the Return key.
    f.user.hookMessageBoxes(false);
    f.user.pressReturn = true;
    // The two start values differ on purpose: if the steps below never run, -1 against -2 fails
    // the row comparison instead of passing it.
    int rowsBefore = -1;
    int rowsAfter = -2;

    if (action.contains(QLatin1String("synchro"))) {
        SynchrKeyManager manager(f.quorlin.device);
        f.user.owner = &manager;
        // Queued before exec(), so it runs once the manager's own event loop is turning. The
        // delete call then puts its question on top, and the row count after it is read only when
        // that call has returned.
        QTimer::singleShot(0, &manager, [&] {
            rowsBefore = tableRows(manager, "keyTableWidget");
            if (action == QLatin1String("synchro key")) {
                const auto* table = manager.findChild<QTableWidget*>(QStringLiteral("keyTableWidget"));
                // The row is looked up by label, so the test does not depend on how the table
                // orders Archive and Project.
                selectRow(manager, "keyTableWidget",
                          table->findItems(QStringLiteral("Project"), Qt::MatchExactly).first()->row());
                manager.deleteKey();
            } else {
                manager.deleteAllKey();
            }
            rowsAfter = tableRows(manager, "keyTableWidget");
            // Ends exec() below; without it the test would hang in the manager's event loop.
            manager.reject();
        });
        manager.exec();
    } else {
        f.run([&](AuthenticationDataStorageDialog& dialog) {
            showGroup(dialog, action == QLatin1String("group") ? QStringLiteral("Work") : QStringLiteral("General"));
            rowsBefore = tableRows(dialog, "entryTableWidget");
            if (action == QLatin1String("entry")) {
                selectRow(dialog, "entryTableWidget", 0);
                dialog.deleteEntry();
            } else if (action == QLatin1String("all entries")) {
                dialog.deleteAllEntry();
            } else {
                dialog.deleteGroup();
            }
            rowsAfter = tableRows(dialog, "entryTableWidget");
        });
    }

    // Exactly one question must have been asked. Checking the count first also makes first() below
    // valid.
    QCOMPARE(f.user.boxes().size(), 1);
    QVERIFY2(f.user.boxes().first().contains(question), qPrintable(f.user.boxes().first()));
    QCOMPARE(f.user.defaults(), QList<QMessageBox::StandardButton>{QMessageBox::No});
    // The rows cover the window and the next comparison covers the device, so a row removed from
    // the table alone is caught too.
    QCOMPARE(rowsAfter, rowsBefore);
    QCOMPARE(f.entriesOnDevice() + f.groupsOnDevice() + synchroKeysOnDevice(f), before);
}

QTEST_MAIN(tst_DestructiveQuestions)
#include "tst_DestructiveQuestions.moc"

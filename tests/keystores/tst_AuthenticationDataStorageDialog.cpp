/*
 * Runs the authentication data storage dialog on an emulated device and compares what the screen
 * shows, which message boxes came up and what the device holds afterwards. A test fills the device
 * through Fixture; f.run() then opens the dialog and passes it to a lambda that calls its slots.
 * Forms opened by those slots are modal, so their handlers are queued with f.user.expect() before
 * the slot is called. Device contents are read after run() has returned. The last two tests use
 * the entry form alone, without a device.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolButton>

#include "AuthenticationDataFixture.h"
#include "keystores/AuthenticationDataGroupDialog.h"
#include "pin/TreeView.h"
#include "pin/VirtualKeyboardButton.h"

using namespace logins;

namespace {

// Rows are read in the order shown, so comparing the list checks the sorting as well as the
// labels.
QStringList treeRows(AuthenticationDataStorageDialog& dialog)
{
    auto* tree = child<TreeView>(&dialog, "groupTreeView");
    QStringList result;
    for (int row = 0; row < tree->model()->rowCount(); ++row)
        result << tree->model()->index(row, 0).data().toString();
    return result;
}

// Moves the tree's current row and then calls the slot itself, so the entry table follows without
// a mouse click. The match looks at top-level rows only, and a missing label fails the test.
void selectGroupRow(AuthenticationDataStorageDialog& dialog, const QString& label)
{
    auto* tree = child<TreeView>(&dialog, "groupTreeView");
    const QModelIndexList found =
        tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, label, 1, Qt::MatchExactly);
    QVERIFY2(!found.isEmpty(), qPrintable(label));
    tree->setCurrentIndex(found.first());
    dialog.selectGroup(found.first());
}

// Looks the row up afresh by the description in column 0. With duplicates the first row wins; -1
// means there is no such entry.
int rowOf(AuthenticationDataStorageDialog& dialog, const QString& description)
{
    auto* table = child<QTableWidget>(&dialog, "entryTableWidget");
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0)->text() == description)
            return row;
    return -1;
}

// Sets both the current cell and the selection, which Qt keeps apart. The row is looked up by
// description because adding, editing or deleting an entry can shift the rows.
void selectEntryRow(AuthenticationDataStorageDialog& dialog, const QString& description)
{
    auto* table = child<QTableWidget>(&dialog, "entryTableWidget");
    const int row = rowOf(dialog, description);
    QVERIFY2(row >= 0, qPrintable(description));
    table->setCurrentCell(row, 0);
    table->selectRow(row);
}

// Asking for QAbstractButton lets one helper serve the tool buttons of the groups and the push
// buttons of the entries.
bool enabled(AuthenticationDataStorageDialog& dialog, const char* name)
{
    return child<QAbstractButton>(&dialog, name)->isEnabled();
}

QString clipboardText()
{
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

// Column 0 is the description, 1 the login, 2 the password and 3 the address. An unknown
// description makes the row -1 and so the index invalid. The index is not a persistent one: take
// it again once the table has been refilled.
QModelIndex cell(AuthenticationDataStorageDialog& dialog, const QString& description, int column)
{
    auto* table = child<QTableWidget>(&dialog, "entryTableWidget");
    return table->model()->index(rowOf(dialog, description), column);
}

}  // namespace

// Qt runs each slot as a test of its own, with init() before it. A slot ending in _data supplies
// the rows for the slot of the same name, which then runs once per row.
class tst_AuthenticationDataStorageDialog : public QObject {
    Q_OBJECT
private slots:
    void init();
    void opensOnGroupsAndEntries();
    void storeLimitsEnableAdding();
    void addingGroups();
    void deletingGroups();
    void relabellingGroup();
    void relabellingFailureKeepsGroup_data();
    void relabellingFailureKeepsGroup();
    void addingEntries();
    void editingMovesEntryBetweenGroups();
    void editingKeepsEveryGroup_data();
    void editingKeepsEveryGroup();
    void editingFailureKeepsEntry_data();
    void editingFailureKeepsEntry();
    void deletingEntries();
    void clipboardCountdown();
    void clipboardLeftAloneWhenUserCopiedElse();
    void entriesHiddenWhenUserPinGoes();
    void entryForm();
    void passwordWithSymbolsFromKeysAlone();
};

// The clipboard belongs to the application and outlives each dialog, so text left by one test
// would otherwise reach the next.
void tst_AuthenticationDataStorageDialog::init()
{
    QGuiApplication::clipboard()->clear();
}

// "General" lists every entry, a group only its members; an entry in two groups shows
// under both; the tree is sorted with "General" among the labels, and the dialog opens on
// "General" although "Banks" sorts before it.
void tst_AuthenticationDataStorageDialog::opensOnGroupsAndEntries()
{
    Fixture f;
    QVERIFY(f.ready);
    const uint32_t work = f.addGroup(QStringLiteral("Work"));
    const uint32_t banks = f.addGroup(QStringLiteral("Banks"));
    const uint32_t mail =
        f.addEntry(QStringLiteral("Mail"), QStringLiteral("me"), "pw1", QStringLiteral("mail.example"));
    const uint32_t bank = f.addEntry(QStringLiteral("Bank"), QStringLiteral("acct"), "pw2");
    // Filed in no group, so "General" is the only place where it can show up.
    f.addEntry(QStringLiteral("Forum"), QStringLiteral("nick"), "pw3");
    f.file(work, mail);
    f.file(banks, mail);
    f.file(banks, bank);

    const int result = f.run([&](AuthenticationDataStorageDialog& dialog) {
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Authentication data storage"));
        QCOMPARE(treeRows(dialog), (QStringList{"Banks", "General", "Work"}));
        QCOMPARE(child<TreeView>(&dialog, "groupTreeView")->currentIndex().data().toString(),
                 QStringLiteral("General"));
        // Each row is given as description, login and address, without the password. An entry
        // without an address ends in a bare bar, as in "Bank|acct|".
        QCOMPARE(rows(dialog), (QStringList{"Bank|acct|", "Forum|nick|", "Mail|me|mail.example"}));
        // "General" is no group on the device, so it can be neither edited nor deleted; Edit for
        // entries is off until a row is selected.
        QVERIFY(!enabled(dialog, "groupEditToolButton"));
        QVERIFY(!enabled(dialog, "groupDeleteToolButton"));
        QVERIFY(!enabled(dialog, "entryEditPushButton"));

        selectGroupRow(dialog, QStringLiteral("Banks"));
        QCOMPARE(rows(dialog), (QStringList{"Bank|acct|", "Mail|me|mail.example"}));
        auto* table = child<QTableWidget>(&dialog, "entryTableWidget");
        // Row 0 is "Bank" with the three-character password "pw2". The cell shows a longer mask,
        // so neither the text nor its length can be seen.
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("****************"));
        QVERIFY(enabled(dialog, "groupEditToolButton"));
        selectGroupRow(dialog, QStringLiteral("Work"));
        QCOMPARE(rows(dialog), QStringList{"Mail|me|mail.example"});
        selectEntryRow(dialog, QStringLiteral("Mail"));
        QVERIFY(enabled(dialog, "entryEditPushButton"));
        QVERIFY(enabled(dialog, "entryDeleteAllPushButton"));
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY2(f.user.boxes().isEmpty(), qPrintable(f.user.boxes().join('\n')));
}

void tst_AuthenticationDataStorageDialog::storeLimitsEnableAdding()
{
    Fixture f;
    QVERIFY(f.ready);
    // The numbers are padded to three digits, which gives names such as "Entry 007" that can be
    // picked later and that sort in numeric order.
    for (int i = 0; i < LOGINPASS_SLOTS; ++i)
        f.addEntry(QStringLiteral("Entry %1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("login"), "x");
    // One slot is left free on purpose, so that the same dialog goes from room for one more group
    // to a full store.
    for (int i = 0; i < GROUP_SLOTS - 1; ++i)
        f.addGroup(QStringLiteral("Group %1").arg(i));
    f.user.boxAnswer = QMessageBox::Yes;
    f.run([&](AuthenticationDataStorageDialog& dialog) {
        selectGroupRow(dialog, QStringLiteral("General"));
        QCOMPARE(rows(dialog).size(), LOGINPASS_SLOTS);
        QVERIFY(!enabled(dialog, "entryAddPushButton"));
        // 31 device groups: one more may come, and "General" does not count.
        QVERIFY(enabled(dialog, "groupAddToolButton"));
        f.user.expect([](QDialog* d) {
            child<QLineEdit>(d, "labelLineEdit")->setText(QStringLiteral("Last"));
            d->accept();
        });
        dialog.addGroup();
        QVERIFY(!enabled(dialog, "groupAddToolButton"));
        // With GROUP_SLOTS at 32 the tree has 33 rows: the 32 groups of the device and "General".
        QCOMPARE(treeRows(dialog).size(), GROUP_SLOTS + 1);

        selectEntryRow(dialog, QStringLiteral("Entry 007"));
        // One freed slot is enough: Add has to be enabled again right after the deletion, without
        // reopening the dialog.
        dialog.deleteEntry();
        QVERIFY(enabled(dialog, "entryAddPushButton"));
        QCOMPARE(rows(dialog).size(), LOGINPASS_SLOTS - 1);
    });
    QCOMPARE(f.user.boxes(), QStringList{"Deletion confirmation|Are you sure you want to delete selected entries?"});
    QCOMPARE(f.entriesOnDevice().size(), LOGINPASS_SLOTS - 1);
}

void tst_AuthenticationDataStorageDialog::addingGroups()
{
    Fixture f;
    QVERIFY(f.ready);
    f.addGroup(QStringLiteral("Work"));
    f.run([&](AuthenticationDataStorageDialog& dialog) {
        // The first label exists and is refused with a message. The second has to go through in
        // the same dialog, so a refusal must leave nothing behind that blocks the next add.
        for (const char* label : {"Work", "Home"}) {
            f.user.expect([label](QDialog* d) {
                auto* ok = d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
                // An empty label cannot be accepted; OK has to follow the text of the field at
                // once.
                QVERIFY(!ok->isEnabled());
                child<QLineEdit>(d, "labelLineEdit")->setText(QLatin1String(label));
                QVERIFY(ok->isEnabled());
                ok->click();
            });
            dialog.addGroup();
        }
        QCOMPARE(treeRows(dialog), (QStringList{"General", "Home", "Work"}));
    });
    QCOMPARE(f.user.boxes(), QStringList{"Group adding|Group \"Work\" already exists."});
    // A group is given as its label, a colon and the numbers of its members, none here. The list
    // follows the device, where "Work" was stored first, while the tree above is sorted by label.
    QCOMPARE(f.groupsOnDevice(), (QStringList{"Work:", "Home:"}));
}

// An empty group goes without a question; a group with members asks, and No keeps it.
// Either way the entries stay on the device.
void tst_AuthenticationDataStorageDialog::deletingGroups()
{
    Fixture f;
    QVERIFY(f.ready);
    f.addGroup(QStringLiteral("Empty"));
    const uint32_t full = f.addGroup(QStringLiteral("Full"));
    f.file(full, f.addEntry(QStringLiteral("Mail"), QStringLiteral("me"), "pw"));
    f.run([&](AuthenticationDataStorageDialog& dialog) {
        selectGroupRow(dialog, QStringLiteral("Empty"));
        dialog.deleteGroup();
        QVERIFY(f.user.boxes().isEmpty());
        QCOMPARE(treeRows(dialog), (QStringList{"Full", "General"}));
        // The row now current decides about Edit and Delete.
        QCOMPARE(enabled(dialog, "groupDeleteToolButton"),
                 dialog.findChild<TreeView*>()->currentIndex().data() != QStringLiteral("General"));

        selectGroupRow(dialog, QStringLiteral("Full"));
        // The same group is deleted twice in a row, first declined and then confirmed, so Delete
        // has to stay enabled after the refusal.
        f.user.boxAnswer = QMessageBox::No;
        dialog.deleteGroup();
        QCOMPARE(treeRows(dialog), (QStringList{"Full", "General"}));
        QVERIFY(enabled(dialog, "groupDeleteToolButton"));
        f.user.boxAnswer = QMessageBox::Yes;
        dialog.deleteGroup();
        QCOMPARE(treeRows(dialog), QStringList{"General"});
        // "General" is the only row left, and the table already shows the entry that was filed in
        // the deleted group.
        QCOMPARE(rows(dialog), QStringList{"Mail|me|"});
    });
    // The title of the box stands before the bar and its text after it. The question is expected
    // twice, once for No and once for Yes; the empty group adds none.
    const QString question = QStringLiteral(
        "Question|The Group \"Full\" is not empty. After removal of this group all of its elements will be "
        "available in the \"General\" group. Would yuo like to continue?");
    QCOMPARE(f.user.boxes(), (QStringList{question, question}));
    QVERIFY(f.groupsOnDevice().isEmpty());
    QCOMPARE(f.entriesOnDevice().size(), 1);
}

void tst_AuthenticationDataStorageDialog::relabellingGroup()
{
    Fixture f;
    QVERIFY(f.ready);
    const uint32_t work = f.addGroup(QStringLiteral("Work"));
    f.addGroup(QStringLiteral("Home"));
    f.file(work, f.addEntry(QStringLiteral("Mail"), QStringLiteral("me"), "pw"));
    f.run([&](AuthenticationDataStorageDialog& dialog) {
        selectGroupRow(dialog, QStringLiteral("Work"));
        // Tries the group's own label, that of another group and a free one. The first two are
        // refused, which is why the form opens with "Work" in all three rounds; only the last one
        // changes the tree.
        for (const char* label : {"Work", "Home", "Office"}) {
            f.user.expect([label](QDialog* d) {
                auto* edit = child<QLineEdit>(d, "labelLineEdit");
                QCOMPARE(edit->text(), QStringLiteral("Work"));
                edit->setText(QLatin1String(label));
                d->accept();
            });
            dialog.editGroup();
        }
        QCOMPARE(treeRows(dialog), (QStringList{"General", "Home", "Office"}));
        QCOMPARE(child<TreeView>(&dialog, "groupTreeView")->currentIndex().data().toString(), QStringLiteral("Office"));
        QCOMPARE(rows(dialog), QStringList{"Mail|me|"});
    });
    QCOMPARE(f.user.boxes(), (QStringList{"Group editing|Group \"Work\" already exists.",
                                          "Group editing|Group \"Home\" already exists."}));
    // A new label means a new group on the device: "Office" is listed after "Home", although
    // "Work" was stored before it, and entry 0 is carried over as its member.
    QCOMPARE(f.groupsOnDevice(), (QStringList{"Home:", "Office:0"}));
}

// A refused add leaves the group with its label and members: with a free slot the old
// group is never touched, with all 32 slots taken it is put back.
void tst_AuthenticationDataStorageDialog::relabellingFailureKeepsGroup_data()
{
    QTest::addColumn<bool>("storeFull");
    QTest::newRow("slot free") << false;
    QTest::newRow("store full") << true;
}

void tst_AuthenticationDataStorageDialog::relabellingFailureKeepsGroup()
{
    QFETCH(bool, storeFull);
    Fixture f;
    QVERIFY(f.ready);
    const uint32_t work = f.addGroup(QStringLiteral("Work"));
    const uint32_t mail = f.addEntry(QStringLiteral("Mail"), QStringLiteral("me"), "pw");
    f.file(work, mail);
    // Counting starts at 1 because "Work" already takes a slot: 1 + 31 groups fill all 32. With
    // storeFull false the loop ends before its first round.
    for (int i = 1; storeFull && i < GROUP_SLOTS; ++i)
        f.addGroup(QStringLiteral("Group %1").arg(i, 2, 10, QLatin1Char('0')));
    f.run([&](AuthenticationDataStorageDialog& dialog) {
        selectGroupRow(dialog, QStringLiteral("Work"));
        f.user.expect([&](QDialog* d) {
            child<QLineEdit>(d, "labelLineEdit")->setText(QStringLiteral("Office"));
            // The refusal is armed inside the form, just before accept(), so that it meets the add
            // that follows and not the fixture's own calls, which have to succeed.
            f.faults().refuse_opcode = 0xD1;
            d->accept();
        });
        dialog.editGroup();
        QVERIFY(treeRows(dialog).contains(QStringLiteral("Work")));
        QVERIFY(!treeRows(dialog).contains(QStringLiteral("Office")));
        QCOMPARE(rows(dialog), QStringList{"Mail|me|"});
    });
    QCOMPARE(f.user.boxes().size(), 1);
    // Only the beginning is compared; the reason after the last colon is printed on failure but
    // not fixed by the test.
    QVERIFY2(f.user.boxes().first().startsWith(QStringLiteral("Error|Failed to add group \"Office\": ")),
             qPrintable(f.user.boxes().first()));
    const QStringList groups = f.groupsOnDevice();
    // The count shows that no group was lost or doubled, and the check after it that "Work" still
    // has the entry as its member, wherever it stands in the list.
    QCOMPARE(groups.size(), storeFull ? GROUP_SLOTS : 1);
    QVERIFY(groups.contains(QStringLiteral("Work:%1").arg(mail)));
}

// Into a group chosen in the form; the form preselects the group shown; a row appears
// where the new entry belongs.
void tst_AuthenticationDataStorageDialog::addingEntries()
{
    Fixture f;
    QVERIFY(f.ready);
    f.addGroup(QStringLiteral("Work"));
    f.addGroup(QStringLiteral("Home"));
    f.run([&](AuthenticationDataStorageDialog& dialog) {
        selectGroupRow(dialog, QStringLiteral("Work"));
        f.user.expect([](QDialog* d) {
            QCOMPARE(child<QComboBox>(d, "groupComboBox")->currentText(), QStringLiteral("Work"));
            fillEntry(d, QStringLiteral("Work"), QStringLiteral("Wiki"), QStringLiteral("me"), "s3cret",
                      QStringLiteral("wiki.example"));
        });
        dialog.addEntry();
        // Goes to "Home" with an empty password while "Work" is shown: the entry has to be stored,
        // but the table in view must not gain a row.
        f.user.expect([](QDialog* d) {
            fillEntry(d, QStringLiteral("Home"), QStringLiteral("Shop"), QStringLiteral("buyer"), "");
        });
        dialog.addEntry();
        f.user.expect([](QDialog* d) {
            fillEntry(d, QStringLiteral("General"), QStringLiteral("Forum"), QStringLiteral("nick"), "x");
        });
        dialog.addEntry();
        QCOMPARE(rows(dialog), QStringList{"Wiki|me|wiki.example"});
        selectGroupRow(dialog, QStringLiteral("General"));
        QCOMPARE(rows(dialog), (QStringList{"Forum|nick|", "Shop|buyer|", "Wiki|me|wiki.example"}));
    });
    QVERIFY2(f.user.boxes().isEmpty() && f.user.unexpected.isEmpty(), qPrintable(f.user.boxes().join('\n')));
    // Each line is the entry's number, then description, login, password and address.
    // "1:Shop|buyer||" thus has neither a password nor an address.
    QCOMPARE(f.entriesOnDevice(), (QStringList{"0:Wiki|me|s3cret|wiki.example", "1:Shop|buyer||", "2:Forum|nick|x|"}));
    // Entry 2 was added under "General", so no group on the device lists it.
    QCOMPARE(f.groupsOnDevice(), (QStringList{"Work:0", "Home:1"}));
}

void tst_AuthenticationDataStorageDialog::editingMovesEntryBetweenGroups()
{
    Fixture f;
    QVERIFY(f.ready);
    const uint32_t work = f.addGroup(QStringLiteral("Work"));
    f.addGroup(QStringLiteral("Home"));
    f.file(work, f.addEntry(QStringLiteral("Mail"), QStringLiteral("me"), "old", QStringLiteral("mail.example")));
    f.run([&](AuthenticationDataStorageDialog& dialog) {
        selectGroupRow(dialog, QStringLiteral("Work"));
        selectEntryRow(dialog, QStringLiteral("Mail"));
        f.user.expect([](QDialog* d) {
            QCOMPARE(child<QComboBox>(d, "groupComboBox")->currentText(), QStringLiteral("Work"));
            QCOMPARE(child<QLineEdit>(d, "descLineEdit")->text(), QStringLiteral("Mail"));
            // The field shows one asterisk per character, three for "old"; the bytes themselves
            // are read through passw().
            QCOMPARE(child<QLineEdit>(d, "passwordLineEdit")->text(), QStringLiteral("***"));
            QCOMPARE(*qobject_cast<AuthenticationDataAddingDialog*>(d)->passw(), QByteArray("old"));
            fillEntry(d, QStringLiteral("Home"), QStringLiteral("Mail"), QStringLiteral("me2"), "new",
                      QStringLiteral("mail.example"));
        });
        dialog.editEntry();
        // Shown in "Work", now filed in "Home": the row goes.
        QVERIFY(rows(dialog).isEmpty());
        selectGroupRow(dialog, QStringLiteral("Home"));
        QCOMPARE(rows(dialog), QStringList{"Mail|me2|mail.example"});
    });
    QVERIFY2(f.user.boxes().isEmpty() && f.user.unexpected.isEmpty(), qPrintable(f.user.boxes().join('\n')));
    // Stored while the old entry still stood: a new slot, the old one emptied.
    QCOMPARE(f.entriesOnDevice(), QStringList{"1:Mail|me2|new|mail.example"});
    // Memberships have to follow the new number: 0 is gone from "Work" and 1 stands in "Home".
    // Otherwise a group would point at the emptied slot.
    QCOMPARE(f.groupsOnDevice(), (QStringList{"Work:", "Home:1"}));
}

void tst_AuthenticationDataStorageDialog::editingKeepsEveryGroup_data()
{
    QTest::addColumn<QString>("shown");   // the group the entry is edited from
    QTest::addColumn<QString>("chosen");  // the group chosen in the form
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<bool>("rowStays");
    // The expected lists name entry 1 although the fixture stored it as 0: the edit writes a new
    // entry, and both groups have to be switched to it, including the one that was not shown.
    QTest::newRow("group kept") << QStringLiteral("Home") << QStringLiteral("Home")
                                << QStringList{"Work:1", "Home:1", "Banks:"} << true;
    QTest::newRow("shown group exchanged")
        << QStringLiteral("Work") << QStringLiteral("Banks") << QStringList{"Work:", "Home:1", "Banks:1"} << false;
    // Choosing "General" takes the entry out of the shown group only. "Work" still lists it, under
    // its new number.
    QTest::newRow("shown group left for General")
        << QStringLiteral("Home") << QStringLiteral("General") << QStringList{"Work:1", "Home:", "Banks:"} << false;
}

// An entry in two groups, edited from one of them: the form starts on that group, and the
// entry stays in the other whatever is chosen there.
void tst_AuthenticationDataStorageDialog::editingKeepsEveryGroup()
{
    QFETCH(QString, shown);
    QFETCH(QString, chosen);
    QFETCH(QStringList, groups);
    QFETCH(bool, rowStays);
    Fixture f;
    QVERIFY(f.ready);
    const uint32_t work = f.addGroup(QStringLiteral("Work"));
    const uint32_t home = f.addGroup(QStringLiteral("Home"));
    f.addGroup(QStringLiteral("Banks"));
    const uint32_t mail =
        f.addEntry(QStringLiteral("Mail"), QStringLiteral("me"), "old", QStringLiteral("mail.example"));
    f.file(work, mail);
    f.file(home, mail);
    f.run([&](AuthenticationDataStorageDialog& dialog) {
        selectGroupRow(dialog, shown);
        selectEntryRow(dialog, QStringLiteral("Mail"));
        f.user.expect([&](QDialog* d) {
            QCOMPARE(child<QComboBox>(d, "groupComboBox")->currentText(), shown);
            fillEntry(d, chosen, QStringLiteral("Mail"), QStringLiteral("me2"), "new", QStringLiteral("mail.example"));
        });
        dialog.editEntry();
        // The row stays only when the group chosen in the form is the one being shown.
        QCOMPARE(rows(dialog), rowStays ? QStringList{"Mail|me2|mail.example"} : QStringList());
    });
    QVERIFY2(f.user.boxes().isEmpty() && f.user.unexpected.isEmpty(), qPrintable(f.user.boxes().join('\n')));
    QCOMPARE(f.entriesOnDevice(), QStringList{"1:Mail|me2|new|mail.example"});
    QCOMPARE(f.groupsOnDevice(), groups);
}

// A refused add keeps the entry with its data, password and group: with a free slot the
// old entry is never touched, with all 200 slots taken it is stored again.
void tst_AuthenticationDataStorageDialog::editingFailureKeepsEntry_data()
{
    QTest::addColumn<bool>("storeFull");
    QTest::newRow("slot free") << false;
    QTest::newRow("store full") << true;
}

void tst_AuthenticationDataStorageDialog::editingFailureKeepsEntry()
{
    QFETCH(bool, storeFull);
    Fixture f;
    QVERIFY(f.ready);
    const uint32_t work = f.addGroup(QStringLiteral("Work"));
    const uint32_t mail =
        f.addEntry(QStringLiteral("Mail"), QStringLiteral("me"), "old", QStringLiteral("mail.example"));
    f.file(work, mail);
    // "Mail" takes the first slot and the fillers 1 to 199 take the others, which makes 200. With
    // storeFull false no filler is added.
    for (int i = 1; storeFull && i < LOGINPASS_SLOTS; ++i)
        f.addEntry(QStringLiteral("Filler %1").arg(i), QStringLiteral("x"), "x");
    f.run([&](AuthenticationDataStorageDialog& dialog) {
        selectGroupRow(dialog, QStringLiteral("Work"));
        selectEntryRow(dialog, QStringLiteral("Mail"));
        f.user.expect([&](QDialog* d) {
            // The final false keeps the form open after filling, so that the refusal can be armed
            // between filling and accepting.
            fillEntry(d, QStringLiteral("Work"), QStringLiteral("Mail"), QStringLiteral("me2"), "new", QString(),
                      false);
            f.faults().refuse_opcode = 0xD1;
            d->accept();
        });
        dialog.editEntry();
        // The form held "me2" and an empty address; the row must show what is stored, not what was
        // typed.
        QCOMPARE(rows(dialog), QStringList{"Mail|me|mail.example"});
        // The row names the entry as it stands now.
        selectEntryRow(dialog, QStringLiteral("Mail"));
        // Copying goes through the entry the row refers to. With a full store that entry was
        // removed and stored again, so a row still tied to the old state could not be relied on to
        // give "old".
        dialog.entryItemClick(cell(dialog, QStringLiteral("Mail"), 2));
        QCOMPARE(clipboardText(), QStringLiteral("old"));
    });
    QCOMPARE(f.user.boxes().size(), 1);
    QVERIFY2(f.user.boxes().first().startsWith(QStringLiteral("Error|Failed to add new entry: ")),
             qPrintable(f.user.boxes().first()));
    const QStringList entries = f.entriesOnDevice();
    QCOMPARE(entries.size(), storeFull ? LOGINPASS_SLOTS : 1);
    // The fillers read ":Filler", so the filter leaves "Mail" alone. Exactly one match shows that
    // the entry was neither lost nor left there twice.
    const QStringList mails = entries.filter(QStringLiteral(":Mail|"));
    QCOMPARE(mails.size(), 1);
    QVERIFY2(mails.first().endsWith(QStringLiteral(":Mail|me|old|mail.example")), qPrintable(mails.first()));
    // section() takes the part before the first colon, so "0:Mail|me|old|mail.example" gives
    // "Work:0". The group has to list the number that the entry has now.
    QCOMPARE(f.groupsOnDevice(), QStringList{QStringLiteral("Work:") + mails.first().section(':', 0, 0)});
}

// Deleting takes the entry out of every group it was in; "Delete all" empties the view.
void tst_AuthenticationDataStorageDialog::deletingEntries()
{
    Fixture f;
    QVERIFY(f.ready);
    const uint32_t work = f.addGroup(QStringLiteral("Work"));
    const uint32_t home = f.addGroup(QStringLiteral("Home"));
    const uint32_t mail = f.addEntry(QStringLiteral("Mail"), QStringLiteral("me"), "a");
    const uint32_t shop = f.addEntry(QStringLiteral("Shop"), QStringLiteral("me"), "b");
    f.addEntry(QStringLiteral("Forum"), QStringLiteral("me"), "c");
    f.file(work, mail);
    f.file(home, mail);
    f.file(home, shop);
    f.run([&](AuthenticationDataStorageDialog& dialog) {
        selectGroupRow(dialog, QStringLiteral("General"));
        selectEntryRow(dialog, QStringLiteral("Mail"));
        f.user.boxAnswer = QMessageBox::No;
        dialog.deleteEntry();
        QCOMPARE(rows(dialog).size(), 3);
        QVERIFY(enabled(dialog, "entryDeletePushButton"));
        f.user.boxAnswer = QMessageBox::Yes;
        dialog.deleteEntry();
        QCOMPARE(rows(dialog), (QStringList{"Forum|me|", "Shop|me|"}));
        selectGroupRow(dialog, QStringLiteral("Home"));
        // "Mail" was deleted while "General" was shown, yet it has to be gone from "Home" as well.
        QCOMPARE(rows(dialog), QStringList{"Shop|me|"});
        // Deletes what the current view lists, here just "Shop". "Forum" is in no group and stays
        // on the device, as the check at the end shows.
        dialog.deleteAllEntry();
        QVERIFY(rows(dialog).isEmpty());
        QVERIFY(!enabled(dialog, "entryDeleteAllPushButton"));
    });
    QCOMPARE(f.user.boxes(), (QStringList{"Deletion confirmation|Are you sure you want to delete selected entries?",
                                          "Deletion confirmation|Are you sure you want to delete selected entries?",
                                          "Deletion confirmation|Are you sure you want to delete all entries?"}));
    QCOMPARE(f.entriesOnDevice(), QStringList{"2:Forum|me|c|"});
    QCOMPARE(f.groupsOnDevice(), (QStringList{"Work:", "Home:"}));
}

// 30 ticks of the countdown; a new copy restarts it; closing clears at once; an empty
// password copies an empty text; a password is marked as a secret.
void tst_AuthenticationDataStorageDialog::clipboardCountdown()
{
    Fixture f;
    QVERIFY(f.ready);
    f.addEntry(QStringLiteral("Mail"), QStringLiteral("me"), "pw", QStringLiteral("mail.example"));
    f.addEntry(QStringLiteral("Open"), QStringLiteral("guest"), "");
    f.run([&](AuthenticationDataStorageDialog& dialog) {
        auto* status = child<QLabel>(&dialog, "statusLabel");
        auto* timer = child<QTimer>(&dialog, "clipboardTimer");
        auto* table = child<QTableWidget>(&dialog, "entryTableWidget");
        const QModelIndex password = cell(dialog, QStringLiteral("Mail"), 2);
        // An item view takes a double click only on the item pressed before.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, table->visualRect(password).center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, table->visualRect(password).center());
        QCOMPARE(clipboardText(), QStringLiteral("pw"));
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
        QCOMPARE(status->text(), QStringLiteral("Clipboard will be cleared in 30 secs."));
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 1000);
        // The slot is called directly, so the test need not wait half a minute; the interval
        // checked above covers the real pace. After 29 calls one second is left and the text must
        // still be there.
        for (int tick = 1; tick < 30; ++tick)
            dialog.clipboardTimerTimeout();
        QCOMPARE(status->text(), QStringLiteral("Clipboard will be cleared in 1 secs."));
        QCOMPARE(clipboardText(), QStringLiteral("pw"));
        dialog.clipboardTimerTimeout();
        QCOMPARE(clipboardText(), QString());
        QCOMPARE(status->text(), QString());
        QVERIFY(!timer->isActive());

        // Another cell restarts the countdown with its own text, not marked secret.
        dialog.entryItemClick(password);
        // Ten ticks leave 20 seconds. The 29 ticks after the next copy would outlast those, so the
        // text still being there proves that the count began again at 30.
        for (int tick = 0; tick < 10; ++tick)
            dialog.clipboardTimerTimeout();
        dialog.entryItemClick(cell(dialog, QStringLiteral("Mail"), 3));
        QCOMPARE(clipboardText(), QStringLiteral("mail.example"));
        QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));
        QCOMPARE(status->text(), QStringLiteral("Clipboard will be cleared in 30 secs."));
        for (int tick = 1; tick < 30; ++tick)
            dialog.clipboardTimerTimeout();
        QCOMPARE(clipboardText(), QStringLiteral("mail.example"));

        // Without this text the check below could not tell a copied empty password from a
        // clipboard that nothing had touched.
        QGuiApplication::clipboard()->setText(QStringLiteral("placeholder"));
        dialog.entryItemClick(cell(dialog, QStringLiteral("Open"), 2));
        QCOMPARE(clipboardText(), QString());
        // Tells an empty text that was set from a clipboard with no text content at all.
        QVERIFY(QGuiApplication::clipboard()->mimeData()->hasText());
        QVERIFY(timer->isActive());

        // Enter copies the current cell.
        table->setCurrentIndex(password);
        // Return in a dialog can also press its default button. The dialog still being visible
        // afterwards shows that the key copied the cell and did not close the window.
        QTest::keyClick(table, Qt::Key_Return);
        QCOMPARE(clipboardText(), QStringLiteral("pw"));
        QVERIFY(dialog.isVisible());
        dialog.reject();
        QCOMPARE(clipboardText(), QString());
        QVERIFY(!timer->isActive());
    });
}

// Whatever the user copied meanwhile stays: the countdown stops there and says that the
// clipboard no longer holds the value; closing the dialog leaves it too.
void tst_AuthenticationDataStorageDialog::clipboardLeftAloneWhenUserCopiedElse()
{
    Fixture f;
    QVERIFY(f.ready);
    f.addEntry(QStringLiteral("Mail"), QStringLiteral("me"), "pw");
    f.run([&](AuthenticationDataStorageDialog& dialog) {
        auto* status = child<QLabel>(&dialog, "statusLabel");
        auto* timer = child<QTimer>(&dialog, "clipboardTimer");
        const QModelIndex password = cell(dialog, QStringLiteral("Mail"), 2);
        dialog.entryItemClick(password);
        for (int tick = 0; tick < 5; ++tick)
            dialog.clipboardTimerTimeout();
        QGuiApplication::clipboard()->setText(QStringLiteral("user's own"));
        // No events are processed here: the loss is handled within setText(), so the timer and the
        // label have already changed.
        QVERIFY(!timer->isActive());
        QCOMPARE(status->text(), QStringLiteral("Clipboard no longer holds the password"));
        // Even a full countdown of stray ticks must neither clear the foreign text nor overwrite
        // the message.
        for (int tick = 0; tick < 30; ++tick)
            dialog.clipboardTimerTimeout();
        QCOMPARE(clipboardText(), QStringLiteral("user's own"));
        QCOMPARE(status->text(), QStringLiteral("Clipboard no longer holds the password"));

        // Column 1 is the login, so the message after the next loss speaks of the copied text,
        // where it named the password before.
        dialog.entryItemClick(cell(dialog, QStringLiteral("Mail"), 1));
        QCOMPARE(status->text(), QStringLiteral("Clipboard will be cleared in 30 secs."));
        QGuiApplication::clipboard()->setText(QStringLiteral("copied later"));
        QCOMPARE(status->text(), QStringLiteral("Clipboard no longer holds the copied text"));
        dialog.reject();
        QCOMPARE(clipboardText(), QStringLiteral("copied later"));
    });
}

// When the cached user PIN expires or is locked, the entries leave the screen and the
// copied value the clipboard; "Show entries" asks for the PIN and reads them again. A PIN
// locked while a window of the dialog's own is open hides them once that window is done.
void tst_AuthenticationDataStorageDialog::entriesHiddenWhenUserPinGoes()
{
    Fixture f;
    QVERIFY(f.ready);
    f.addEntry(QStringLiteral("Mail"), QStringLiteral("me"), "pw", QStringLiteral("mail.example"));
    f.run([&](AuthenticationDataStorageDialog& dialog) {
        auto* table = child<QTableWidget>(&dialog, "entryTableWidget");
        auto* locked = child<QWidget>(&dialog, "lockedPane");
        auto* status = child<QLabel>(&dialog, "statusLabel");
        QCOMPARE(rows(dialog), QStringList{"Mail|me|mail.example"});
        QVERIFY(!locked->isVisible());
        // Something has to be on the clipboard before the PIN expires, or its clearing could not
        // be seen.
        dialog.entryItemClick(cell(dialog, QStringLiteral("Mail"), 2));
        QCOMPARE(clipboardText(), QStringLiteral("pw"));

        f.quorlin.device->setUPCacheTimeout(50);  // restarts the running cache timer
        QTRY_VERIFY_WITH_TIMEOUT(locked->isVisible(), 5000);
        QVERIFY(!table->isVisible());
        // The rows have to be removed, not just hidden along with the table, so that the widget
        // keeps no entry data.
        QCOMPARE(table->rowCount(), 0);
        QCOMPARE(clipboardText(), QString());
        QCOMPARE(status->text(), QString());

        // Back to a long time, so that the PIN entered next does not run out during the remaining
        // steps.
        f.quorlin.device->setUPCacheTimeout(60000);
        {
            // From the keyboard: the button has the focus.
            auto* show = child<QPushButton>(&dialog, "showEntriesPushButton");
            QCOMPARE(QApplication::focusWidget(), show);
            // Has to exist before the key press, since the window asking for the PIN is modal. The
            // block ends its life before the steps that follow.
            PinTyper typer({initialized::UserPin});
            QTest::keyClick(show, Qt::Key_Return);
            QCOMPARE(typer.asked, 1);
        }
        QVERIFY(!locked->isVisible());
        QVERIFY(table->isVisible());
        QCOMPARE(rows(dialog), QStringList{"Mail|me|mail.example"});

        bool shownWhileOpen = false;
        f.user.expect([&](QDialog* form) {
            f.quorlin.device->clearUP();
            // Read while the form is still open and checked after it has closed. The lock must not
            // pull the view away yet, so one row and no locked pane are expected.
            shownWhileOpen = table->rowCount() == 1 && !locked->isVisible();
            form->reject();
        });
        child<QPushButton>(&dialog, "entryAddPushButton")->click();
        // Shows that the handler ran at all; without this check shownWhileOpen could be false for
        // the wrong reason.
        QVERIFY(f.user.done());
        QVERIFY(shownWhileOpen);
        QVERIFY(locked->isVisible());
        QCOMPARE(table->rowCount(), 0);
    });
    QVERIFY2(f.user.unexpected.isEmpty(), qPrintable(f.user.unexpected.join('\n')));
}

// The form's byte limits, OK rule and on-screen keys.
void tst_AuthenticationDataStorageDialog::entryForm()
{
    NS_AuthenticationDataStorageDialog::GroupHash groups;
    NS_AuthenticationDataStorageDialog::Group work;
    work.number = 5;
    // The hash keeps the address of a local object, so work has to outlive the dialog. Being
    // declared earlier, it is destroyed later.
    groups.insert(QStringLiteral("Work"), &work);
    AuthenticationDataAddingDialog dialog(groups, 5);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    // Widgets get the keyboard focus only in an active window, and the focus checks and field
    // marks below depend on it.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* combo = child<QComboBox>(&dialog, "groupComboBox");
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), QStringLiteral("General"));
    // The second constructor argument preselects the group with that number, here "Work".
    QCOMPARE(dialog.groupId(), 5u);
    QVERIFY(combo->hasFocus());
    auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    QVERIFY(!ok->isEnabled());

    auto* description = child<LineEdit>(&dialog, "descLineEdit");
    // 256 one-byte characters go in and 255 come out: text beyond the limit is cut, not refused as
    // a whole.
    description->setText(QString(256, QLatin1Char('d')));
    QCOMPARE(dialog.desc(), QString(255, QLatin1Char('d')));
    auto* login = child<LineEdit>(&dialog, "loginLineEdit");
    login->setFocus();
    QCoreApplication::processEvents();
    QCOMPARE(login->styleSheet(), QStringLiteral("QLineEdit { background-color: aqua; }"));
    // keyPress() names no field: the characters go to the one marked as target, here the login,
    // which was the last to get the focus.
    for (char c : QByteArray("me"))
        dialog.keyPress(c);
    QCOMPARE(dialog.login(), QStringLiteral("me"));
    QVERIFY(ok->isEnabled());  // both passwords empty

    auto* password = child<LineEdit>(&dialog, "passwordLineEdit");
    password->setFocus();
    QCoreApplication::processEvents();
    // The mark has left the login, which now looks like the description, a field without the
    // focus.
    QCOMPARE(login->styleSheet(), description->styleSheet());
    // The password stops at 128 bytes, so the last two of the 130 presses are dropped. The mask
    // and the stored bytes have to agree on the length.
    for (int i = 0; i < 130; ++i)
        dialog.keyPress('p');
    QCOMPARE(dialog.passw()->size(), 128);
    QCOMPARE(password->text(), QString(128, QLatin1Char('*')));
    // The confirmation is still empty and so differs from the password, which keeps OK off.
    QVERIFY(!ok->isEnabled());
    // Code 8 takes off the last character, 128 to 127, while code 24 below empties the whole
    // field.
    dialog.keyPress(8);
    QCOMPARE(dialog.passw()->size(), 127);
    dialog.keyPress(24);
    QVERIFY(dialog.passw()->isEmpty());
    dialog.keyPress('a');
    dialog.keyPress(9);  // on to the confirmation
    QCoreApplication::processEvents();
    QVERIFY(child<LineEdit>(&dialog, "confirmationLineEdit")->hasFocus());
    dialog.keyPress('a');
    QVERIFY(ok->isEnabled());
    // Typing on the computer keyboard must not reach the password: the one "a" from the on-screen
    // keys stays the whole value.
    QTest::keyClicks(password, QStringLiteral("typed"));
    QCOMPARE(*dialog.passw(), QByteArray("a"));
    // Code 10 closes the form as accepted, here with "a" in both password fields.
    dialog.keyPress(10);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

// A website password with symbols and a space, entered on the symbol layer with key
// events alone (Tab, arrows, Space); what is typed on the computer keyboard never counts.
void tst_AuthenticationDataStorageDialog::passwordWithSymbolsFromKeysAlone()
{
    AuthenticationDataAddingDialog dialog({}, NS_AuthenticationDataStorageDialog::GeneralGroupNumber);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("keyboardHintLabel"))->isVisible());
    auto* password = child<LineEdit>(&dialog, "passwordLineEdit");
    QVERIFY(password->accessibleDescription().contains(QStringLiteral("computer keyboard is off")));
    password->setFocus();
    QCoreApplication::processEvents();

    // Null while a field or some other widget has the focus, so it is tested before the key's text
    // is read.
    auto focused = [] { return qobject_cast<VirtualKeyboardButton*>(QApplication::focusWidget()); };
    // The focus widget is asked for anew in each round, because the key just pressed may have
    // moved the focus.
    auto press = [](Qt::Key key, int times = 1) {
        for (int i = 0; i < times; ++i)
            QTest::keyClick(QApplication::focusWidget(), key);
    };
    // Moves to the key that shows `text`, right along the row or down the columns.
    auto moveTo = [&](const QString& text) {
        // The focused key is looked at before each step, so one already in place needs no move. Up
        // to 16 positions in each of 6 rounds are tried, 96 looks in all, before giving up with
        // false.
        for (int down = 0; down < 6; ++down) {
            for (int right = 0; right < 16; ++right) {
                if (focused() && focused()->text() == text)
                    return true;
                press(Qt::Key_Right);
            }
            press(Qt::Key_Down);
        }
        return false;
    };
    auto enter = [&](const QString& text) {
        QVERIFY2(moveTo(text), qPrintable(text));
        press(Qt::Key_Space);
    };

    auto enterPassword = [&] {
        // After Shift the letter keys show capitals, so the key is found as "P"; further down they
        // are sought in small letters again. Keys are found by the text they show at that moment,
        // so the layer has to be switched before a symbol is sought.
        enter(QStringLiteral("Shift %1").arg(QChar(0xE4B7)));
        enter(QStringLiteral("P"));
        enter(QStringLiteral("!#$"));  // the symbol layer over the letters
        enter(QStringLiteral("@"));
        enter(QStringLiteral("abc"));  // and back
        enter(QStringLiteral("s"));
        // The focus is still on the "s" key, so a second Space enters it again and makes the
        // double "s".
        press(Qt::Key_Space);
        enter(QStringLiteral("Space"));
        enter(QStringLiteral("w"));
        enter(QStringLiteral("0"));
        enter(QStringLiteral("r"));
        enter(QStringLiteral("d"));
        enter(QStringLiteral("!#$"));
        enter(QStringLiteral("!"));
        enter(QStringLiteral("abc"));
    };
    const QString marked = QStringLiteral("QLineEdit { background-color: aqua; }");
    auto* confirmation = child<LineEdit>(&dialog, "confirmationLineEdit");
    press(Qt::Key_Tab);  // the confirmation, then the keyboard
    press(Qt::Key_Tab);
    QVERIFY(focused());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed"));
    enterPassword();
    // The steps give P, @, s, s, space, w, 0, r, d and !, ten characters. The five letters typed
    // on the computer keyboard have added nothing.
    QCOMPARE(confirmation->text(), QString(10, QLatin1Char('*')));
    // The field stayed the target and marked while the keys had the focus.
    QCOMPARE(confirmation->styleSheet(), marked);
    // passw() gives the password field's value, and so far only the confirmation has been filled.
    QVERIFY(dialog.passw()->isEmpty());

    // The on-screen Tab moves the target round the fields to the password.
    for (int i = 0; i < 4; ++i)
        enter(QStringLiteral("Tab"));
    // From the confirmation it takes four steps to come round to the password. The mark is what
    // tells where the characters will go, as the focus stays on the keys.
    QCOMPARE(password->styleSheet(), marked);
    QVERIFY(confirmation->styleSheet() != marked);
    enterPassword();
    QCOMPARE(*dialog.passw(), QByteArray("P@ss w0rd!"));
    QCOMPARE(password->text(), QString(10, QLatin1Char('*')));
    // Repeats the check with the field filled: typing straight into it must not append to the ten
    // characters either.
    QTest::keyClicks(password, QStringLiteral("typed"));
    QCOMPARE(*dialog.passw(), QByteArray("P@ss w0rd!"));
}

QTEST_MAIN(tst_AuthenticationDataStorageDialog)
#include "tst_AuthenticationDataStorageDialog.moc"

// The login store's groups and the deletion of several entries, changed without widgets
// and read back from the device: groups added, relabelled with their entries, deleted with
// their entries left in "General", entries moved between groups; a command refused midway
// (what is left on the device, what the result says), the device gone, the PIN cancelled.

#include <QtTest>

#include <functional>

#include "device/DeviceKeyStore.h"
#include "support/EmulatorStates.h"
#include "support/ScriptedPinPrompt.h"
#include "workflows/LoginEntries.h"

namespace {

using Entry = LoginEntries::Entry;
using Group = LoginEntries::Group;

// number starts at Capacity, the value refusedMidway() takes for a failed add. The result of add()
// is dropped here; its reason can still be read from the store's lastError().
quint32 addEntry(LoginEntries& store, const QString& description, quint32 group = LoginEntries::General)
{
    quint32 number = LoginEntries::Capacity;
    store.add({0, description, QStringLiteral("me"), QString()}, reinterpret_cast<const unsigned char*>("pw"), 2, group,
              &number);
    return number;
}

// A group that was added never has the number of "General", so that value, set beforehand, tells
// the callers that the add failed.
quint32 addGroup(LoginEntries& store, const QString& label)
{
    quint32 number = LoginEntries::General;
    store.addGroup(label, &number);
    return number;
}

// "label:entry,entry" per group, in the device's order; the descriptions of the entries.
QStringList groupsOnDevice(LoginEntries& store)
{
    QList<Group> groups;
    QList<Entry> entries;
    if (!store.readGroups(&groups) || !store.readEntries(&entries))
        return {QStringLiteral("not read: ") + store.lastError()};
    // Goes group by group and looks up the stored entries in each. A group without entries still
    // shows, as "Home:", and an entry in two groups shows twice. Numbers of entries no longer
    // stored don't appear.
    QStringList shown;
    for (const Group& group : groups) {
        QStringList members;
        for (const Entry& entry : entries)
            if (group.contains(entry.number))
                members << entry.description;
        shown << group.label + QLatin1Char(':') + members.join(QLatin1Char(','));
    }
    // Sorted by text, so the expected lists don't depend on which slot a new or relabelled group
    // took. Within a group the entries keep the order in which they were read.
    std::sort(shown.begin(), shown.end());
    return shown;
}

// Not sorted: the expected lists follow the order in which readEntries() gives the entries. A
// failed read gives one "not read" line and so cannot pass for an empty store.
QStringList entriesOnDevice(LoginEntries& store)
{
    QList<Entry> entries;
    if (!store.readEntries(&entries))
        return {QStringLiteral("not read: ") + store.lastError()};
    QStringList shown;
    for (const Entry& entry : entries)
        shown << entry.description;
    return shown;
}

}  // namespace

class tst_LoginGroups : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { emulated::stop(); }
    void groupsAddedRelabelledDeleted();
    void refusedMidway_data();
    void refusedMidway();
    void nothingWithoutPinOrDevice();
};

void tst_LoginGroups::groupsAddedRelabelledDeleted()
{
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    ScriptedPinPrompt prompt({initialized::UserPin});
    LoginEntries store(q.device);
    const quint32 work = addGroup(store, QStringLiteral("Work"));
    const quint32 home = addGroup(store, QStringLiteral("Home"));
    QVERIFY2(home != LoginEntries::General, qPrintable(store.lastError()));
    // Shop is added right after Mail on an empty store and gets the next number; the lines below
    // rely on that when they write mail + 1.
    const quint32 mail = addEntry(store, QStringLiteral("Mail"), work);
    addEntry(store, QStringLiteral("Shop"), work);
    // "General" is no group an entry has to leave, so moving from there adds Home and keeps Work.
    QVERIFY(store.move(mail + 1, LoginEntries::General, home));  // Shop: in Work and Home
    QCOMPARE(groupsOnDevice(store), (QStringList{"Home:Shop", "Work:Mail,Shop"}));

    // Labels refused before the device is asked.
    quint32 number = 99;
    // The long label has 128 characters but 256 bytes, since U+00E9 takes two bytes in UTF-8. That
    // is one more than 255, so a check that counted characters would let it pass.
    const QList<QPair<QString, QString>> refused{
        {QStringLiteral("Work"), QStringLiteral("Group \"Work\" already exists.")},
        {QString(), QStringLiteral("A group needs a label.")},
        {QString(128, QChar(0x00E9)), QStringLiteral("The group label has at most 255 bytes.")}};
    // Each label is tried for a new group and for relabelling Home, as both have to keep the same
    // rules and give the same text.
    for (const auto& label : refused) {
        QVERIFY(!store.addGroup(label.first, &number));
        QCOMPARE(store.lastError(), label.second);
        QVERIFY(!store.relabelGroup(home, label.first, &number));
        QCOMPARE(store.lastError(), label.second);
    }
    // None of the six refused calls wrote to number.
    QCOMPARE(number, 99u);

    // The new label takes the entries along.
    quint32 office = work;
    QVERIFY2(store.relabelGroup(work, QStringLiteral("Office"), &office), qPrintable(store.lastError()));
    // A relabelled group is a new group that takes over the entries before the old one is removed,
    // hence the other number. Everything below has to use office, no longer work.
    QVERIFY(office != work);
    QCOMPARE(groupsOnDevice(store), (QStringList{"Home:Shop", "Office:Mail,Shop"}));

    // Mail leaves Office and joins Shop in Home. The move to "General" after it only takes Mail
    // out of Home, so it is then in no group but still stored.
    QVERIFY(store.move(mail, office, home));
    QCOMPARE(groupsOnDevice(store), (QStringList{"Home:Mail,Shop", "Office:Shop"}));
    QVERIFY(store.move(mail, home, LoginEntries::General));
    QCOMPARE(groupsOnDevice(store), (QStringList{"Home:Shop", "Office:Shop"}));
    QVERIFY(!store.move(mail, LoginEntries::General, 9));
    QCOMPARE(store.lastError(), QStringLiteral("No group 9 on the device."));
    // Home exists here, so it is the unknown entry that is refused, with a text of its own.
    QVERIFY(!store.move(150, LoginEntries::General, home));
    QCOMPARE(store.lastError(), QStringLiteral("No entry 150 on the device."));

    // Deleting a group leaves its entries on the device.
    QVERIFY2(store.removeGroup(office), qPrintable(store.lastError()));
    QCOMPARE(groupsOnDevice(store), QStringList{"Home:Shop"});
    QCOMPARE(entriesOnDevice(store), (QStringList{"Mail", "Shop"}));
    // The number is free now, so deleting the group a second time is an error and doesn't pass
    // silently.
    QVERIFY(!store.removeGroup(office));
    QCOMPARE(store.lastError(), QStringLiteral("No group %1 on the device.").arg(office));

    // Several entries at once leave every group they were in.
    QList<quint32> deleted;
    // Mail is in no group by now and Shop is in Home, so both cases go through one call. The
    // numbers come back in the order given, and Home stays, empty.
    QVERIFY2(store.remove({mail, mail + 1}, &deleted), qPrintable(store.lastError()));
    QCOMPARE(deleted, (QList<quint32>{mail, mail + 1}));
    QCOMPARE(groupsOnDevice(store), QStringList{"Home:"});
    QVERIFY(entriesOnDevice(store).isEmpty());
    QCOMPARE(prompt.asked, 1);
}

void tst_LoginGroups::refusedMidway_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("refused");         // the opcode refused once; -1: none
    QTest::addColumn<bool>("storeFull");      // all 32 groups taken
    QTest::addColumn<QString>("error");       // how the result's text starts
    QTest::addColumn<QStringList>("groups");  // Work and Office as they stand afterwards
    QTest::addColumn<QStringList>("entries");
    // The opcodes refused in the rows below. 0xD1 covers adding groups as well as entries:
    // tst_LoginEntries uses it to refuse a new entry.
    const int add = 0xD1;
    const int remove = 0xD2;
    const int split = 0xE5;
    const QStringList both{"Mail", "Shop"};
    // The new group is asked for first while a slot is free, so a refusal finds Work untouched.
    QTest::newRow("relabel, new group refused")
        << "relabel" << add << false << "Failed to add group \"Office\": " << QStringList{"Work:Mail"} << both;
    // With no slot free Work is removed first, then Office is refused and Work is stored again
    // with its entry. This works because the opcode is refused just once.
    QTest::newRow("relabel, new group refused, store full")
        << "relabel" << add << true << "Failed to add group \"Office\": " << QStringList{"Work:Mail"} << both;
    // Office was already added when the entries were refused. It is taken away again, so that Work
    // alone is left and still holds Mail.
    QTest::newRow("relabel, entries not taken over")
        << "relabel" << split << false << "Failed to restore group entries: " << QStringList{"Work:Mail"} << both;
    // With every slot taken the old group had to go first: the new one stands, empty.
    QTest::newRow("relabel, entries not taken over, store full")
        << "relabel" << split << true << "Failed to restore group entries: " << QStringList{"Office:"} << both;
    // Office stands complete when the removal of Work is refused. Keeping both would show the
    // entries twice, so Office goes again, which the single refusal allows.
    QTest::newRow("relabel, old group kept by the device")
        << "relabel" << remove << false << "Failed to remove group \"Work\": " << QStringList{"Work:Mail"} << both;
    QTest::newRow("group deletion refused")
        << "delete group" << remove << false << "Failed to remove group \"Work\": " << QStringList{"Work:Mail"} << both;
    // The list is Mail, 150, Shop: Mail is deleted, 150 fails and ends the run, and Shop is still
    // there.
    QTest::newRow("deleting, an entry refused")
        << "delete entries" << -1 << false << "Failed to remove entry: " << QStringList{"Work:"} << QStringList{"Shop"};
    // The entry itself is gone before its group is updated, so this failure doesn't end the run:
    // both entries are deleted and the result still says what went wrong.
    QTest::newRow("deleting, group not updated")
        << "delete entries" << split << false << "Failed to remove entry from group: " << QStringList{"Work:"}
        << QStringList{};
    // Mail has to remain in Work when Home won't take it, or it would end up in no group.
    QTest::newRow("move, new group refused")
        << "move" << split << false << "Failed to add entry to new group: " << QStringList{"Work:Mail"} << both;
}

void tst_LoginGroups::refusedMidway()
{
    QFETCH(QString, operation);
    QFETCH(int, refused);
    QFETCH(bool, storeFull);
    QFETCH(QString, error);
    QFETCH(QStringList, groups);
    QFETCH(QStringList, entries);
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    ScriptedPinPrompt prompt({initialized::UserPin});
    LoginEntries store(q.device);
    const quint32 work = addGroup(store, QStringLiteral("Work"));
    const quint32 home = addGroup(store, QStringLiteral("Home"));
    // Work and Home are the first two groups, so counting from 2 up to the 32 of GroupCapacity
    // adds 30 more and fills every slot.
    for (int i = 2; storeFull && i < LoginEntries::GroupCapacity; ++i)
        QVERIFY(addGroup(store, QStringLiteral("Group %1").arg(i)) != LoginEntries::General);
    const quint32 mail = addEntry(store, QStringLiteral("Mail"), work);
    // Shop belongs to no group, so it shows in the list of entries but never behind "Work:" or
    // "Office:".
    const quint32 shop = addEntry(store, QStringLiteral("Shop"));
    QVERIFY(shop != quint32(LoginEntries::Capacity));

    // Set once the groups and entries above are in place, since adding them uses the same opcodes.
    q.firmware()->faults().refuse_opcode = refused;
    quint32 number = LoginEntries::General;
    QList<quint32> deleted;
    bool done = true;
    if (operation == QLatin1String("relabel"))
        done = store.relabelGroup(work, QStringLiteral("Office"), &number);
    else if (operation == QLatin1String("delete group"))
        done = store.removeGroup(work);
    else if (operation == QLatin1String("move"))
        done = store.move(mail, work, home);
    else if (refused < 0)
        done = store.remove({mail, 150, shop}, &deleted);  // no entry 150: the device refuses it
    else
        done = store.remove({mail, shop}, &deleted);
    // A refusal that was not used up must not hit the reads below.
    q.firmware()->faults().refuse_opcode = -1;
    QVERIFY(!done);
    // The failure has to come from the device, with the library's code kept, and not from a
    // missing PIN.
    QVERIFY(!store.pinMissing());
    QVERIFY2(store.lastError().startsWith(error), qPrintable(store.lastError()));
    QVERIFY(store.libraryResult() != 0);

    const QStringList after = groupsOnDevice(store);
    QStringList shown;
    // The fillers and Home are left out here; the count below covers them.
    for (const QString& group : after)
        if (group.startsWith(QLatin1String("Work:")) || group.startsWith(QLatin1String("Office:")))
            shown << group;
    QCOMPARE(shown, groups);
    // The count is the same in every row: a relabelling that failed may neither leave a second
    // group behind nor lose one.
    QCOMPARE(after.size(), storeFull ? LoginEntries::GroupCapacity : 2);
    QCOMPARE(entriesOnDevice(store), entries);
    // deleted names what is really gone, although the call as a whole returned false: Mail alone
    // when 150 stopped the run, both entries when just the group update failed.
    if (operation == QLatin1String("delete entries"))
        QCOMPARE(deleted, refused < 0 ? QList<quint32>{mail} : (QList<quint32>{mail, shop}));
    // Work was removed and stored again in this row, so relabelGroup() has to hand back its number
    // although it failed.
    if (operation == QLatin1String("relabel") && storeFull && refused == 0xD1)
        QVERIFY(number != LoginEntries::General);  // where the old group is now
}

// Without the user PIN nothing is asked of the device; with the device gone every call
// fails with a reason and claims nothing done.
void tst_LoginGroups::nothingWithoutPinOrDevice()
{
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    quint32 work = 0;
    quint32 mail = 0;
    {
        ScriptedPinPrompt prompt({initialized::UserPin});
        LoginEntries store(q.device);
        work = addGroup(store, QStringLiteral("Work"));
        mail = addEntry(store, QStringLiteral("Mail"), work);
    }
    // Forgets the PIN given in the block above; the first pass below must find none and be asked
    // for it.
    q.device->clearUP();
    // The first pass has a prompt without any PIN, which cancels; the second gets the PIN and then
    // loses the device.
    for (const bool gone : {false, true}) {
        ScriptedPinPrompt prompt(gone ? QList<QByteArray>{initialized::UserPin} : QList<QByteArray>{});
        LoginEntries store(q.device);
        if (gone) {
            // The user PIN given, then the device pulled out.
            QList<Group> groups;
            // This read makes the store ask for the PIN while the device is still there. Unplugged
            // earlier, the calls would fail over the PIN and not over the device.
            QVERIFY(store.readGroups(&groups));
            emulated::bus().unplug(q.handle);
        }
        // Start values no call would produce by chance: 77 is no group made here, and 99 no entry.
        quint32 number = 77;
        QList<quint32> deleted{99};
        // The lambdas hold store, number and deleted by reference, so they have to run within this
        // pass of the loop.
        const QList<std::function<bool()>> calls{
            [&] { return store.addGroup(QStringLiteral("Home"), &number); },
            [&] { return store.relabelGroup(work, QStringLiteral("Office"), &number); },
            [&] { return store.removeGroup(work); }, [&] { return store.move(mail, work, LoginEntries::General); },
            [&] { return store.remove({mail}, &deleted); }};
        for (int i = 0; i < calls.size(); ++i) {
            QVERIFY2(!calls.at(i)(), qPrintable(QString::number(i)));
            // Cancelled goes with an empty error text and a lost device with a reason; the two
            // never appear together.
            QCOMPARE(store.cancelled(), !gone);
            QCOMPARE(store.lastError().isEmpty(), !gone);
        }
        // The 99 has to be gone: remove() empties the list even when it deletes nothing.
        QVERIFY(deleted.isEmpty());
        // A failed relabelling may report the old group's number, as that group is still where it
        // was. Any other number would claim a new group.
        QVERIFY(number == 77 || number == work);
        if (!gone) {
            QVERIFY(store.pinMissing());
            // Cancelling stores no PIN, so each of the five calls asks anew.
            QCOMPARE(prompt.asked, 5);
        }
    }
}

QTEST_GUILESS_MAIN(tst_LoginGroups)
#include "tst_LoginGroups.moc"

// Login entries changed without widgets, read back from the device: add filed in a group,
// edit moving an entry between groups, an edit refused with a free slot and with every
// slot taken (the old entry stays, with its password and groups), delete taking the entry
// out of its groups, and a cancelled PIN or unknown group changing nothing.

#include <QtTest>

#include <cstring>

#include "device/DeviceKeyStore.h"
#include "support/EmulatorStates.h"
#include "support/ScriptedPinPrompt.h"
#include "workflows/LoginEntries.h"

namespace {

using Entry = LoginEntries::Entry;

// The password goes to the store as a pointer and a length, so no terminator is involved. number
// may stay null, as it does for the calls that don't need to know where the entry went.
bool add(LoginEntries& store, const QString& description, const QByteArray& password, quint32 group,
         quint32* number = nullptr)
{
    return store.add({0, description, QStringLiteral("me"), QStringLiteral("example.org")},
                     reinterpret_cast<const unsigned char*>(password.constData()), password.size(), group, number);
}

// Login "me2" and an empty website differ from what add() stores, so an edit that went through
// shows in those fields as well: "Mail, new|me2|other|" against "Mail|me|secret|example.org".
bool edit(LoginEntries& store, quint32 number, const QString& description, const QByteArray& password,
          quint32 fromGroup, quint32 toGroup, quint32* newNumber)
{
    return store.edit(number, {0, description, QStringLiteral("me2"), QString()},
                      reinterpret_cast<const unsigned char*>(password.constData()), password.size(), fromGroup, toGroup,
                      newNumber);
}

// Goes straight to the library with the user PIN, past LoginEntries and its PIN prompt. The groups
// made here therefore don't count in prompt.asked. 0xFFFF stands for a refused add.
quint32 addGroup(int descriptor, const QString& label)
{
    uint8_t record[GROUP_RECORD_LENGTH] = {};
    labelBytesInUtf8(label, record, GROUP_RECORD_LENGTH);
    uint32_t number = 0;
    return add_group(descriptor, initialized::code(initialized::UserPin).data(), record, &number) == 0 ? number
                                                                                                       : 0xFFFF;
}

// "description|login|password|website" per entry, and "group:entry" per filing.
QStringList entries(LoginEntries& store)
{
    QList<Entry> listed;
    if (!store.readEntries(&listed))
        return {QStringLiteral("not read")};
    QStringList shown;
    for (const Entry& entry : listed) {
        // The text is taken from this buffer up to its first zero byte, so one has to follow even
        // the longest password used here, the 128 bytes in addEditDelete().
        SecureBuffer password(LoginEntries::PasswordField);
        store.readPassword(entry.number, password);
        shown << QStringLiteral("%1|%2|%3|%4")
                     .arg(entry.description, entry.login,
                          QString::fromUtf8(reinterpret_cast<const char*>(password.data())), entry.website);
    }
    return shown;
}

// A failed read gives a list of one element, not an empty one, so that isEmpty() in
// addEditDelete() cannot pass on a device that was not read.
QStringList filings(LoginEntries& store)
{
    QList<LoginEntries::Group> groups;
    QList<Entry> listed;
    if (!store.readGroups(&groups) || !store.readEntries(&listed))
        return {QStringLiteral("not read")};
    // An entry filed in "General" adds nothing here: with Mail in Work and Shop in General the
    // result is just "Work:Mail".
    QStringList shown;
    for (const LoginEntries::Group& group : groups)
        for (const Entry& entry : listed)
            if (group.contains(entry.number))
                shown << group.label + QLatin1Char(':') + entry.description;
    return shown;
}

}  // namespace

class tst_LoginEntries : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function and each data row, failed ones included, so the
    // next plugInitialized() doesn't meet the emulator of the one before.
    void cleanup() { emulated::stop(); }
    void addEditDelete();
    void refusedEditKeepsTheEntry_data();
    void refusedEditKeepsTheEntry();
    void nothingChangesWithoutPinOrGroup();
};

void tst_LoginEntries::addEditDelete()
{
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    const quint32 work = addGroup(q.descriptor(), QStringLiteral("Work"));
    const quint32 home = addGroup(q.descriptor(), QStringLiteral("Home"));
    ScriptedPinPrompt prompt({initialized::UserPin});
    LoginEntries store(q.device);
    quint32 mail = 0;
    QVERIFY2(add(store, QStringLiteral("Mail"), "secret", work, &mail), qPrintable(store.lastError()));
    // 128 bytes of password have to come back whole in the comparison below.
    QVERIFY2(add(store, QStringLiteral("Shop"), QByteArray(128, 'p'), LoginEntries::General),
             qPrintable(store.lastError()));
    QCOMPARE(entries(store), (QStringList{QStringLiteral("Mail|me|secret|example.org"),
                                          QStringLiteral("Shop|me|") + QString(128, QLatin1Char('p'))
                                              + QStringLiteral("|example.org")}));
    QCOMPARE(filings(store), QStringList{QStringLiteral("Work:Mail")});

    quint32 moved = 0;
    QVERIFY2(edit(store, mail, QStringLiteral("Mail, new"), "other", work, home, &moved),
             qPrintable(store.lastError()));
    // While a slot is free the new entry is stored before the old one goes, so the edited entry
    // gets another number. Whoever held the old number has to go on with the one returned.
    QVERIFY(moved != mail);
    // The filter matches the old and the new description alike, so an old entry left behind would
    // make this list two long.
    QCOMPARE(entries(store).filter(QStringLiteral("Mail")), QStringList{QStringLiteral("Mail, new|me2|other|")});
    QCOMPARE(filings(store), QStringList{QStringLiteral("Home:Mail, new")});

    QVERIFY2(store.remove(moved), qPrintable(store.lastError()));
    QCOMPARE(entries(store).size(), 1);
    // Shop is in General and shows no filing; anything listed here would be the deleted entry
    // still held by Home.
    QVERIFY(filings(store).isEmpty());
    QList<LoginEntries::Group> groups;
    QVERIFY(store.readGroups(&groups));
    // groupNamed() answers in 64 bits, which leaves -1 free for "no such group" beside the 32-bit
    // group numbers. It takes a label in its exact case or, as two lines below, the group's number
    // written out.
    QCOMPARE(LoginEntries::groupNamed(groups, QStringLiteral("Home")), qint64(home));
    QCOMPARE(LoginEntries::groupNamed(groups, QStringLiteral("General")), qint64(LoginEntries::General));
    QCOMPARE(LoginEntries::groupNamed(groups, QString::number(work)), qint64(work));
    QCOMPARE(LoginEntries::groupNamed(groups, QStringLiteral("home")), qint64(-1));
    // One PIN served every add, edit, delete and read above; asking again would raise the count.
    QCOMPARE(prompt.asked, 1);
}

void tst_LoginEntries::refusedEditKeepsTheEntry_data()
{
    QTest::addColumn<bool>("storeFull");
    QTest::newRow("slot free") << false;
    QTest::newRow("store full") << true;
}

// The new entry is refused: the old one stays as the device held it, password and groups
// included; with every slot taken it was removed first and is stored again from its
// record read off the device.
void tst_LoginEntries::refusedEditKeepsTheEntry()
{
    QFETCH(bool, storeFull);
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    const quint32 work = addGroup(q.descriptor(), QStringLiteral("Work"));
    ScriptedPinPrompt prompt({initialized::UserPin});
    LoginEntries store(q.device);
    quint32 mail = 0;
    // A description that fills its field.
    const QString description = QString(254, QLatin1Char('d')) + QLatin1Char('!');
    // The closing '!' is the 255th character, so a description that lost even its last byte on the
    // way back would no longer match below.
    QVERIFY(add(store, description, "old", work, &mail));
    // The entry above has one slot already, so counting from 1 adds Capacity - 1 fillers and
    // leaves no slot free. Without storeFull the loop doesn't run at all.
    for (int i = 1; storeFull && i < LoginEntries::Capacity; ++i)
        QVERIFY(add(store, QStringLiteral("Filler %1").arg(i), "x", LoginEntries::General));
    // Set after the fillers, or the first of them would be refused instead. The refusal is used up
    // by the edit's own add, so that storing the old entry again can succeed.
    q.firmware()->faults().refuse_opcode = 0xD1;  // the next add
    quint32 after = 0xFFFF;
    QVERIFY(!edit(store, mail, QStringLiteral("Mail"), "new", work, work, &after));
    // The reason given is the refused add. A second failure, in putting the old entry back, would
    // show as "restore" in the text, which the next check rules out.
    QVERIFY2(store.lastError().startsWith(QStringLiteral("Failed to add new entry: ")), qPrintable(store.lastError()));
    QVERIFY2(!store.lastError().contains(QStringLiteral("restore")), qPrintable(store.lastError()));
    const QStringList stored = entries(store);
    // Neither lost nor doubled: a full store is full again after the edit, and otherwise the one
    // entry is still alone.
    QCOMPARE(stored.size(), storeFull ? LoginEntries::Capacity : 1);
    QCOMPARE(stored.filter(description).size(), 1);
    QCOMPARE(stored.filter(description).first(), description + QStringLiteral("|me|old|example.org"));
    QCOMPARE(filings(store), QStringList{QStringLiteral("Work:") + description});
    // The old entry was stored anew here and may have another number, so edit() has to report it
    // even though it failed.
    if (storeFull)
        QVERIFY(after != 0xFFFF);  // where the old entry is now
}

void tst_LoginEntries::nothingChangesWithoutPinOrGroup()
{
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    quint32 mail = 0;
    {
        ScriptedPinPrompt prompt({initialized::UserPin});
        LoginEntries store(q.device);
        QVERIFY(add(store, QStringLiteral("Mail"), "old", LoginEntries::General, &mail));
        // No group was added in this test, so 7 is unknown. The store names the group in its
        // error, and neither the new entry nor the edit below gets as far as being stored.
        QVERIFY(!add(store, QStringLiteral("Shop"), "x", 7));
        QCOMPARE(store.lastError(), QStringLiteral("No group 7 on the device."));
        quint32 after = 0;
        QVERIFY(!edit(store, mail, QStringLiteral("Mail"), "new", LoginEntries::General, 7, &after));
        QCOMPARE(store.lastError(), QStringLiteral("No group 7 on the device."));
        QVERIFY(
            !store.add({0, QString(), QStringLiteral("me"), QString()}, nullptr, 0, LoginEntries::General, nullptr));
        QCOMPARE(store.lastError(), QStringLiteral("An entry needs a description."));
        // mail is the sole entry, so the next number is empty and the removal fails with an error
        // text, unlike the cancelled one further down.
        QVERIFY(!store.remove(mail + 1));
        QVERIFY2(store.lastError().startsWith(QStringLiteral("Failed to remove entry: ")),
                 qPrintable(store.lastError()));
    }
    // Drops the user PIN kept with the device object. Otherwise the next store would use it
    // without asking, and there would be nothing to cancel.
    q.device->clearUP();
    {
        ScriptedPinPrompt prompt;  // cancels
        LoginEntries store(q.device);
        // A cancelled PIN returns false like a failure, but with pinMissing() set and no error
        // text; that is how a caller tells the two apart.
        QVERIFY(!store.remove(mail));
        QVERIFY(store.pinMissing());
        QVERIFY(store.lastError().isEmpty());
        quint32 after = 0;
        QVERIFY(
            !edit(store, mail, QStringLiteral("Mail"), "new", LoginEntries::General, LoginEntries::General, &after));
        QVERIFY(store.pinMissing());
    }
    // Reading the passwords back needs the PIN again, as the prompt before was cancelled and left
    // none.
    ScriptedPinPrompt prompt({initialized::UserPin});
    LoginEntries store(q.device);
    // One comparison covers all the refused calls: a stored Shop would add a line, and an edit
    // that got through would show "me2" and "new".
    QCOMPARE(entries(store), QStringList{QStringLiteral("Mail|me|old|example.org")});
}

QTEST_GUILESS_MAIN(tst_LoginEntries)
#include "tst_LoginEntries.moc"

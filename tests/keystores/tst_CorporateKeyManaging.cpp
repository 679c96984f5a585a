// The corporate key manager on an emulated device: groups planned in a database file,
// saved and read back, copied to the device with their keys; the bookkeeping of pending
// changes; applies that stop half-way; closing with changes on both sides.

#include <QtTest>

#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "CorporateKeyFixture.h"
#include "device/DeviceKeyStore.h"
#include "device/LibraryErrorText.h"
#include "keystores/CorporateKeyManaging.h"
#include "keystores/database/CorporateKeyDatabaseFile.h"
#include "keystores/database/ExternalCorporateKeyGroup.h"
#include "pin/TreeView.h"
#include "resources/Resources.h"
#include "support/EmulatorStates.h"

using namespace NS_CorporateKeyManager;

namespace {

// Drives the corporate key manager with real mouse clicks and checks what its two trees show
// against what the device and the database file hold. Widgets named idb... belong to the device's
// groups, those named edb... to the file's. A click that opens a modal dialog returns only once
// that dialog is closed, so a test first queues its answers in the script, in the order the
// dialogs appear, and reads the script's log afterwards. The device is then read through the
// protocol and the file through CorporateKeyDatabaseFile, so a wrong display can't confirm itself.
const std::vector<uint8_t> adminCode = initialized::code(initialized::AdminPin);

// A group with `keys` keys straight through the protocol; its identifier is `seed`
// repeated. Returns the group number.
uint32_t addDeviceGroup(int descriptor, const QString& name, uint8_t seed, int keys)
{
    // The name takes the first CORPGROUP_NAME_LENGTH bytes and the identifier follows it directly.
    // The record starts zeroed, so whatever isn't written stays zero.
    uint8_t record[CORPGROUP_RECORD_LENGTH] = {};
    labelBytesInUtf8(name, record, CORPGROUP_NAME_LENGTH);
    std::memset(record + CORPGROUP_NAME_LENGTH, seed, GroupIdentifierLength);
    uint32_t group = 0;
    if (add_corpgroup(descriptor, adminCode.data(), record, &group) != 0)
        return 0xFFFFFFFFu;
    // A key that is refused ends the call with 0xFFFFFFFF, the same result as a refused group, but
    // the group and the keys added before it stay on the device. Callers compare with that value
    // and don't test for zero.
    for (int k = 0; k < keys; ++k) {
        uint8_t key[CORP_KEY_RECORD_LENGTH] = {};
        // One byte repeated over the whole identifier. With seed 0x21 the first three keys get
        // 0x22, 0x23 and 0x24. The pattern starts over after 200 keys, so keys 0 and 200 share
        // 0x22; the tests with 500 keys or more therefore look at counts and not at these
        // identifiers.
        std::memset(key, seed + 1 + k % 200, KeyIdentifierLength);
        // The group number goes in low byte first, so group 300 (0x012C) is stored as 0x2C, 0x01.
        // It ties the key to its group, and deviceGroups() matches keys by it.
        key[28] = static_cast<uint8_t>(group);
        key[29] = static_cast<uint8_t>(group >> 8);
        std::memset(key + 30, 0x40 + k % 100, 32);
        uint32_t slot = 0;
        if (add_corp_key(descriptor, adminCode.data(), key, &slot) != 0)
            return 0xFFFFFFFFu;
    }
    return group;
}

// What the device holds for one group, copied out of the listed records so that it outlives them.
// Byte arrays let QCOMPARE check it directly against the identifiers in the file.
struct DeviceGroup {
    QByteArray identifier;
    QList<QByteArray> keyIdentifiers;
};

// Name to identifier and key identifiers, as the device lists them.
QMap<QString, DeviceGroup> deviceGroups(int descriptor)
{
    // A QMap keeps its keys sorted, so keys() gives the names in a fixed order, whatever the order
    // on the device.
    QMap<QString, DeviceGroup> found;
    QString error;
    const auto groups = getCorporateKeyGroupList(descriptor, adminCode.data(), &error, PINCODE_TYPE_ADMIN);
    // One request brings the keys of all groups, and the inner loop below hands them out by group
    // number. Keys whose group has been removed match no group and are left out.
    const auto keys =
        getCorporateKeyList(descriptor, adminCode.data(), &error, PINCODE_TYPE_ADMIN, AllCorporateKeyGroups);
    for (const DeviceCorporateKeyGroup* group : groups) {
        // The name is the map's key, so two groups of the same name would run together into one
        // entry. Tests that read the device this way give its groups different names.
        DeviceGroup& entry = found[labelStringFromUtf8(group->name, CORPGROUP_NAME_LENGTH)];
        entry.identifier = QByteArray(reinterpret_cast<const char*>(group->groupIdentifier), GroupIdentifierLength);
        for (const DeviceCorporateKey* key : keys)
            if (key->groupNumber == group->number)
                entry.keyIdentifiers << QByteArray(reinterpret_cast<const char*>(key->keyIdentifier),
                                                   KeyIdentifierLength);
    }
    // The records belong to the caller. The entries hold copies of their bytes, so the records can
    // go now.
    qDeleteAll(groups);
    qDeleteAll(keys);
    return found;
}

// Makes a copy of a raw identifier, which stays valid after the group it came from is deleted.
QByteArray bytes(const unsigned char* data, int length)
{
    return QByteArray(reinterpret_cast<const char*>(data), length);
}

}  // namespace

// Each test, and each data row of one, has its own emulated device, script and temporary directory
// from init(), and creates the dialog itself once the device holds the groups it needs. The
// helpers rows(), header(), select() and click() work on the dialog member, so it has to be set
// before they are called.
class tst_CorporateKeyManaging : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void opening_data();
    void opening();
    void plannedFileGroupsSavedAndReopened();
    void failedSaveKeepsEverythingPending();
    void damagedFileLeavesNoGroups();
    void pendingChangesCountOncePerGroup();
    void fileGroupsGoToTheDeviceWithTheirKeys();
    void addToNeedsRoomOnTheDevice_data();
    void addToNeedsRoomOnTheDevice();
    void applyStopsAtAKeyThatCannotBeRemoved();
    void applyStopsAtAKeyThatCannotBeAdded();
    void closingAsksForBothSides();

private:
    // The dialog on the device, its groups read with the administrator PIN, shown.
    std::unique_ptr<CorporateKeyManaging> openDialog();
    // Finds a widget of the dialog by its object name. An unknown name gives a warning and null;
    // rows(), header() and select() use the result directly, so the names passed to them have to
    // exist.
    template <typename T>
    T* child(const char* name) const
    {
        T* found = dialog->findChild<T*>(QLatin1String(name));
        if (!found)
            qWarning("no %s", name);
        return found;
    }
    QToolButton* button(const char* name) const { return child<QToolButton>(name); }
    // "name|tooltip|key count: N" of each group, in tree order.
    QStringList rows(const char* tree) const;
    QString header(const char* tree) const;
    void select(const char* tree, const QString& name);
    void click(const char* buttonName);

    initialized::Quorlin q;
    std::unique_ptr<ModalScript> script;
    std::unique_ptr<CorporateKeyManaging> dialog;
    std::unique_ptr<QTemporaryDir> dir;
};

// QtTest calls this once, before the first init(). The resources are registered for the whole
// process, so once is enough.
void tst_CorporateKeyManaging::initTestCase()
{
    registerResources();
}

void tst_CorporateKeyManaging::init()
{
    q = initialized::plugInitialized();
    QVERIFY(q.device);
    script = std::make_unique<ModalScript>();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// The order matters. The rename hook is static and would make saves in the next test fail, so it
// is cleared first. The dialog goes while the script can still answer and the device is still
// there, and the emulator stops only after the handle on its device has been given up. The script
// may be null if init() stopped before creating it.
void tst_CorporateKeyManaging::cleanup()
{
    CorporateKeyDatabaseFile::setBeforeRenameForTesting(nullptr);
    dialog.reset();
    const int unexpected = script ? script->unexpected.size() : 0;
    script.reset();
    q = initialized::Quorlin();
    emulated::stop();
    // Checked last because a failing QCOMPARE returns at once and would skip the teardown above. A
    // modal dialog that no answer was queued for fails the test here, even if all its own checks
    // passed.
    QCOMPARE(unexpected, 0);
}

// The PIN answer is queued first because prepare() asks for the PIN and waits for it. That dialog
// is therefore the first entry in the script's log, which is why tests compare log().mid(1).
// Returns null when prepare() fails.
std::unique_ptr<CorporateKeyManaging> tst_CorporateKeyManaging::openDialog()
{
    script->then(answer::pin(initialized::AdminPin));
    auto opened = std::make_unique<CorporateKeyManaging>(q.device);
    if (!opened->prepare())
        return nullptr;
    // select() and click() need widgets laid out on screen, and the closing test needs a window
    // that can be closed.
    opened->show();
    return opened;
}

// Reads the model and not the view, so a collapsed group is read as well. The key count isn't a
// column: it is the text of the group's first child row, hence the index with the group as its
// parent.
QStringList tst_CorporateKeyManaging::rows(const char* tree) const
{
    QStringList found;
    const QAbstractItemModel* model = child<TreeView>(tree)->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        found << index.data().toString() + QLatin1Char('|') + index.data(Qt::ToolTipRole).toString() + QLatin1Char('|')
                     + model->index(0, 0, index).data().toString();
    }
    return found;
}

// The header ends in " *" while its side has changes that are not yet saved or applied, and the
// tests use it as the sign of pending changes.
QString tst_CorporateKeyManaging::header(const char* tree) const
{
    return child<TreeView>(tree)->model()->headerData(0, Qt::Horizontal).toString();
}

// Clicks the row instead of setting the current index, so the dialog goes through what a user's
// click sets off. The row is scrolled into view first, because the click needs a point inside the
// viewport. Only top-level rows are searched, so a key count row is never hit.
void tst_CorporateKeyManaging::select(const char* tree, const QString& name)
{
    auto* view = child<TreeView>(tree);
    const QModelIndexList found =
        view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly);
    // A failed check returns from this helper alone. The test that called it is marked as failed
    // but runs on.
    QVERIFY2(!found.isEmpty(), qPrintable(name));
    view->scrollTo(found.first());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(found.first()).center());
    QCOMPARE(view->currentIndex(), found.first());
}

// A disabled button ignores a click, which would show up later as a puzzling difference, so its
// state is checked first. Answers for the dialogs that the click opens have to be queued before
// this call.
void tst_CorporateKeyManaging::click(const char* buttonName)
{
    QToolButton* target = button(buttonName);
    QVERIFY(target);
    QVERIFY2(target->isEnabled(), buttonName);
    QTest::mouseClick(target, Qt::LeftButton);
}

void tst_CorporateKeyManaging::opening_data()
{
    QTest::addColumn<QByteArray>("pin");
    // The opcode that the device refuses, with -1 for none. The log column leaves out the PIN
    // dialog, which comes first in each row.
    QTest::addColumn<int>("refusedOpcode");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<bool>("opens");

    const QString pinTitle = QStringLiteral("Quorlin PIN");
    QTest::newRow("PIN given") << initialized::AdminPin << -1 << QStringList() << true;
    // Cancelling is not an error: prepare() returns false and no message follows.
    QTest::newRow("PIN dialog cancelled") << QByteArray() << -1 << QStringList() << false;
    QTest::newRow("list refused") << initialized::AdminPin << 0xD3
                                  << QStringList{QStringLiteral("Error|Failed to get corporate key group list: %1.")
                                                     .arg(libraryErrorText(ERR_ERROR))}
                                  << false;
}

void tst_CorporateKeyManaging::opening()
{
    QFETCH(QByteArray, pin);
    QFETCH(int, refusedOpcode);
    QFETCH(QStringList, log);
    QFETCH(bool, opens);

    const int d = q.descriptor();
    QVERIFY(addDeviceGroup(d, QStringLiteral("office"), 0x21, 3) != 0xFFFFFFFFu);
    QVERIFY(addDeviceGroup(d, QStringLiteral("lab"), 0x31, 0) != 0xFFFFFFFFu);
    const uint32_t orphan = addDeviceGroup(d, QStringLiteral("gone"), 0x41, 2);
    QVERIFY(remove_corpgroup(d, adminCode.data(), orphan) == 0);  // its keys stay behind

    script->then(answer::pin(pin));
    if (!log.isEmpty())
        script->then(answer::ok());
    if (refusedOpcode >= 0)
        q.firmware()->faults().refuse_opcode = refusedOpcode;
    dialog = std::make_unique<CorporateKeyManaging>(q.device);
    QCOMPARE(dialog->prepare(), opens);
    // Needed for the next line to mean something: mid(1) of an empty list is empty too, so a
    // missing PIN dialog would otherwise pass in the rows that expect no message.
    QVERIFY(script->log().size() >= 1);
    QCOMPARE(script->log().mid(1), log);  // after the PIN dialog
    if (!opens)
        return;
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Corporate key managing: Quorlin \"%1\"").arg(q.device->label()));
    // The groups are listed by name, although "office" was added first. The two keys left from
    // "gone" neither bring that group back nor change another group's count.
    QCOMPARE(rows("idbTreeView"), (QStringList{QStringLiteral("lab|actual group|key count: 0"),
                                               QStringLiteral("office|actual group|key count: 3")}));
    QCOMPARE(header("idbTreeView"), QStringLiteral("Quorlin corporate key groups"));
    QCOMPARE(header("edbTreeView"), QStringLiteral("External corporate key groups"));
    // No group is chosen on either side and nothing is pending, so these have nothing to work on.
    // Adding to the device needs neither and is enabled.
    for (const char* name : {"idbEditToolButton", "idbRemoveToolButton", "idbApplyToolButton", "edbSaveToolButton",
                             "edbEditToolButton", "edbRemoveToolButton", "edbAddToToolButton"})
        QVERIFY2(!button(name)->isEnabled(), name);
    QVERIFY(button("idbAddToolButton")->isEnabled());
}

void tst_CorporateKeyManaging::plannedFileGroupsSavedAndReopened()
{
    dialog = openDialog();
    QVERIFY(dialog);
    const QString path = dir->filePath(QStringLiteral("corporate.qkd"));
    const QString cyrillic = QString::fromUtf8("Бухгалтерия");

    script->then(answer::group(QStringLiteral("office"), 3));
    click("edbAddToolButton");
    script->then(answer::group(cyrillic, 16));
    click("edbAddToolButton");
    // The name alone decides, so a different key count doesn't help. Two answers are queued for
    // one click because the message follows the adding dialog before the click returns.
    script->then(answer::group(QStringLiteral("office"), 1)).then(answer::ok());
    click("edbAddToolButton");
    QCOMPARE(script->log().mid(1),
             (QStringList{QStringLiteral("Corporate key group adding"), QStringLiteral("Corporate key group adding"),
                          QStringLiteral("Corporate key group adding"),
                          QStringLiteral("Information|Group \"office\" already exists.")}));
    QCOMPARE(rows("edbTreeView"), (QStringList{QStringLiteral("office|group will be added|key count: 3"),
                                               cyrillic + QStringLiteral("|group will be added|key count: 16")}));
    QCOMPARE(child<TreeView>("edbTreeView")->currentIndex().row(), 0);  // the existing one
    QCOMPARE(header("edbTreeView"), QStringLiteral("External corporate key groups *"));
    QVERIFY(button("edbSaveToolButton")->isEnabled());
    // A group not yet in the file has no keys to copy.
    QVERIFY(!button("edbAddToToolButton")->isEnabled());

    // The dialog has no file yet, so this first save asks for one.
    script->then(answer::file(path));
    click("edbSaveToolButton");
    QCOMPARE(script->log().last(), QStringLiteral("Save"));
    QCOMPARE(rows("edbTreeView"), (QStringList{QStringLiteral("office|actual group|key count: 3"),
                                               cyrillic + QStringLiteral("|actual group|key count: 16")}));
    QCOMPARE(header("edbTreeView"), QStringLiteral("External corporate key groups"));
    QVERIFY(!button("edbSaveToolButton")->isEnabled());
    QVERIFY(button("edbAddToToolButton")->isEnabled());
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The file holds keys, so only its owner may read or write it. The mask leaves out the file
    // type bits that st_mode also carries.
    QCOMPARE(status.st_mode & 0777, mode_t(0600));

    QList<ExternalCorporateKeyGroup*> written;
    QString error;
    QVERIFY2(CorporateKeyDatabaseFile::open(path, &written, &error), qPrintable(error));
    QCOMPARE(written.size(), 2);
    QCOMPARE(written[1]->name, cyrillic);
    QCOMPARE(written[1]->keyCount(), 16);
    // Copied before the groups are deleted, to show after the removal that the group left in the
    // file is not this one.
    const QByteArray officeIdentifier = bytes(written[0]->groupIdentifier(), GroupIdentifierLength);
    qDeleteAll(written);

    // Opened again: actual, first row current, the name remembered for the next save.
    script->then(answer::file(path));
    click("edbOpenToolButton");
    QCOMPARE(script->log().last(), QStringLiteral("Open"));
    QCOMPARE(rows("edbTreeView").size(), 2);
    QCOMPARE(child<TreeView>("edbTreeView")->currentIndex().row(), 0);
    select("edbTreeView", QStringLiteral("office"));
    // A group that is in the file is only marked. Its row stays until the save, so the same button
    // can restore it, and meanwhile it can't be copied to the device.
    click("edbRemoveToolButton");
    QCOMPARE(button("edbRemoveToolButton")->text(), QStringLiteral("Restore"));
    QCOMPARE(button("edbRemoveToolButton")->toolTip(), QStringLiteral("Restore corporate key group in database"));
    QVERIFY(!button("edbAddToToolButton")->isEnabled());
    QCOMPARE(rows("edbTreeView")[0], QStringLiteral("office|group will be removed|key count: 3"));
    const int modals = script->log().size();
    click("edbSaveToolButton");
    QCOMPARE(script->log().size(), modals);  // no file dialog this time
    QCOMPARE(rows("edbTreeView"), (QStringList{cyrillic + QStringLiteral("|actual group|key count: 16")}));
    // The list still holds the two pointers deleted above, so a size of 1 also shows that open()
    // replaces the contents and doesn't append to them.
    QVERIFY(CorporateKeyDatabaseFile::open(path, &written, &error));
    QCOMPARE(written.size(), 1);
    QVERIFY(bytes(written[0]->groupIdentifier(), GroupIdentifierLength) != officeIdentifier);
    qDeleteAll(written);

    // New forgets the file.
    click("edbNewToolButton");
    QVERIFY(rows("edbTreeView").isEmpty());
    // The first answer is for the adding dialog, the second cancels the file dialog. That a file
    // dialog appears shows the old path is forgotten, and the cancelled save leaves the group
    // pending with Save still enabled.
    script->then(answer::group(QStringLiteral("fresh"), 1)).then(answer::cancel());
    click("edbAddToolButton");
    click("edbSaveToolButton");
    QCOMPARE(script->log().last(), QStringLiteral("Save"));
    QVERIFY(button("edbSaveToolButton")->isEnabled());
}

void tst_CorporateKeyManaging::failedSaveKeepsEverythingPending()
{
    const QString path = dir->filePath(QStringLiteral("corporate.qkd"));
    {
        QList<ExternalCorporateKeyGroup*> groups{new ExternalCorporateKeyGroup(QStringLiteral("office"), 2),
                                                 new ExternalCorporateKeyGroup(QStringLiteral("lab"), 1)};
        QString error;
        QVERIFY(CorporateKeyDatabaseFile::save(path, groups, &error));
        qDeleteAll(groups);
    }
    QFile original(path);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray old = original.readAll();

    dialog = openDialog();
    QVERIFY(dialog);
    script->then(answer::file(path));
    click("edbOpenToolButton");
    // One removal and one rename are made, so the failed save has two kinds of change to keep.
    select("edbTreeView", QStringLiteral("office"));
    click("edbRemoveToolButton");
    select("edbTreeView", QStringLiteral("lab"));
    script->then(answer::group(QStringLiteral("laboratory")));
    click("edbEditToolButton");

    // Returning false makes the save fail at the point where the finished ".part" file would take
    // the place of the real one.
    CorporateKeyDatabaseFile::setBeforeRenameForTesting([](const QString&) { return false; });
    script->then(answer::ok());
    click("edbSaveToolButton");
    QCOMPARE(script->log().last(),
             QStringLiteral("Error|Failed to rename file \"%1\" to \"%2\".").arg(path + QStringLiteral(".part"), path));
    QCOMPARE(rows("edbTreeView"), (QStringList{QStringLiteral("laboratory|group will be updated|key count: 1"),
                                               QStringLiteral("office|group will be removed|key count: 2")}));
    QCOMPARE(header("edbTreeView"), QStringLiteral("External corporate key groups *"));
    QVERIFY(button("edbSaveToolButton")->isEnabled());
    // The ".part" file is gone after the failure. Hidden files are listed too, so a leftover under
    // a hidden name would also be noticed.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("corporate.qkd")});
    original.seek(0);
    QCOMPARE(original.readAll(), old);

    // The name change is still one that the reset takes back.
    script->then(answer::group(QString(), 0, true));
    // The queued answer uses the reset button and types no name. Had the failed save already taken
    // "laboratory" as the stored name, the reset couldn't bring "lab" back.
    click("edbEditToolButton");
    QCOMPARE(rows("edbTreeView")[0], QStringLiteral("lab|actual group|key count: 1"));
}

void tst_CorporateKeyManaging::damagedFileLeavesNoGroups()
{
    const QString good = dir->filePath(QStringLiteral("good.qkd"));
    const QString damaged = dir->filePath(QStringLiteral("damaged.qkd"));
    {
        QList<ExternalCorporateKeyGroup*> groups{new ExternalCorporateKeyGroup(QStringLiteral("office"), 2)};
        QString error;
        QVERIFY(CorporateKeyDatabaseFile::save(good, groups, &error));
        qDeleteAll(groups);
        QFile file(damaged);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The length is given because the literal contains zero bytes, and QByteArray would
        // otherwise end at the first of them.
        file.write(QByteArray("qrlc\0\0\0\1", 8) + QByteArray(20, '\0'));
    }
    dialog = openDialog();
    QVERIFY(dialog);
    script->then(answer::file(good));
    click("edbOpenToolButton");
    QCOMPARE(rows("edbTreeView").size(), 1);

    // Cancelling the choice keeps what is shown, with its file.
    script->then(answer::cancel());
    click("edbOpenToolButton");
    QCOMPARE(rows("edbTreeView").size(), 1);

    // Unlike the cancelled choice above, a file that can't be read empties the tree: the groups of
    // good.qkd are not kept beside an error about another file. The second answer closes that
    // error.
    script->then(answer::file(damaged)).then(answer::ok());
    click("edbOpenToolButton");
    QCOMPARE(
        script->log().last(),
        QStringLiteral("Error|Failed to open corporate key groups: couldn't read data from file \"%1\".").arg(damaged));
    QVERIFY(rows("edbTreeView").isEmpty());
    // No file remembered: the next save asks where to.
    script->then(answer::group(QStringLiteral("new"), 1)).then(answer::cancel());
    click("edbAddToolButton");
    click("edbSaveToolButton");
    QCOMPARE(script->log().last(), QStringLiteral("Save"));
}

void tst_CorporateKeyManaging::pendingChangesCountOncePerGroup()
{
    const int d = q.descriptor();
    QVERIFY(addDeviceGroup(d, QStringLiteral("office"), 0x21, 2) != 0xFFFFFFFFu);
    QVERIFY(addDeviceGroup(d, QStringLiteral("lab"), 0x31, 1) != 0xFFFFFFFFu);
    dialog = openDialog();
    QVERIFY(dialog);

    // A name change, and the stored name given back.
    select("idbTreeView", QStringLiteral("office"));
    script->then(answer::group(QStringLiteral("head office")));
    click("idbEditToolButton");
    // "office" is row 1 because the groups are listed by name and "lab" comes first. The renamed
    // group keeps its row.
    QCOMPARE(rows("idbTreeView")[1], QStringLiteral("head office|group will be updated|key count: 2"));
    QCOMPARE(header("idbTreeView"), QStringLiteral("Quorlin corporate key groups *"));
    QVERIFY(button("idbApplyToolButton")->isEnabled());
    script->then(answer::group(QString(), 0, true));
    click("idbEditToolButton");
    QCOMPARE(rows("idbTreeView")[1], QStringLiteral("office|actual group|key count: 2"));
    QCOMPARE(header("idbTreeView"), QStringLiteral("Quorlin corporate key groups"));
    QVERIFY(!button("idbApplyToolButton")->isEnabled());

    // Removed and restored with a name change pending: still one change, still renamed.
    script->then(answer::group(QStringLiteral("head office")));
    click("idbEditToolButton");
    // The group now has two changes at once. The tooltip shows the removal, and restoring brings
    // the rename back into view, so the one must not overwrite the other.
    click("idbRemoveToolButton");
    QCOMPARE(rows("idbTreeView")[1], QStringLiteral("head office|group will be removed|key count: 2"));
    QCOMPARE(button("idbRemoveToolButton")->text(), QStringLiteral("Restore"));
    click("idbRemoveToolButton");
    QCOMPARE(rows("idbTreeView")[1], QStringLiteral("head office|group will be updated|key count: 2"));
    QCOMPARE(button("idbRemoveToolButton")->text(), QStringLiteral("Remove"));
    script->then(answer::group(QString(), 0, true));
    click("idbEditToolButton");
    // This is where a wrong count would show. If removing and restoring had left an extra change
    // behind, Apply would still be enabled after the name was reset.
    QVERIFY(!button("idbApplyToolButton")->isEnabled());

    // A name another group has.
    script->then(answer::group(QStringLiteral("lab"))).then(answer::ok());
    click("idbEditToolButton");
    QCOMPARE(script->log().last(), QStringLiteral("Information|Group \"lab\" already exists."));
    QCOMPARE(child<TreeView>("idbTreeView")->currentIndex().data().toString(), QStringLiteral("lab"));

    // A group added since opening leaves at once when removed.
    script->then(answer::group(QStringLiteral("planned"), 4));
    click("idbAddToolButton");
    QCOMPARE(rows("idbTreeView").last(), QStringLiteral("planned|group will be added|key count: 4"));
    QVERIFY(button("idbApplyToolButton")->isEnabled());
    // No select() is needed, since the group just added is the current one. It was never on the
    // device, so there is nothing to remove there and its row goes at once.
    click("idbRemoveToolButton");
    QCOMPARE(rows("idbTreeView").size(), 2);
    QVERIFY(!button("idbApplyToolButton")->isEnabled());
    QCOMPARE(header("idbTreeView"), QStringLiteral("Quorlin corporate key groups"));
}

void tst_CorporateKeyManaging::fileGroupsGoToTheDeviceWithTheirKeys()
{
    const int d = q.descriptor();
    QVERIFY(addDeviceGroup(d, QStringLiteral("lab"), 0x31, 1) != 0xFFFFFFFFu);
    QVERIFY(addDeviceGroup(d, QStringLiteral("to go"), 0x51, 2) != 0xFFFFFFFFu);
    const QString path = dir->filePath(QStringLiteral("corporate.qkd"));
    dialog = openDialog();
    QVERIFY(dialog);
    // All four answers are queued together and used up in order by the four clicks below: three
    // adding dialogs, then the file dialog of the save.
    script->then(answer::group(QStringLiteral("office"), 3))
        .then(answer::group(QStringLiteral("staff"), 16))
        .then(answer::group(QStringLiteral("lab"), 1))
        .then(answer::file(path));
    click("edbAddToolButton");
    click("edbAddToolButton");
    click("edbAddToolButton");
    click("edbSaveToolButton");

    // Renamed and removed on the device in the same apply.
    select("idbTreeView", QStringLiteral("lab"));
    script->then(answer::group(QStringLiteral("old lab")));
    click("idbEditToolButton");
    select("idbTreeView", QStringLiteral("to go"));
    click("idbRemoveToolButton");

    // The file has to be saved by now, because a group not yet in it can't be copied to the
    // device. The copies are only planned until the apply.
    for (const char* name : {"office", "staff"}) {
        select("edbTreeView", QLatin1String(name));
        click("edbAddToToolButton");
    }
    // Once there, the same group is only selected again.
    select("edbTreeView", QStringLiteral("office"));
    click("edbAddToToolButton");
    QCOMPARE(child<TreeView>("idbTreeView")->currentIndex().data().toString(), QStringLiteral("office"));
    // Another group of that name is there already.
    select("idbTreeView", QStringLiteral("old lab"));
    script->then(answer::group(QStringLiteral("lab")));
    click("idbEditToolButton");
    select("edbTreeView", QStringLiteral("lab"));
    script->then(answer::ok());
    click("edbAddToToolButton");
    QCOMPARE(script->log().last(), QStringLiteral("Information|Another group \"lab\" already exists."));
    // Takes the rename up again, so that the apply has one rename, one removal and two added
    // groups to carry out together.
    script->then(answer::group(QStringLiteral("old lab")));
    click("idbEditToolButton");
    QCOMPARE(rows("idbTreeView"), (QStringList{QStringLiteral("old lab|group will be updated|key count: 1"),
                                               QStringLiteral("to go|group will be removed|key count: 2"),
                                               QStringLiteral("office|group will be added|key count: 3"),
                                               QStringLiteral("staff|group will be added|key count: 16")}));

    // Removing "to go" destroys its keys on the device: asked first, and Return keeps all.
    const QStringList planned = rows("idbTreeView");
    script->then(answer::returnKey(QMessageBox::No));
    click("idbApplyToolButton");
    QCOMPARE(script->log().last(),
             QStringLiteral("Question|These corporate key groups will be removed from Quorlin \"%1\" with their keys: "
                            "\"to go\". Files encrypted with their keys can no longer be decrypted with this device. "
                            "Would you like to continue?")
                 .arg(q.device->label()));
    QCOMPARE(rows("idbTreeView"), planned);
    QVERIFY(deviceGroups(d).contains(QStringLiteral("to go")));

    // The PIN is asked for only after Yes. No PIN answer was queued for the refused attempt above,
    // so a PIN dialog there would have counted as unexpected in cleanup().
    script->then(answer::button(QMessageBox::Yes)).then(answer::pin(initialized::AdminPin));
    click("idbApplyToolButton");
    QCOMPARE(rows("idbTreeView"), (QStringList{QStringLiteral("old lab|actual group|key count: 1"),
                                               QStringLiteral("office|actual group|key count: 3"),
                                               QStringLiteral("staff|actual group|key count: 16")}));
    QCOMPARE(header("idbTreeView"), QStringLiteral("Quorlin corporate key groups"));
    QVERIFY(!button("idbApplyToolButton")->isEnabled());

    QList<ExternalCorporateKeyGroup*> file;
    QString error;
    QVERIFY(CorporateKeyDatabaseFile::open(path, &file, &error));
    const QMap<QString, DeviceGroup> onDevice = deviceGroups(d);
    QCOMPARE(onDevice.keys(),
             (QStringList{QStringLiteral("office"), QStringLiteral("old lab"), QStringLiteral("staff")}));
    for (const ExternalCorporateKeyGroup* group : qAsConst(file)) {
        // The file's "lab" was never copied. The device's own "lab" is a different group and is
        // called "old lab" by now.
        if (group->name == QLatin1String("lab"))
            continue;
        // The copy has to carry the identifiers of the file's group and of each key, in the same
        // order, and not get new ones. The generated name "office" or "staff" alone would not show
        // that.
        const DeviceGroup listed = onDevice.value(group->name);
        QCOMPARE(listed.identifier, bytes(group->groupIdentifier(), GroupIdentifierLength));
        QCOMPARE(listed.keyIdentifiers.size(), group->keyCount());
        for (int k = 0; k < group->keyCount(); ++k)
            QCOMPARE(listed.keyIdentifiers[k], bytes(group->keyIdentifier(k), KeyIdentifierLength));
    }
    qDeleteAll(file);

    // The device's counts follow: a second dialog lists what the first applied.
    dialog.reset();
    // The first dialog is destroyed before this line. Otherwise both would be open on the device
    // at once, because the assignment releases the old one only after the new one has been
    // prepared.
    dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(rows("idbTreeView").size(), 3);
}

void tst_CorporateKeyManaging::addToNeedsRoomOnTheDevice_data()
{
    QTest::addColumn<int>("deviceGroups");
    QTest::addColumn<int>("deviceKeys");
    QTest::addColumn<int>("groupKeys");
    QTest::addColumn<bool>("room");

    // The device takes 512 keys and 512 groups, and each limit is tried at the limit and one below
    // it.
    QTest::newRow("512 keys on the device") << 1 << 512 << 1 << false;
    QTest::newRow("511 keys, group of 1") << 1 << 511 << 1 << true;
    // One key would still fit, but 511 + 2 = 513 goes over the limit, so the group is refused as a
    // whole and not copied in part.
    QTest::newRow("511 keys, group of 2") << 1 << 511 << 2 << false;
    QTest::newRow("512 groups on the device") << 512 << 0 << 1 << false;
    // The copied group becomes number 512 and takes the last place.
    QTest::newRow("511 groups on the device") << 511 << 0 << 1 << true;
}

void tst_CorporateKeyManaging::addToNeedsRoomOnTheDevice()
{
    QFETCH(int, deviceGroups);
    QFETCH(int, deviceKeys);
    QFETCH(int, groupKeys);
    QFETCH(bool, room);

    QVERIFY(addDeviceGroup(q.descriptor(), QStringLiteral("full"), 0x21, deviceKeys) != 0xFFFFFFFFu);
    // "full" is the first group, so the loop starts at 1: for 512 it adds "1" to "511". They share
    // one identifier and differ only by name, which is enough for counting.
    for (int g = 1; g < deviceGroups; ++g)
        QVERIFY(addDeviceGroup(q.descriptor(), QString::number(g), 0x30, 0) != 0xFFFFFFFFu);
    const QString path = dir->filePath(QStringLiteral("corporate.qkd"));
    QList<ExternalCorporateKeyGroup*> groups{new ExternalCorporateKeyGroup(QStringLiteral("office"), groupKeys)};
    QString error;
    QVERIFY(CorporateKeyDatabaseFile::save(path, groups, &error));
    qDeleteAll(groups);

    dialog = openDialog();
    QVERIFY(dialog);
    script->then(answer::file(path));
    click("edbOpenToolButton");
    select("edbTreeView", QStringLiteral("office"));
    // With 511 keys and a group of 2 this button is off while the one for a new group, checked
    // below, is on, since a new group can be as small as one key.
    QCOMPARE(button("edbAddToToolButton")->isEnabled(), room);
    // A new group needs a group slot and one key at least.
    QCOMPARE(button("idbAddToolButton")->isEnabled(), deviceKeys < 512 && deviceGroups < 512);
}

void tst_CorporateKeyManaging::applyStopsAtAKeyThatCannotBeRemoved()
{
    const int d = q.descriptor();
    const uint32_t group = addDeviceGroup(d, QStringLiteral("old"), 0x21, 3);
    QVERIFY(group != 0xFFFFFFFFu);
    QString error;
    const QList<DeviceCorporateKey*> keys = getCorporateKeyList(d, adminCode.data(), &error, PINCODE_TYPE_ADMIN, group);
    QCOMPARE(keys.size(), 3);
    // The middle key is chosen so that the apply removes one key, fails on the next and leaves one
    // untouched.
    const uint32_t second = keys[1]->number;
    qDeleteAll(keys);

    dialog = openDialog();
    QVERIFY(dialog);
    select("idbTreeView", QStringLiteral("old"));
    click("idbRemoveToolButton");
    // Meanwhile the key went another way.
    QCOMPARE(remove_corp_key(d, adminCode.data(), second), 0);

    script->then(answer::button(QMessageBox::Yes)).then(answer::pin(initialized::AdminPin)).then(answer::ok());
    click("idbApplyToolButton");
    QCOMPARE(script->log().last(), QStringLiteral("Error|Failed to remove 1 corporate key from group \"old\": %1")
                                       .arg(libraryErrorText(ERR_WRONG_KEY_ID)));
    // The dialog started from three keys and took off the one it removed itself, so it shows 2.
    // The group stays marked for removal and can be applied again.
    QCOMPARE(rows("idbTreeView"), QStringList{QStringLiteral("old|group will be removed|key count: 2")});
    QVERIFY(button("idbApplyToolButton")->isEnabled());
    // The device has one key less than the dialog shows: the first went with the apply, the second
    // was removed behind the dialog's back, and the third is left.
    QCOMPARE(deviceGroups(d).value(QStringLiteral("old")).keyIdentifiers.size(), 1);
}

void tst_CorporateKeyManaging::applyStopsAtAKeyThatCannotBeAdded()
{
    const int d = q.descriptor();
    // 500 keys here and 12 planned below make 512, which fills the store as far as the dialog
    // knows. The ten added later bring the device to 510, so only two of the twelve fit.
    QVERIFY(addDeviceGroup(d, QStringLiteral("many"), 0x21, 500) != 0xFFFFFFFFu);
    dialog = openDialog();
    QVERIFY(dialog);
    script->then(answer::group(QStringLiteral("new"), 12));
    click("idbAddToolButton");
    QVERIFY(!button("idbAddToolButton")->isEnabled());  // 512 keys planned
    // Meanwhile ten more keys took the store's room.
    QVERIFY(addDeviceGroup(d, QStringLiteral("meanwhile"), 0x61, 10) != 0xFFFFFFFFu);

    script->then(answer::pin(initialized::AdminPin)).then(answer::ok());
    click("idbApplyToolButton");
    QCOMPARE(
        script->log().last(),
        QStringLiteral("Error|Failed to add 2 corporate key for group \"new\": %1").arg(libraryErrorText(ERR_ERROR)));
    // Unlike a removal that stops, a group added in part counts as done: it is on the device,
    // shows the two keys that got there, and the other ten are not kept as pending.
    QCOMPARE(rows("idbTreeView").last(), QStringLiteral("new|actual group|key count: 2"));
    QCOMPARE(header("idbTreeView"), QStringLiteral("Quorlin corporate key groups"));
    QVERIFY(!button("idbApplyToolButton")->isEnabled());
    QCOMPARE(deviceGroups(d).value(QStringLiteral("new")).keyIdentifiers.size(), 2);
}

void tst_CorporateKeyManaging::closingAsksForBothSides()
{
    QVERIFY(addDeviceGroup(q.descriptor(), QStringLiteral("office"), 0x21, 1) != 0xFFFFFFFFu);
    dialog = openDialog();
    QVERIFY(dialog);
    script->then(answer::group(QStringLiteral("planned"), 1));
    click("edbAddToolButton");
    select("idbTreeView", QStringLiteral("office"));
    click("idbRemoveToolButton");
    const QString fileQuestion =
        QStringLiteral("Question|Corporate key database was changed. Would you like to save changes?");
    const QString deviceQuestion =
        QStringLiteral("Question|Corporate key database Quorlin was changed. Would you like to apply changes?");

    // Clearing what the script has seen lets each stage compare its log from the start, without
    // the PIN dialog and the earlier questions.
    script->seen.clear();
    // Cancel at the first question ends the closing there, so the device's question must not
    // appear.
    script->then(answer::button(QMessageBox::Cancel));
    QVERIFY(!dialog->close());
    QCOMPARE(script->log(), QStringList{fileQuestion});
    QVERIFY(dialog->isVisible());

    script->seen.clear();
    // No to the file's question goes on to the device's, and Cancel there still keeps the dialog
    // open. Escape has to ask the same questions as close().
    script->then(answer::button(QMessageBox::No)).then(answer::button(QMessageBox::Cancel));
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QCOMPARE(script->log(), (QStringList{fileQuestion, deviceQuestion}));
    QVERIFY(dialog->isVisible());

    // Return at the device's question applies, and the removal in it asks again with No
    // as its default: Return there keeps the group and the dialog.
    script->seen.clear();
    // The second answer presses Return without naming a button, so it takes whatever the box has
    // as its default. That has to be the one that applies, or the third question would not come.
    script->then(answer::button(QMessageBox::No))
        .then([](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); })
        .then(answer::returnKey(QMessageBox::No));
    QVERIFY(!dialog->close());
    // Three questions and no PIN dialog: the apply was given up before anything was sent to the
    // device, and giving it up also stops the closing.
    QCOMPARE(script->log().size(), 3);
    QVERIFY2(script->log().last().startsWith(
                 QStringLiteral("Question|These corporate key groups will be removed from Quorlin")),
             qPrintable(script->log().last()));
    QVERIFY(dialog->isVisible());
    QCOMPARE(deviceGroups(q.descriptor()).keys(), QStringList{QStringLiteral("office")});

    script->seen.clear();
    // No to both drops the changes on both sides, and only then does the dialog close.
    script->then(answer::button(QMessageBox::No)).then(answer::button(QMessageBox::No));
    QVERIFY(dialog->close());
    QCOMPARE(script->log(), (QStringList{fileQuestion, deviceQuestion}));
    QVERIFY(!dialog->isVisible());
    // Nothing was applied.
    QCOMPARE(deviceGroups(q.descriptor()).keys(), QStringList{QStringLiteral("office")});
}

// The tests show widgets, so they need the QApplication that this main function creates.
QTEST_MAIN(tst_CorporateKeyManaging)
#include "tst_CorporateKeyManaging.moc"

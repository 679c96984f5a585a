// The changes to corporate key groups already on a device, without widgets: a new name,
// a group removed with its keys, and what stays with the group, on the device and in the
// group, when the device refuses a key or the group itself.

#include <QtTest>

#include <memory>

#include "device/DeviceKeyStore.h"
#include "keystores/database/CorporateKeyGroupAdding.h"
#include "keystores/database/CorporateKeyGroupChanges.h"
#include "keystores/database/InternalCorporateKeyGroup.h"
#include "support/EmulatorStates.h"

using namespace initialized;
using namespace NS_CorporateKeyManager;

namespace {

constexpr uint8_t RemoveItem = 0xD2;

// A group of `keys` new keys added to the device as the manager adds one.
std::unique_ptr<InternalCorporateKeyGroup> addedGroup(int descriptor, const QString& name, int keys)
{
    auto group = std::make_unique<InternalCorporateKeyGroup>(NewGroup, name);
    for (int i = 0; i < keys; ++i) {
        unsigned char identifier[InternalCorporateKey::IdentifierLength] = {};
        identifier[0] = static_cast<unsigned char>(i + 1);
        group->keys.emplace_back(NotOnDevice, identifier);
    }
    int added = 0;
    if (addCorporateKeyGroup(descriptor, code(AdminPin).data(), group.get(), &added) != 0 || added != keys)
        return nullptr;
    group->flags = ActualGroup;
    return group;
}

// The names of the device's groups, each with the number of its keys.
QStringList onDevice(int descriptor)
{
    QStringList found;
    const auto groups = getCorporateKeyGroupList(descriptor, code(AdminPin).data(), nullptr, PINCODE_TYPE_ADMIN);
    for (const DeviceCorporateKeyGroup* group : groups) {
        const auto keys =
            getCorporateKeyList(descriptor, code(AdminPin).data(), nullptr, PINCODE_TYPE_ADMIN, group->number);
        found << QStringLiteral("%1:%2")
                     .arg(QString::fromUtf8(reinterpret_cast<const char*>(group->name)))
                     .arg(keys.size());
        qDeleteAll(keys);
    }
    qDeleteAll(groups);
    return found;
}

}  // namespace

class tst_CorporateKeyGroupChanges : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void renames();
    void removes_data();
    void removes();

private:
    Quorlin q;
};

void tst_CorporateKeyGroupChanges::init()
{
    q = plugInitialized();
    QVERIFY(q.device);
}

void tst_CorporateKeyGroupChanges::cleanup()
{
    q = Quorlin();
    emulated::stop();
}

void tst_CorporateKeyGroupChanges::renames()
{
    const auto group = addedGroup(q.descriptor(), QStringLiteral("Sales"), 2);
    QVERIFY(group);
    group->name = QStringLiteral("Отдел продаж");
    group->flags |= NameChangedGroup;

    QCOMPARE(renameCorporateKeyGroup(q.descriptor(), code(AdminPin).data(), group.get()), 0);
    QCOMPARE(group->storedName, QStringLiteral("Отдел продаж"));
    QCOMPARE(group->flags, int(ActualGroup));
    QCOMPARE(onDevice(q.descriptor()), QStringList{"Отдел продаж:2"});

    // A refused name leaves both the device and the group's marks as they were.
    group->name = QStringLiteral("Other");
    group->flags |= NameChangedGroup;
    QVERIFY(renameCorporateKeyGroup(q.descriptor(), code(UserPin).data(), group.get()) != 0);
    QCOMPARE(group->storedName, QStringLiteral("Отдел продаж"));
    QVERIFY(group->has(NameChangedGroup));
    QCOMPARE(onDevice(q.descriptor()), QStringList{"Отдел продаж:2"});
}

void tst_CorporateKeyGroupChanges::removes_data()
{
    QTest::addColumn<int>("keys");
    QTest::addColumn<int>("refusedAfter");  // the remove commands that pass before one is refused; -1 none
    QTest::addColumn<int>("removed");
    QTest::addColumn<QString>("left");  // the group on the device afterwards, empty: gone

    QTest::newRow("three keys") << 3 << -1 << 3 << QString();
    QTest::newRow("no keys") << 0 << -1 << 0 << QString();
    QTest::newRow("the second key refused") << 3 << 1 << 1 << "Old:2";
    QTest::newRow("the first key refused") << 3 << 0 << 0 << "Old:3";
    QTest::newRow("the group refused") << 2 << 2 << 2 << "Old:0";
}

void tst_CorporateKeyGroupChanges::removes()
{
    QFETCH(int, keys);
    QFETCH(int, refusedAfter);
    QFETCH(int, removed);
    QFETCH(QString, left);

    const auto kept = addedGroup(q.descriptor(), QStringLiteral("Kept"), 1);
    const auto group = addedGroup(q.descriptor(), QStringLiteral("Old"), keys);
    QVERIFY(kept && group);
    group->flags |= RemovedGroup;

    int passed = 0;
    const auto arm = [&] {
        if (passed == refusedAfter)
            q.firmware()->faults().refuse_opcode = RemoveItem;
    };
    arm();
    int removedKeys = -1;
    const int r = removeCorporateKeyGroup(q.descriptor(), code(AdminPin).data(), group.get(), &removedKeys, [&] {
        ++passed;
        arm();
    });
    QCOMPARE(r != 0, refusedAfter >= 0);
    QCOMPARE(removedKeys, removed);
    QCOMPARE(passed, removed);
    QCOMPARE(group->keyCount(), keys - removed);
    QStringList expected{"Kept:1"};
    if (!left.isEmpty())
        expected << left;
    QCOMPARE(onDevice(q.descriptor()), expected);
}

QTEST_GUILESS_MAIN(tst_CorporateKeyGroupChanges)
#include "tst_CorporateKeyGroupChanges.moc"

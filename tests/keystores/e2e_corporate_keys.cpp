// Corporate keys end to end on the real Linux transport: run under
// `quorlin-emulator --devices 2`. Two groups are planned in a new database file, saved,
// and the file opened again; the corporate key manager of each device copies both
// groups onto it. A file encrypted by corporate key on the first device then decrypts on
// the second, with either group.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>

#include "CorporateKeyFixture.h"
#include "crypto/CryptographicTransformationData.h"
#include "device/ByteHelpers.h"
#include "device/DeviceKeyStore.h"
#include "device/DeviceList.h"
#include "keystores/CorporateKeyManaging.h"
#include "keystores/database/CorporateKeyDatabaseFile.h"
#include "keystores/database/ExternalCorporateKeyGroup.h"
#include "pin/TreeView.h"
#include "protocol/quorlin_protocol.h"
#include "resources/Resources.h"
#include "support/TestPins.h"

using namespace NS_CorporateKeyManager;

namespace {

const QByteArray UserPin(test_pins::User);
const QByteArray AdminPin(test_pins::Admin);

// formCode fills a buffer of CODE_LENGTH bytes, so the vector is sized first. In calls such as
// code(UserPin).data() the temporary lives until the end of the full expression, which covers the
// call.
std::vector<uint8_t> code(const QByteArray& pin)
{
    std::vector<uint8_t> c(CODE_LENGTH);
    formCode(&pin, c.data(), CODE_LENGTH);
    return c;
}

// The condition is tested before the clock, so one that already holds returns at once without
// touching the device list. The clock is read only between rounds, so a slow update() can carry
// the wait past the limit. False means the time ran out.
bool pumpUntil(const std::function<bool()>& done, int milliseconds = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds)
            return false;
        SingleDeviceListPointer::get()->update(nullptr);
        QCoreApplication::processEvents();
    }
    return true;
}

bool setUpSecurity(const SPDevice& device)
{
    const int d = device->descriptor();
    std::vector<uint8_t> keys(KEYS_ARRAY_LENGTH);
    // Each round fills 32 bytes, so KEYS_ARRAY_LENGTH has to be a multiple of 32; otherwise the
    // last round would write past the vector's end.
    for (size_t offset = 0; offset < keys.size(); offset += 32)
        if (!generateByteArray(keys.data() + offset, 32))
            return false;
    const std::vector<uint8_t> admin = code(AdminPin);
    // The order counts: the user PIN is set with the admin code that set_puk_code was given just
    // before, and updateInfo() comes last so that it runs on the finished setup. The first failure
    // stops the chain.
    return write_keys_array(d, keys.data(), KEYS_ARRAY_LENGTH) == 0 && set_puk_code(d, admin.data(), admin.data()) == 0
           && set_pin_code(d, code(UserPin).data(), PINCODE_TYPE_ADMIN, admin.data()) == 0 && device->updateInfo();
}

// Group number by name on the device.
QMap<QString, unsigned> groupNumbers(const SPDevice& device)
{
    QMap<QString, unsigned> numbers;
    QString error;
    const auto groups = getCorporateKeyGroupList(device->descriptor(), code(UserPin).data(), &error, PINCODE_TYPE_USER);
    // The map takes strings and numbers, not the group objects, so these can be freed below. QMap
    // keeps its keys sorted, which lets the names on two devices be compared whatever order each
    // device reports.
    for (const DeviceCorporateKeyGroup* group : groups)
        numbers.insert(labelStringFromUtf8(group->name, CORPGROUP_NAME_LENGTH), group->number);
    qDeleteAll(groups);
    return numbers;
}

void click(QWidget* dialog, const char* name)
{
    auto* button = dialog->findChild<QToolButton*>(QLatin1String(name));
    // A disabled button would swallow the click in silence. On failure QVERIFY2 returns from this
    // helper alone, and the calling test runs on with the failure recorded.
    QVERIFY2(button && button->isEnabled(), name);
    QTest::mouseClick(button, Qt::LeftButton);
}

void select(QWidget* dialog, const QString& name)
{
    auto* view = dialog->findChild<TreeView*>(QStringLiteral("edbTreeView"));
    const QModelIndexList found =
        view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly);
    QVERIFY2(!found.isEmpty(), qPrintable(name));
    // An item view takes mouse events on its viewport, and visualRect() is in viewport
    // coordinates, so the click has to go there and not to the view.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(found.first()).center());
}

// Joins name, tooltip and first child text of each top-level row with bars: a group "office" with
// three keys gives "office|actual group|key count: 3".
QStringList deviceRows(QWidget* dialog)
{
    QStringList rows;
    const QAbstractItemModel* model = dialog->findChild<TreeView*>(QStringLiteral("idbTreeView"))->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        rows << index.data().toString() + QLatin1Char('|') + index.data(Qt::ToolTipRole).toString() + QLatin1Char('|')
                    + model->index(0, 0, index).data().toString();
    }
    return rows;
}

}  // namespace

class e2e_corporate_keys : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { registerResources(); }
    void groupsPlannedInAFileShareDataBetweenDevices();
};

void e2e_corporate_keys::groupsPlannedInAFileShareDataBetweenDevices()
{
    DeviceList* list = SingleDeviceListPointer::get();
    // The spy has to exist before initialize(), or a device reported during that call would be
    // missed.
    QSignalSpy added(list, &DeviceList::deviceAdded);
    static const lib_events callbacks{deviceConnected, deviceDisconnected};
    QCOMPARE(initialize(&callbacks), 0);
    QVERIFY(pumpUntil([&] { return added.count() == 2; }));
    const SPDevice first = added.at(0).at(0).value<SPDevice>();
    const SPDevice second = added.at(1).at(0).value<SPDevice>();
    QVERIFY(setUpSecurity(first));
    QVERIFY(setUpSecurity(second));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString database = dir.filePath(QStringLiteral("corporate.qkd"));
    ModalScript script;

    for (const SPDevice& device : {first, second}) {
        // Answers are queued before the call that needs them, because a modal window does not
        // return control here until it is closed.
        script.then(answer::pin(AdminPin));
        CorporateKeyManaging manager(device);
        QVERIFY(manager.prepare());
        manager.show();
        if (device == first) {
            // Planned in a new file, saved, and read back from it.
            script.then(answer::group(QStringLiteral("office"), 3))
                .then(answer::group(QString::fromUtf8("склад"), 2))
                .then(answer::file(database));
            click(&manager, "edbAddToolButton");
            click(&manager, "edbAddToolButton");
            click(&manager, "edbSaveToolButton");
        }
        // On the second pass no group is planned, so the groups of the second device can only come
        // from what the first pass saved.
        script.then(answer::file(database));
        click(&manager, "edbOpenToolButton");
        for (const QString& name : {QStringLiteral("office"), QString::fromUtf8("склад")}) {
            select(&manager, name);
            click(&manager, "edbAddToToolButton");
        }
        script.then(answer::pin(AdminPin));
        click(&manager, "idbApplyToolButton");
        QCOMPARE(deviceRows(&manager), (QStringList{QStringLiteral("office|actual group|key count: 3"),
                                                    QString::fromUtf8("склад|actual group|key count: 2")}));
        QVERIFY(manager.close());
    }
    // Both checks are needed: unexpected lists windows that no answer was planned for, done()
    // shows that no planned answer was left over.
    QVERIFY2(script.unexpected.isEmpty(), qPrintable(script.trouble()));
    QVERIFY(script.done());

    // The database file holds what both devices list.
    QList<ExternalCorporateKeyGroup*> groups;
    QString error;
    QVERIFY2(CorporateKeyDatabaseFile::open(database, &groups, &error), qPrintable(error));
    QCOMPARE(groups.size(), 2);
    qDeleteAll(groups);

    const QMap<QString, unsigned> onFirst = groupNumbers(first);
    const QMap<QString, unsigned> onSecond = groupNumbers(second);
    // Names are compared, not numbers, since the two devices may number the same group
    // differently; the loop below looks up each number by name.
    QCOMPARE(onFirst.keys(), onSecond.keys());
    QByteArray plain(100000, Qt::Uninitialized);
    // The cast keeps the low eight bits. With i * 7 alone the bytes would repeat every 256; i /
    // 251 shifts them, so byte 256 is 1793 & 255 = 1 where byte 0 is 0.
    for (int i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(i * 7 + i / 251);
    const QString source = dir.filePath(QStringLiteral("plain.bin"));
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(plain) == plain.size());
    file.close();
    const std::vector<uint8_t> userCode = code(UserPin);
    for (auto it = onFirst.constBegin(); it != onFirst.constEnd(); ++it) {
        const QString encrypted = dir.filePath(QStringLiteral("encrypted.bin"));
        const QString decrypted = dir.filePath(QStringLiteral("decrypted.bin"));
        CryptographicTransformationData onDevice1;
        QVERIFY2(onDevice1.encryprt(first.data(), userCode.data(), source, encrypted, CorporateKeyType, it.value()),
                 qPrintable(onDevice1.lastError()));
        CryptographicTransformationData onDevice2;
        QVERIFY2(onDevice2.decryprt(second.data(), userCode.data(), encrypted, decrypted, CorporateKeyType,
                                    onSecond.value(it.key())),
                 qPrintable(onDevice2.lastError()));
        QFile result(decrypted);
        QVERIFY(result.open(QIODevice::ReadOnly));
        QVERIFY2(result.readAll() == plain, qPrintable(it.key()));
        QFile container(encrypted);
        QVERIFY(container.open(QIODevice::ReadOnly));
        // Rules out a container that simply carries the plain bytes from offset 61 to its end.
        QVERIFY(container.readAll().mid(61) != plain);
    }

    QCOMPARE(deinitialize(), 0);
    for (const SPDevice& device : list->devices())
        list->removeDevice(device);
}

QTEST_MAIN(e2e_corporate_keys)
#include "e2e_corporate_keys.moc"

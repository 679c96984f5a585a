// Which device -d names among several emulated ones, and the errors that list the choices.

#include <QtTest>

#include "cli/DeviceChoice.h"
#include "support/EmulatedDevices.h"

class tst_DeviceChoice : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void choice_data();
    void choice();
    void noDevice();

private:
    // Filled once the labels are set and shared by the tests, which do not change it.
    QList<SPDevice> present;
};

void tst_DeviceChoice::initTestCase()
{
    QVERIFY(emulated::start());
    // The seed is the first byte of the unique id and the following bytes count up from it: 0x10
    // gives 101112131415161718191A1B.
    for (uint8_t seed : {0x10, 0x20, 0x30})
        emulated::plug(emulated::config(DEVICE_MODE_FIRMWARE, seed));
    // Devices reach the list through the event loop, so this waits for the three before it looks
    // them up by id.
    QVERIFY(emulated::pumpUntil([] { return emulated::list()->count() == 3; }));
    // Two devices share a label.
    emulated::deviceWithId(0x10)->setLabel(QStringLiteral("Office"));
    emulated::deviceWithId(0x20)->setLabel(QStringLiteral("Office"));
    emulated::deviceWithId(0x30)->setLabel(QStringLiteral("Home"));
    present = emulated::list()->devices();
}

void tst_DeviceChoice::cleanupTestCase()
{
    // Lets go of the devices before the emulation they belong to is stopped.
    present.clear();
    emulated::stop();
}

void tst_DeviceChoice::choice_data()
{
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<int>("chosenSeed");  // 0: none
    QTest::addColumn<QString>("error");
    const QString third = QStringLiteral("303132333435363738393A3B");
    QTest::newRow("unique id") << third << 0x30 << QString();
    // Unique ids match in either case, labels only as written: "home" further down finds nothing
    // although "Home" is there.
    QTest::newRow("unique id in small letters") << third.toLower() << 0x30 << QString();
    QTest::newRow("label") << QStringLiteral("Home") << 0x30 << QString();
    QTest::newRow("label is case-sensitive")
        << QStringLiteral("home") << 0
        << QStringLiteral("no device home; connected: 101112131415161718191A1B (Office), "
                          "202122232425262728292A2B (Office), ")
               + third + QStringLiteral(" (Home)");
    // Only the two devices that share the label are listed. The errors around it list the third
    // one as well.
    QTest::newRow("shared label") << QStringLiteral("Office") << 0
                                  << QStringLiteral("several devices are labelled Office, choose one by its unique id: "
                                                    "101112131415161718191A1B (Office), 202122232425262728292A2B "
                                                    "(Office)");
    QTest::newRow("none named, several present")
        << QString() << 0
        << QStringLiteral("several devices are connected, choose one with -d: 101112131415161718191A1B (Office), "
                          "202122232425262728292A2B (Office), ")
               + third + QStringLiteral(" (Home)");
}

void tst_DeviceChoice::choice()
{
    QFETCH(QString, wanted);
    QFETCH(int, chosenSeed);
    QFETCH(QString, error);
    // The list's own order is a hash order: the choices come sorted by unique id.
    QList<SPDevice> sorted = present;
    // Sorts a copy, so the list shared with the other test keeps its order. The expected messages
    // name the devices by rising id.
    std::sort(sorted.begin(), sorted.end(),
              [](const SPDevice& a, const SPDevice& b) { return a->uniqueId() < b->uniqueId(); });
    QString text;
    const SPDevice chosen = chooseDevice(sorted, wanted, &text);
    // Compared in the successful rows too, where the text has to stay empty.
    QCOMPARE(text, error);
    if (chosenSeed == 0)
        QVERIFY(!chosen);
    else
        QCOMPARE(chosen, emulated::deviceWithId(uint8_t(chosenSeed)));
}

// The two ends of the range with no name given: an empty list is an error, a single device is
// taken without asking.
void tst_DeviceChoice::noDevice()
{
    QString text;
    QVERIFY(!chooseDevice({}, QString(), &text));
    QCOMPARE(text, QStringLiteral("no Quorlin device is connected"));
    // The only device is chosen without -d.
    QCOMPARE(chooseDevice({present.first()}, QString(), &text), present.first());
}

// Creates a QCoreApplication, enough for the event loop that brings the devices in, so no display
// is needed.
QTEST_GUILESS_MAIN(tst_DeviceChoice)
#include "tst_DeviceChoice.moc"

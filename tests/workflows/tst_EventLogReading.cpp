// The power event log as both programs read it: every used slot once, newest first with
// the later slot first within a second, an unknown kind named with its number, and a
// refused code or a device that is gone reported without any event.

#include <QtTest>

#include "support/EmulatorStates.h"
#include "workflows/EventLogReading.h"

class tst_EventLogReading : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { emulated::stop(); }
    void readsEveryRecordNewestFirst();
    void eventTexts_data();
    void eventTexts();
    void refusals_data();
    void refusals();
};

void tst_EventLogReading::readsEveryRecordNewestFirst()
{
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    EventLogReading before;
    QVERIFY2(before.read(q.descriptor(), initialized::code(initialized::AdminPin).data()),
             qPrintable(before.lastError()));
    const size_t logged = before.events().size();

    // Past the first request (255 records) and the second (510): all three are read.
    constexpr quint32 base = 1900000000;
    for (quint32 i = 0; i < 520 - logged; ++i)
        q.firmware()->add_power_event(base + i / 2, 1 + i % 2);
    EventLogReading reading;
    QVERIFY2(reading.read(q.descriptor(), initialized::code(initialized::AdminPin).data()),
             qPrintable(reading.lastError()));
    QCOMPARE(reading.events().size(), size_t(POWER_EVENT_SLOTS));  // the oldest were overwritten
    const std::vector<PowerEvent> newest = reading.newestFirst();
    QCOMPARE(newest.size(), reading.events().size());
    // The last two of the same second: the later slot (kind 2) first.
    QCOMPARE(newest.at(0).time, newest.at(1).time);
    QVERIFY(newest.at(0).slot > newest.at(1).slot);
    for (size_t i = 1; i < newest.size(); ++i)
        QVERIFY(newest.at(i - 1).time > newest.at(i).time
                || (newest.at(i - 1).time == newest.at(i).time && newest.at(i - 1).slot > newest.at(i).slot));
}

void tst_EventLogReading::eventTexts_data()
{
    QTest::addColumn<quint32>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::newRow("none") << 0u << QString() << QStringLiteral("none");
    QTest::newRow("connected") << 1u << QStringLiteral("Quorlin device is connected") << QStringLiteral("connected");
    QTest::newRow("disconnected") << 2u << QStringLiteral("Quorlin device is disconnected")
                                  << QStringLiteral("disconnected");
    QTest::newRow("unknown") << 7u << QStringLiteral("Unknown event 7") << QStringLiteral("unknown");
    QTest::newRow("unknown, high") << 0xFFFFFFFFu << QStringLiteral("Unknown event 4294967295")
                                   << QStringLiteral("unknown");
}

// Read back from the device, not only from the text function: the record's kind reaches
// the reader whole.
void tst_EventLogReading::eventTexts()
{
    QFETCH(quint32, kind);
    QFETCH(QString, text);
    QFETCH(QString, name);
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    q.firmware()->add_power_event(1900000000, kind);
    EventLogReading reading;
    QVERIFY(reading.read(q.descriptor(), initialized::code(initialized::AdminPin).data()));
    const PowerEvent newest = reading.newestFirst().at(0);
    QCOMPARE(newest.time, 1900000000u);
    QCOMPARE(newest.kind, kind);
    QCOMPARE(EventLogReading::eventText(newest.kind), text);
    QCOMPARE(EventLogReading::eventName(newest.kind), name);
}

void tst_EventLogReading::refusals_data()
{
    QTest::addColumn<bool>("unplugged");
    QTest::addColumn<QByteArray>("pin");
    QTest::addColumn<int>("result");
    QTest::newRow("wrong PIN") << false << QByteArray("11111111") << int(ERR_WRONG_PUK);
    QTest::newRow("user PIN") << false << initialized::UserPin << int(ERR_WRONG_PUK);
    QTest::newRow("device gone") << true << initialized::AdminPin << 0;
}

void tst_EventLogReading::refusals()
{
    QFETCH(bool, unplugged);
    QFETCH(QByteArray, pin);
    QFETCH(int, result);
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    const int descriptor = q.descriptor();
    if (unplugged)
        emulated::bus().unplug(q.handle);
    EventLogReading reading;
    QVERIFY(!reading.read(descriptor, initialized::code(pin).data()));
    QVERIFY(reading.events().empty());
    QVERIFY2(reading.lastError().startsWith(QStringLiteral("Failed to get power event list: ")),
             qPrintable(reading.lastError()));
    if (result != 0)
        QCOMPARE(reading.lastResult(), result);
    else
        QVERIFY(reading.lastResult() != 0);
}

QTEST_GUILESS_MAIN(tst_EventLogReading)
#include "tst_EventLogReading.moc"

// Synchro keys listed, added and deleted without widgets: the round trip read back from
// the device, input refused before any PIN is asked, a cancelled or wrong PIN and a
// refused command leaving the keys as they were, a device that is gone.

#include <QtTest>

#include "device/DeviceKeyStore.h"
#include "support/EmulatorStates.h"
#include "support/ScriptedPinPrompt.h"
#include "workflows/SynchroKeys.h"

namespace {

// 26 bytes, well inside the accepted range of 4 to 256, for tests that are not about the sentence.
const QByteArray kSentence("a sentence both sides know");

// Passes the sentence as pointer and byte count, the form SynchroKeys takes. The defaults let a
// test name only what it varies; a null slot means the caller does not need the new key's slot.
bool add(SynchroKeys& keys, const QString& label, quint32* slot = nullptr, const QByteArray& sentence = kSentence,
         unsigned char algorithm = 1)
{
    return keys.add(label, algorithm, reinterpret_cast<const unsigned char*>(sentence.constData()), sentence.size(),
                    slot);
}

// Lists the labels on the device independently of SynchroKeys: the user PIN goes straight to the
// library, so no prompt is asked and the counts in prompt.asked stay as they were.
QStringList labels(const initialized::Quorlin& q)
{
    QString error;
    const std::vector<uint8_t> code = initialized::code(initialized::UserPin);
    const QList<DeviceSynchroKey*> keys = getSynchroKeyList(q.descriptor(), code.data(), &error);
    QStringList found;
    // The full size of the label field is given, as the longest label may fill it.
    for (const DeviceSynchroKey* key : keys)
        found << labelStringFromUtf8(key->label, sizeof key->label);
    // The listed keys belong to the caller. The labels are already copied into strings, so the
    // keys can go.
    qDeleteAll(keys);
    return found;
}

}  // namespace

class tst_SynchroKeys : public QObject {
    Q_OBJECT
private slots:
    // The tests keep their device in a local variable, so it is gone by the time the emulator is
    // stopped here.
    void cleanup() { emulated::stop(); }
    void addListRemove();
    void inputRefusedBeforeThePin_data();
    void inputRefusedBeforeThePin();
    void nothingChangesWithoutThePin_data();
    void nothingChangesWithoutThePin();
    void refusedAndGone();
};

void tst_SynchroKeys::addListRemove()
{
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    ScriptedPinPrompt prompt({initialized::UserPin});
    SynchroKeys keys(q.device);
    // Both start at the same value, so the check that the slots differ fails if add() reports
    // none.
    quint32 first = 99;
    quint32 second = 99;
    // A 255-byte label and a 256-byte sentence fill their fields.
    const QString longest = QString(254, QLatin1Char('k')) + QLatin1Char('!');
    QVERIFY2(add(keys, QStringLiteral("Büro, shared"), &first), qPrintable(keys.lastError()));
    // The label ends in "!" so that losing its last byte would show when it is compared with the
    // full text.
    QVERIFY2(add(keys, longest, &second, QByteArray(256, 's'), 2), qPrintable(keys.lastError()));
    QVERIFY(first != second);
    QList<SynchroKeys::Key> listed;
    QVERIFY(keys.list(&listed));
    QCOMPARE(listed.size(), 2);
    QVERIFY(SynchroKeys::hasLabel(listed, QStringLiteral("Büro, shared")));
    QVERIFY(SynchroKeys::hasLabel(listed, longest));
    // Labels match exactly, case included: a small "b" is another label.
    QVERIFY(!SynchroKeys::hasLabel(listed, QStringLiteral("büro, shared")));
    QCOMPARE(prompt.asked, 1);  // the user PIN stays cached between the commands

    // The slot that add() reported is what identifies the key to delete; afterwards only the
    // second key may be left.
    QVERIFY2(keys.remove(first), qPrintable(keys.lastError()));
    QCOMPARE(labels(q), QStringList{longest});
}

void tst_SynchroKeys::inputRefusedBeforeThePin_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QByteArray>("sentence");
    QTest::addColumn<int>("algorithm");
    QTest::addColumn<QString>("error");
    QTest::newRow("no label") << QString() << kSentence << 0 << QStringLiteral("A synchro key needs a label.");
    // 128 letters of two UTF-8 bytes each make 256 bytes, so the limit is shown to count bytes and
    // not characters.
    QTest::newRow("label of 256 bytes") << QString(128, QChar(0x00E9)) << kSentence << 0
                                        << QStringLiteral("The label is longer than 255 bytes.");
    // Just below the lower limit; the next row, with 257 bytes, is just above the upper one.
    QTest::newRow("sentence of 3 bytes") << QStringLiteral("k") << QByteArray("abc") << 0
                                         << QStringLiteral("The key sentence has 4 to 256 bytes.");
    QTest::newRow("sentence of 257 bytes")
        << QStringLiteral("k") << QByteArray(257, 's') << 0 << QStringLiteral("The key sentence has 4 to 256 bytes.");
    QTest::newRow("algorithm 3") << QStringLiteral("k") << kSentence << 3 << QStringLiteral("No such algorithm: 3.");
}

void tst_SynchroKeys::inputRefusedBeforeThePin()
{
    QFETCH(QString, label);
    QFETCH(QByteArray, sentence);
    QFETCH(int, algorithm);
    QFETCH(QString, error);
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    ScriptedPinPrompt prompt({initialized::UserPin});
    SynchroKeys keys(q.device);
    QVERIFY(!add(keys, label, nullptr, sentence, static_cast<unsigned char>(algorithm)));
    QCOMPARE(keys.lastError(), error);
    // Bad input must not look like a missing PIN, since a caller can ask again for a PIN but not
    // for this.
    QVERIFY(!keys.pinMissing());
    // The right PIN was available, so 0 shows that the check comes before the question.
    QCOMPARE(prompt.asked, 0);
    QVERIFY(labels(q).isEmpty());
}

void tst_SynchroKeys::nothingChangesWithoutThePin_data()
{
    QTest::addColumn<QList<QByteArray>>("answers");
    // An empty script has no answer to give, which the test counts as a cancel.
    QTest::newRow("cancelled") << QList<QByteArray>{};
    QTest::newRow("wrong, then cancelled") << QList<QByteArray>{QByteArray("9999")};
}

void tst_SynchroKeys::nothingChangesWithoutThePin()
{
    QFETCH(QList<QByteArray>, answers);
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    {
        // The inner scope ends this prompt before the next one is made, so its correct PIN cannot
        // serve the calls below.
        ScriptedPinPrompt prompt({initialized::UserPin});
        SynchroKeys keys(q.device);
        QVERIFY(add(keys, QStringLiteral("kept")));
    }
    // Adding the key left the user PIN cached. Without this the calls below would succeed without
    // asking.
    q.device->clearUP();
    ScriptedPinPrompt prompt(answers);
    SynchroKeys keys(q.device);
    QList<SynchroKeys::Key> listed;
    QVERIFY(!keys.list(&listed));
    QVERIFY(keys.pinMissing());
    QVERIFY(listed.isEmpty());
    QVERIFY(!add(keys, QStringLiteral("new")));
    QVERIFY(keys.pinMissing());
    // Slot 0 need not be the key's slot: the call has to end at the PIN.
    QVERIFY(!keys.remove(0));
    QVERIFY(keys.pinMissing());
    // Read with the PIN given directly, so the earlier key can be seen although the workflow has
    // none.
    QCOMPARE(labels(q), QStringList{QStringLiteral("kept")});
}

void tst_SynchroKeys::refusedAndGone()
{
    const initialized::Quorlin q = initialized::plugInitialized();
    QVERIFY(q.device);
    ScriptedPinPrompt prompt({initialized::UserPin});
    SynchroKeys keys(q.device);
    quint32 slot = 0;
    QVERIFY(add(keys, QStringLiteral("kept"), &slot));

    q.firmware()->faults().refuse_opcode = 0xD1;  // adding an item
    QVERIFY(!add(keys, QStringLiteral("refused")));
    // The PIN was given and the device said no, so the failure has to show as an error text and
    // not as a missing PIN.
    QVERIFY(!keys.pinMissing());
    QVERIFY2(keys.lastError().startsWith(QStringLiteral("Failed to add synchro key: ")), qPrintable(keys.lastError()));
    // There is one refused opcode at a time, so this replaces the refusal of adding.
    q.firmware()->faults().refuse_opcode = 0xD2;  // removing one
    QVERIFY(!keys.remove(slot));
    QVERIFY2(keys.lastError().startsWith(QStringLiteral("Failed to delete synchro key: ")),
             qPrintable(keys.lastError()));
    QVERIFY(!keys.remove(slot + 1));  // an empty slot
    QVERIFY2(keys.lastError().startsWith(QStringLiteral("Failed to delete synchro key: ")),
             qPrintable(keys.lastError()));
    // Neither refusal changed the device: the refused key was not stored and the kept one was not
    // deleted.
    QCOMPARE(labels(q), QStringList{QStringLiteral("kept")});

    // Comes last, because the reading of the labels above still needs the device.
    emulated::bus().unplug(q.handle);
    QVERIFY(!keys.remove(slot));
    QVERIFY(!keys.lastError().isEmpty());
    QList<SynchroKeys::Key> listed;
    QVERIFY(!keys.list(&listed));
    QVERIFY(!keys.lastError().isEmpty());
}

QTEST_GUILESS_MAIN(tst_SynchroKeys)
#include "tst_SynchroKeys.moc"

/*
 * Checks how a device asks for its PINs and how long it remembers the user PIN. Every test gets a
 * fresh emulated device with keys and both PINs set, and PinTyper answers the PIN questions from a
 * list while counting them. The tests then compare that count, the bus trace and the device's
 * signals to tell a cached answer from a new question. The user PIN's code is kept masked and
 * expires by a timer, while the administrator PIN's code is handed to the caller and not kept.
 */
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <vector>

#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "support/EmulatedDevices.h"
#include "support/PinTyper.h"
#include "support/TestPins.h"

using namespace emulated;

namespace {

const QByteArray UserPin(test_pins::User);
const QByteArray AdminPin(test_pins::Admin);

// The device functions take a buffer of exactly CODE_LENGTH bytes made from the PIN, never the PIN
// text itself, so comparisons with the device's buffers go through this as well.
std::vector<uint8_t> code(const QByteArray& pin)
{
    std::vector<uint8_t> c(CODE_LENGTH);
    formCode(&pin, c.data(), CODE_LENGTH);
    return c;
}

}  // namespace

class tst_UserPinCache : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void secondRequestWithinTheMinuteAsksNothing();
    void cacheExpires();
    void cachedCodeIsMaskedAndHandedOutPlain();
    void requestOutcomes_data();
    void requestOutcomes();
    void wrongPinsUntilBlocked_data();
    void wrongPinsUntilBlocked();
    void administratorPinIsHandedOutOnce();

private:
    SPDevice device;
    // Identifies the plugged device on the bus, so a test can reach its emulated firmware and
    // change the attempt counters.
    int handle = 0;
};

void tst_UserPinCache::init()
{
    QVERIFY(start());
    QSignalSpy added(list(), &DeviceList::deviceAdded);
    handle = plug(config(DEVICE_MODE_FIRMWARE, 0x80));
    QVERIFY(pumpUntil([&] { return added.count() == 1; }));
    device = added.at(0).at(0).value<SPDevice>();

    // Set the device up as the initialization wizard does.
    std::vector<uint8_t> keys(KEYS_ARRAY_LENGTH);
    // Each pass fills a whole 32 bytes, so KEYS_ARRAY_LENGTH has to be a multiple of 32 for the
    // last one to stay inside the array.
    for (size_t offset = 0; offset < keys.size(); offset += 32)
        QVERIFY(generateByteArray(keys.data() + offset, 32));
    const int d = device->descriptor();
    QCOMPARE(write_keys_array(d, keys.data(), KEYS_ARRAY_LENGTH), 0);
    // The administrator PIN comes first because setting the user PIN below is authorized with it.
    QCOMPARE(set_puk_code(d, code(AdminPin).data(), code(AdminPin).data()), 0);
    QCOMPARE(set_pin_code(d, code(UserPin).data(), PINCODE_TYPE_ADMIN, code(AdminPin).data()), 0);
    // Reads the record again, since the copy in the device object dates from before the PINs were
    // set.
    QVERIFY(device->updateSecurityInfo());
}

void tst_UserPinCache::cleanup()
{
    // The test's reference goes before the emulator stops.
    device.reset();
    stop();
}

void tst_UserPinCache::secondRequestWithinTheMinuteAsksNothing()
{
    PinTyper user({UserPin});
    QSignalSpy state(device.data(), &Device::upStateChanged);
    QVERIFY(device->requestUP());
    QCOMPARE(user.asked, 1);
    QVERIFY(device->upSet());
    QCOMPARE(state.count(), 1);
    QCOMPARE(state.at(0).at(0).toBool(), true);

    // The timer is found by its object name, so renaming it in the device breaks this test.
    auto* timer = device->findChild<QTimer*>(QStringLiteral("upTimer"));
    QVERIFY(timer && timer->isActive());
    QCOMPARE(timer->interval(), 60000);
    QTest::qWait(300);
    const int before = timer->remainingTime();
    // After 300 ms about 59700 ms remain, which leaves some margin below 59800.
    QVERIFY(before < 59800);

    bus().clear_trace();
    QVERIFY(device->requestUP());
    QCOMPARE(user.asked, 1);
    QCOMPARE(int(bus().trace().size()), 0);  // no check on the device either
    QCOMPARE(timer->interval(), 60000);
    // Shows that a cached answer restarts the minute: the timer is back near 60000, at least 200
    // above the earlier 59700 or so. Had it simply run on, the value could not be higher than
    // before.
    QVERIFY2(timer->remainingTime() >= before + 200, qPrintable(QString::number(timer->remainingTime())));
    // The cached state did not change, so the second request sends no signal.
    QCOMPARE(state.count(), 1);

    device->clearUP();
    QVERIFY(!device->upSet());
    QVERIFY(!timer->isActive());
    QCOMPARE(state.count(), 2);
    QCOMPARE(state.at(1).at(0).toBool(), false);
}

void tst_UserPinCache::cacheExpires()
{
    QCOMPARE(device->upCacheTimeout(), 60000);
    // Set before the request, because the timer starts when the PIN is accepted.
    device->setUPCacheTimeout(100);
    PinTyper user({UserPin, UserPin});
    QVERIFY(device->requestUP());
    // Created after the request, so that the only signal it can record is the one of the expiry.
    QSignalSpy state(device.data(), &Device::upStateChanged);
    QVERIFY(state.wait(5000));
    QCOMPARE(state.count(), 1);
    QCOMPARE(state.at(0).at(0).toBool(), false);
    QVERIFY(!device->upSet());
    unsigned char restored[CODE_LENGTH];
    // Undoes the masking of the stored bytes. The result must not be the old code, which proves
    // that expiry overwrites it and does not merely mark it as unset.
    decryptData(restored, device->storedCode.data(), CODE_LENGTH);
    QVERIFY(!mequal(restored, code(UserPin).data(), CODE_LENGTH));

    QVERIFY(device->requestUP());
    QCOMPARE(user.asked, 2);
    QVERIFY(device->upSet());
}

void tst_UserPinCache::cachedCodeIsMaskedAndHandedOutPlain()
{
    PinTyper user({UserPin});
    QVERIFY(device->requestUP());
    const std::vector<uint8_t> plain = code(UserPin);
    // While the PIN is cached, the stored bytes differ from the plain code.
    QVERIFY(!mequal(device->storedCode.data(), plain.data(), CODE_LENGTH));

    const unsigned char* shown = device->showUP();
    QVERIFY(shown);
    QVERIFY(mequal(shown, plain.data(), CODE_LENGTH));
    QCOMPARE(check_pin(device->descriptor(), shown), 0);
    device->hideUP();
    // hideUP masks the same buffer that showUP returned, so the pointer stays readable but no
    // longer holds the code. Callers must finish with it before hiding.
    QVERIFY(!mequal(shown, plain.data(), CODE_LENGTH));

    const unsigned char* got = device->getUP();
    QVERIFY(got && mequal(got, plain.data(), CODE_LENGTH));
    device->hideUP();

    device->clearUP();
    unsigned char restored[CODE_LENGTH];
    decryptData(restored, device->storedCode.data(), CODE_LENGTH);
    QVERIFY(!mequal(restored, plain.data(), CODE_LENGTH));
    // getUP was served from the cache as well, so the one PIN typed at the start is enough for the
    // whole test.
    QCOMPARE(user.asked, 1);
}

void tst_UserPinCache::requestOutcomes_data()
{
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<bool>("obtained");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("right PIN") << QList<QByteArray>{UserPin} << true << QStringList{QString()};
    // One message is expected per question. The first is empty, and the second reports the wrong
    // try, which took the attempts from 10 to 9.
    QTest::newRow("wrong, then right") << QList<QByteArray>{"9999", UserPin} << true
                                       << QStringList{QString(), "Wrong user PIN entered;\nnumber of attempts left: 9"};
    QTest::newRow("cancelled") << QList<QByteArray>{QByteArray()} << false << QStringList{QString()};
}

void tst_UserPinCache::requestOutcomes()
{
    QFETCH(QList<QByteArray>, answers);
    QFETCH(bool, obtained);
    QFETCH(QStringList, messages);
    PinTyper user(answers);
    QCOMPARE(device->requestUP(), obtained);
    QCOMPARE(user.messages, messages);
    QCOMPARE(user.unexpected, 0);
    QCOMPARE(device->upSet(), obtained);
    // A wrong PIN that was corrected, or a cancel, must not leave the device in an error state.
    QVERIFY2(!device->isError(), qPrintable(device->lastError()));
    QVERIFY(device->valid());
}

void tst_UserPinCache::wrongPinsUntilBlocked_data()
{
    QTest::addColumn<bool>("administrator");
    QTest::addColumn<int>("attemptsBefore");
    QTest::addColumn<bool>("lastAnswersBlocked");  // the device's answer to the last wrong PIN
    QTest::addColumn<int>("asked");
    QTest::newRow("user PIN, last answered wrong") << false << 3 << false << 3;
    QTest::newRow("user PIN, last answered blocked") << false << 3 << true << 3;
    // Blocked elsewhere since the record was read: the first answer is "blocked".
    QTest::newRow("user PIN, blocked already") << false << 0 << false << 1;
    QTest::newRow("administrator PIN, last answered wrong") << true << 3 << false << 3;
    QTest::newRow("administrator PIN, last answered blocked") << true << 3 << true << 3;
    QTest::newRow("administrator PIN, blocked already") << true << 0 << false << 1;
}

void tst_UserPinCache::wrongPinsUntilBlocked()
{
    QFETCH(bool, administrator);
    QFETCH(int, attemptsBefore);
    QFETCH(bool, lastAnswersBlocked);
    QFETCH(int, asked);
    // The counters are changed in the firmware behind the device object's back, so its record
    // still shows the old numbers when the request begins.
    const auto firmware = bus().device(handle);
    firmware->set_last_wrong_attempt_answers_blocked(lastAnswersBlocked);
    if (administrator)
        firmware->set_remaining_attempts(10, uint8_t(attemptsBefore));
    else
        firmware->set_remaining_attempts(uint8_t(attemptsBefore), 10);
    QSignalSpy blocked(device.data(), &Device::pinBlocked);
    // With 3 attempts left all three answers are used, and the request has to stop without a
    // fourth question, whether the device calls the last one wrong or blocked. With 0 left it
    // stops after the first.
    PinTyper user({"0000", "0000", "0000"});
    QVERIFY(!(administrator ? device->requestAP(nullptr) : device->requestUP()));
    QCOMPARE(user.asked, asked);
    QCOMPARE(user.unexpected, 0);
    QCOMPARE(blocked.count(), 1);
    QCOMPARE(device->lastError(), administrator
                                      ? QStringLiteral("Failed to check administrator PIN: puk code is blocked")
                                      : QStringLiteral("Failed to check user PIN: pin code is blocked"));
    // The record the window draws from says so.
    const security_info* security = device->securityInfo();
    QCOMPARE(int(administrator ? security->admin_attempts : security->user_attempts), 0);
    // The other PIN's counter was set to 10 and must be untouched.
    QCOMPARE(int(administrator ? security->user_attempts : security->admin_attempts), 10);
    QVERIFY(!device->upSet());
    // A blocked PIN is the device's answer, not a broken device: it can still be refreshed.
    QVERIFY(device->valid());
    QVERIFY(device->updateSecurityInfo());
}

void tst_UserPinCache::administratorPinIsHandedOutOnce()
{
    // The first two answers belong to the first request, a wrong try and its correction; the third
    // is for the second request.
    PinTyper user({"1111", AdminPin, AdminPin});
    unsigned char out[CODE_LENGTH] = {};
    QVERIFY(device->requestAP(out));
    QVERIFY(mequal(out, code(AdminPin).data(), CODE_LENGTH));
    QCOMPARE(user.messages.value(1), QStringLiteral("Wrong administrator PIN entered;\nnumber of attempts left: 9"));
    // Never cached: the next request asks again.
    QVERIFY(device->requestAP(nullptr));
    QCOMPARE(user.asked, 3);
    // An accepted administrator PIN does not count as a cached user PIN.
    QVERIFY(!device->upSet());
}

QTEST_MAIN(tst_UserPinCache)
#include "tst_UserPinCache.moc"

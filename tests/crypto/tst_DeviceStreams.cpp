// One device, several threads streaming through it, as the window does with its file
// transactions and its quick text dialog: the device keeps one cipher stream, so each
// engine holds it from start to finish and the others wait. Every container must give
// its own plaintext back. Then each way a stream can end must let the device go at once
// for the next thread's stream.
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "crypto/CryptographicTransformationData.h"
#include "support/EmulatorStates.h"

using initialized::Quorlin;

namespace {

const std::vector<uint8_t> userPin = initialized::code(initialized::UserPin);

int addSynchroKey(int descriptor)
{
    uint8_t record[SYNC_KEY_RECORD_LENGTH] = {};
    std::memcpy(record + 256, "threads", 7);
    uint32_t slot = 0;
    return add_sync_key(descriptor, userPin.data(), 0, record, &slot) == 0 ? int(slot) : -1;
}

QByteArray plaintext(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * (seed * 2 + 1) + (i >> 10));
    return bytes;
}

// A synchro-key stream started and finished on another thread; false when it did not get
// the device within a few seconds (a stream left held), which ends the test run since
// that thread would wait its whole patience.
bool streamsElsewhere(int descriptor, unsigned key)
{
    auto done = std::make_shared<std::promise<int>>();
    std::future<int> result = done->get_future();
    std::thread([descriptor, key, done] {
        int error = start_encoding_file_sync_key(descriptor, userPin.data(), key);
        if (error == ERR_SUCCESS)
            error = finish_encoding_file_sync_key(descriptor);
        done->set_value(error);
    }).detach();
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        std::fprintf(stderr, "FAIL: the device's stream was left held\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    return result.get() == ERR_SUCCESS;
}

}  // namespace

class tst_DeviceStreams : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void threadsStreamOnOneDevice();
    void everyEndLetsTheDeviceGo_data();
    void everyEndLetsTheDeviceGo();
    void streamOfADeviceGoneStopsWaiting();

private:
    Quorlin q;
    int synchroKey = -1;
};

void tst_DeviceStreams::init()
{
    q = initialized::plugInitialized();
    QVERIFY(q.device);
    synchroKey = addSynchroKey(q.descriptor());
    QVERIFY(synchroKey >= 0);
    emulated::bus().set_full_trace(false);
}

void tst_DeviceStreams::cleanup()
{
    emulated::stop();
    q = Quorlin();
}

// Three threads, a dozen containers each by synchro and random key by turns, all at once.
void tst_DeviceStreams::threadsStreamOnOneDevice()
{
    constexpr int Threads = 3;
    constexpr int Rounds = 12;
    const Device* device = q.device.data();
    QByteArray containers[Threads][Rounds];
    bool encrypted[Threads][Rounds] = {};
    std::atomic<int> ready{0};
    std::thread workers[Threads];
    for (int t = 0; t < Threads; ++t) {
        workers[t] = std::thread([&, t] {
            CryptographicTransformationData engine;
            ++ready;
            while (ready.load() < Threads)
                std::this_thread::yield();
            for (int round = 0; round < Rounds; ++round) {
                const CryptographicKeyType type = (round + t) % 2 == 0 ? SynchroKeyType : RandomKeyType;
                encrypted[t][round] = engine.encryprt(device, userPin.data(), plaintext(200 * 1024 + t, t + round),
                                                      &containers[t][round], type, unsigned(synchroKey));
            }
        });
    }
    for (auto& worker : workers)
        worker.join();

    // A container that reported success and holds something else is the worst outcome.
    int wrong = 0;
    int failed = 0;
    CryptographicTransformationData engine;
    for (int t = 0; t < Threads; ++t) {
        for (int round = 0; round < Rounds; ++round) {
            if (!encrypted[t][round]) {
                ++failed;
                continue;
            }
            const CryptographicKeyType type = (round + t) % 2 == 0 ? SynchroKeyType : RandomKeyType;
            QByteArray decrypted;
            if (!engine.decryprt(device, userPin.data(), containers[t][round], &decrypted, type, unsigned(synchroKey))
                || decrypted != plaintext(200 * 1024 + t, t + round))
                ++wrong;
        }
    }
    QCOMPARE(wrong, 0);
    QCOMPARE(failed, 0);
}

void tst_DeviceStreams::everyEndLetsTheDeviceGo_data()
{
    QTest::addColumn<QString>("end");
    for (const char* end : {"finished", "start refused", "part refused", "canceled", "thread ended mid-stream",
                            "stream ended without a finish"})
        QTest::newRow(end) << QString::fromLatin1(end);
}

void tst_DeviceStreams::everyEndLetsTheDeviceGo()
{
    QFETCH(QString, end);
    const int d = q.descriptor();
    const QByteArray plain = plaintext(8 * 32768, 3);
    CryptographicTransformationData engine;
    QByteArray container;
    if (end == QLatin1String("finished")) {
        QVERIFY(
            engine.encryprt(q.device.data(), userPin.data(), plain, &container, SynchroKeyType, unsigned(synchroKey)));
    } else if (end == QLatin1String("start refused")) {
        QVERIFY(!engine.encryprt(q.device.data(), userPin.data(), plain, &container, SynchroKeyType, 77));
    } else if (end == QLatin1String("part refused")) {
        q.firmware()->faults().refuse_opcode = 0xD9;
        QVERIFY(!engine.encryprt(q.device.data(), userPin.data(), plain, &container, RandomKeyType, 0));
    } else if (end == QLatin1String("canceled")) {
        QObject::connect(&engine, &CryptographicTransformationData::progressChanged, &engine,
                         [&engine](qlonglong done) {
                             if (done > 0)
                                 engine.cancel();
                         });
        QVERIFY(
            engine.encryprt(q.device.data(), userPin.data(), plain, &container, SynchroKeyType, unsigned(synchroKey)));
        QVERIFY(container.isEmpty());
    } else if (end == QLatin1String("thread ended mid-stream")) {
        std::thread([d, this] { start_encoding_file_sync_key(d, userPin.data(), unsigned(synchroKey)); }).join();
    } else {
        QCOMPARE(start_encoding_file_sync_key(d, userPin.data(), unsigned(synchroKey)), 0);
        QCOMPARE(end_stream(d), 0);
    }
    QVERIFY(streamsElsewhere(d, unsigned(synchroKey)));
    // And this thread's next stream as well.
    QVERIFY(engine.encryprt(q.device.data(), userPin.data(), plain, &container, RandomKeyType, 0));
}

// Another thread waits for this thread's stream when the device is unplugged: it stops
// waiting then, with the device gone, instead of waiting out its patience.
void tst_DeviceStreams::streamOfADeviceGoneStopsWaiting()
{
    const int d = q.descriptor();
    QCOMPARE(start_encoding_file_sync_key(d, userPin.data(), unsigned(synchroKey)), 0);
    auto waiter = std::async(std::launch::async, [d, this] {
        return start_encoding_file_sync_key(d, userPin.data(), unsigned(synchroKey));
    });
    QVERIFY(waiter.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout);
    QSignalSpy removed(emulated::list(), &DeviceList::deviceRemoved);
    emulated::bus().unplug(q.handle);
    QVERIFY(emulated::pumpUntil([&] { return removed.count() == 1; }));
    if (waiter.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        std::fprintf(stderr, "FAIL: a stream waits for a device that is gone\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    QCOMPARE(waiter.get(), int(ERR_INVALID_DEVICE));
    QCOMPARE(finish_file(d), int(ERR_INVALID_DEVICE));
}

QTEST_MAIN(tst_DeviceStreams)
#include "tst_DeviceStreams.moc"

// quorlin waiting for another program, under quorlin-emulator's mocked nodes: while this
// process holds the device's cipher stream, `quorlin encrypt` says once on standard error
// that it waits (and how to stop it), then finishes when the stream is let go; with the
// device free it says nothing of the kind.
//
//   umockdev_waiting_notice --make-state FILE   an initialized device
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <cstring>

#include "device/DeviceList.h"
#include "support/EmulatedQuorlin.h"

namespace {

const QByteArray UserPin(test_pins::User);
const QByteArray Notice("quorlin: waiting for another program that is using the device (Ctrl-C stops waiting)\n");

const lib_events callbacks = {deviceConnected, deviceDisconnected};

int makeState(const char* file)
{
    emulated::Setup setup;
    setup.initialized = true;
    emulated::Bus bus;
    const auto firmware = bus.plug(setup);
    std::string error;
    if (!firmware || !firmware->save(file, &error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", file, error.c_str());
        return 1;
    }
    return 0;
}

// This program's hold on a device's cipher stream, let go on every way out of a test.
class HeldStream {
public:
    explicit HeldStream(int descriptor) : descriptor(descriptor) {}
    ~HeldStream() { release(); }
    HeldStream(const HeldStream&) = delete;
    HeldStream& operator=(const HeldStream&) = delete;

    bool take()
    {
        random_key_header header{};
        held = start_encoding_file_random_key(descriptor, emulated::userPin.data(), &header) == 0;
        return held;
    }
    void release()
    {
        if (held)
            finish_file(descriptor);  // lets the stream go, whatever the device answers
        held = false;
    }

private:
    int descriptor;
    bool held = false;
};

// The one device, listed in this process; waits a while for it.
SPDevice listedDevice()
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000) {
        SingleDeviceListPointer::get()->update(nullptr);
        QCoreApplication::processEvents();
        for (const SPDevice& device : SingleDeviceListPointer::get()->devices())
            if (device->valid())
                return device;
        QThread::msleep(20);
    }
    return SPDevice();
}

}  // namespace

class tst_WaitingNotice : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void encryptWhileAnotherHolds_data();
    void encryptWhileAnotherHolds();

private:
    QTemporaryDir work;
};

void tst_WaitingNotice::initTestCase()
{
    QVERIFY(work.isValid());
    QFile source(QDir(work.path()).filePath(QStringLiteral("plain")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    QVERIFY(source.write(QByteArray(70000, 'q')) == 70000);
    QFile pins(QDir(work.path()).filePath(QStringLiteral("pin")));
    QVERIFY(pins.open(QIODevice::WriteOnly));
    pins.write(UserPin + '\n');
    QCOMPARE(initialize(&callbacks), 0);
}

void tst_WaitingNotice::cleanupTestCase()
{
    deinitialize();
}

void tst_WaitingNotice::encryptWhileAnotherHolds_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("stream held by this program") << true;
    QTest::newRow("device free") << false;
}

void tst_WaitingNotice::encryptWhileAnotherHolds()
{
    QFETCH(bool, held);
    const SPDevice device = listedDevice();
    QVERIFY(device);
    const QString output = QDir(work.path()).filePath(QStringLiteral("plain.crypt"));
    QFile::remove(output);

    HeldStream stream(device->descriptor());
    if (held)
        QVERIFY(stream.take());

    QProcess quorlin;
    quorlin.setWorkingDirectory(work.path());
    quorlin.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("exec '%1' --pin-fd 3 encrypt --key random plain 3<pin </dev/null")
                                   .arg(QStringLiteral(QUORLIN))});
    QVERIFY(quorlin.waitForStarted());
    QByteArray errors;
    if (held) {
        // The notice comes after about a second; the command goes on waiting meanwhile.
        QElapsedTimer clock;
        clock.start();
        while (!errors.contains(Notice) && clock.elapsed() < 30000 && quorlin.state() == QProcess::Running) {
            quorlin.waitForReadyRead(200);
            errors += quorlin.readAllStandardError();
        }
        QVERIFY2(errors.contains(Notice), errors.constData());
        QCOMPARE(quorlin.state(), QProcess::Running);
        QVERIFY(!QFile::exists(output));
        stream.release();
    }
    QVERIFY(quorlin.waitForFinished(60000));
    errors += quorlin.readAllStandardError();
    QCOMPARE(quorlin.exitStatus(), QProcess::NormalExit);
    QVERIFY2(quorlin.exitCode() == 0, errors.constData());
    QVERIFY(QFile::exists(output));
    QCOMPARE(errors.count(Notice), held ? 1 : 0);
    QVERIFY(!errors.contains(UserPin));
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--make-state") == 0)
        return makeState(argv[2]);
    QCoreApplication application(argc, argv);
    tst_WaitingNotice test;
    return QTest::qExec(&test, argc, argv);
}

#include "umockdev_waiting_notice.moc"

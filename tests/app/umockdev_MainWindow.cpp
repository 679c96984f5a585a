// The main window on the real Linux transport: run under quorlin-emulator, which serves
// one emulated device behind mocked SCSI generic nodes and takes commands on a FIFO.
#include <fcntl.h>
#include <unistd.h>

#include <QComboBox>
#include <QtTest>

#include "TestMainWindow.h"
#include "device/DeviceList.h"
#include "protocol/quorlin_protocol.h"

namespace {

// Sends one command to the emulator. False means that the FIFO could not be opened or the line was
// not written whole.
bool control(const QByteArray& line)
{
    // Without O_NONBLOCK this open waits until the emulator has the FIFO open for reading.
    const int fifo = ::open(QUORLIN_EMULATOR_CONTROL, O_WRONLY | O_CLOEXEC);
    if (fifo < 0)
        return false;
    // The newline goes out in the same write as the command, so the line arrives in one piece.
    const QByteArray data = line + '\n';
    const bool written = ::write(fifo, data.constData(), static_cast<size_t>(data.size())) == data.size();
    ::close(fifo);
    return written;
}

// Polls as the window's timer would, only faster.
bool pollUntil(TestMainWindow& window, const std::function<bool()>& done, int milliseconds)
{
    // Bounds the whole wait, not one round of it.
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        window.updateDeviceList();
        window.updateDevicesStorageInfo();
        if (done())
            return true;
        // Runs the event loop between rounds, so that queued signals and repaints are handled.
        QTest::qWait(20);
    }
    return false;
}

}  // namespace

// Needs the emulator around it: the first wait counts on a device that is already plugged in when
// the program starts.
class tst_RealTransport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void deviceAppearsAndLeaves();
};

void tst_RealTransport::initTestCase()
{
    // Static, so that the table outlives this function; devices come and go until deinitialize.
    static const lib_events callbacks = {deviceConnected, deviceDisconnected};
    QCOMPARE(initialize(&callbacks), 0);
}

void tst_RealTransport::cleanupTestCase()
{
    deinitialize();
}

// One device is followed through appearing, leaving and coming back. The steps build on each
// other: the label read at first is what the replugged device must show again.
void tst_RealTransport::deviceAppearsAndLeaves()
{
    TestMainWindow window;
    window.show();
    QVERIFY(pollUntil(
        window, [&]() { return window.combo()->count() == 1; }, 10000));
    QVERIFY(window.combo()->isVisible());
    QCOMPARE(window.text("dStatusLabel"), QStringLiteral("not initialized"));
    const QString label = window.combo()->itemText(0);
    QVERIFY(window.balloons.contains("Quorlin manager|New Quorlin device \"" + label + "\" was plugged in\n\n"));

    QVERIFY(control("unplug 1"));
    QVERIFY(pollUntil(
        window, [&]() { return window.combo()->count() == 0; }, 10000));
    QVERIFY(!window.combo()->isVisible());
    QCOMPARE(window.text("infoLabel"), QStringLiteral("Quorlin devices not found. Please pluge in Quorlin."));

    QVERIFY(control("plug 1"));
    QVERIFY(pollUntil(
        window, [&]() { return window.combo()->count() == 1; }, 10000));
    QCOMPARE(window.combo()->itemText(0), label);
}

QTEST_MAIN(tst_RealTransport)
#include "umockdev_MainWindow.moc"

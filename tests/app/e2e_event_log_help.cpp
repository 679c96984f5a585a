// The event log and the help window end to end on the real Linux transport: run under
// quorlin-emulator with an initialized device and a control FIFO. The device is unplugged
// and plugged a few times, then the main window's "Event log" reads what the device
// logged, and the help opens at a keyword. The window polls on its own timers.
#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include "app/EventLogViewer.h"
#include "app/Help.h"
#include "app/HelpBrowser.h"
#include "app/MainWindow.h"
#include "device/DeviceList.h"
#include "protocol/quorlin_protocol.h"
#include "resources/Resources.h"
#include "support/ModalDriver.h"
#include "support/PinTyper.h"
#include "support/TestPins.h"

namespace {

bool control(const QByteArray& line)
{
    const int fifo = ::open(QUORLIN_EMULATOR_CONTROL, O_WRONLY | O_CLOEXEC);
    if (fifo < 0)
        return false;
    const QByteArray data = line + '\n';
    const bool written = ::write(fifo, data.constData(), static_cast<size_t>(data.size())) == data.size();
    ::close(fifo);
    return written;
}

// The program as installed, but with the manual of the build tree.
class Window : public MainWindow {
public:
    Window() : MainWindow(false) {}

protected:
    QString helpCollectionFile() const override { return QStringLiteral(QUORLIN_HELP_DIR "/en/help.qhc"); }
};

template <typename T>
T* topLevel()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<T*>(widget))
            return window;
    return nullptr;
}

}  // namespace

class tst_EventLogAndHelp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void eventLogAfterReplugsAndHelpAtAKeyword();
};

void tst_EventLogAndHelp::initTestCase()
{
    registerResources();
    static const lib_events callbacks = {deviceConnected, deviceDisconnected};
    QCOMPARE(initialize(&callbacks), 0);
}

void tst_EventLogAndHelp::cleanupTestCase()
{
    deinitialize();
}

void tst_EventLogAndHelp::eventLogAfterReplugsAndHelpAtAKeyword()
{
    // Says No to every question about the device (mount its private disk, ...), on the
    // real boxes.
    ModalDriver decliner(false);
    decliner.answerAllBoxes(QMessageBox::No);
    Window window;
    window.show();
    auto* combo = window.findChild<QComboBox*>(QStringLiteral("deviceComboBox"));
    auto* status = window.findChild<QLabel*>(QStringLiteral("dStatusLabel"));
    const auto ready = [&] { return combo->count() == 1 && status->text() == QStringLiteral("ready to use"); };
    QTRY_VERIFY_WITH_TIMEOUT(ready(), 15000);

    constexpr int cycles = 3;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        QVERIFY(control("unplug 1"));
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 0, 15000);
        QVERIFY(control("plug 1"));
        QTRY_VERIFY_WITH_TIMEOUT(ready(), 15000);
    }

    QAction* eventLog = window.findChild<QAction*>(QStringLiteral("actionEvent_log"));
    QVERIFY(eventLog->isEnabled());
    PinTyper admin({QByteArray(test_pins::Admin)});
    eventLog->trigger();
    auto* viewer = topLevel<NS_EventLogViewer::EventLogViewer>();
    QVERIFY(viewer && viewer->isVisible());
    QAbstractItemModel* model = viewer->findChild<QTableView*>()->model();
    QTRY_VERIFY_WITH_TIMEOUT(model->rowCount() >= 2 * cycles, 15000);
    QCOMPARE(admin.asked, 1);
    QCOMPARE(viewer->currentDevice(), window.currentDevice());

    // Newest first: the last plug-in, then each unplug before its plug-in.
    for (int row = 0; row < 2 * cycles; ++row) {
        const QString expected = row % 2 == 0 ? QStringLiteral("Quorlin device is connected")
                                              : QStringLiteral("Quorlin device is disconnected");
        QCOMPARE(model->index(row, 1).data().toString(), expected);
        if (row > 0)
            QVERIFY(model->index(row - 1, 0).data(NS_EventLogViewer::EventLogViewer::TimeRole).toLongLong()
                    >= model->index(row, 0).data(NS_EventLogViewer::EventLogViewer::TimeRole).toLongLong());
    }
    const QDateTime newest =
        QDateTime::fromString(model->index(0, 0).data().toString(), QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    QVERIFY(newest.isValid());
    QVERIFY(qAbs(newest.secsTo(QDateTime::currentDateTime())) < 120);

    // "Update" within the minute reads again without asking.
    viewer->findChild<QAction*>()->trigger();
    QCOMPARE(admin.asked, 1);
    QVERIFY(model->rowCount() >= 2 * cycles);

    window.showHelpForKeyword(QStringLiteral("Quorlin_manager::event_log"));
    Help* help = topLevel<Help>();
    QVERIFY(help && help->valid() && help->isVisible());
    auto* browser = help->findChild<HelpBrowser*>();
    QCOMPARE(browser->source().fileName(), QStringLiteral("upkeep.html"));
    QVERIFY(browser->toPlainText().contains(QStringLiteral("newest first")));
    QVERIFY2(decliner.texts().size() <= cycles + 1, qPrintable(decliner.texts().join('\n')));
}

QTEST_MAIN(tst_EventLogAndHelp)
#include "e2e_event_log_help.moc"

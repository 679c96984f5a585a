// The main window with the background-task window: the file actions queue what the file
// dialog builds, a busy device loses the actions that must wait, the start and end are
// announced, quitting cancels running tasks after asking, closing to the tray does not,
// and files dropped on the window open the dialog with them listed.
#include <QAccessible>
#include <QAction>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "TestMainWindow.h"
#include "app/CryptographicTransformationFileDialog.h"
#include "app/DeviceTransactionManager.h"
#include "app/DeviceTransactionWidget.h"
#include "app/TransactionWidget.h"
#include "support/EmulatedQuorlin.h"
#include "support/ModalDriver.h"
#include "support/PinTyper.h"
#include "support/TestPins.h"

using NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog;

namespace {

// Busy as the background-task window says, not as the test flag says.
class Window : public TestMainWindow {
public:
    using MainWindow::deviceTransactionManager;
    // Calls of quitEventLoop so far, which lets a test tell a refused quit (0) from one carried
    // through (1).
    int quits = 0;

protected:
    // Goes past TestMainWindow straight to MainWindow, so a queued task itself makes the device
    // busy. With the test flag deciding, the checks of disabled actions would say nothing about
    // tasks.
    bool deviceIsBusy(const SPDevice& device) const override { return MainWindow::deviceIsBusy(device); }
    // Only counts and returns, so the test goes on after a quit and can look at the window and its
    // tasks.
    void quitEventLoop() override { ++quits; }
};

// Fills the file dialog once it is up: the sources (unless it has them already),
// the destination, OK. `check` looks at it first.
void fillFileDialog(const QStringList& sources, const QString& destination,
                    std::function<void(CryptographicTransformationFileDialog*)> check = {})
{
    // Call this before the action that opens the dialog: the handler has to be waiting when the
    // dialog comes up, because the dialog then holds the caller until it is closed. The parameters
    // are captured by value, since the handler runs after this function has returned.
    onNextModal<CryptographicTransformationFileDialog>([=](CryptographicTransformationFileDialog* dialog) {
        // Runs before anything is filled in, so it sees the dialog just as the window opened it.
        if (check)
            check(dialog);
        for (const QString& source : sources)
            dialog->addSource(source);
        dialog->findChild<QLineEdit*>(QStringLiteral("dstDirectoryLineEdit"))->setText(destination);
        QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
}

// Writes exactly `size` bytes in blocks of 64 KiB, the last one cut short: 100000 becomes 65536 +
// 34464. Returns false if the file can't be opened or a write fails; size 0 leaves an empty file.
bool writeFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 16, '\0');
    // The bytes run 3, 10, 17 and so on, cut to eight bits. As 7 is odd, all 256 values occur
    // before the pattern repeats.
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 7 + 3);
    // `written` moves on by whole blocks even after the short one, so for 100000 it goes 0, 65536,
    // 131072 and the loop ends.
    for (qint64 written = 0; written < size; written += block.size())
        if (file.write(block.constData(), qMin<qint64>(block.size(), size - written)) < 0)
            return false;
    return true;
}

// Hidden files are listed too, so a leftover temporary file with a leading dot makes a comparison
// fail. A directory that doesn't exist gives an empty list, the same as an empty one.
QStringList entries(const QString& directory)
{
    return QDir(directory).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

}  // namespace

// Each test function gets a new bus and a new folder from init and makes its own Window on the
// stack. The window is therefore gone before cleanup takes the bus away.
class tst_MainWindowTransactions : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void encryptionMarksDeviceBusyAndIsAnnounced();
    void quitAsksAndCancelsRunningTasks();
    void closingToTrayLeavesTasksRunning();
    void droppedFilesOpenTheDialog();

private:
    // Brings a window to the state the tests start from: shown, with a current device whose user
    // PIN has been entered.
    void startDevice(Window& window);

    std::unique_ptr<emulated::Bus> bus;
    // Not reset in cleanup: the next init replaces it, which removes the old folder with its
    // contents.
    std::unique_ptr<QTemporaryDir> dir;
};

void tst_MainWindowTransactions::init()
{
    bus = std::make_unique<emulated::Bus>();
    emulated::Setup setup;
    setup.initialized = true;
    QVERIFY(bus->plug(setup));
    QVERIFY(bus->start());
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// Runs after the test function has returned and its Window is destroyed, so the bus outlives the
// window that uses its device.
void tst_MainWindowTransactions::cleanup()
{
    bus.reset();
}

void tst_MainWindowTransactions::startDevice(Window& window)
{
    window.show();
    window.updateDeviceList();
    QVERIFY(window.currentDevice());
    // Has to exist before requestUP, so that the PIN is ready when it is asked for.
    PinTyper user({QByteArray(test_pins::User)});
    QVERIFY(window.currentDevice()->requestUP());
}

void tst_MainWindowTransactions::encryptionMarksDeviceBusyAndIsAnnounced()
{
    Window window;
    startDevice(window);
    const QString source = dir->filePath(QStringLiteral("plain.bin"));
    QVERIFY(writeFile(source, 100000));
    const QString out = dir->filePath(QStringLiteral("out"));
    // The same four actions are checked before, during and after the task. The first check
    // matters: without it, an action that was disabled all along would pass for one that the task
    // disabled.
    QList<QAction*> waiting = {window.child<QAction>("actionUpdate_firmware"),
                               window.child<QAction>("actionInitialize_device"),
                               window.child<QAction>("actionReset_user_PIN"),
                               window.child<QAction>("actionQuick_cryptographictransformation")};
    for (QAction* action : waiting)
        QVERIFY2(action->isEnabled(), qPrintable(action->text()));
    QVERIFY(!window.child<QAction>("actionDevice_background_operation_management")->isVisible());

    // Prepared before trigger(), which returns only after the dialog has been filled in and
    // closed. That is why the task can be looked for right after it.
    fillFileDialog({source}, out);
    window.child<QAction>("actionEncrypt_files")->trigger();
    QVERIFY(window.deviceTransactionManager());
    QVERIFY(window.deviceTransactionManager()->exists(window.currentDevice()));
    // The task's window comes up with it, on top.
    QVERIFY(window.deviceTransactionManager()->isVisible());
    for (QAction* action : waiting)
        QVERIFY2(!action->isEnabled(), qPrintable(action->text()));
    // Encrypting is not among the actions that wait: more files can be queued while the device is
    // busy.
    QVERIFY(window.child<QAction>("actionEncrypt_files")->isEnabled());
    QVERIFY(!window.child<QProgressBar>("threadTransactionProgressBar")->isHidden());
    // The bar has no words of its own to say what is going on, so a screen reader depends on this
    // name.
    QCOMPARE(QAccessible::queryAccessibleInterface(window.child<QProgressBar>("threadTransactionProgressBar"))
                 ->text(QAccessible::Name),
             QStringLiteral("Background tasks are running"));
    QVERIFY(window.child<QAction>("actionDevice_background_operation_management")->isVisible());
    QCOMPARE(window.active(), 0u);

    // QTRY_VERIFY keeps the event loop running while it polls. The bar is polled separately, as it
    // may be hidden a little after the task has ended.
    QTRY_VERIFY(!window.deviceTransactionManager()->unfinishedTransactions());
    QTRY_VERIFY(window.child<QProgressBar>("threadTransactionProgressBar")->isHidden());
    for (QAction* action : waiting)
        QVERIFY2(action->isEnabled(), qPrintable(action->text()));
    // Balloons are recorded as "title|text". The filter keeps this device's messages in their
    // order, and comparing the whole list demands one start and one end, with nothing between or
    // after.
    const QString title = window.currentDevice()->label() + QStringLiteral(": background operation|");
    QCOMPARE(window.balloons.filter(title),
             QStringList({title + "Start encrypting file(s) by random key\n\n",
                          title + "Encrypting file(s) by random key: completed successfully\n\n"}));
    QCOMPARE(entries(out), QStringList{QStringLiteral("plain.bin.crypt")});

    // Closed, it comes up again on demand, showing the finished page.
    window.deviceTransactionManager()->close();
    window.child<QAction>("actionDevice_background_operation_management")->trigger();
    QVERIFY(window.deviceTransactionManager()->isVisible());
    // The finished task keeps its page, so its result can still be read after the window was
    // closed and opened again.
    DeviceTransactionWidget* box = window.deviceTransactionManager()->deviceWidget(window.currentDevice());
    QVERIFY(box);
    QCOMPARE(box->page(0)->statusText(),
             QStringLiteral("<font color='green'>Completed successfully: 1 file(s) encrypted</font>"));
    QVERIFY(box->page(0)->openFolderOffered());
}

void tst_MainWindowTransactions::quitAsksAndCancelsRunningTasks()
{
    Window window;
    startDevice(window);
    const QString source = dir->filePath(QStringLiteral("large.bin"));
    // 64 << 20 is 67108864 bytes, or 1024 blocks of writeFile: enough work for the task to be
    // still running when the quit is asked for.
    QVERIFY(writeFile(source, 64 << 20));
    const QString out = dir->filePath(QStringLiteral("out"));
    fillFileDialog({source}, out);
    window.child<QAction>("actionEncrypt_files")->trigger();
    DeviceTransactionManager* manager = window.deviceTransactionManager();
    QVERIFY(manager);
    TransactionWidget* page = manager->deviceWidget(window.currentDevice())->page(0);
    // A speed in the status, such as one in MiB/s, shows that data is already flowing. The cancel
    // below then meets a task at work and not one still waiting to start.
    QTRY_VERIFY(page->statusText().contains(QStringLiteral("iB/s")));

    // Refusing must change nothing: the task goes on, its page is not finished and the event loop
    // is not told to quit.
    window.answerYes = false;
    window.quitApplication();
    QCOMPARE(window.questions, QStringList{"Background tasks are still running. Cancel them and quit?"});
    QVERIFY(manager->unfinishedTransactions());
    QVERIFY(!page->isFinished());
    QCOMPARE(window.quits, 0);

    // The question comes again, as the earlier answer is not remembered: two questions by now, but
    // one quit.
    window.answerYes = true;
    window.quitApplication();
    QCOMPARE(window.questions.size(), 2);
    QCOMPARE(window.quits, 1);
    // It came back only once the worker was idle.
    QVERIFY(!manager->unfinishedTransactions());
    // Only the end of the balloon is compared, because the title with the device's label stands
    // before it.
    QVERIFY(window.balloons.last().endsWith(QStringLiteral("Encrypting file(s) by random key: canceled by user\n\n")));
    // No partial output and no temporary file beside it.
    QCOMPARE(entries(out), QStringList());
}

void tst_MainWindowTransactions::closingToTrayLeavesTasksRunning()
{
    Window window;
    startDevice(window);
    const QString source = dir->filePath(QStringLiteral("plain.bin"));
    QVERIFY(writeFile(source, 4 << 20));
    const QString out = dir->filePath(QStringLiteral("out"));
    fillFileDialog({source}, out);
    window.child<QAction>("actionEncrypt_files")->trigger();
    // Closing only hides the window. The object stays alive on the stack, its task goes on and,
    // unlike with quitApplication, nothing is asked.
    window.close();
    QVERIFY(!window.isVisible());
    QVERIFY(window.questions.isEmpty());
    QTRY_VERIFY(!window.deviceTransactionManager()->unfinishedTransactions());
    // The end reaches the hidden window's user through the tray.
    QVERIFY(window.balloons.last().endsWith(QStringLiteral("completed successfully\n\n")));
    QCOMPARE(entries(out), QStringList{QStringLiteral("plain.bin.crypt")});
}

void tst_MainWindowTransactions::droppedFilesOpenTheDialog()
{
    Window window;
    startDevice(window);
    const QString file = dir->filePath(QStringLiteral("a.txt"));
    QVERIFY(writeFile(file, 10));
    // Left empty on purpose: it shows up as a row in the dialog but adds no output, so a.txt.crypt
    // is the only result expected.
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("folder")));
    const QString folder = dir->filePath(QStringLiteral("folder"));
    const QString out = dir->filePath(QStringLiteral("out"));

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(folder)});
    // sendEvent delivers at once, so whether the window took the event can be read as soon as it
    // returns.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QVERIFY(enter.isAccepted());

    QStringList listed;
    // No sources are passed, so the rows found can only come from the drop. `listed` is filled by
    // reference and must live until the dialog is done, which the waits below see to.
    fillFileDialog({}, out, [&](CryptographicTransformationFileDialog* dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Encrypt files"));
        auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("fileTableWidget"));
        // Each row becomes "first column|second column". A file has an empty second column and a
        // folder has "*", as in "DIR/a.txt|" and "DIR/folder|*".
        for (int row = 0; row < table->rowCount(); ++row)
            listed << table->item(row, 0)->text() + QLatin1Char('|') + table->item(row, 1)->text();
    });
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    QVERIFY(drop.isAccepted());
    // The dialog may open after the drop event has been handled, so the manager is waited for.
    // Once it exists the dialog was accepted, and `listed` is complete.
    QTRY_VERIFY(window.deviceTransactionManager());
    QCOMPARE(listed, QStringList({file + QStringLiteral("|"), folder + QStringLiteral("|*")}));
    QTRY_VERIFY(!window.deviceTransactionManager()->unfinishedTransactions());
    QCOMPARE(entries(out), QStringList{QStringLiteral("a.txt.crypt")});

    // Something other than local files is not taken.
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.org/a.txt"))});
    QDragEnterEvent remoteEnter(QPoint(10, 10), Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
    // Starts out as not accepted, so that an acceptance seen afterwards could only come from the
    // window.
    remoteEnter.ignore();
    QApplication::sendEvent(&window, &remoteEnter);
    QVERIFY(!remoteEnter.isAccepted());
}

QTEST_MAIN(tst_MainWindowTransactions)
#include "tst_MainWindowTransactions.moc"

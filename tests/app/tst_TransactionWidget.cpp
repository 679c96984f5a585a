// A task page: where its bars end, driven through its slots as a file task's signals
// arrive (two files of 600 and 400 bytes), and the background-task window around it, with
// long names in every text, on an 800x600 screen at a scale factor of 2.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include "app/DeviceTransactionManager.h"
#include "app/DeviceTransactionWidget.h"
#include "app/TransactionWidget.h"
#include "device/Device.h"
#include "transactions/Transaction.h"

namespace {

// A file task that fails on its one file.
class FailingFileTransaction : public Transaction {
public:
    FailingFileTransaction(const QString& title, const QString& file) : title(title), file(file) {}
    bool apply(QSharedPointer<Device>) override
    {
        emit executionStarted(file);
        emit readyForExecution(100);
        emit actionStarted(file, 100);
        emit actionProgress(40);
        emit executionFinished(QStringLiteral("0 file(s) decrypted, 1 file(s) failed\nFile \"%1\" is not a valid "
                                              "encrypted file: wrong magic number.")
                                   .arg(file),
                               false);
        return false;
    }
    QString id() const override { return title; }
    QString message() const override { return QString(); }

private:
    QString title;
    QString file;
};

}  // namespace

class tst_TransactionWidget : public QObject {
    Q_OBJECT
private slots:
    void barsAtTheEnd_data();
    void barsAtTheEnd();
    void windowFitsANarrowScreen();
};

void tst_TransactionWidget::barsAtTheEnd_data()
{
    QTest::addColumn<qint64>("secondDone");  // of 400 bytes
    QTest::addColumn<bool>("canceled");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("summary");
    QTest::addColumn<int>("action");
    QTest::newRow("both done") << qint64(400) << false << true << 100 << 100;
    // Every file went through: the whole task is over, the failed file's bar stays.
    QTest::newRow("second file failed") << qint64(100) << false << false << 100 << 25;
    QTest::newRow("second file failed at its start") << qint64(0) << false << false << 100 << 0;
    // A cancel leaves work undone: both bars keep what was done.
    QTest::newRow("canceled") << qint64(100) << true << true << 70 << 25;
    QTest::newRow("canceled, a file failed") << qint64(100) << true << false << 70 << 25;
}

void tst_TransactionWidget::barsAtTheEnd()
{
    QFETCH(qint64, secondDone);
    QFETCH(bool, canceled);
    QFETCH(bool, ok);
    QFETCH(int, summary);
    QFETCH(int, action);
    TransactionWidget page(nullptr, nullptr);
    page.show();
    QVERIFY(QMetaObject::invokeMethod(&page, "onTransactionExecutionStarted", Q_ARG(QString, "listing")));
    QVERIFY(QMetaObject::invokeMethod(&page, "summaryProgressInitialization", Q_ARG(qlonglong, 1000)));
    QVERIFY(QMetaObject::invokeMethod(&page, "actionStart", Q_ARG(QString, "first"), Q_ARG(qlonglong, 600)));
    QVERIFY(QMetaObject::invokeMethod(&page, "actionProgress", Q_ARG(qlonglong, 600)));
    QVERIFY(QMetaObject::invokeMethod(&page, "actionStart", Q_ARG(QString, "second"), Q_ARG(qlonglong, 400)));
    QVERIFY(QMetaObject::invokeMethod(&page, "actionProgress", Q_ARG(qlonglong, secondDone)));
    if (canceled)
        page.cancel();
    const QString text = !ok        ? QStringLiteral("1 file(s) failed\nsecond: gone")
                         : canceled ? QStringLiteral("Canceled by user")
                                    : QStringLiteral("Completed successfully");
    QVERIFY(QMetaObject::invokeMethod(&page, "onTransactionExecutionFinished", Q_ARG(QString, text), Q_ARG(bool, ok)));

    QVERIFY(page.summaryShown());
    QCOMPARE(page.findChild<QProgressBar*>(QStringLiteral("summaryProgressBar"))->value(), summary);
    QCOMPARE(page.findChild<QProgressBar*>(QStringLiteral("actionProgressBar"))->value(), action);
    QCOMPARE(page.statusText().startsWith(QStringLiteral("<font color='red'>")), !ok);
}

void tst_TransactionWidget::windowFitsANarrowScreen()
{
    const QString file = QStringLiteral("/home/user/quarterly-report-final-version-approved-by-the-board.pdf.crypt");
    SPDevice device(new Device(-1));
    device->setLabel(QStringLiteral("EF.AB.68.6E.5B.B9.DD.AE.46.62.29.47.00.11"));
    DeviceTransactionManager manager;
    QSignalSpy allDone(&manager, qOverload<>(&DeviceTransactionManager::allTransactionsDone));
    for (int i = 0; i < 10; ++i)
        manager.addTransactionToDevice(
            new FailingFileTransaction(QStringLiteral("Decrypting file(s) by random key from the device of the "
                                                      "accounting department"),
                                       file),
            device);
    manager.show();
    QVERIFY(QTest::qWaitForWindowExposed(&manager));
    QTRY_COMPARE(allDone.count(), 1);
    DeviceTransactionWidget* box = manager.deviceWidget(device);
    box->findChild<QPushButton*>(QStringLiteral("nextPushButton"))->click();
    QTest::qWait(50);
    const QRect screen = manager.screen()->availableGeometry();
    QCOMPARE(screen.size(), QSize(400, 300));
    // The height depends on the fonts (the offscreen platform's are large): the width is
    // what long names used to push past the screen.
    QVERIFY2(manager.frameGeometry().left() >= screen.left() && manager.frameGeometry().right() <= screen.right(),
             qPrintable(QStringLiteral("%1 wide at %2").arg(manager.frameGeometry().width()).arg(manager.x())));

    // Nothing is lost for the narrow window: the texts read whole, the labels say all.
    TransactionWidget* page = box->currentPage();
    QCOMPARE(page->actionText(), file);
    QVERIFY2(page->statusText().contains(QStringLiteral("File &quot;%1&quot; is not").arg(file)),
             qPrintable(page->statusText()));
    QCOMPARE(box->findChild<QLabel*>(QStringLiteral("deviceLabel"))->text(), device->label());
    auto* status = page->findChild<QLabel*>(QStringLiteral("statusLabel"));
    QVERIFY(status->height() >= status->heightForWidth(status->width()));
    QVERIFY(manager.rect().contains(QRect(status->mapTo(&manager, QPoint(0, 0)), status->size())));
}

int main(int argc, char** argv)
{
    // Qt's offscreen screen is 800x600.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication application(argc, argv);
    tst_TransactionWidget test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_TransactionWidget.moc"

// A task page: where its bars end, driven through its slots as a file task's signals
// arrive (two files of 600 and 400 bytes).
#include <QLabel>
#include <QProgressBar>
#include <QtTest>

#include "app/TransactionWidget.h"

class tst_TransactionWidget : public QObject {
    Q_OBJECT
private slots:
    void barsAtTheEnd_data();
    void barsAtTheEnd();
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
    const QString text = !ok      ? QStringLiteral("1 file(s) failed\nsecond: gone")
                         : canceled ? QStringLiteral("Canceled by user")
                                    : QStringLiteral("Completed successfully");
    QVERIFY(QMetaObject::invokeMethod(&page, "onTransactionExecutionFinished", Q_ARG(QString, text), Q_ARG(bool, ok)));

    QVERIFY(page.summaryShown());
    QCOMPARE(page.findChild<QProgressBar*>(QStringLiteral("summaryProgressBar"))->value(), summary);
    QCOMPARE(page.findChild<QProgressBar*>(QStringLiteral("actionProgressBar"))->value(), action);
    QCOMPARE(page.statusText().startsWith(QStringLiteral("<font color='red'>")), !ok);
}

QTEST_MAIN(tst_TransactionWidget)
#include "tst_TransactionWidget.moc"

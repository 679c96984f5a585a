#pragma once

#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class Transaction;

// One page of a device box: what the transaction is doing, its progress, its rate and
// remaining time, and how it ended.
class TransactionWidget : public QWidget {
    Q_OBJECT
public:
    // Connects to the transaction's signals; call it before the transaction is queued so
    // that no report is missed.
    TransactionWidget(Transaction* transaction, QWidget* parent);

    // The worker owns the transaction once it is queued: cancel() goes through this handle,
    // which turns null when the worker has released it.
    void setTransactionHandle(const QWeakPointer<Transaction>& handle);

    // Where the results go: a finished page offers to open it in the file manager.
    void setResultFolder(const QString& folder);
    bool openFolderOffered() const;

    void cancel();
    QString transactionId() const { return id; }
    bool isFinished() const;
    void setActionLabelText(const QString& text);

    // "2 h. 3 m. 4 s." from 7384 seconds.
    static QString remainingTimeText(qint64 seconds);
    // "900 KiB/s (remaining time: 5 s.)" for `bytes` done in `milliseconds` (above 0);
    // from 1024 KiB/s on in MiB/s with one decimal.
    static QString rateText(qint64 bytes, qint64 milliseconds, qint64 remainingSeconds);
    QString statusText() const;
    QString actionText() const;
    bool summaryShown() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

signals:
    // The transaction began to run (its first report).
    void started();
    void finished();

private slots:
    void onTransactionExecutionStarted(QString msg);
    void onTransactionExecutionFinished(QString msg, bool isOk);
    void summaryProgressInitialization(qlonglong size);
    void actionStart(QString action, qlonglong size);
    void actionProgress(qlonglong value);
    void onTransactionMessageUpdated(QString msg);
    void openResultFolder();

private:
    void setStatusText(const QString& text);
    void stopWaiting();
    void fitLabelHeights();

    QWeakPointer<Transaction> handle;
    QString id;
    bool startedFlag = false;
    bool everStarted = false;
    bool finishedFlag = false;
    bool cancelRequested = false;
    qint64 summaryStartTime = 0;
    qint64 summaryMaximum = 0;
    qint64 summaryDone = 0;
    qint64 actionMaximum = 0;
    qint64 lastActionValue = 0;

    QLabel* actionLabel;
    QProgressBar* actionProgressBar;
    QProgressBar* summaryProgressBar;
    QLabel* statusLabel;
    QPushButton* openFolderButton;
    QString resultFolder;
};

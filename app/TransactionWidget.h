#pragma once

#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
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

    void cancel();
    QString transactionId() const { return id; }
    bool isFinished() const;
    void setActionLabelText(const QString& text);

    // "2 h. 3 m. 4 s." from 7384 seconds.
    static QString remainingTimeText(qint64 seconds);
    QString statusText() const;
    QString actionText() const;
    bool summaryShown() const;

signals:
    void finished();

private slots:
    void onTransactionExecutionStarted(QString msg);
    void onTransactionExecutionFinished(QString msg, bool isOk);
    void summaryProgressInitialization(qlonglong size);
    void actionStart(QString action, qlonglong size);
    void actionProgress(qlonglong value);
    void onTransactionMessageUpdated(QString msg);

private:
    void setStatusText(const QString& text);

    QWeakPointer<Transaction> handle;
    QString id;
    bool startedFlag = false;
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
};

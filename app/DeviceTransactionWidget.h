#pragma once

#include <QString>
#include <QWeakPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;
class Transaction;
class TransactionWidget;

// The box of one device in the background-task window: one page per transaction, paged
// with Previous and Next, and a button that cancels the shown transaction or, once it has
// ended, closes its page. Deletes itself when its last page is closed.
class DeviceTransactionWidget : public QWidget {
    Q_OBJECT
public:
    DeviceTransactionWidget(const QString& deviceLabel, QWidget* parent);

    // Adds a page for the transaction; returns it so the caller can give it the handle
    // the thread hands out.
    TransactionWidget* addTransaction(Transaction* transaction);
    bool isEmpty() const;
    void updateCancelOrRemovePushButton(bool finished);

    int pageCount() const;
    TransactionWidget* page(int index) const;
    TransactionWidget* currentPage() const;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private slots:
    void onCancelOrRemovePushButtonClicked();
    void onPrevPushButton();
    void onNextPushButton();
    void onCurrentChanged(int idx);
    void onTransactionWidgetFinished();

private:
    void showPagePosition(int idx);

    QLabel* deviceLabel;
    QLabel* pageLabel;
    QPushButton* prevPushButton;
    QPushButton* nextPushButton;
    QLabel* titleLabel;
    QPushButton* cancelOrRemovePushButton;
    QStackedWidget* pages;
};

#pragma once

#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QWidget>

class Device;
class DeviceTransactionWidget;
class QSpacerItem;
class QVBoxLayout;
class Transaction;
class TransactionThread;
class TransactionWidget;
typedef QSharedPointer<Device> SPDevice;

// The window "Device background tasks": one worker thread per device with queued work,
// one box per device (newest on top) with one page per transaction. Relays the threads'
// start and finish reports.
class DeviceTransactionManager : public QWidget {
    Q_OBJECT
public:
    explicit DeviceTransactionManager(QWidget* parent = nullptr);
    ~DeviceTransactionManager() override;

    QSize sizeHint() const override;

    // Takes the transaction (null is ignored) and queues it on the device's thread;
    // returns its page.
    TransactionWidget* addTransactionToDevice(Transaction* transaction, SPDevice device);
    bool exists(const SPDevice& device) const;
    bool unfinishedTransactions() const;
    // Asks every transaction to stop; the threads report their ends as usual.
    void cancelAll();

    DeviceTransactionWidget* deviceWidget(const SPDevice& device) const;
    QList<DeviceTransactionWidget*> deviceWidgetsTopDown() const;
    int threadCount() const { return threads.size(); }

protected:
    void showEvent(QShowEvent* event) override;

signals:
    void transactionStarted(SPDevice spDevice, QString msg);
    void transactionFinished(SPDevice spDevice, QString msg, bool isOk);
    void allTransactionsDone(SPDevice spDevice);
    void allTransactionsDone();

private slots:
    void allDeviceTransactionsDone(SPDevice device);
    void onDeviceTransactionWidgetDestroyed();

private:
    QMap<SPDevice, TransactionThread*> threads;
    QMap<SPDevice, DeviceTransactionWidget*> deviceWidgets;
    QVBoxLayout* layout;
    QSpacerItem* widthFloor;
};

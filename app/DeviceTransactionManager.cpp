#include "app/DeviceTransactionManager.h"

#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>

#include "app/DeviceTransactionWidget.h"
#include "app/TransactionWidget.h"
#include "device/Device.h"
#include "pin/WindowPlacement.h"
#include "transactions/TransactionThread.h"

namespace {

// Wide enough for a failure's lines to wrap few times; a smaller screen gets its width.
constexpr int kComfortableWidth = 480;

}  // namespace

DeviceTransactionManager::DeviceTransactionManager(QWidget* parent) : QWidget(parent)
{
    qRegisterMetaType<SPDevice>("SPDevice");
    setWindowTitle(tr("Device background tasks"));
    WindowPlacement::keepOnScreen(this);
    layout = new QVBoxLayout(this);
    layout->addStretch(100);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    widthFloor = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addSpacerItem(widthFloor);
}

DeviceTransactionManager::~DeviceTransactionManager()
{
    // Each delete waits for the running transaction of its device.
    qDeleteAll(threads);
    threads.clear();
    // The boxes go with the window's children, after this object's members.
    for (DeviceTransactionWidget* box : qAsConst(deviceWidgets))
        disconnect(box, nullptr, this, nullptr);
}

QSize DeviceTransactionManager::sizeHint() const
{
    return {300, 200};
}

// Long names and errors wrap inside the pages rather than widen the window; on a small
// screen the window takes the screen's width, so that they wrap as little as they must
// and the window's height stays on the screen too.
void DeviceTransactionManager::showEvent(QShowEvent* event)
{
    const QMargins margins = layout->contentsMargins();
    const int room = WindowPlacement::availableArea(this).width() - WindowPlacement::frameExtra(this).width()
                     - margins.left() - margins.right();
    widthFloor->changeSize(std::max(0, std::min(kComfortableWidth, room)), 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->invalidate();
    QWidget::showEvent(event);
}

TransactionWidget* DeviceTransactionManager::addTransactionToDevice(Transaction* transaction, SPDevice device)
{
    if (!transaction)
        return nullptr;
    TransactionThread* thread = threads.value(device);
    if (!thread) {
        thread = new TransactionThread(device);
        connect(thread, &TransactionThread::transactionStarted, this, &DeviceTransactionManager::transactionStarted,
                Qt::QueuedConnection);
        connect(thread, &TransactionThread::transactionFinished, this, &DeviceTransactionManager::transactionFinished,
                Qt::QueuedConnection);
        connect(thread, &TransactionThread::allTransactionsDone, this,
                &DeviceTransactionManager::allDeviceTransactionsDone, Qt::QueuedConnection);
        threads.insert(device, thread);
    }
    DeviceTransactionWidget* box = deviceWidgets.value(device);
    if (!box) {
        box = new DeviceTransactionWidget(device ? device->label() : QString(), this);
        connect(box, &QObject::destroyed, this, &DeviceTransactionManager::onDeviceTransactionWidgetDestroyed);
        deviceWidgets.insert(device, box);
        layout->insertWidget(0, box);
    }
    TransactionWidget* page = box->addTransaction(transaction);
    page->setTransactionHandle(thread->addTransaction(transaction));
    return page;
}

bool DeviceTransactionManager::exists(const SPDevice& device) const
{
    return threads.contains(device);
}

bool DeviceTransactionManager::unfinishedTransactions() const
{
    return !threads.isEmpty();
}

void DeviceTransactionManager::cancelAll()
{
    for (DeviceTransactionWidget* box : qAsConst(deviceWidgets))
        for (int i = 0; i < box->pageCount(); ++i)
            if (TransactionWidget* page = box->page(i); page && !page->isFinished())
                page->cancel();
}

DeviceTransactionWidget* DeviceTransactionManager::deviceWidget(const SPDevice& device) const
{
    return deviceWidgets.value(device);
}

QList<DeviceTransactionWidget*> DeviceTransactionManager::deviceWidgetsTopDown() const
{
    QList<DeviceTransactionWidget*> boxes;
    for (int i = 0; i < layout->count(); ++i)
        if (auto* box = qobject_cast<DeviceTransactionWidget*>(layout->itemAt(i)->widget()))
            boxes << box;
    return boxes;
}

void DeviceTransactionManager::allDeviceTransactionsDone(SPDevice device)
{
    TransactionThread* thread = threads.value(device);
    // Something queued after the report runs first; the report comes again after it.
    if (!thread || !thread->close())
        return;
    threads.remove(device);
    delete thread;
    emit allTransactionsDone(device);
    if (threads.isEmpty())
        emit allTransactionsDone();
}

void DeviceTransactionManager::onDeviceTransactionWidgetDestroyed()
{
    QObject* box = sender();
    for (auto it = deviceWidgets.begin(); it != deviceWidgets.end(); ++it) {
        if (it.value() == box) {
            deviceWidgets.erase(it);
            break;
        }
    }
    // The layout forgets a destroyed child widget by itself.
    if (deviceWidgets.isEmpty())
        close();
}

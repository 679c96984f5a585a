/*
 * Builds the box that shows one device's transactions as pages of a stacked widget. The stack's
 * current index drives the rest: when it changes, onCurrentChanged() refreshes the title, the
 * buttons and the position text from the page now shown. Pages report their start, which brings
 * them to the front, and their finish, which turns the cancel button into a close button. Code
 * that changes the number of pages without changing the index has to call onCurrentChanged()
 * itself.
 */
#include "app/DeviceTransactionWidget.h"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/ElidingLabel.h"
#include "app/TransactionWidget.h"

namespace {

constexpr int kIndent = 20;

// The button starts disabled; onCurrentChanged() enables it once there is a page it can act on.
QPushButton* flatButton(const char* icon, const QString& toolTip, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(QIcon(QLatin1String(icon)), QString(), parent);
    button->setObjectName(QLatin1String(name));
    button->setToolTip(toolTip);
    button->setFlat(true);
    button->setEnabled(false);
    return button;
}

}  // namespace

DeviceTransactionWidget::DeviceTransactionWidget(const QString& label, QWidget* parent) : QWidget(parent)
{
    // Makes close() delete the box, which is how it goes away after its last page is removed.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* box = new QGroupBox(this);
    outer->addWidget(box);
    auto* inner = new QVBoxLayout(box);
    inner->setSizeConstraint(QLayout::SetMinimumSize);

    auto* head = new QHBoxLayout;
    // A device's unique id, or a long label, is cut short on a narrow screen rather than
    // widen the window beyond it.
    deviceLabel = new ElidingLabel(label, box);
    deviceLabel->setObjectName(QStringLiteral("deviceLabel"));
    // The stretch gives the label all spare width, which keeps the position text and the page
    // buttons at the right edge.
    head->addWidget(deviceLabel, 1);
    pageLabel = new QLabel(box);
    pageLabel->setObjectName(QStringLiteral("pageLabel"));
    head->addWidget(pageLabel);
    prevPushButton = flatButton(":/images/icons/previous_icon.png", tr("Previous"), "prevPushButton", box);
    nextPushButton = flatButton(":/images/icons/next_icon.png", tr("Next"), "nextPushButton", box);
    head->addWidget(prevPushButton);
    head->addWidget(nextPushButton);
    inner->addLayout(head);

    auto* title = new QHBoxLayout;
    title->addSpacing(kIndent);
    titleLabel = new ElidingLabel(QString(), box);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    title->addWidget(titleLabel, 1);
    cancelOrRemovePushButton =
        flatButton(":/images/icons/cancel_icon.png", tr("Cancel"), "cancelOrRemovePushButton", box);
    title->addWidget(cancelOrRemovePushButton);
    inner->addLayout(title);

    auto* body = new QHBoxLayout;
    body->addSpacing(kIndent);
    pages = new QStackedWidget(box);
    body->addWidget(pages);
    inner->addLayout(body);

    // The buttons are flat until the pointer is over them; eventFilter() switches that.
    for (QPushButton* button : {prevPushButton, nextPushButton, cancelOrRemovePushButton})
        button->installEventFilter(this);
    connect(prevPushButton, &QPushButton::clicked, this, &DeviceTransactionWidget::onPrevPushButton);
    connect(nextPushButton, &QPushButton::clicked, this, &DeviceTransactionWidget::onNextPushButton);
    connect(cancelOrRemovePushButton, &QPushButton::clicked, this,
            &DeviceTransactionWidget::onCancelOrRemovePushButtonClicked);
    connect(pages, &QStackedWidget::currentChanged, this, &DeviceTransactionWidget::onCurrentChanged);
}

TransactionWidget* DeviceTransactionWidget::addTransaction(Transaction* transaction)
{
    auto* page = new TransactionWidget(transaction, pages);
    connect(page, &TransactionWidget::finished, this, &DeviceTransactionWidget::onTransactionWidgetFinished);
    // The page of the task that runs is the one worth watching.
    connect(page, &TransactionWidget::started, this, [this, page] { pages->setCurrentWidget(page); });
    pages->addWidget(page);
    setVisible(true);
    // The stack signals a change only when the first page is added, since later ones leave the
    // current page as it is. With page 0 shown and a second one added, this call enables Next and
    // shows "Task 1 of 2".
    onCurrentChanged(pages->currentIndex());
    return page;
}

bool DeviceTransactionWidget::isEmpty() const
{
    return pages->count() == 0;
}

int DeviceTransactionWidget::pageCount() const
{
    return pages->count();
}

TransactionWidget* DeviceTransactionWidget::page(int index) const
{
    // Null for an index outside the stack, including the -1 of an empty one; callers have to
    // check.
    return qobject_cast<TransactionWidget*>(pages->widget(index));
}

TransactionWidget* DeviceTransactionWidget::currentPage() const
{
    return qobject_cast<TransactionWidget*>(pages->currentWidget());
}

void DeviceTransactionWidget::updateCancelOrRemovePushButton(bool finished)
{
    if (finished) {
        cancelOrRemovePushButton->setIcon(QIcon(QStringLiteral(":/images/icons/close.png")));
        cancelOrRemovePushButton->setToolTip(tr("Close"));
        // The button has only an icon, so a screen reader needs this name to tell closing from
        // canceling.
        cancelOrRemovePushButton->setAccessibleName(tr("Close the task's page"));
    } else {
        cancelOrRemovePushButton->setIcon(QIcon(QStringLiteral(":/images/icons/cancel_icon.png")));
        cancelOrRemovePushButton->setToolTip(tr("Cancel"));
        cancelOrRemovePushButton->setAccessibleName(tr("Cancel the task"));
    }
}

bool DeviceTransactionWidget::eventFilter(QObject* object, QEvent* event)
{
    if (auto* button = qobject_cast<QPushButton*>(object)) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::HoverEnter)
            button->setFlat(false);
        else if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave)
            button->setFlat(true);
    }
    // The event is only watched, not consumed, so the button still handles it itself.
    return QWidget::eventFilter(object, event);
}

void DeviceTransactionWidget::onCancelOrRemovePushButtonClicked()
{
    // Turned off first, so that a second click cannot act on the same page again.
    // onCurrentChanged() or onTransactionWidgetFinished() turns it back on.
    cancelOrRemovePushButton->setEnabled(false);
    TransactionWidget* shown = currentPage();
    if (!shown)
        return;
    if (shown->isFinished()) {
        // Removing the shown page makes the stack pick a neighbour and emit currentChanged, with
        // -1 if none is left, so the title and buttons are already up to date afterwards. The
        // stack does not delete the page, hence the deleteLater().
        pages->removeWidget(shown);
        shown->deleteLater();
        if (isEmpty())
            close();
        return;
    }
    // A page canceled before it started reports finished() at once; one that runs keeps
    // the button off until its transaction reports back.
    shown->cancel();
}

void DeviceTransactionWidget::onPrevPushButton()
{
    // Needs no range check: the button is enabled only while idx > 0, as Next is only before the
    // last page.
    pages->setCurrentIndex(pages->currentIndex() - 1);
}

void DeviceTransactionWidget::onNextPushButton()
{
    pages->setCurrentIndex(pages->currentIndex() + 1);
}

void DeviceTransactionWidget::onCurrentChanged(int idx)
{
    if (TransactionWidget* shown = page(idx)) {
        updateCancelOrRemovePushButton(shown->isFinished());
        titleLabel->setText(shown->transactionId());
    } else {
        titleLabel->clear();
    }
    // Draws the new title at once instead of on the next pass of the event loop.
    titleLabel->repaint();
    cancelOrRemovePushButton->setEnabled(idx != -1);
    prevPushButton->setEnabled(idx > 0);
    nextPushButton->setEnabled(idx != -1 && idx < pages->count() - 1);
    showPagePosition(idx);
}

void DeviceTransactionWidget::onTransactionWidgetFinished()
{
    // A page that finishes in the background must not change the button of the shown one. Its own
    // state is picked up through isFinished() when it is paged to.
    if (sender() == pages->currentWidget()) {
        updateCancelOrRemovePushButton(true);
        cancelOrRemovePushButton->setEnabled(true);
    }
}

// "Task 2 of 3" beside the page buttons, and in the names a screen reader reads out.
void DeviceTransactionWidget::showPagePosition(int idx)
{
    const int count = pages->count();
    // `idx` counts from 0 and the texts from 1. For idx 1 of 3 pages this gives "Task 2 of 3",
    // while the button names below use idx for "1 of 3" and idx + 2 for "3 of 3".
    const QString position = idx < 0 ? QString() : tr("Task %1 of %2").arg(idx + 1).arg(count);
    // A single page needs no visible position, but the cancel button's accessible description
    // still gets it.
    pageLabel->setText(count > 1 ? position : QString());
    prevPushButton->setAccessibleName(idx > 0 ? tr("Previous task: %1 of %2").arg(idx).arg(count)
                                              : tr("Previous task"));
    nextPushButton->setAccessibleName(idx >= 0 && idx < count - 1 ? tr("Next task: %1 of %2").arg(idx + 2).arg(count)
                                                                  : tr("Next task"));
    cancelOrRemovePushButton->setAccessibleDescription(position);
}

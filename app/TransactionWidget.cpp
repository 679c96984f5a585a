#include "app/TransactionWidget.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "transactions/Transaction.h"

namespace {

const char* const kOkTemplate = "<font color='green'>%1</font>";
const char* const kFailedTemplate = "<font color='red'>%1</font>";

int barValue(const QProgressBar* bar, qint64 value, qint64 maximum)
{
    if (maximum <= 0)
        return bar->minimum();
    const double share = static_cast<double>(value) / static_cast<double>(maximum);
    return bar->minimum() + static_cast<int>(static_cast<double>(bar->maximum() - bar->minimum()) * share);
}

// A path with a long name in it has no place to wrap: it would widen the window past a
// small screen. Runs of more than kLongestRun characters without a space or a slash get a
// zero-width space (a place to wrap, not shown) after every kLongestRun characters; the
// page's texts are read without them.
constexpr int kLongestRun = 32;
const QChar kWrapHere(0x200B);

QString wrappable(const QString& text)
{
    QString result;
    result.reserve(text.size() + text.size() / kLongestRun);
    int run = 0;
    for (const QChar c : text) {
        if (run == kLongestRun && !c.isSpace()) {
            result += kWrapHere;
            run = 0;
        }
        result += c;
        run = c.isSpace() || c == QLatin1Char('/') ? 0 : run + 1;
    }
    return result;
}

QString withoutWrapPlaces(QString text)
{
    return text.remove(kWrapHere);
}

}  // namespace

TransactionWidget::TransactionWidget(Transaction* transaction, QWidget* parent)
    : QWidget(parent), id(transaction ? transaction->id() : QString())
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    actionLabel = new QLabel(tr("Waiting for execution"), this);
    actionLabel->setWordWrap(true);
    // File names are the user's text, never markup.
    actionLabel->setTextFormat(Qt::PlainText);
    actionLabel->setObjectName(QStringLiteral("actionLabel"));
    // A long path wraps; the pages' stack does not grow with it, so two lines are kept.
    actionLabel->setMinimumHeight(2 * actionLabel->fontMetrics().lineSpacing());
    actionLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(actionLabel);
    actionProgressBar = new QProgressBar(this);
    actionProgressBar->setObjectName(QStringLiteral("actionProgressBar"));
    actionProgressBar->setRange(0, 0);
    actionProgressBar->setAccessibleName(tr("Progress of the current step"));
    layout->addWidget(actionProgressBar);
    layout->addSpacing(5);
    summaryProgressBar = new QProgressBar(this);
    summaryProgressBar->setObjectName(QStringLiteral("summaryProgressBar"));
    summaryProgressBar->setAccessibleName(tr("Progress of the whole task"));
    summaryProgressBar->hide();
    layout->addWidget(summaryProgressBar);
    layout->addSpacing(5);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setWordWrap(true);
    // An error is read whole and may be copied into a report.
    statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(statusLabel);
    openFolderButton = new QPushButton(tr("Open containing folder"), this);
    openFolderButton->setObjectName(QStringLiteral("openFolderButton"));
    openFolderButton->hide();
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(openFolderButton);
    buttonRow->addStretch();
    layout->addLayout(buttonRow);
    connect(openFolderButton, &QPushButton::clicked, this, &TransactionWidget::openResultFolder);

    if (!transaction)
        return;
    // The signals come from the worker: queued, so every slot runs here.
    connect(transaction, &Transaction::executionStarted, this, &TransactionWidget::onTransactionExecutionStarted,
            Qt::QueuedConnection);
    connect(transaction, &Transaction::executionFinished, this, &TransactionWidget::onTransactionExecutionFinished,
            Qt::QueuedConnection);
    connect(transaction, &Transaction::readyForExecution, this, &TransactionWidget::summaryProgressInitialization,
            Qt::QueuedConnection);
    connect(transaction, &Transaction::actionStarted, this, &TransactionWidget::actionStart, Qt::QueuedConnection);
    connect(transaction, &Transaction::actionProgress, this, &TransactionWidget::actionProgress, Qt::QueuedConnection);
    connect(transaction, &Transaction::messageUpdated, this, &TransactionWidget::onTransactionExecutionStarted,
            Qt::QueuedConnection);
}

void TransactionWidget::setTransactionHandle(const QWeakPointer<Transaction>& transaction)
{
    handle = transaction;
}

void TransactionWidget::setResultFolder(const QString& folder)
{
    resultFolder = folder;
}

void TransactionWidget::openResultFolder()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QDir(resultFolder).absolutePath()));
}

bool TransactionWidget::openFolderOffered() const
{
    return !openFolderButton->isHidden();
}

void TransactionWidget::cancel()
{
    if (!isFinished()) {
        cancelRequested = true;
        if (const QSharedPointer<Transaction> transaction = handle.toStrongRef())
            transaction->cancel();
    }
    if (finishedFlag)
        return;
    if (startedFlag) {
        setStatusText(tr("Waiting for transaction execution canceled ..."));
        return;
    }
    // Never started: the worker drops it without a word.
    finishedFlag = true;
    stopWaiting();
    setStatusText(QString::fromLatin1(kOkTemplate).arg(tr("Canceled by user")));
    emit finished();
}

bool TransactionWidget::isFinished() const
{
    if (finishedFlag || cancelRequested)
        return true;
    const QSharedPointer<Transaction> transaction = handle.toStrongRef();
    return transaction && transaction->isCanceled();
}

void TransactionWidget::setActionLabelText(const QString& text)
{
    actionLabel->setText(wrappable(text));
    actionLabel->setToolTip(text);
    fitLabelHeights();
    actionLabel->repaint();
}

QString TransactionWidget::remainingTimeText(qint64 seconds)
{
    QString text;
    if (seconds > 3599) {
        text += tr("%1 h. ").arg(seconds / 3600);
        seconds %= 3600;
    }
    if (seconds > 59) {
        text += tr("%1 m. ").arg(seconds / 60);
        seconds %= 60;
    }
    return text + tr("%1 s.").arg(seconds);
}

QString TransactionWidget::rateText(qint64 bytes, qint64 milliseconds, qint64 remainingSeconds)
{
    const double bytesPerSecond = static_cast<double>(bytes) * 1000.0 / static_cast<double>(milliseconds);
    const double kibibytesPerSecond = bytesPerSecond / 1024.0;
    const QString remaining = remainingTimeText(remainingSeconds);
    if (kibibytesPerSecond < 1024.0)
        return tr("%1 KiB/s (remaining time: %2)").arg(QString::number(kibibytesPerSecond, 'f', 0), remaining);
    return tr("%1 MiB/s (remaining time: %2)").arg(QString::number(kibibytesPerSecond / 1024.0, 'f', 1), remaining);
}

QString TransactionWidget::statusText() const
{
    return withoutWrapPlaces(statusLabel->text());
}

QString TransactionWidget::actionText() const
{
    return withoutWrapPlaces(actionLabel->text());
}

bool TransactionWidget::summaryShown() const
{
    return !summaryProgressBar->isHidden();
}

void TransactionWidget::onTransactionExecutionStarted(QString msg)
{
    if (finishedFlag)
        return;
    const bool first = !everStarted;
    everStarted = true;
    startedFlag = true;
    setActionLabelText(msg);
    if (first)
        emit started();
}

void TransactionWidget::onTransactionMessageUpdated(QString msg)
{
    setActionLabelText(msg);
}

void TransactionWidget::onTransactionExecutionFinished(QString msg, bool isOk)
{
    startedFlag = false;
    finishedFlag = true;
    // The counts, then one line per failure.
    const QString text = wrappable(msg).toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
    if (isOk) {
        setStatusText(QString::fromLatin1(kOkTemplate).arg(text));
        // Full bars would tell of work that a cancel left undone.
        if (!cancelRequested) {
            openFolderButton->setVisible(!resultFolder.isEmpty());
            actionProgressBar->setRange(0, 100);
            actionProgressBar->setValue(actionProgressBar->maximum());
            summaryProgressBar->setValue(summaryProgressBar->maximum());
        }
    } else {
        setStatusText(QString::fromLatin1(kFailedTemplate).arg(text));
        // Once the summary is shown the task goes through every file, done or failed: at its
        // end the whole task is over, and the text says what failed. The failed step's own
        // bar keeps where it stopped.
        if (!cancelRequested && summaryShown())
            summaryProgressBar->setValue(summaryProgressBar->maximum());
    }
    stopWaiting();
    emit finished();
}

// An ended page shows no busy bar and no wait: what was done stays on the bars.
void TransactionWidget::stopWaiting()
{
    if (actionProgressBar->maximum() == 0) {
        actionProgressBar->setRange(0, 100);
        actionProgressBar->setValue(0);
    }
    if (!everStarted)
        setActionLabelText(tr("Not started"));
}

void TransactionWidget::summaryProgressInitialization(qlonglong size)
{
    summaryDone = 0;
    summaryMaximum = size;
    if (size != 0) {
        summaryStartTime = QDateTime::currentMSecsSinceEpoch();
        summaryProgressBar->setRange(0, 100);
        summaryProgressBar->setValue(0);
        summaryProgressBar->show();
        setStatusText(tr("0 KiB/s"));
    } else {
        summaryProgressBar->setAccessibleName(tr("Progress of the whole task"));
        summaryProgressBar->hide();
    }
}

void TransactionWidget::actionStart(QString action, qlonglong size)
{
    actionMaximum = size;
    lastActionValue = 0;
    setActionLabelText(action);
    actionProgressBar->setRange(0, 100);
    actionProgressBar->setValue(0);
}

void TransactionWidget::actionProgress(qlonglong value)
{
    if (summaryMaximum != 0) {
        summaryDone += value - lastActionValue;
        summaryProgressBar->setValue(barValue(summaryProgressBar, summaryDone, summaryMaximum));
        const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - summaryStartTime;
        // Before any time has passed or any byte is done there is no rate to divide by:
        // the status keeps its last text.
        if (elapsed > 0 && summaryDone > 0 && !cancelRequested) {
            const double speed = static_cast<double>(summaryDone) / static_cast<double>(elapsed);
            const qint64 remaining = static_cast<qint64>(
                static_cast<double>(qMax<qint64>(summaryMaximum - summaryDone, 0)) / speed / 1000.0);
            setStatusText(rateText(summaryDone, elapsed, remaining));
        }
    }
    lastActionValue = value;
    actionProgressBar->setValue(barValue(actionProgressBar, value, actionMaximum));
}

void TransactionWidget::setStatusText(const QString& text)
{
    statusLabel->setText(text);
    fitLabelHeights();
    statusLabel->repaint();
}

void TransactionWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitLabelHeights();
}

void TransactionWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fitLabelHeights();
}

// The pages' stack asks its pages for no height at a given width: each wrapped label
// claims the height its lines take at its width, and the window grows to show them all.
void TransactionWidget::fitLabelHeights()
{
    // A hidden page's widths are not yet those of its window; showing it comes back here.
    if (!isVisible())
        return;
    const int twoLines = 2 * actionLabel->fontMetrics().lineSpacing();
    actionLabel->setMinimumHeight(std::max(twoLines, actionLabel->heightForWidth(actionLabel->width())));
    statusLabel->setMinimumHeight(std::max(0, statusLabel->heightForWidth(statusLabel->width())));
}

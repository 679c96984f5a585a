/*
 * Shows the events read from a device in a sortable table and saves them as CSV. Each show event
 * emits windowShowed, which runs updateEventList(), the same slot the Update action uses. That
 * slot gets the AP through obtainAP(), reads the log and refills the rows of `eventModel`. The AP
 * stays in `cachedAP` between updates until the timer fires, the device changes, a read reports
 * ERR_WRONG_PUK or the window is destroyed. The CSV is made from the model, not from a new read,
 * so it holds the rows in their current sort order.
 */
#include "app/EventLogViewer.h"

#include <QAction>
#include <QDateTime>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QSaveFile>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

#include "device/PinPrompt.h"
#include "device/SecureBuffer.h"
#include "pin/MessageBox.h"
#include "pin/WindowPlacement.h"
#include "protocol/quorlin_protocol.h"
#include "workflows/EventLogReading.h"

namespace NS_EventLogViewer {

namespace {

constexpr int kAPCacheMs = 60000;

// Quotes a field only if it holds a comma, a quote or a line break, and doubles the quotes inside.
// For example, a"b,c becomes "a""b,c", while plain text is returned unchanged.
QString csvField(const QString& text)
{
    static const QString special = QStringLiteral(",\"\r\n");
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return special.contains(c); }))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

EventLogViewer::EventLogViewer(QWidget* parent) : QWidget(parent)
{
    apTimer = new QTimer(this);
    // Fires once after the last start; updateEventList() restarts it, so repeated updates keep the
    // AP cached.
    apTimer->setSingleShot(true);
    apTimer->setInterval(kAPCacheMs);

    toolBar = new QToolBar(this);
    toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    updateAction = toolBar->addAction(QIcon(QStringLiteral(":/images/icons/update_firmware.png")), tr("Update"));
    updateAction->setShortcut(QKeySequence::Refresh);
    connect(updateAction, &QAction::triggered, this, &EventLogViewer::updateEventList);
    saveAction = toolBar->addAction(QIcon::fromTheme(QStringLiteral("document-save"),
                                                     QIcon(QStringLiteral(":/images/icons/corporate_key_db_save.png"))),
                                    tr("Save as CSV..."));
    saveAction->setShortcut(QKeySequence::Save);
    connect(saveAction, &QAction::triggered, this, &EventLogViewer::saveEventList);

    deviceNameLabel = new QLabel(this);
    deviceNameLabel->setWordWrap(true);
    deviceNameLabel->setTextFormat(Qt::PlainText);

    eventModel = new QStandardItemModel(0, 2, this);
    eventModel->setHorizontalHeaderLabels({tr("Date"), tr("Event")});
    // By the event's time, not by its "dd.MM.yyyy" text, which puts 31.01 before 01.02.
    eventModel->setSortRole(SortRole);

    eventTable = new QTableView(this);
    eventTable->setModel(eventModel);
    eventTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    eventTable->setSelectionMode(QAbstractItemView::SingleSelection);
    eventTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    eventTable->horizontalHeader()->setStretchLastSection(true);
    eventTable->verticalHeader()->hide();
    eventTable->setSortingEnabled(true);
    eventTable->setAccessibleName(tr("Event log"));

    auto* layout = new QVBoxLayout(this);
    // As the layout's menu bar, the tool bar sits above the other widgets and outside the layout's
    // margins.
    layout->setMenuBar(toolBar);
    layout->addWidget(deviceNameLabel);
    layout->addSpacing(10);
    layout->addWidget(eventTable);

    connect(this, &EventLogViewer::windowShowed, this, &EventLogViewer::updateEventList);
    connect(apTimer, &QTimer::timeout, this, &EventLogViewer::clearAP);

    setWindowTitle(tr("Event log"));
    setMinimumSize(320, 240);
    resize(480, 420);
    WindowPlacement::keepOnScreen(this);
    setDevice(SPDevice());
}

EventLogViewer::~EventLogViewer()
{
    clearAP();
}

int EventLogViewer::apCacheTimeout() const
{
    return apTimer->interval();
}

void EventLogViewer::setAPCacheTimeout(int milliseconds)
{
    apTimer->setInterval(milliseconds);
}

void EventLogViewer::setDevice(SPDevice newDevice)
{
    // The first call (from the constructor) sets up the empty window.
    if (newDevice == device && !deviceNameLabel->text().isNull())
        return;
    // The cached AP and the rows belong to the previous device, so both are dropped with it. The
    // table stays empty until the next update.
    device = newDevice;
    clearAP();
    eventModel->removeRows(0, eventModel->rowCount());
    deviceNameLabel->setText(device ? tr("Quorlin \"%1\"").arg(device->label()) : QLatin1String(""));
}

void EventLogViewer::clearAP()
{
    apTimer->stop();
    cachedAP.reset();  // SecureBuffer overwrites its bytes with random ones on release
}

bool EventLogViewer::obtainAP()
{
    if (cachedAP)
        return true;
    auto code = std::make_unique<SecureBuffer>(CODE_LENGTH);
    const PinPurpose purpose(tr("to read the event log"));
    // Without a device error, the request ends with no message. In both cases the new buffer is
    // released and nothing is cached.
    if (!device->requestAP(code->data())) {
        if (device->isError())
            showError(device->lastError());
        return false;
    }
    cachedAP = std::move(code);
    return true;
}

void EventLogViewer::updateEventList()
{
    if (!device) {
        showError(tr("Failed to get event list: invalid Quorlin device"));
        return;
    }
    if (!device->valid()) {
        showError(tr("Failed to get event list: %1").arg(device->lastError()));
        return;
    }
    if (!obtainAP())
        return;
    // Restarts the countdown, so the AP is kept for the full interval after the latest update
    // rather than after its entry.
    apTimer->start();

    // The rows are refilled in slot order; sorting by time comes last.
    eventTable->setSortingEnabled(false);
    EventLogReading reading;
    const bool read = reading.read(device->descriptor(), cachedAP->data());
    int row = 0;
    // Existing rows are overwritten in place. This runs even after a failed read, so whatever
    // events the reading holds are still shown along with the error.
    for (const PowerEvent& event : reading.events())
        fillRow(row++, event);
    if (!read) {
        // Dropping the refused AP makes the next update ask for it again instead of repeating the
        // same failure. Other errors keep it.
        if (reading.lastResult() == ERR_WRONG_PUK)
            clearAP();
        showError(reading.lastError());
    }
    // Removes rows left from a longer list: with 5 rows before and 3 events now, rows 3 and 4 go.
    if (row < eventModel->rowCount())
        eventModel->removeRows(row, eventModel->rowCount() - row);
    eventTable->resizeColumnsToContents();
    eventTable->horizontalHeader()->setStretchLastSection(true);
    eventTable->setSortingEnabled(true);
    // Each update returns to newest first, whatever column was sorted before.
    eventTable->sortByColumn(0, Qt::DescendingOrder);
}

void EventLogViewer::fillRow(int row, const PowerEvent& record)
{
    // One new row is enough because the caller fills rows in order from 0, so `row` is at most the
    // current count.
    if (row >= eventModel->rowCount())
        eventModel->appendRow({new QStandardItem, new QStandardItem});
    const quint32 time = record.time;
    QStandardItem* date = eventModel->item(row, 0);
    date->setText(QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    date->setData(time, TimeRole);
    // Orders by time first and by slot among events of the same second. This holds as long as the
    // slot is below POWER_EVENT_SLOTS, because one second then outweighs any slot difference. The
    // product needs 64 bits, since a 32-bit time could overflow it.
    date->setData(qint64(time) * POWER_EVENT_SLOTS + record.slot, SortRole);
    QStandardItem* event = eventModel->item(row, 1);
    // Every row gets its own record's text: none left from the record shown there before.
    event->setText(EventLogReading::eventText(record.kind));
    event->setData(time, TimeRole);
    // The model sorts both columns by SortRole, so the event column needs a key too; its own text
    // gives alphabetical order.
    event->setData(event->text(), SortRole);
}

QString EventLogViewer::csvText() const
{
    QString text = csvField(eventModel->horizontalHeaderItem(0)->text()) + QLatin1Char(',')
                   + csvField(eventModel->horizontalHeaderItem(1)->text()) + QStringLiteral("\r\n");
    for (int row = 0; row < eventModel->rowCount(); ++row)
        text += csvField(eventModel->item(row, 0)->text()) + QLatin1Char(',')
                + csvField(eventModel->item(row, 1)->text()) + QStringLiteral("\r\n");
    return text;
}

bool EventLogViewer::saveCsv(const QString& fileName)
{
    lastErrorText.clear();
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // save leaves an existing file as it was.
    QSaveFile file(fileName);
    const QByteArray bytes = csvText().toUtf8();
    // Each step runs only if the one before succeeded; a short write counts as a failure and is
    // never committed.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        lastErrorText = tr("Failed to save event list: %1").arg(file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

void EventLogViewer::saveEventList()
{
    const QString fileName = csvFileName();
    // An empty name means the dialog was canceled, which is no error.
    if (fileName.isEmpty())
        return;
    if (!saveCsv(fileName))
        showError(lastErrorText);
}

QString EventLogViewer::csvFileName()
{
    return QFileDialog::getSaveFileName(this, tr("Save event list"), QString(), tr("CSV files (*.csv)"));
}

void EventLogViewer::showError(const QString& text)
{
    MessageBox::critical(this, tr("Error"), text);
}

void EventLogViewer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The connected slot is called directly, so the whole update runs before this handler returns.
    emit windowShowed();
}

}  // namespace NS_EventLogViewer

/*
 * Runs the update when the page is first entered and reports its result to the wizard. init()
 * calls runUpdate(), which feeds the workflow's progress and texts into the bar and the label
 * while run() is at work. When run() returns, a single finish signal carries the message and the
 * status.
 */
#include "provisioning/UpdateFirmwareFirmwareUpdatePage.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "provisioning/UpdateFirmwareSharedData.h"
#include "workflows/FirmwareUpdateWorkflow.h"

namespace NS_UpdateFirmwareDialogPages {

FirmwareUpdatePage::FirmwareUpdatePage(SharedData* data, QWidget* parent)
    : BasePage(data, tr("Quorlin firmware update"), parent)
{
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setWordWrap(true);
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    pageLayout()->addStretch();
    pageLayout()->addWidget(statusLabel);
    pageLayout()->addWidget(progressBar);
    pageLayout()->addStretch();
}

FirmwareUpdatePage::~FirmwareUpdatePage() = default;

void FirmwareUpdatePage::init()
{
    // Read before BasePage::init(), so that nothing the base does to runOnce can change this
    // decision.
    const bool first = runOnce;
    BasePage::init();
    if (first)
        runUpdate();
}

void FirmwareUpdatePage::runUpdate()
{
    FirmwareUpdateWorkflow workflow(data->device);
    const bool done = workflow.run(
        data->image, [this](int value) { progressBar->setValue(value); },
        [this](const QString& text) { setStatus(text); });
    // Status 0 goes with the success text, -1 with the workflow's last error.
    emit finish(done ? FirmwareUpdateWorkflow::successText() : workflow.lastError(), done ? 0 : -1);
}

void FirmwareUpdatePage::setStatus(const QString& text)
{
    statusLabel->setText(text);
    // Draws at once; a mere update request would wait for the event loop while run() is busy.
    statusLabel->repaint();
}

}  // namespace NS_UpdateFirmwareDialogPages

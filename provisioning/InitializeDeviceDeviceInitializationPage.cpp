#include "provisioning/InitializeDeviceDeviceInitializationPage.h"

#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QVBoxLayout>

#include "device/ByteHelpers.h"
#include "provisioning/InitializeDeviceSharedData.h"
#include "workflows/InitializationWorkflow.h"

namespace NS_InitializeDeviceDialogPages {

namespace {

constexpr int StepLength = 10;
// Erase, keys, the three PINs, label and refresh: one step of the bar each, the alarm
// PIN's also when there is none.
constexpr int DeviceStepCount = 7;

// Where the bar stands when a device step starts, counted after the generated keys.
int deviceStepsBefore(InitializationWorkflow::Step step)
{
    switch (step) {
    case InitializationWorkflow::Erase:
        return 1;
    case InitializationWorkflow::LoadKeys:
        return 2;
    case InitializationWorkflow::SetAdministratorPin:
        return 3;
    case InitializationWorkflow::SetUserPin:
        return 4;
    case InitializationWorkflow::SetAlarmPin:
        return 5;
    case InitializationWorkflow::SetLabel:
        return 6;
    case InitializationWorkflow::ReadBack:
        return 7;
    default:
        return 0;
    }
}

}  // namespace

DeviceInitializationPage::DeviceInitializationPage(SharedData* data, QWidget* parent)
    : BasePage(data, tr("Quorlin initialization"), parent)
{
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setWordWrap(true);
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setValue(0);
    pageLayout()->addStretch();
    pageLayout()->addWidget(statusLabel);
    pageLayout()->addWidget(progressBar);
    pageLayout()->addStretch();
}

DeviceInitializationPage::~DeviceInitializationPage() = default;

void DeviceInitializationPage::init()
{
    const int generated = data->keysLoaded() ? 0 : InitializationWorkflow::KeyCount;
    progressBar->setRange(0, generated + DeviceStepCount * StepLength);
    progressBar->setValue(0);
    // Most steps are short and block the event loop: lay the page out and paint it once
    // now. The erase, which polls the device for long, lets the loop go on.
    if (window()->layout())
        window()->layout()->activate();
    window()->repaint();

    // The device may have failed or gone while the earlier pages were open: nothing is
    // erased on a device in that state, and its error is what the user needs to see.
    const SPDevice& device = data->device;
    if (!device || !device->valid()) {
        emit finish(device ? device->lastError() : QString());
        return;
    }

    InitializationWorkflow::Settings settings;
    if (data->keysLoaded()) {
        settings.keys = reinterpret_cast<const unsigned char*>(data->keys.constData());
        settings.keySourcePath = data->keySourcePath;
    } else {
        // A file at the backup path is replaced, as the save dialog that chose it says.
        settings.keyBackupPath = data->keyBackupPath;
        settings.replaceBackup = true;
    }
    mcpy(settings.administratorPin.data(), data->adminPIN.data(), CODE_LENGTH);
    mcpy(settings.userPin.data(), data->userPIN.data(), CODE_LENGTH);
    settings.alarmPinSet = data->alarmEnabled;
    if (data->alarmEnabled)
        mcpy(settings.alarmPin.data(), data->alarmPIN.data(), CODE_LENGTH);
    if (data->label)
        settings.label = labelStringFromUtf8(data->label, DEVICE_NAME_LENGTH);

    InitializationWorkflow workflow(device);
    const bool done = workflow.run(settings, [this, generated](const InitializationWorkflow::Progress& progress) {
        if (progress.done)
            return;
        if (progress.step == InitializationWorkflow::GenerateKeys && progress.keysGenerated > 0) {
            progressBar->setValue(progress.keysGenerated);
            return;
        }
        const int before = deviceStepsBefore(progress.step);
        if (before > 0)
            progressBar->setValue(generated + before * StepLength);
        // The read-back is the bar's last step, without a status of its own.
        if (progress.step != InitializationWorkflow::ReadBack)
            setStatus(progress.text);
    });
    emit finish(done ? tr("Quorlin was successfully initialized.") : workflow.lastError());
}

void DeviceInitializationPage::setStatus(const QString& text)
{
    statusLabel->setText(text);
    statusLabel->repaint();
}

}  // namespace NS_InitializeDeviceDialogPages

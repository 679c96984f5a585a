#include "provisioning/InitializeDeviceDeviceInitializationPage.h"

#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QVBoxLayout>

#include <sys/stat.h>

#include "device/ByteHelpers.h"
#include "device/LibraryErrorText.h"
#include "device/LongDeviceCommand.h"
#include "device/SafeOutputFile.h"
#include "provisioning/InitializeDeviceSharedData.h"

namespace NS_InitializeDeviceDialogPages {

namespace {

constexpr int KeyLength = 32;
constexpr int KeyCount = KEYS_ARRAY_LENGTH / KeyLength;
constexpr int StepLength = 10;
// Erase, keys, the three PINs, label and refresh: one step of the bar each, the alarm
// PIN's also when there is none.
constexpr int DeviceStepCount = 7;

// Appends one key in which no byte value occurs twice, drawn byte by byte from the
// system's cryptographically secure generator.
void appendGeneratedKey(QByteArray* keys)
{
    unsigned char key[KeyLength];
    unsigned char used[256] = {};
    int held = 0;
    while (held < KeyLength) {
        const auto byte = static_cast<unsigned char>(QRandomGenerator::system()->bounded(256u));
        if (used[byte])
            continue;
        used[byte] = 1;
        key[held++] = byte;
    }
    keys->append(reinterpret_cast<const char*>(key), KeyLength);
    mlitter(key, KeyLength);
    mlitter(used, sizeof used);
}

} // namespace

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
    const int generated = data->keysLoaded() ? 0 : KeyCount;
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
    if (prepareKeys())
        runDeviceSteps();
}

bool DeviceInitializationPage::prepareKeys()
{
    if (data->keysLoaded()) {
        setStatus(tr("Cryptographic keys loading from file \"%1\" ...").arg(data->keySourcePath));
        return true;
    }
    setStatus(tr("Cryptographic keys generation ..."));
    data->clearKeys();
    for (int i = 0; i < KeyCount; ++i) {
        appendGeneratedKey(&data->keys);
        advance(1);
    }
    if (data->keyBackupPath.isEmpty())
        return true;
    setStatus(tr("Cryptographic keys backup into file \"%1\" ...").arg(data->keyBackupPath));
    return writeBackup();
}

bool DeviceInitializationPage::writeBackup()
{
    const QString& path = data->keyBackupPath;
    // Written to a temporary file readable by the user alone and renamed over the target
    // only when complete: a failure leaves no partial backup and any earlier file as it
    // was. Written straight from the key array, so no copy of the keys stays in a buffer.
    SafeOutputFile file(path);
    file.setStaleCheck([](int, const struct stat& status) { return status.st_size <= KEYS_ARRAY_LENGTH; });
    file.setFinalMode(S_IRUSR | S_IWUSR);
    if (!file.create()) {
        emit finish(tr("Couldn't open file \"%1\" for writing.").arg(path));
        return false;
    }
    if (!file.write(data->keys.constData(), data->keys.size()) || !file.commit(true, true)) {
        file.discard();
        emit finish(tr("Couldn't write data to file \"%1\".").arg(path));
        return false;
    }
    return true;
}

bool DeviceInitializationPage::runDeviceSteps()
{
    const SPDevice& device = data->device;
    const int descriptor = device->descriptor();
    int code;

    advance(StepLength);
    setStatus(tr("Current user data erasing ..."));
    {
        // The device's progress is not shown: the page counts steps, not percentages.
        LongDeviceCommand erase;
        code = erase.run([descriptor](void* context, progress_callback callback) {
            return reset_security_information(descriptor, context, callback);
        });
    }
    // The old user PIN is gone with the erase (a failed one may have gone part of the
    // way): a cached copy would cost the user an attempt on the next command.
    if (device->upSet())
        device->clearUP();
    if (code != 0)
        return deviceFailed(tr("Quorlin firmware or internal error: failed to reset security information: %1."),
                            code);

    advance(StepLength);
    setStatus(tr("Cryptographic keys loading into Quorlin ..."));
    if ((code = write_keys_array(descriptor, reinterpret_cast<const uint8_t*>(data->keys.constData()),
                                 uint32_t(data->keys.size())))
        != 0)
        return deviceFailed(tr("Quorlin firmware or internal error: failed to load cryptographic keys: %1."), code);

    advance(StepLength);
    setStatus(tr("Administrator PIN setting ..."));
    // The first administrator PIN presents itself.
    if ((code = set_puk_code(descriptor, data->adminPIN.data(), data->adminPIN.data())) != 0)
        return deviceFailed(tr("Quorlin firmware or internal error: failed to set administartor PIN: %1."), code);

    advance(StepLength);
    setStatus(tr("User PIN setting ..."));
    if ((code = set_pin_code(descriptor, data->userPIN.data(), 0, data->adminPIN.data())) != 0)
        return deviceFailed(tr("Quorlin firmware or internal error: failed to set user PIN: %1."), code);

    advance(StepLength);
    if (data->alarmEnabled) {
        setStatus(tr("Alarm PIN setting ..."));
        if ((code = set_alarm_code(descriptor, data->alarmPIN.data(), data->userPIN.data())) != 0)
            return deviceFailed(tr("Quorlin firmware or internal error: failed to set alarm PIN: %1."), code);
    }

    advance(StepLength);
    setStatus(tr("Quorlin label setting ..."));
    if ((code = set_device_name(descriptor, data->label, data->adminPIN.data())) != 0)
        return deviceFailed(tr("Quorlin firmware or internal error: failed to set Quorlin label: %1."), code);

    advance(StepLength);
    if (device->updateLabelInfo() && device->updateSecurityInfo() && device->updateReadOnlyInfo()) {
        emit finish(tr("Quorlin was successfully initialized."));
        return true;
    }
    emit finish(device->lastError());
    return false;
}

bool DeviceInitializationPage::deviceFailed(const QString& message, int code)
{
    const QString text = message.arg(libraryErrorText(code));
    data->device->setLastError(text);
    emit finish(text);
    return false;
}

void DeviceInitializationPage::setStatus(const QString& text)
{
    statusLabel->setText(text);
    statusLabel->repaint();
}

void DeviceInitializationPage::advance(int steps)
{
    progressBar->setValue(progressBar->value() + steps);
}

} // namespace NS_InitializeDeviceDialogPages

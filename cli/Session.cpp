/*
 * Starts the device library for a command, finds the devices and shuts everything down at the end.
 * The constructor installs the PIN prompt and the wait notice, open() starts the library once, on
 * real or emulated devices, and choose() opens it when needed. close() stops the library before it
 * saves the emulated devices. The destructor closes too but drops the error, so a caller that
 * needs it must call close() itself.
 */
#include "cli/Session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "cli/DeviceChoice.h"
#include "cli/Output.h"
#include "device/DeviceList.h"
#include "device/LibraryErrorText.h"
#include "emulated/EmulatedDevice.h"
#include "emulator/driver/emulator_driver.h"
#include "protocol/quorlin_protocol.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("Session", text);
}

const lib_events callbacks = {deviceConnected, deviceDisconnected};

// How long the first enumeration may take before the program gives up on it.
constexpr int kEnumerationMs = 10000;

// Another program holding the device (the window encrypting a large file, say) can keep a
// command waiting for minutes: said once a run, when a command has waited a second. Made
// on the main thread; the library calls from whichever thread waits.
QByteArray waitingNotice;
std::atomic<bool> waitingNoticeShown{false};

void tellWaiting(int)
{
    // exchange() gives back the old value, so of several waiting threads only the first sees false
    // and prints.
    if (!waitingNoticeShown.exchange(true)) {
        std::fputs(waitingNotice.constData(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace

Session::Session(const GlobalOptions& options) : options(options), prompt(options.pinDescriptor)
{
    PinPrompt::install(&prompt);
    // Made before the callback is installed, so a waiting thread finds the text complete and only
    // reads it.
    waitingNotice = QStringLiteral("quorlin: %1\n")
                        .arg(output::printable(tr("waiting for another program that is using the device "
                                                  "(Ctrl-C stops waiting)")))
                        .toLocal8Bit();
    set_lock_wait_callback(tellWaiting);
}

Session::~Session()
{
    // After a close() by the caller this one finds nothing left to do. The prompt is a member, so
    // its address must be withdrawn before it is destroyed.
    QString ignored;
    close(&ignored);
    set_lock_wait_callback(nullptr);
    PinPrompt::install(nullptr);
}

bool Session::open(QString* error)
{
    if (started)
        return true;
    int result = 0;
    if (options.emulate) {
        emulated = std::make_unique<EmulatedDevice>(options.stateFile);
        if (!emulated->plug()) {
            *error = emulated->lastError();
            // close() saves whatever emulated holds, so a device that did not plug in is dropped
            // at once.
            emulated.reset();
            return false;
        }
        for (const QString& file : qAsConst(options.moreStateFiles)) {
            moreEmulated.push_back(std::make_unique<EmulatedDevice>(file));
            if (!moreEmulated.back()->plug()) {
                *error = moreEmulated.back()->lastError();
                moreEmulated.clear();
                emulated.reset();
                return false;
            }
        }
        result = initialize_with_driver(&callbacks, quorlin_emu::emulator_driver_init);
    } else {
        result = initialize(&callbacks);
    }
    if (result != 0) {
        *error = tr("cannot start the device library: %1").arg(libraryErrorText(result));
        return false;
    }
    started = true;

    DeviceList* list = SingleDeviceListPointer::get();
    QElapsedTimer clock;
    clock.start();
    // The list is updated at least once. A timeout is no error: after 10000 ms open() still
    // succeeds, with the devices found so far.
    do {
        list->update(nullptr);
        QCoreApplication::processEvents();
    } while (list->eventsPending() && clock.elapsed() < kEnumerationMs);
    return true;
}

QList<SPDevice> Session::devices() const
{
    QList<SPDevice> present;
    for (const SPDevice& device : SingleDeviceListPointer::get()->devices())
        if (device->valid())
            present << device;
    std::sort(present.begin(), present.end(),
              [](const SPDevice& a, const SPDevice& b) { return a->uniqueId() < b->uniqueId(); });
    return present;
}

SPDevice Session::choose(const QString& wanted, QString* error)
{
    if (!open(error))
        return SPDevice();
    return chooseDevice(devices(), wanted, error);
}

// Loader mode, a missing initialization and a blocked PIN are ruled out before getUP() is called.
// The result is the pointer the device gave, not a copy.
const unsigned char* Session::userPin(const SPDevice& device, QString* error)
{
    if (device->deviceInfo()->mode != DEVICE_MODE_FIRMWARE) {
        *error = tr("the device %1 is in loader mode").arg(deviceName(*device));
        return nullptr;
    }
    if (!device->securityInfo()->initialized) {
        *error = tr("the device %1 is not initialized").arg(deviceName(*device));
        return nullptr;
    }
    if (device->securityInfo()->user_attempts == 0) {
        *error = tr("the user PIN of %1 is blocked").arg(deviceName(*device));
        return nullptr;
    }
    const unsigned char* code = device->getUP();
    if (code)
        return code;
    // The device's own error goes before the prompt's; the general text is for when neither has
    // one.
    if (device->isError())
        *error = device->lastError();
    else if (!prompt.failure().isEmpty())
        *error = prompt.failure();
    else
        *error = tr("no user PIN was given");
    return nullptr;
}

bool Session::close(QString* error)
{
    if (started) {
        // Every listed device gets clearUP(), valid or not, while the library is still running.
        for (const SPDevice& device : SingleDeviceListPointer::get()->devices())
            device->clearUP();
        deinitialize();
        started = false;
    }
    if (!emulated)
        return true;
    bool saved = emulated->save(true);
    if (!saved)
        *error = emulated->lastError();
    for (const std::unique_ptr<EmulatedDevice>& more : moreEmulated) {
        // save() stands first in the condition so that each device is saved even after an earlier
        // failure; the error kept is the first one.
        if (!more->save(true) && saved) {
            *error = more->lastError();
            saved = false;
        }
    }
    moreEmulated.clear();
    emulated.reset();
    return saved;
}

/*
 * Runs one storage command, an initialization, a private disk format or a relabelling, from a
 * single Layout. The layout is checked first, then the user PIN is fetched and copied, and only
 * then does the long command start on its own thread. Its result decides between a failure text
 * chosen by action and a fresh read of the storage state.
 */
#include "workflows/StorageWorkflow.h"

#include <QCoreApplication>

#include "device/ByteHelpers.h"
#include "device/LibraryErrorText.h"
#include "device/LongDeviceCommand.h"
#include "device/SecureBuffer.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("StorageWorkflow", text);
}

// The default branch stands for initialization: run() turns unknown actions away before a command
// can fail.
QString failureText(int action, int code)
{
    const QString error = libraryErrorText(code);
    switch (action) {
    case STORAGE_ACTION_FORMAT_PRIVATE:
        return tr("failed to format the private disk: %1").arg(error);
    case STORAGE_ACTION_CHANGE_LABELS:
        return tr("failed to change the disk labels: %1").arg(error);
    default:
        return tr("failed to initialize the storage: %1").arg(error);
    }
}

}  // namespace

bool StorageWorkflow::run(const Layout& layout, const Progress& progress, const std::function<void()>& started)
{
    if (!begin())
        return false;
    if (layout.storage != STORAGE_USB && layout.storage != STORAGE_SD)
        return fail(tr("no storage was chosen"), ERR_WRONG_ARGUMENTS);
    if (layout.action != STORAGE_ACTION_INITIALIZE && layout.action != STORAGE_ACTION_FORMAT_PRIVATE
        && layout.action != STORAGE_ACTION_CHANGE_LABELS)
        return fail(tr("unknown storage action %1").arg(layout.action), ERR_WRONG_ARGUMENTS);
    unsigned char publicLabel[STORAGE_LABEL_LENGTH] = {};
    unsigned char privateLabel[STORAGE_LABEL_LENGTH] = {};
    // The limit counts UTF-8 bytes, not letters: ten Cyrillic letters take 20. Checking here
    // refuses a long label before the PIN is asked.
    if (!labelBytesInUtf8(layout.publicLabel, publicLabel, STORAGE_LABEL_LENGTH)
        || !labelBytesInUtf8(layout.privateLabel, privateLabel, STORAGE_LABEL_LENGTH))
        return fail(tr("a disk label takes more than %1 bytes").arg(STORAGE_LABEL_LENGTH - 1), ERR_WRONG_ARGUMENTS);

    const unsigned char* shown = device()->getUP();
    if (!shown) {
        if (device()->isError())
            return fail(device()->lastError());
        return cancel();
    }
    // The command reads the code on its own thread while this one goes on: a copy of its
    // own, which no expiry of the cached PIN can wipe meanwhile.
    SecureBuffer code(CODE_LENGTH);
    mcpy(code.data(), shown, CODE_LENGTH);
    device()->hideUP();

    // Reached only with a PIN in hand, so a cancelled prompt never triggers it.
    if (started)
        started();
    const int descriptor = device()->descriptor();
    LongDeviceCommand command;
    // The lambda holds `progress` by reference; that is sound because `command` is local and the
    // connection ends with it.
    if (progress)
        QObject::connect(&command, &LongDeviceCommand::progressChanged, &command,
                         [&progress](unsigned value) { progress(value); });
    // The labels, the code and the layout are captured by reference, so they must outlive the
    // command; the code is given up only after run() returns.
    const int r = command.run([&](void* context, progress_callback callback) {
        return initialize_storage(descriptor, code.data(), layout.storage, uint8_t(layout.action), layout.publicSectors,
                                  layout.privateSectors, publicLabel, privateLabel, context, callback);
    });
    code.litter();

    if (r != ERR_SUCCESS) {
        // A cached code the device no longer takes: the window must learn what is left of it.
        if (r == ERR_WRONG_PIN || r == ERR_PIN_BLOCKED)
            device()->updateAttemptsAfterRefusal(PINCODE_TYPE_USER);
        return fail(failureText(layout.action, r), r);
    }
    // The storage has already changed here, so a failure means only that its new state could not
    // be read.
    if (!device()->updateStorageInfo())
        return fail(device()->lastError());
    return true;
}

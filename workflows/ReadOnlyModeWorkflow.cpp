/*
 * Sends the read-only flags of a device's storages in one library command, under the administrator
 * PIN or the user PIN. Either way begin() comes first, then the code, then manage_read_only, whose
 * result goes to finish() to be reported or followed by a fresh read of the state.
 */
#include "workflows/ReadOnlyModeWorkflow.h"

#include <QCoreApplication>

#include "device/LibraryErrorText.h"
#include "device/SecureBuffer.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ReadOnlyModeWorkflow", text);
}

}  // namespace

bool ReadOnlyModeWorkflow::manage(bool userMayChange, bool readOnly)
{
    if (!begin())
        return false;
    SecureBuffer code(CODE_LENGTH);
    if (!administratorCode(code.data()))
        return false;
    const int r = manage_read_only(device()->descriptor(), userMayChange ? 1 : 0, readOnly ? 1 : 0, PINCODE_TYPE_ADMIN,
                                   code.data());
    code.litter();
    return finish(r);
}

bool ReadOnlyModeWorkflow::switchMode(bool readOnly)
{
    if (!begin())
        return false;
    // The command carries both flags, so the permission is sent back as it was read and only the
    // mode changes.
    const uint8_t mayChange = device()->readOnlyInfo()->may_change;
    if (mayChange == 0)
        return fail(tr("the administrator does not let the user switch read only mode"));
    const unsigned char* code = device()->getUP();
    if (!code) {
        if (device()->isError())
            return fail(device()->lastError());
        return cancel();
    }
    const int r = manage_read_only(device()->descriptor(), mayChange, readOnly ? 1 : 0, PINCODE_TYPE_USER, code);
    device()->hideUP();
    return finish(r);
}

bool ReadOnlyModeWorkflow::finish(int result)
{
    if (result != ERR_SUCCESS)
        return fail(tr("failed to change read only mode: %1").arg(libraryErrorText(result)), result);
    // The command has succeeded by now: false from here means the state could not be read back,
    // not that the old mode still holds.
    if (!device()->updateReadOnlyInfo())
        return fail(device()->lastError());
    return true;
}

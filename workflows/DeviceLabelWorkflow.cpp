/*
 * Checks the label, asks for the administrator PIN, writes the name field and refreshes the cached
 * label.
 */
#include "workflows/DeviceLabelWorkflow.h"

#include <QCoreApplication>

#include "device/ByteHelpers.h"
#include "device/LibraryErrorText.h"
#include "device/SecureBuffer.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DeviceLabelWorkflow", text);
}

}  // namespace

bool DeviceLabelWorkflow::setLabel(const QString& label, int fieldBytes)
{
    if (!begin())
        return false;
    // An unusable limit falls back to the whole field. A limit of 16 admits 15 bytes of UTF-8, so
    // eight two-byte letters are refused.
    if (fieldBytes <= 0 || fieldBytes > DEVICE_NAME_LENGTH)
        fieldBytes = DEVICE_NAME_LENGTH;
    if (label.isEmpty())
        return fail(tr("the label is empty"), ERR_WRONG_ARGUMENTS);
    unsigned char name[DEVICE_NAME_LENGTH] = {};
    if (!labelBytesInUtf8(label, name, fieldBytes))
        return fail(tr("the label takes more than %1 bytes").arg(fieldBytes - 1), ERR_WRONG_ARGUMENTS);

    SecureBuffer code(CODE_LENGTH);
    if (!administratorCode(code.data()))
        return false;
    const int r = set_device_name(device()->descriptor(), name, code.data());
    // Wiped before the result is looked at, so the failure path is covered too.
    code.litter();
    if (r != ERR_SUCCESS)
        return fail(tr("failed to set the label: %1").arg(libraryErrorText(r)), r);
    if (!device()->updateLabelInfo())
        return fail(device()->lastError());
    return true;
}

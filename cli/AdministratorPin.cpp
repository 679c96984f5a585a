/*
 * Turns a device's request for the administrator PIN into a yes or no with one reason text, and
 * builds the device name that such texts use.
 */
#include "cli/AdministratorPin.h"

#include <QCoreApplication>

#include "cli/TerminalPinPrompt.h"

bool administratorPin(const SPDevice& device, SecureBuffer& code, QString* error)
{
    if (!device->securityInfo()->initialized) {
        *error =
            QCoreApplication::translate("AdministratorPin", "the device %1 is not initialized").arg(deviceName(device));
        return false;
    }
    if (device->requestAP(code.data()))
        return true;
    code.litter();
    // The reasons are tried in order: the device's own error, the prompt's failure, then a general
    // text. The cast gives null when no prompt or another kind is installed, and the middle step
    // is then skipped.
    const auto* prompt = dynamic_cast<const TerminalPinPrompt*>(PinPrompt::installed());
    if (device->isError())
        *error = device->lastError();
    else if (prompt && !prompt->failure().isEmpty())
        *error = prompt->failure();
    else
        *error = QCoreApplication::translate("AdministratorPin", "no administrator PIN was given");
    return false;
}

QString deviceName(const SPDevice& device)
{
    if (device->label().isEmpty() || device->label() == device->uniqueId())
        return device->uniqueId();
    return QStringLiteral("%1 (%2)").arg(device->uniqueId(), device->label());
}

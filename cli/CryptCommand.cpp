#include "cli/Command.h"
#include "cli/Output.h"
#include "cli/Session.h"

int encryptCommand(Session&, const QStringList&)
{
    return output::fail(QStringLiteral("encrypt: not built yet"));
}

int decryptCommand(Session&, const QStringList&)
{
    return output::fail(QStringLiteral("decrypt: not built yet"));
}

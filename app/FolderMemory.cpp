/*
 * Reads and writes two folder paths in the user's settings through one pair of helpers, which do
 * nothing while the switch is off.
 */
#include "app/FolderMemory.h"

#include <QSettings>

namespace FolderMemory {

namespace {

bool on = false;

const char* const kSourceKey = "FileDialog/sourceFolder";
const char* const kDestinationKey = "FileDialog/destinationFolder";

// Opened anew for each access; the temporary object writes a change out when it is destroyed.
QSettings settings()
{
    return QSettings(QStringLiteral("Quorlin"), QStringLiteral("quorlin-manager"));
}

QString read(const char* key)
{
    return on ? settings().value(QLatin1String(key)).toString() : QString();
}

// An empty folder is not stored, so the one remembered before stays.
void write(const char* key, const QString& folder)
{
    if (on && !folder.isEmpty())
        settings().setValue(QLatin1String(key), folder);
}

}  // namespace

void enable(bool enable)
{
    on = enable;
}
bool enabled()
{
    return on;
}
QString sourceFolder()
{
    return read(kSourceKey);
}
QString destinationFolder()
{
    return read(kDestinationKey);
}
void rememberSourceFolder(const QString& folder)
{
    write(kSourceKey, folder);
}
void rememberDestinationFolder(const QString& folder)
{
    write(kDestinationKey, folder);
}

}  // namespace FolderMemory

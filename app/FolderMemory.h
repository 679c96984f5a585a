#pragma once

#include <QString>

// The folders the file encryption dialog last read from and wrote to, kept in the user's
// settings between runs. Off until the program switches it on, so that a test or a tool
// that opens the dialog leaves the user's settings alone.
namespace FolderMemory {

void enable(bool on = true);
bool enabled();

// Empty when nothing is remembered (or memory is off).
QString sourceFolder();
QString destinationFolder();
void rememberSourceFolder(const QString& folder);
void rememberDestinationFolder(const QString& folder);

}  // namespace FolderMemory

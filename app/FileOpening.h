#pragma once

#include <QString>
#include <QStringList>

// Files handed to the program from outside (dropped on the window, named on its command
// line, or passed on by a second start to the running instance) open the file encryption
// dialog with them listed.
namespace FileOpening {

// In which mode the dialog opens: decryption when every file is a container, encryption
// otherwise; or as the caller says (the desktop's "Encrypt with Quorlin manager").
enum class Mode { ByContents, Encrypt, Decrypt };

// A regular file named *.crypt, or one that starts like a random-key or corporate-key
// container ("qrls"). Only regular files are opened to look (a FIFO would block).
bool isContainer(const QString& path);

// True for decryption: `mode` as given, or ByContents with every path a container.
bool decrypts(const QStringList& paths, Mode mode);

// The message a second start sends to the running instance, with the paths made absolute
// against this process's working folder; empty when there are no paths.
QString message(const QStringList& paths, Mode mode);

// Reads such a message; false for any other one (the plain wake-up call).
bool parseMessage(const QString& message, QStringList* paths, Mode* mode);

}  // namespace FileOpening

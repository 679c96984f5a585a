/*
 * Decides whether given files are to be encrypted or decrypted, and carries such a request between
 * two processes as text. An explicit mode decides by itself; otherwise the paths are looked at, by
 * name and then by their first four bytes. message writes kind, mode and paths as compact JSON,
 * and parseMessage takes back that form, changing its outputs only when the whole message is good.
 */
#include "app/FileOpening.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace FileOpening {

namespace {
const char kMagic[4] = {'q', 'r', 'l', 's'};
const QLatin1String kKind("quorlin-manager open files");

// Used both for writing and for reading a message, so the two agree; the words are not translated.
QString modeName(Mode mode)
{
    switch (mode) {
    case Mode::Encrypt:
        return QStringLiteral("encrypt");
    case Mode::Decrypt:
        return QStringLiteral("decrypt");
    case Mode::ByContents:
        break;
    }
    return QStringLiteral("by contents");
}
}  // namespace

bool isContainer(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // The name is enough, in upper or lower case: an empty a.CRYPT counts without being opened.
    if (QFileInfo(path).suffix().compare(QLatin1String("crypt"), Qt::CaseInsensitive) == 0)
        return true;
    // The path may name something else by now; O_NONBLOCK keeps the open from waiting on a FIFO.
    const int descriptor = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return false;
    char head[sizeof(kMagic)] = {};
    ssize_t got = 0;
    // A read may bring fewer bytes than asked for. A file of three bytes ends the loop with got at
    // 3 and is no container.
    while (got < ssize_t(sizeof(head))) {
        const ssize_t n = ::read(descriptor, head + got, sizeof(head) - size_t(got));
        if (n <= 0)
            break;
        got += n;
    }
    ::close(descriptor);
    return got == ssize_t(sizeof(head)) && std::memcmp(head, kMagic, sizeof(kMagic)) == 0;
}

bool decrypts(const QStringList& paths, Mode mode)
{
    if (mode != Mode::ByContents)
        return mode == Mode::Decrypt;
    // Without this an empty list would pass the loop below and mean decryption.
    if (paths.isEmpty())
        return false;
    for (const QString& path : paths)
        if (!isContainer(path))
            return false;
    return true;
}

QString message(const QStringList& paths, Mode mode)
{
    if (paths.isEmpty())
        return QString();
    QJsonArray files;
    for (const QString& path : paths)
        files.append(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    const QJsonObject object{
        {QStringLiteral("kind"), kKind}, {QStringLiteral("mode"), modeName(mode)}, {QStringLiteral("files"), files}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool parseMessage(const QString& text, QStringList* paths, Mode* mode)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("kind")).toString() != kKind)
        return false;
    const QString name = object.value(QStringLiteral("mode")).toString();
    Mode parsed = Mode::ByContents;
    if (name == modeName(Mode::Encrypt))
        parsed = Mode::Encrypt;
    else if (name == modeName(Mode::Decrypt))
        parsed = Mode::Decrypt;
    else if (name != modeName(Mode::ByContents))
        return false;
    QStringList files;
    for (const QJsonValue& value : object.value(QStringLiteral("files")).toArray()) {
        // Anything but a string gives an empty path here, which is not absolute, so one bad entry
        // rejects the message.
        const QString path = value.toString();
        // Only absolute paths: the running instance has a working folder of its own.
        if (!QDir::isAbsolutePath(path))
            return false;
        files << path;
    }
    // Also catches a message whose files entry is missing or no array, as toArray is then empty.
    if (files.isEmpty())
        return false;
    *paths = files;
    *mode = parsed;
    return true;
}

}  // namespace FileOpening

/*
 * Builds an output file out of sight and gives it its destination name only at commit. create()
 * opens a nameless file in the destination's directory, or a fallback-named one where the file
 * system cannot; write() fills it, and commit() sets the final mode and links or renames it into
 * place. Until then discard(), which the destructor also runs, drops the unfinished file. Failures
 * keep their errno in lastErrno for errorString(). The static helpers stand apart: a nameless
 * scratch file, the process's umask and a bounded walk along a destination's symbolic links.
 */
#include "device/SafeOutputFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Fallback names tried beside one destination before giving up.
const int LastNumber = 999;
// Links followed one after another before the destination counts as a loop.
const int LinkHops = 40;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

QByteArray directoryOf(const QString& path)
{
    return encoded(QFileInfo(path).absolutePath());
}

bool isUnnamedUnsupported(int code)
{
    // Kernels and file systems without O_TMPFILE answer in several ways.
    return code == EOPNOTSUPP || code == EISDIR || code == EINVAL || code == ENOSYS || code == ENOTSUP;
}

int openUnnamed(const QByteArray& directory, int access = O_WRONLY)
{
    // O_EXCL must stay out of these flags: with it an O_TMPFILE file could never be linked to a
    // name, which commit() relies on.
    return ::open(directory.constData(), O_TMPFILE | access | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

int syncDirectory(const QByteArray& directory)
{
    const int d = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0)
        return -1;
    const int result = ::fsync(d);
    ::close(d);
    return result;
}

// Renames without ever replacing: the kernel's own no-replace rename, else a hard link
// (which fails on an existing name), else a check just before the rename where the file
// system offers neither.
int renameWithoutReplacing(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // These three mean the no-replace rename is not offered here; another code, such as EEXIST, is
    // a true failure.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno == EEXIST)
        return -1;
    struct stat existing {};
    // lstat and not stat, so that a dangling symbolic link at the destination also counts as
    // existing.
    if (::lstat(to.constData(), &existing) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.constData(), to.constData());
}

}  // namespace

SafeOutputFile::SafeOutputFile(const QString& destination) : target(destination) {}

SafeOutputFile::~SafeOutputFile()
{
    if (!done)
        discard();
}

QString SafeOutputFile::fallbackName(int number) const
{
    // For target /d/a.txt, suffix .part and hidden set, number 0 gives /d/.a.txt.part and number 3
    // gives /d/.a.txt.part3. The directory is the target's own, since rename and link cannot cross
    // file systems.
    const QFileInfo info(target);
    QString name = (namePattern.hidden ? QStringLiteral(".") : QString()) + info.fileName() + namePattern.suffix;
    if (number > 0)
        name += QString::number(number);
    return info.dir().filePath(name);
}

bool SafeOutputFile::fail()
{
    // Must run before any other system call, which could overwrite errno.
    lastErrno = errno;
    return false;
}

bool SafeOutputFile::create()
{
    discard();
    done = false;
    newFile = false;
    if (!namedOnly) {
        fd = openUnnamed(directoryOf(target));
        if (fd >= 0)
            return true;
        if (!isUnnamedUnsupported(errno))
            return fail();
    }
    removeStaleFiles();
    return createNamed();
}

bool SafeOutputFile::createNamed()
{
    for (int number = 0; number <= LastNumber; ++number) {
        const QString name = fallbackName(number);
        // O_EXCL makes an existing name, even a dangling link, fail with EEXIST, so a file already
        // there is never opened; the loop then tries the next number.
        fd = ::open(encoded(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
        if (fd >= 0) {
            temporary = name;
            // A mask could only narrow 0600; an inherited default ACL could widen it.
            ::fchmod(fd, S_IRUSR | S_IWUSR);
            return true;
        }
        if (errno != EEXIST)
            return fail();
    }
    return fail();
}

void SafeOutputFile::removeStaleFiles()
{
    for (int number = 0; number <= LastNumber; ++number) {
        const QByteArray name = encoded(fallbackName(number));
        // O_NONBLOCK keeps a FIFO under this name from hanging the open; O_NOFOLLOW makes a
        // symbolic link fail, so it is skipped.
        const int d = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (d < 0) {
            // A missing number 0 does not end the scan, since its file may be gone while number 1
            // remains; the first missing number after it does.
            if (errno == ENOENT && number > 0)
                break;
            continue;
        }
        struct stat status {};
        // A link count other than 1 rules the file out, as it then also lives under another name;
        // staleCheck, when set, has the last word.
        const bool ours = ::fstat(d, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid()
                          && status.st_nlink == 1 && (!staleCheck || staleCheck(d, status));
        ::close(d);
        if (ours)
            ::unlink(name.constData());
    }
}

bool SafeOutputFile::write(const void* data, qint64 length)
{
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        // A write may take less than asked: of 10000 bytes it might take 4096, leaving 5904 for
        // the next round.
        const ssize_t n = ::write(fd, bytes, size_t(length));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail();
        // Zero bytes taken without an error could loop forever, so it is reported as a full disk.
        if (n == 0) {
            errno = ENOSPC;
            return fail();
        }
        bytes += n;
        length -= n;
    }
    return true;
}

bool SafeOutputFile::commit(bool replace, bool sync)
{
    if (fd < 0) {
        lastErrno = EBADF;
        return false;
    }
    const auto failed = [this] {
        fail();
        discard();
        return false;
    };
    const QByteArray destination = encoded(target);
    // The file was at most 0600 until now; it gets its final mode before its destination name.
    if (::fchmod(fd, finalMode) != 0 || (sync && ::fdatasync(fd) != 0))
        return failed();

    // Whether a file is replaced, which then needs the data on the disk first.
    bool replaced = false;
    if (temporary.isEmpty()) {
        // An unnamed file gets its name by linking its /proc entry; ENOENT there, as without a
        // mounted /proc, leads to linking the descriptor itself.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        const auto linkTo = [&](const QByteArray& name) {
            return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0
                   || (errno == ENOENT && ::linkat(fd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH) == 0);
        };
        if (!linkTo(destination)) {
            // linkat never replaces, so a present destination shows as EEXIST. The data must be on
            // the disk before the old file goes, or a crash could leave neither; with sync it was
            // flushed above.
            if (errno != EEXIST || !replace || (!sync && ::fdatasync(fd) != 0))
                return failed();
            // Linked under a free name beside it first, then renamed over it in one step.
            bool placed = false;
            for (int number = 0; number <= LastNumber && !placed; ++number) {
                const QByteArray name = encoded(fallbackName(number));
                if (!linkTo(name)) {
                    if (errno == EEXIST)
                        continue;
                    return failed();
                }
                if (::rename(name.constData(), destination.constData()) != 0) {
                    const int code = errno;
                    ::unlink(name.constData());
                    errno = code;
                    return failed();
                }
                placed = true;
            }
            if (!placed)
                return failed();
            replaced = true;
        }
    } else {
        const QByteArray from = encoded(temporary);
        if (replace) {
            struct stat existing {};
            replaced = ::lstat(destination.constData(), &existing) == 0;
            if (replaced && !sync && ::fdatasync(fd) != 0)
                return failed();
            if (::rename(from.constData(), destination.constData()) != 0)
                return failed();
        } else if (renameWithoutReplacing(from, destination) != 0) {
            return failed();
        }
        // The fallback name is free again; clearing it keeps discard() from unlinking a file that
        // took the name later.
        temporary.clear();
    }
    newFile = !replaced;
    const int closed = ::close(fd);
    fd = -1;
    done = true;
    if (sync || replaced)
        syncDirectory(directoryOf(target));
    if (closed != 0) {
        lastErrno = errno;
        return false;
    }
    return true;
}

void SafeOutputFile::discard()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (!temporary.isEmpty())
        ::unlink(encoded(temporary).constData());
    temporary.clear();
}

QString SafeOutputFile::errorString() const
{
    return errorText(lastErrno);
}

QString SafeOutputFile::errorText(int code)
{
    switch (code) {
    case ENOSPC:
        return QCoreApplication::translate("SafeOutputFile", "the disk is full");
    case EDQUOT:
        return QCoreApplication::translate("SafeOutputFile", "the disk quota is used up");
    case EFBIG:
        return QCoreApplication::translate("SafeOutputFile", "the file would exceed the file-size limit");
    case EEXIST:
        return QCoreApplication::translate("SafeOutputFile", "the file already exists");
    case EIO:
        return QCoreApplication::translate("SafeOutputFile", "input/output error (the disk may have been removed)");
    default:
        return QString::fromLocal8Bit(std::strerror(code));
    }
}

int SafeOutputFile::createUnnamed(const QString& directory)
{
    const QByteArray path = encoded(directory);
    int d = openUnnamed(path, O_RDWR);
    if (d >= 0 || !isUnnamedUnsupported(errno))
        return d;
    // Without O_TMPFILE a named file is made and unlinked at once, and lives on through the
    // descriptor alone. Process id and attempt number keep the names apart.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "/.qrl-spool-%d-%d", int(::getpid()), attempt);
        const QByteArray file = path + name;
        d = ::open(file.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
        if (d >= 0) {
            ::unlink(file.constData());
            return d;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

mode_t SafeOutputFile::creationMask()
{
    // umask() can read the mask only by changing it, which would affect files other threads create
    // meanwhile, so /proc is read, and only once: a later change of the mask goes unnoticed.
    static const mode_t mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            while (!status.atEnd()) {
                const QByteArray line = status.readLine();
                if (line.startsWith("Umask:")) {
                    bool ok = false;
                    const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                    if (ok)
                        return mode_t(value);
                }
            }
        }
        return mode_t(022);
    }();
    return mask;
}

bool SafeOutputFile::followDestination(const QString& path, QString* resolved, bool* foreign, struct stat* status,
                                       bool* exists)
{
    *foreign = false;
    if (exists != nullptr)
        *exists = false;
    QString current = path;
    for (int hop = 0; hop < LinkHops; ++hop) {
        const QByteArray name = encoded(current);
        struct stat link {};
        const bool found = ::lstat(name.constData(), &link) == 0;
        if (!found || !S_ISLNK(link.st_mode)) {
            *resolved = current;
            if (found && status != nullptr)
                *status = link;  // not a link: what a stat would say
            if (exists != nullptr)
                *exists = found;
            return true;
        }
        struct stat folder {};
        const QString folderPath = QFileInfo(current).absolutePath();
        // A link in a sticky, world-writable folder such as /tmp is refused unless it belongs to
        // this user or the folder's owner, the rule Linux applies with protected_symlinks.
        if (::stat(encoded(folderPath).constData(), &folder) == 0 && (folder.st_mode & S_ISVTX)
            && (folder.st_mode & S_IWOTH) && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid) {
            *foreign = true;
            *resolved = current;
            return false;
        }
        // One byte more than st_size: a readlink that fills the buffer shows that the link has
        // grown and may be cut. Some links, as in /proc, report size 0 and get room for 4096.
        QByteArray linkTarget(int(link.st_size > 0 ? link.st_size : 4096) + 1, '\0');
        const ssize_t length = ::readlink(name.constData(), linkTarget.data(), size_t(linkTarget.size()));
        if (length < 0 || length >= linkTarget.size()) {
            *resolved = current;
            if (exists != nullptr)
                *exists = ::stat(name.constData(), status != nullptr ? status : &link) == 0;
            return true;
        }
        linkTarget.resize(int(length));
        const QString next = QFile::decodeName(linkTarget);
        // A relative target counts from the link's folder: /a/b/link pointing to ../c becomes
        // /a/b/../c.
        current = QFileInfo(next).isAbsolute() ? next : folderPath + QLatin1Char('/') + next;
    }
    errno = ELOOP;
    *resolved = current;
    return false;
}

#pragma once

#include <QString>

#include <sys/types.h>

#include <functional>

// A file written beside its destination and put in place only once it is complete: the
// result of a decryption, a saved key database, a key backup.
//
// The file is unnamed (O_TMPFILE) where the file system allows it. Elsewhere (vfat,
// exFAT, NFS, CIFS, FUSE) it is a named file of the pattern set below, created
// exclusively and readable by its owner only; it is removed on every failure and by the
// destructor unless it was committed. A named one a killed program left behind (a regular
// file of the pattern, owned by the user, that the stale check recognises) is removed when
// the next one for the same destination is made.
class SafeOutputFile {
public:
    // The named fallback: `destination` + suffix (hidden: with a dot in front of the file
    // name), then the smallest free number from 1 when that name is taken.
    struct NamePattern {
        QString suffix;
        bool hidden = false;
    };
    // Whether an open leftover file of ours holds what this kind of file holds.
    using StaleCheck = std::function<bool(int descriptor, const struct stat& status)>;

    explicit SafeOutputFile(const QString& destination);
    ~SafeOutputFile();

    SafeOutputFile(const SafeOutputFile&) = delete;
    SafeOutputFile& operator=(const SafeOutputFile&) = delete;

    void setNamePattern(const NamePattern& pattern) { namePattern = pattern; }
    void setStaleCheck(const StaleCheck& check) { staleCheck = check; }
    // Always the named file (its name is part of what the caller reports).
    void setNamedOnly(bool named) { namedOnly = named; }

    bool create();
    int descriptor() const { return fd; }
    // Empty while the file is unnamed.
    QString temporaryName() const { return temporary; }

    // All of `length`, retried after interruptions.
    bool write(const void* data, qint64 length);

    // The permissions the file gets when it is put in place (it is created 0600).
    void setFinalMode(mode_t mode) { finalMode = mode; }

    // Puts the file at its destination. Without `replace` an existing destination fails
    // the commit (EEXIST) and stays as it was, even one that appeared meanwhile. `sync`
    // makes the data durable first; a result that replaces a file is always synced first,
    // so a crash leaves the old file or the new one, never a truncated one.
    bool commit(bool replace, bool sync);
    bool committed() const { return done; }
    // Whether the commit put a new file where there was none.
    bool createdNew() const { return newFile; }

    // Removes the temporary file (or forgets the unnamed one).
    void discard();

    int error() const { return lastErrno; }
    // A plain text for error(): a full disk, a file-size limit, or the system's text.
    QString errorString() const;

    // The system's error code as a text a user can act on.
    static QString errorText(int code);
    // An unnamed file readable by its owner only in `directory` (a named one removed at
    // once where the file system has no unnamed files); -1 with errno set on failure.
    static int createUnnamed(const QString& directory);
    // The process's file-creation mask, read without changing it.
    static mode_t creationMask();

    // Where a write to `path` ends up when a symbolic link there is followed: the link's
    // target, or `path` itself. A link in a world-writable sticky folder (such as /tmp) is
    // followed only when it belongs to the user or to the folder's owner, as the kernel
    // itself does where it is asked to: `*foreign` is then set and the result false.
    // `*status` (when given) is what is at the result: `*exists` false when nothing is,
    // so that the caller need not look again.
    static bool followDestination(const QString& path, QString* resolved, bool* foreign, struct stat* status = nullptr,
                                  bool* exists = nullptr);

private:
    bool createNamed();
    void removeStaleFiles();
    QString fallbackName(int number) const;
    bool fail();

    QString target;
    QString temporary;
    NamePattern namePattern{QStringLiteral(".qrl-part"), true};
    StaleCheck staleCheck;
    mode_t finalMode = 0600;
    bool namedOnly = false;
    int fd = -1;
    int lastErrno = 0;
    bool done = false;
    bool newFile = false;
};

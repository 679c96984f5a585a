/*
 * Drives a whole run from apply(): the selected paths are expanded into a flat list of source and
 * destination pairs, the list is checked, existing outputs are settled by one question, and then
 * transform() of the subclass runs file by file. The list, the created-directory flags and the
 * plans are parallel arrays joined by index, so an entry added to one needs its match in the
 * others. Listing already creates output directories, while file contents are written only after
 * the checks have passed. The returns of apply() go through finish(), which syncs, treats the PIN
 * buffer and emits the closing signal. The engine is shared by all files of a run, and its cancel
 * state is reached from other threads under a mutex.
 */
#include "transactions/CryptographicTransformationTransaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "crypto/CryptographicTransformationData.h"
#include "device/Device.h"

namespace {

// Device and inode together name a file whatever path leads to it, so hard links, symbolic links
// and different spellings compare equal. An inode number alone is not enough, because two file
// systems can use the same one.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

uint qHash(const FileIdentity& id, uint seed = 0)
{
    // The :: is needed: inside this function the unqualified name finds the overload being defined
    // and hides Qt's integer versions.
    return ::qHash(quint64(id.inode), seed) ^ ::qHash(quint64(id.device), seed);
}

// Follows symbolic links, so a link has the identity of its target. False means that nothing could
// be examined at the path, and *id is then left unchanged.
bool identityOf(const QString& path, FileIdentity* id)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    id->device = st.st_dev;
    id->inode = st.st_ino;
    return true;
}

QString absoluteCleanPath(const QString& path)
{
    // Purely textual: "." and ".." are folded but links are not resolved. It also drops a trailing
    // slash, which listDirectory() relies on: QFileInfo gives the name "b" for "/a/b" but an empty
    // name for "/a/b/".
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

}  // namespace

CryptographicTransformationTransaction::CryptographicTransformationTransaction(const uchar* pin,
                                                                               const QString& outputDirectory)
    : outputDirectory(outputDirectory)
{
    // A null pin gives a buffer of zero bytes; otherwise the caller must supply at least
    // userPin.size() readable bytes, since the length is not checked.
    if (pin)
        std::memcpy(userPin.data(), pin, static_cast<size_t>(userPin.size()));
    else
        std::memset(userPin.data(), 0, static_cast<size_t>(userPin.size()));
    engine = new CryptographicTransformationData(this);
    // Signal to signal: whoever listens to the transaction sees the engine's progress without
    // knowing the engine.
    connect(engine, &CryptographicTransformationData::started, this, &Transaction::actionStarted);
    connect(engine, &CryptographicTransformationData::progressChanged, this, &Transaction::actionProgress);
}

CryptographicTransformationTransaction::~CryptographicTransformationTransaction() = default;

void CryptographicTransformationTransaction::addPath(const Path& path)
{
    paths.append(path);
}

void CryptographicTransformationTransaction::cancel()
{
    // Both cancel calls happen under one lock, so isCanceled() on another thread sees neither or
    // both. The mutex is not recursive: nothing reached from these two calls may come back to
    // cancel() or isCanceled() on the same thread.
    std::lock_guard<std::mutex> lock(engineMutex);
    engine->cancel();
    Transaction::cancel();
}

bool CryptographicTransformationTransaction::isCanceled() const
{
    std::lock_guard<std::mutex> lock(engineMutex);
    return engine->isCanceled() && Transaction::isCanceled();
}

// Makes the directory with any missing parents and returns its absolute path in *absolute. On
// false the error text is already set, so the caller only has to finish.
bool CryptographicTransformationTransaction::prepareOutputDirectory(const QString& directory, QString* absolute)
{
    // mkpath() also succeeds when the directory is there already.
    if (!QDir().mkpath(directory)) {
        setLastError(tr("Failed to create output directory \"%1\"").arg(directory));
        return false;
    }
    const QFileInfo output(directory);
    *absolute = absoluteCleanPath(directory);
    // For a directory, the execute permission is the right to reach entries inside it; without it
    // no output file could be opened by path.
    if (!output.isDir() || !output.isExecutable()) {
        setLastError(tr("Failed to enter output directory \"%1\"").arg(*absolute));
        return false;
    }
    struct stat top;
    // Remembered by identity so that listDirectory() recognises this directory when a selected
    // tree contains it, even through a link.
    if (::stat(QFile::encodeName(*absolute).constData(), &top) == 0)
        outputDirectories.insert({top.st_dev, top.st_ino});
    return true;
}

bool CryptographicTransformationTransaction::apply(QSharedPointer<Device> device)
{
    setLastError(QString());
    // Counts, failures and the list are reset at the start of a run, while the paths added with
    // addPath() stay.
    fileCounts = Counts();
    failedFiles.clear();
    // Emitted before the first step that can fail, so the executionFinished signal from finish()
    // always has a start to pair with.
    emit executionStarted(tr("The creation of a list of files for cryptographic transformation"));

    QString absoluteOutput;
    if (!prepareOutputDirectory(outputDirectory, &absoluteOutput))
        return finish(false);
    files.clear();
    inCreatedDirectory.clear();
    totalSize = 0;
    for (const Path& path : qAsConst(paths)) {
        if (isCanceled())
            break;
        // A source with its own output directory overrides the common one for that source only;
        // the next turn of the loop starts from the common one again.
        QString output = absoluteOutput;
        if (!path.outputDirectory.isEmpty() && !prepareOutputDirectory(path.outputDirectory, &output))
            return finish(false);
        if (!evalSourcePath(path.path, path.filePattern, path.recursively, path.symlinks, output))
            return finish(false);
    }
    // Listing stops early without an error on a cancel, so the list may be partial here. The count
    // covers the files found so far, and the run ends with a true result.
    if (isCanceled()) {
        fileCounts.notProcessed = files.size();
        return finish(true);
    }
    if (!checkOutputFiles())
        return finish(false);
    // False has two meanings here: after the Cancel answer isCanceled() is true and the run ends
    // as canceled, while a refusal ends it as an error.
    if (!settleExistingOutputs())
        return finish(isCanceled());
    // Comes after the existing outputs are settled, because skipped files have been taken off
    // totalSize by then.
    emit readyForExecution(totalSize);

    for (int i = 0; i < files.size(); ++i) {
        const Plan plan = plans[static_cast<size_t>(i)];
        if (plan == Plan::Skip)
            continue;
        // The loop goes on after a cancel instead of breaking, so that each remaining file is
        // counted as not processed while skipped ones stay counted as skipped.
        if (isCanceled()) {
            ++fileCounts.notProcessed;
            continue;
        }
        const FileForCryptographicTransformation& file = files.at(i);
        emit actionStarted(file.source, file.size);
        // Set again for each file, since one run can mix new outputs with replaced ones.
        engine->setReplaceExisting(plan == Plan::Replace);
        const bool done = transform(device.data(), file);
        if (isCanceled()) {
            // A canceled file leaves no output.
            ++fileCounts.notProcessed;
        } else if (done) {
            ++fileCounts.transformed;
        } else {
            ++fileCounts.failed;
            // The error moves into the list and is cleared, so the text of one file cannot be
            // taken for that of a later one.
            failedFiles << lastError();
            setLastError(QString());
        }
    }
    return finish(fileCounts.failed == 0);
}

bool CryptographicTransformationTransaction::settleExistingOutputs()
{
    // Every file starts as a plain write; only those whose output exists can change below.
    plans.assign(static_cast<size_t>(files.size()), Plan::Write);
    QStringList existing;
    std::vector<size_t> indices;
    for (int i = 0; i < files.size(); ++i) {
        // A directory made by this listing was empty, so the stat call can be spared.
        if (inCreatedDirectory[static_cast<size_t>(i)])
            continue;
        const QString output = outputPath(files.at(i));
        struct stat st;
        // Only a regular file is replaced; anything else is written into or fails.
        if (::stat(QFile::encodeName(output).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
            existing << output;
            indices.push_back(static_cast<size_t>(i));
        }
    }
    if (existing.isEmpty())
        return true;
    const ExistingOutputs answer =
        existingOutputsQuestion ? existingOutputsQuestion(existing) : ExistingOutputs::Refuse;
    switch (answer) {
    case ExistingOutputs::Replace:
        for (size_t index : indices)
            plans[index] = Plan::Replace;
        return true;
    case ExistingOutputs::Skip:
        for (size_t index : indices) {
            plans[index] = Plan::Skip;
            // Keeps the announced total in step with the work left: with files of 100 and 40 bytes
            // and the second skipped, 100 is announced.
            totalSize -= files.at(int(index)).size;
        }
        fileCounts.skipped = int(indices.size());
        return true;
    case ExistingOutputs::Cancel:
        // Goes through the normal cancel path so that isCanceled() turns true, which apply() needs
        // to tell this answer from a refusal.
        cancel();
        fileCounts.notProcessed = files.size();
        return false;
    case ExistingOutputs::Refuse:
        break;
    }
    if (existing.size() == 1)
        setLastError(tr("The output file \"%1\" exists already.").arg(existing.first()));
    else
        setLastError(tr("%n output file(s) exist already, the first is \"%1\".", nullptr, existing.size())
                         .arg(existing.first()));
    return false;
}

bool CryptographicTransformationTransaction::finish(bool result)
{
    // New outputs are not synced one by one; together they reach the disk before the work
    // is reported done.
    if (!engine->syncWrittenFiles() && result) {
        setLastError(engine->lastError());
        result = false;
    }
    userPin.litter();
    // The text is built before setLastError(), because finalText() may itself read the last error.
    const QString text = finalText(result);
    if (!result)
        setLastError(text);
    emit executionFinished(text, result);
    return result;
}

QString CryptographicTransformationTransaction::finalText(bool result) const
{
    // No failed files means that the run as a whole was stopped, by listing, checks or sync, and
    // the last error says why.
    if (!result && failedFiles.isEmpty())
        return lastError();
    // Tested before the cancel, so a canceled run with failed files reports the failures. With 7
    // of them, five lines are shown, followed by "... and 2 more".
    if (!result) {
        // The first few failures; the count says how many there were.
        constexpr int shown = 5;
        QStringList lines = failedFiles.mid(0, shown);
        if (failedFiles.size() > shown)
            lines << tr("... and %n more", nullptr, failedFiles.size() - shown);
        return countsText() + QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
    }
    if (isCanceled())
        return tr("Canceled by user") + QStringLiteral(": ") + countsText();
    return tr("Completed successfully") + QStringLiteral(": ") + countsText();
}

QString CryptographicTransformationTransaction::countsText() const
{
    const Counts& c = fileCounts;
    QStringList parts;
    // The first part appears even when it is zero; the others appear only when there is something
    // to tell.
    parts << (encrypts() ? tr("%n file(s) encrypted", nullptr, c.transformed)
                         : tr("%n file(s) decrypted", nullptr, c.transformed));
    if (c.failed)
        parts << tr("%n file(s) failed", nullptr, c.failed);
    if (c.skipped)
        parts << tr("%n existing file(s) skipped", nullptr, c.skipped);
    if (c.notProcessed)
        parts << tr("%n file(s) not processed", nullptr, c.notProcessed);
    if (c.hiddenFiles)
        parts << tr("%n hidden file(s) left out", nullptr, c.hiddenFiles);
    if (c.hiddenDirectories)
        parts << tr("%n hidden folder(s) left out", nullptr, c.hiddenDirectories);
    if (c.specialFiles)
        parts << tr("%n special file(s) left out", nullptr, c.specialFiles);
    return parts.join(QStringLiteral(", "));
}

bool CryptographicTransformationTransaction::evalSourcePath(const QString& path, const QString& filePattern,
                                                            bool recursively, bool symlinks, const QString& outputPath)
{
    const QFileInfo info(path);
    // isDir() follows links, so a selected link to a directory is listed even when symlinks is
    // false; that setting governs only the entries found inside.
    if (info.isDir())
        return listDirectory(absoluteCleanPath(path), filePattern, recursively, symlinks, outputPath);
    // A single file ignores the pattern. A path that does not exist also comes here, with size 0,
    // and stays in the list.
    FileForCryptographicTransformation file;
    file.source = absoluteCleanPath(path);
    file.destination = outputPath + QLatin1Char('/') + info.fileName();
    file.size = info.size();
    files.append(file);
    // The output directory may have held files before this run, so the later checks must look at
    // this output.
    inCreatedDirectory.push_back(false);
    totalSize += file.size;
    return true;
}

// Mirrors one directory below outputDirectoryPath and calls itself for subdirectories: "/data/a"
// listed into "/out" creates "/out/a", and "/data/a/x/f" gets the destination "/out/a/x/f". It
// works in three steps: read all entries, make the mirror directory, then add files and descend.
bool CryptographicTransformationTransaction::listDirectory(const QString& path, const QString& filePattern,
                                                           bool recursively, bool symlinks,
                                                           const QString& outputDirectoryPath)
{
    const QString name = QFileInfo(path).fileName();
    const QString current = outputDirectoryPath + QLatin1Char('/') + name;
    const QByteArray encodedPath = QFile::encodeName(path);
    const QByteArray encodedCurrent = QFile::encodeName(current);
    // listedDirectories holds the chain of directories above this one, so its size is the current
    // depth.
    if (listedDirectories.size() >= MaximumDepth) {
        setLastError(
            tr("Failed to list directory \"%1\": the tree is deeper than %2 levels.").arg(path).arg(MaximumDepth));
        return false;
    }
    // Measured in encoded bytes, since one character can take several. PATH_MAX includes the
    // terminating zero, so a path of exactly that length is already too long.
    if (encodedPath.size() >= PATH_MAX || encodedCurrent.size() >= PATH_MAX) {
        setLastError(tr("Failed to list directory \"%1\": the path is longer than %2 bytes.").arg(path).arg(PATH_MAX));
        return false;
    }
    const auto listingFailed = [this, &path](int error) {
        setLastError(tr("Failed to list directory \"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
        return false;
    };

    // The entries are read with the directory's own descriptor (no path walk per entry)
    // and the descriptor is closed before descending, so depth costs no descriptors.
    const int directory = ::open(encodedPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat own;
    if (directory < 0 || ::fstat(directory, &own) != 0) {
        // Saved first, because close() may overwrite errno.
        const int error = errno;
        if (directory >= 0)
            ::close(directory);
        return listingFailed(error);
    }
    // A link back to a directory that is being listed would repeat the tree without end;
    // so would an output directory inside the selection, which grows as it is listed.
    bool skipped = outputDirectories.count({own.st_dev, own.st_ino}) != 0;
    for (const DirectoryIdentity& listed : qAsConst(listedDirectories))
        skipped = skipped || (listed.device == own.st_dev && listed.inode == own.st_ino);
    if (skipped) {
        ::close(directory);
        return true;
    }

    // The common case of taking everything avoids building a regular expression and running it for
    // each name.
    const bool everyFile = filePattern.isEmpty() || filePattern == QLatin1String("*");
    QRegularExpression matcher;
    if (!everyFile)
        matcher.setPattern(QRegularExpression::wildcardToRegularExpression(filePattern));
    const auto matches = [&](const QString& fileName) { return everyFile || matcher.match(fileName).hasMatch(); };

    struct Entry {
        QString name;
        bool isDirectory;
        qint64 size;
    };
    std::vector<Entry> entries;
    // On success the stream owns the descriptor and closedir() closes it; only on failure does it
    // still have to be closed by hand.
    DIR* stream = ::fdopendir(directory);
    if (!stream) {
        const int error = errno;
        ::close(directory);
        return listingFailed(error);
    }
    for (;;) {
        // readdir() returns null both at the end and on an error and leaves errno alone at the
        // end, so only a zero set beforehand tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry) {
            const int error = errno;
            if (error == 0)
                break;
            ::closedir(stream);
            return listingFailed(error);
        }
        const char* const entryName = entry->d_name;
        if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0)
            continue;
        struct stat st;
        unsigned char type = entry->d_type;
        // Some file systems do not fill in d_type. Whatever is neither a link nor a directory
        // passes as DT_REG for now, since the full stat below sorts out special files.
        if (type == DT_UNKNOWN) {
            if (::fstatat(directory, entryName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                const int error = errno;
                ::closedir(stream);
                return listingFailed(error);
            }
            type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        // Hidden entries are never listed, but counted where they would have been.
        if (entryName[0] == '.') {
            // Without recursion subdirectories are not entered anyway, so a hidden one is no loss
            // worth counting. The pattern applies to file names only.
            if (type == DT_DIR)
                fileCounts.hiddenDirectories += recursively ? 1 : 0;
            else if (matches(QFile::decodeName(entryName)))
                ++fileCounts.hiddenFiles;
            continue;
        }
        // Comes before the stat call, so with links switched off a broken link is dropped without
        // being counted.
        if (!symlinks && type == DT_LNK)
            continue;
        // Links are classified by their targets.
        if (::fstatat(directory, entryName, &st, 0) != 0) {
            const int error = errno;
            // ENOENT can also mean that the entry was removed since it was read. Neither case
            // should end the whole listing, unlike other errors.
            if (error == ENOENT || error == ELOOP) {
                fileCounts.specialFiles += matches(QFile::decodeName(entryName)) ? 1 : 0;  // a broken link
                continue;
            }
            ::closedir(stream);
            return listingFailed(error);
        }
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
            fileCounts.specialFiles += matches(QFile::decodeName(entryName)) ? 1 : 0;  // devices, pipes, sockets
            continue;
        }
        entries.push_back({QFile::decodeName(entryName), S_ISDIR(st.st_mode), qint64(st.st_size)});
    }
    ::closedir(stream);

    // One level is enough, because the caller has already made the parent. The result matters
    // later: a directory that was new can hold no earlier outputs, so its files skip the existence
    // checks.
    const bool created = ::mkdir(encodedCurrent.constData(), 0777) == 0;
    if (!created && errno != EEXIST) {
        setLastError(tr("Failed to create output directory \"%1\"").arg(current));
        return false;
    }
    struct stat st;
    // EEXIST may also come from a plain file of that name, so the type is checked as well as the
    // right to enter.
    if (::stat(encodedCurrent.constData(), &st) != 0 || !S_ISDIR(st.st_mode)
        || ::access(encodedCurrent.constData(), X_OK) != 0) {
        setLastError(tr("Failed to enter output directory \"%1\"").arg(current));
        return false;
    }
    outputDirectories.insert({st.st_dev, st.st_ino});

    // Pushed after the last early return; from here each path must reach removeLast() below, which
    // is why the loop breaks instead of returning.
    listedDirectories.append(DirectoryIdentity{own.st_dev, own.st_ino});
    bool result = true;
    for (const Entry& entry : entries) {
        // A cancel is not a failure: the result stays true and apply() notices the cancel itself.
        if (isCanceled())
            break;
        const QString entryPath = path + QLatin1Char('/') + entry.name;
        if (entry.isDirectory) {
            // Subdirectories are entered whatever their name, so files matching "*.txt" are found
            // below a directory called "photos".
            if (recursively && !listDirectory(entryPath, filePattern, true, symlinks, current)) {
                result = false;
                break;
            }
            continue;
        }
        if (!matches(entry.name))
            continue;
        FileForCryptographicTransformation file;
        file.source = entryPath;
        file.destination = current + QLatin1Char('/') + entry.name;
        file.size = entry.size;
        files.append(file);
        inCreatedDirectory.push_back(created);
        totalSize += file.size;
    }
    listedDirectories.removeLast();
    return result;
}

bool CryptographicTransformationTransaction::checkOutputFiles()
{
    const int count = files.size();
    std::vector<QString> outputs;
    outputs.reserve(static_cast<size_t>(count));
    for (const FileForCryptographicTransformation& file : qAsConst(files))
        outputs.push_back(outputPath(file));

    // Open addressing over the indices: one lookup per file and no allocation per entry.
    size_t capacity = 16;
    // A power of two lets the mask replace a modulo, and at least twice the count keeps half the
    // slots free, so each probe ends at a -1. For 9 files 18 slots are wanted and 32 are used.
    while (capacity < 2 * static_cast<size_t>(count))
        capacity *= 2;
    std::vector<int> table(capacity, -1);
    for (int i = 0; i < count; ++i) {
        size_t slot = qHash(outputs[i]) & (capacity - 1);
        // A filled slot may belong to another path with the same hash bits, so the strings are
        // compared before moving on, wrapping at the end.
        for (; table[slot] >= 0; slot = (slot + 1) & (capacity - 1)) {
            const int previous = table[slot];
            if (outputs[previous] == outputs[i]) {
                setLastError(tr("Files \"%1\" and \"%2\" would both be written to \"%3\".")
                                 .arg(files[previous].source, files[i].source, outputs[i]));
                return false;
            }
        }
        table[slot] = i;
    }

    // An output file that exists already must not be one of the sources (whatever the
    // spelling of its path): writing it would destroy that source. The directories this
    // listing made hold nothing yet.
    QHash<FileIdentity, int> sources;
    bool sourcesKnown = false;
    for (int i = 0; i < count; ++i) {
        if (inCreatedDirectory[static_cast<size_t>(i)])
            continue;
        FileIdentity existing;
        if (!identityOf(outputs[i], &existing))
            continue;
        // The sources are examined only once an existing output turns up; a run into fresh
        // directories is spared one stat call per source.
        if (!sourcesKnown) {
            for (int j = 0; j < count; ++j) {
                FileIdentity id;
                if (identityOf(files[j].source, &id))
                    sources.insert(id, j);
            }
            sourcesKnown = true;
        }
        const auto source = sources.constFind(existing);
        if (source == sources.constEnd())
            continue;
        if (source.value() == i)
            setLastError(tr("The output file \"%1\" is the source file itself.").arg(outputs[i]));
        else
            setLastError(tr("The output file \"%1\" of \"%2\" is the source file \"%3\".")
                             .arg(outputs[i], files[i].source, files[source.value()].source));
        return false;
    }
    return true;
}

// Shared body for the transform() of encrypting subclasses. The engine's error is copied to the
// transaction because apply() collects lastError() after each failure.
bool CryptographicTransformationTransaction::encryptFile(const Device* device,
                                                         const FileForCryptographicTransformation& file,
                                                         CryptographicKeyType keyType, unsigned keyNumber)
{
    if (engine->encryprt(device, userPin.data(), file.source, outputPath(file), keyType, keyNumber))
        return true;
    setLastError(engine->lastError());
    return false;
}

bool CryptographicTransformationTransaction::decryptFile(const Device* device,
                                                         const FileForCryptographicTransformation& file,
                                                         CryptographicKeyType keyType, unsigned keyNumber)
{
    // Writes to outputPath(file), the same path that the checks before the run examined; a
    // different path here would bypass them.
    if (engine->decryprt(device, userPin.data(), file.source, outputPath(file), keyType, keyNumber))
        return true;
    setLastError(engine->lastError());
    return false;
}

QString CryptographicTransformationTransaction::withExtension(const QString& destination, const QString& extension)
{
    // The extension is given without its dot: "/out/a.txt" with "enc" gives "/out/a.txt.enc".
    return extension.isEmpty() ? destination : destination + QLatin1Char('.') + extension;
}

QString CryptographicTransformationTransaction::withoutLastExtension(const QString& destination)
{
    const int nameStart = destination.lastIndexOf(QLatin1Char('/')) + 1;
    const int dot = destination.lastIndexOf(QLatin1Char('.'));
    // The last dot counts only past the first character of the name. "/out/a.txt.enc" becomes
    // "/out/a.txt", "/out/.enc" has both values at 5 and stays, and in "/out.d/file" the dot at 4
    // lies before the name at 7.
    if (dot <= nameStart)
        return destination;
    return destination.left(dot);
}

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
#include <cstring>
#include <vector>

#include "crypto/CryptographicTransformationData.h"
#include "device/Device.h"

namespace {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

uint qHash(const FileIdentity& id, uint seed = 0)
{
    return ::qHash(quint64(id.inode), seed) ^ ::qHash(quint64(id.device), seed);
}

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
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

}  // namespace

CryptographicTransformationTransaction::CryptographicTransformationTransaction(const uchar* pin,
                                                                               const QString& outputDirectory)
    : outputDirectory(outputDirectory)
{
    if (pin)
        std::memcpy(userPin.data(), pin, static_cast<size_t>(userPin.size()));
    else
        std::memset(userPin.data(), 0, static_cast<size_t>(userPin.size()));
    engine = new CryptographicTransformationData(this);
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
    std::lock_guard<std::mutex> lock(engineMutex);
    engine->cancel();
    Transaction::cancel();
}

bool CryptographicTransformationTransaction::isCanceled() const
{
    std::lock_guard<std::mutex> lock(engineMutex);
    return engine->isCanceled() && Transaction::isCanceled();
}

bool CryptographicTransformationTransaction::apply(QSharedPointer<Device> device)
{
    setLastError(QString());
    emit executionStarted(tr("The creation of a list of files for cryptographic transformation"));

    if (!QDir().mkpath(outputDirectory)) {
        setLastError(tr("Failed to create output directory \"%1\"").arg(outputDirectory));
        return finish(false);
    }
    const QFileInfo output(outputDirectory);
    const QString absoluteOutput = absoluteCleanPath(outputDirectory);
    if (!output.isDir() || !output.isExecutable()) {
        setLastError(tr("Failed to enter output directory \"%1\"").arg(absoluteOutput));
        return finish(false);
    }

    struct stat top;
    if (::stat(QFile::encodeName(absoluteOutput).constData(), &top) == 0)
        outputDirectories.insert({top.st_dev, top.st_ino});
    files.clear();
    inCreatedDirectory.clear();
    totalSize = 0;
    for (const Path& path : qAsConst(paths)) {
        if (isCanceled())
            break;
        if (!evalSourcePath(path.path, path.filePattern, path.recursively, path.symlinks, absoluteOutput))
            return finish(false);
    }
    if (isCanceled())
        return finish(true);
    if (!checkOutputFiles())
        return finish(false);
    emit readyForExecution(totalSize);

    for (const FileForCryptographicTransformation& file : qAsConst(files)) {
        if (isCanceled())
            break;
        emit actionStarted(file.source, file.size);
        if (!transform(device.data(), file))
            return finish(false);
    }
    return finish(true);
}

bool CryptographicTransformationTransaction::finish(bool result)
{
    userPin.litter();
    QString text;
    if (!result)
        text = lastError();
    else if (isCanceled())
        text = tr("Canceled by user");
    else
        text = tr("Completed successfully");
    emit executionFinished(text, result);
    return result;
}

bool CryptographicTransformationTransaction::evalSourcePath(const QString& path, const QString& filePattern,
                                                            bool recursively, bool symlinks,
                                                            const QString& outputPath)
{
    const QFileInfo info(path);
    if (info.isDir())
        return listDirectory(absoluteCleanPath(path), filePattern, recursively, symlinks, outputPath);
    FileForCryptographicTransformation file;
    file.source = absoluteCleanPath(path);
    file.destination = outputPath + QLatin1Char('/') + info.fileName();
    file.size = info.size();
    files.append(file);
    inCreatedDirectory.push_back(false);
    totalSize += file.size;
    return true;
}

bool CryptographicTransformationTransaction::listDirectory(const QString& path, const QString& filePattern,
                                                           bool recursively, bool symlinks,
                                                           const QString& outputDirectoryPath)
{
    // The entries are read with the directory's own descriptor (no path walk per entry)
    // and the descriptor is closed before descending, so depth costs no descriptors.
    const int directory = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat own;
    const bool known = directory >= 0 ? ::fstat(directory, &own) == 0
                                      : ::stat(QFile::encodeName(path).constData(), &own) == 0;
    // A link back to a directory that is being listed would repeat the tree without end;
    // so would an output directory inside the selection, which grows as it is listed.
    bool skipped = known && outputDirectories.count({own.st_dev, own.st_ino}) != 0;
    for (const DirectoryIdentity& listed : qAsConst(listedDirectories))
        skipped = skipped || (known && listed.device == own.st_dev && listed.inode == own.st_ino);
    if (skipped) {
        if (directory >= 0)
            ::close(directory);
        return true;
    }

    struct Entry {
        QString name;
        bool isDirectory;
        qint64 size;
    };
    std::vector<Entry> entries;
    if (DIR* stream = directory >= 0 ? ::fdopendir(directory) : nullptr) {
        while (const dirent* entry = ::readdir(stream)) {
            // Hidden entries, and with them "." and "..", are never listed.
            if (entry->d_name[0] == '.')
                continue;
            if (!symlinks && entry->d_type == DT_LNK)
                continue;
            struct stat st;
            if (!symlinks && entry->d_type == DT_UNKNOWN
                && (::fstatat(directory, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)))
                continue;
            // Links are classified by their targets; a dangling one fails here.
            if (::fstatat(directory, entry->d_name, &st, 0) != 0)
                continue;
            if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
                continue;  // devices, pipes, sockets
            entries.push_back({QFile::decodeName(entry->d_name), S_ISDIR(st.st_mode), qint64(st.st_size)});
        }
        ::closedir(stream);
    } else if (directory >= 0) {
        ::close(directory);
    }

    const QString name = QFileInfo(path).fileName();
    const QString current = outputDirectoryPath + QLatin1Char('/') + name;
    const QByteArray encodedCurrent = QFile::encodeName(current);
    const bool created = ::mkdir(encodedCurrent.constData(), 0777) == 0;
    if (!created && errno != EEXIST) {
        setLastError(tr("Failed to create output directory \"%1\"").arg(current));
        return false;
    }
    struct stat st;
    if (::stat(encodedCurrent.constData(), &st) != 0 || !S_ISDIR(st.st_mode)
        || ::access(encodedCurrent.constData(), X_OK) != 0) {
        setLastError(tr("Failed to enter output directory \"%1\"").arg(current));
        return false;
    }
    outputDirectories.insert({st.st_dev, st.st_ino});

    const bool everyFile = filePattern.isEmpty() || filePattern == QLatin1String("*");
    QRegularExpression matcher;
    if (!everyFile)
        matcher.setPattern(QRegularExpression::wildcardToRegularExpression(filePattern));
    listedDirectories.append(known ? DirectoryIdentity{own.st_dev, own.st_ino} : DirectoryIdentity{0, 0});
    bool result = true;
    for (const Entry& entry : entries) {
        if (isCanceled())
            break;
        const QString entryPath = path + QLatin1Char('/') + entry.name;
        if (entry.isDirectory) {
            if (recursively && !listDirectory(entryPath, filePattern, true, symlinks, current)) {
                result = false;
                break;
            }
            continue;
        }
        if (!everyFile && !matcher.match(entry.name).hasMatch())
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
    while (capacity < 2 * static_cast<size_t>(count))
        capacity *= 2;
    std::vector<int> table(capacity, -1);
    for (int i = 0; i < count; ++i) {
        size_t slot = qHash(outputs[i]) & (capacity - 1);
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
    if (engine->decryprt(device, userPin.data(), file.source, outputPath(file), keyType, keyNumber))
        return true;
    setLastError(engine->lastError());
    return false;
}

QString CryptographicTransformationTransaction::withExtension(const QString& destination, const QString& extension)
{
    return extension.isEmpty() ? destination : destination + QLatin1Char('.') + extension;
}

QString CryptographicTransformationTransaction::withoutLastExtension(const QString& destination)
{
    const int nameStart = destination.lastIndexOf(QLatin1Char('/')) + 1;
    const int dot = destination.lastIndexOf(QLatin1Char('.'));
    if (dot <= nameStart)
        return destination;
    return destination.left(dot);
}

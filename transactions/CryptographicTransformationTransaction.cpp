#include "transactions/CryptographicTransformationTransaction.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <sys/stat.h>

#include <cstring>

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

    files.clear();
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
    totalSize += file.size;
    return true;
}

bool CryptographicTransformationTransaction::listDirectory(const QString& path, const QString& filePattern,
                                                           bool recursively, bool symlinks,
                                                           const QString& outputDirectoryPath)
{
    // A link back to a directory that is being listed would repeat the tree without end.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (listedDirectories.contains(canonical))
        return true;

    const QString name = QFileInfo(path).fileName();
    const QString current = outputDirectoryPath + QLatin1Char('/') + name;
    const QFileInfo currentInfo(current);
    if (!currentInfo.exists() && !QDir().mkdir(current)) {
        setLastError(tr("Failed to create output directory \"%1\"").arg(current));
        return false;
    }
    if (!QFileInfo(current).isDir() || !QFileInfo(current).isExecutable()) {
        setLastError(tr("Failed to enter output directory \"%1\"").arg(current));
        return false;
    }

    const QRegularExpression matcher(
        QRegularExpression::wildcardToRegularExpression(filePattern.isEmpty() ? QStringLiteral("*") : filePattern));
    QDir::Filters filters = QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot;
    if (!symlinks)
        filters |= QDir::NoSymLinks;

    listedDirectories.append(canonical);
    QDirIterator entries(path, filters);
    while (entries.hasNext() && !isCanceled()) {
        entries.next();
        const QFileInfo entry = entries.fileInfo();
        if (entry.isDir()) {
            if (recursively && !evalSourcePath(entry.filePath(), filePattern, true, symlinks, current)) {
                listedDirectories.removeLast();
                return false;
            }
            continue;
        }
        const QString entryName = entry.fileName();
        if (!matcher.match(entryName).hasMatch())
            continue;
        FileForCryptographicTransformation file;
        file.source = entry.filePath();
        file.destination = current + QLatin1Char('/') + entryName;
        file.size = entry.size();
        files.append(file);
        totalSize += file.size;
    }
    listedDirectories.removeLast();
    return true;
}

bool CryptographicTransformationTransaction::checkOutputFiles()
{
    QHash<QString, int> writers;
    QHash<FileIdentity, int> sources;
    bool sourcesKnown = false;
    for (int i = 0; i < files.size(); ++i) {
        const QString output = outputPath(files[i]);
        const auto previous = writers.constFind(output);
        if (previous != writers.constEnd()) {
            setLastError(tr("Files \"%1\" and \"%2\" would both be written to \"%3\".")
                             .arg(files[previous.value()].source, files[i].source, output));
            return false;
        }
        writers.insert(output, i);

        // An output file that exists already must not be one of the sources (whatever the
        // spelling of its path): writing it would destroy that source.
        FileIdentity existing;
        if (!identityOf(output, &existing))
            continue;
        if (!sourcesKnown) {
            for (int j = 0; j < files.size(); ++j) {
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
            setLastError(tr("The output file \"%1\" is the source file itself.").arg(output));
        else
            setLastError(tr("The output file \"%1\" of \"%2\" is the source file \"%3\".")
                             .arg(output, files[i].source, files[source.value()].source));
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

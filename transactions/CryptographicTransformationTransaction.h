#pragma once

#include <QList>
#include <QString>
#include <QVector>

#include <sys/types.h>

#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "crypto/CryptographicKeyType.h"
#include "device/SecureBuffer.h"
#include "transactions/Transaction.h"

class CryptographicTransformationData;

// One source of a selection: a file, or a directory with a pattern for its file names.
struct Path {
    QString path;
    QString filePattern;  // wildcard; empty: every file
    bool recursively = false;
    bool symlinks = false;  // follow symbolic links while listing
};

struct FileForCryptographicTransformation {
    QString source;
    QString destination;  // before the name rule of the transaction
    qint64 size = 0;      // when the list was made
};

// Encrypts or decrypts a selection of files and directory trees into an output
// directory that mirrors the selected trees. The subclasses fix the key and direction
// and the rule that names each output file.
//
// Before any file is transformed the whole list is checked: a transaction whose output
// file would be one of its own source files, or that would write two sources to one
// output file, is refused. Each output file appears only once complete (the engine
// writes it beside its place first), so a failure leaves existing files as they were.
class CryptographicTransformationTransaction : public Transaction {
    Q_OBJECT
public:
    // Copies the 16-byte user PIN code; the caller keeps its own buffer.
    CryptographicTransformationTransaction(const uchar* userPin, const QString& outputDirectory);
    ~CryptographicTransformationTransaction() override;

    void addPath(const Path& path);

    bool apply(QSharedPointer<Device> device) override;
    void cancel() override;
    bool isCanceled() const override;

    const QVector<FileForCryptographicTransformation>& fileList() const { return files; }
    const QList<Path>& selection() const { return paths; }

protected:
    virtual bool transform(const Device* device, const FileForCryptographicTransformation& file) = 0;
    // The file that transform() writes for `file`.
    virtual QString outputPath(const FileForCryptographicTransformation& file) const = 0;

    // Expands one source into the file list, creating the output directories it needs.
    bool evalSourcePath(const QString& path, const QString& filePattern, bool recursively, bool symlinks,
                        const QString& outputPath);
    using Transaction::setLastError;

    // The engine run of transform() for the subclasses.
    bool encryptFile(const Device* device, const FileForCryptographicTransformation& file,
                     CryptographicKeyType keyType, unsigned keyNumber);
    bool decryptFile(const Device* device, const FileForCryptographicTransformation& file,
                     CryptographicKeyType keyType, unsigned keyNumber);

    // Name rules: the destination with ".extension" (none for an empty extension); the
    // destination without its last extension, unless its name has no dot after the first
    // character.
    static QString withExtension(const QString& destination, const QString& extension);
    static QString withoutLastExtension(const QString& destination);

private:
    struct DirectoryIdentity {
        dev_t device;
        ino_t inode;
    };
    bool listDirectory(const QString& path, const QString& filePattern, bool recursively, bool symlinks,
                       const QString& outputDirectoryPath);
    bool checkOutputFiles();
    bool finish(bool result);

    SecureBuffer userPin{16};
    QVector<FileForCryptographicTransformation> files;
    CryptographicTransformationData* engine = nullptr;
    QString outputDirectory;
    qint64 totalSize = 0;
    QList<Path> paths;
    QVector<DirectoryIdentity> listedDirectories;  // the directories being listed, outermost first
    std::set<std::pair<dev_t, ino_t>> outputDirectories;  // never listed as sources
    std::vector<bool> inCreatedDirectory;  // per file: its output directory is new
    mutable std::mutex engineMutex;
};

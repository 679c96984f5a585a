#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <sys/types.h>

#include <functional>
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
    bool symlinks = false;    // follow symbolic links while listing
    QString outputDirectory;  // where this source's results go; empty: the transaction's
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
// output file, is refused. Output files that exist already are replaced, skipped or
// left alone as the caller's question answers (asked once, for all of them). Each output
// file appears only once complete (the engine writes it beside its place first), so a
// failure leaves existing files as they were.
//
// A source that cannot be listed ends the transaction before any file is transformed. A
// file that fails is reported and the others go on; the transaction then ends in the
// error state naming the failures. The final text counts what was done, skipped, left
// out and failed.
class CryptographicTransformationTransaction : public Transaction {
    Q_OBJECT
public:
    enum class ExistingOutputs {
        Refuse,   // end in the error state, naming them; nothing is written
        Replace,  // put the results over them
        Skip,     // leave those sources out and keep the files
        Cancel,   // end as canceled; nothing is written
    };
    // Called on the worker thread with the output files that exist, before any file is
    // transformed. Without one, existing outputs are refused.
    using ExistingOutputsQuestion = std::function<ExistingOutputs(const QStringList& existing)>;

    struct Counts {
        int transformed = 0;
        int skipped = 0;  // existing outputs kept
        int failed = 0;
        int notProcessed = 0;  // left when a cancel came
        int hiddenFiles = 0;   // hidden entries of the listed directories, left out
        int hiddenDirectories = 0;
        int specialFiles = 0;  // devices, pipes, sockets and broken links, left out
    };

    // Deeper directory trees are refused: a listing that goes on descending (a loop the
    // identity check cannot see) ends with an error instead of filling a disk.
    static constexpr int MaximumDepth = 2048;

    // Copies the 16-byte user PIN code; the caller keeps its own buffer.
    CryptographicTransformationTransaction(const uchar* userPin, const QString& outputDirectory);
    ~CryptographicTransformationTransaction() override;

    void addPath(const Path& path);
    void setExistingOutputsQuestion(ExistingOutputsQuestion question) { existingOutputsQuestion = std::move(question); }

    bool apply(QSharedPointer<Device> device) override;
    void cancel() override;
    bool isCanceled() const override;

    const QVector<FileForCryptographicTransformation>& fileList() const { return files; }
    const QList<Path>& selection() const { return paths; }
    // After apply(): what became of the listed files, and the error of each that failed.
    const Counts& counts() const { return fileCounts; }
    const QStringList& failures() const { return failedFiles; }
    // "12 file(s) encrypted, 1 hidden file(s) left out"
    QString countsText() const;

protected:
    virtual bool transform(const Device* device, const FileForCryptographicTransformation& file) = 0;
    // The file that transform() writes for `file`.
    virtual QString outputPath(const FileForCryptographicTransformation& file) const = 0;
    // Whether transform() encrypts (for the texts that count the files).
    virtual bool encrypts() const = 0;

    // Expands one source into the file list, creating the output directories it needs.
    bool evalSourcePath(const QString& path, const QString& filePattern, bool recursively, bool symlinks,
                        const QString& outputPath);
    using Transaction::setLastError;

    // The engine run of transform() for the subclasses.
    bool encryptFile(const Device* device, const FileForCryptographicTransformation& file, CryptographicKeyType keyType,
                     unsigned keyNumber);
    bool decryptFile(const Device* device, const FileForCryptographicTransformation& file, CryptographicKeyType keyType,
                     unsigned keyNumber);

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
    bool prepareOutputDirectory(const QString& directory, QString* absolute);
    bool checkOutputFiles();
    // Asks about the outputs that exist; false when the transaction ends here.
    bool settleExistingOutputs();
    bool finish(bool result);
    QString finalText(bool result) const;

    SecureBuffer userPin{16};
    QVector<FileForCryptographicTransformation> files;
    CryptographicTransformationData* engine = nullptr;
    QString outputDirectory;
    qint64 totalSize = 0;
    QList<Path> paths;
    QVector<DirectoryIdentity> listedDirectories;         // the directories being listed, outermost first
    std::set<std::pair<dev_t, ino_t>> outputDirectories;  // never listed as sources
    std::vector<bool> inCreatedDirectory;                 // per file: its output directory is new
    enum class Plan : char { Write, Replace, Skip };
    std::vector<Plan> plans;  // per file, once the existing outputs are settled
    ExistingOutputsQuestion existingOutputsQuestion;
    Counts fileCounts;
    QStringList failedFiles;
    mutable std::mutex engineMutex;
};

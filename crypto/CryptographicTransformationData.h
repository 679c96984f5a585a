#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <vector>

#include "crypto/CryptographicKeyType.h"

class Device;
class QIODevice;
class SecureBuffer;

// Streams data through a device to encrypt or decrypt it, in the container format of
// the chosen key type: files into files, or memory into memory.
//
// The path forms write into a temporary file beside the destination and put it in place
// only once it is complete (and, for a random key, its check value matched): on failure
// or cancel a file already at the destination stays exactly as it was. A destination that
// is a device or a FIFO is written into instead, never replaced. A source that is not a
// regular file (a pipe, a FIFO, a device) is read to its end; a regular file that changes
// while it is read fails the operation. The memory forms likewise leave `output`
// untouched unless they succeed.
//
// A new file that replaces none is not synced on its own: syncWrittenFiles() makes all of
// them durable at once, before the caller reports the work done.
//
// The PIN is a 16-byte code the caller owns; each operation works on a copy that is
// overwritten as soon as the device's start command has returned.
//
// One thread uses an engine at a time; cancel() and isCanceled() may be called from any
// thread.
class CryptographicTransformationData : public QObject {
    Q_OBJECT
public:
    explicit CryptographicTransformationData(QObject* parent = nullptr);
    ~CryptographicTransformationData() override;

    // keyNumber: the synchro key number, or the corporate key group number; the random
    // key ignores it.
    bool encryprt(const Device* device, const uchar* pin, const QString& sourcePath, const QString& destinationPath,
                  CryptographicKeyType keyType, unsigned keyNumber);
    bool decryprt(const Device* device, const uchar* pin, const QString& sourcePath, const QString& destinationPath,
                  CryptographicKeyType keyType, unsigned keyNumber);
    bool encryprt(const Device* device, const uchar* pin, const QByteArray& input, QByteArray* output,
                  CryptographicKeyType keyType, unsigned keyNumber);
    bool decryprt(const Device* device, const uchar* pin, const QByteArray& input, QByteArray* output,
                  CryptographicKeyType keyType, unsigned keyNumber);
    // Open descriptors (standard input and output, pipes): the source is read to its end,
    // the result written from the destination's current position. Results that carry a
    // header known only at the end, or a check value, reach the destination only once they
    // are complete (and checked). The names stand for the two ends in messages.
    bool encryprt(const Device* device, const uchar* pin, int sourceDescriptor, const QString& sourceLabel,
                  int destinationDescriptor, const QString& destinationLabel, CryptographicKeyType keyType,
                  unsigned keyNumber);
    bool decryprt(const Device* device, const uchar* pin, int sourceDescriptor, const QString& sourceLabel,
                  int destinationDescriptor, const QString& destinationLabel, CryptographicKeyType keyType,
                  unsigned keyNumber);

    // Whether the path forms may put their result over a file that already exists at the
    // destination. When not, such a destination fails the operation and stays as it was.
    void setReplaceExisting(bool replace) { replaceExisting = replace; }
    bool replacesExisting() const { return replaceExisting; }

    // Bytes the caller already read from the next operation's source stream (to see its
    // header), which the operation takes before the rest of the stream.
    void setSourcePrefix(const QByteArray& bytes) { sourcePrefix = bytes; }

    // Makes the new files written since the last call durable (one sync per file system).
    bool syncWrittenFiles();

    // Stops the running operation after its current block; never undone. A canceled
    // operation reports success and produces no output.
    void cancel();
    bool isCanceled() const;
    bool isError() const;
    QString lastError() const;
    // Stores the text; returns false so that failure paths can end with it.
    bool setLastError(const QString& text);

    // Reads the corporate key group `groupNumber` and its keys from the device and keeps
    // them for the following operations (replacing any group kept before).
    bool getCorporateKeyGroupData(const Device* device, const uchar* pin, unsigned groupNumber);
    void removeCorporateKeyGroupData();

signals:
    void started(QString msg, qlonglong size);
    void progressChanged(qlonglong value);

private:
    struct CorporateKeyGroupData;
    class Stream;
    enum class Direction { Encrypt, Decrypt };

    bool execute(Direction direction, const Device* device, const uchar* pin, const QString& sourcePath,
                 const QString& destinationPath, CryptographicKeyType keyType, unsigned keyNumber);
    bool execute(Direction direction, const Device* device, const uchar* pin, const QByteArray& input,
                 QByteArray* output, CryptographicKeyType keyType, unsigned keyNumber);
    bool execute(Direction direction, const Device* device, const uchar* pin, QIODevice* source, QIODevice* destination,
                 CryptographicKeyType keyType, unsigned keyNumber);
    bool execute(Direction direction, const Device* device, const uchar* pin, int sourceDescriptor,
                 int destinationDescriptor, CryptographicKeyType keyType, unsigned keyNumber);
    // Into a destination that cannot be replaced or rewound: through a spool file where
    // the format needs it.
    bool executeIntoStream(Direction direction, const Device* device, const uchar* pin, QIODevice* source,
                           QIODevice* output, CryptographicKeyType keyType, unsigned keyNumber);
    static mode_t outputMode(Direction direction, const struct stat& source, const struct stat* replaced);
    void rememberForSync(const QString& path);
    // The key kind a container's header names, where it names one, against the one asked
    // for; false with the error set on a mismatch.
    bool matchesKeyKind(const Device* device, const uchar* pin, const QByteArray& head, CryptographicKeyType asked);

    bool encryptDataByRandomKey(const Device* device, const uchar* pin, QIODevice* source, QIODevice* destination);
    bool decryptDataByRandomKey(const Device* device, const uchar* pin, QIODevice* source, QIODevice* destination);
    bool encryptDataBySynchrKey(const Device* device, const uchar* pin, QIODevice* source, QIODevice* destination,
                                unsigned keyNumber);
    bool decryptDataBySynchrKey(const Device* device, const uchar* pin, QIODevice* source, QIODevice* destination,
                                unsigned keyNumber);
    bool encryptDataByCorporKey(const Device* device, const uchar* pin, QIODevice* source, QIODevice* destination,
                                unsigned groupNumber);
    bool decryptDataByCorporKey(const Device* device, const uchar* pin, QIODevice* source, QIODevice* destination,
                                unsigned groupNumber);

    // A group is reused only for the same device and group number.
    bool loadedCorporateKeyGroup(const Device* device, unsigned groupNumber) const;

    QString errorText;
    std::atomic<bool> canceledFlag{false};
    bool replaceExisting = true;
    QByteArray sourcePrefix;
    QString sourceName;
    QString destinationName;
    std::unique_ptr<CorporateKeyGroupData> groupData;
    std::unique_ptr<SecureBuffer> pinCopy;  // for the start commands, wiped after each
    struct PendingSync {
        dev_t device;
        int directory;
        QString example;
    };
    std::vector<PendingSync> pendingSyncs;
    QString lastSyncDirectory;
};

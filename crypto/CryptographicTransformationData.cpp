#include "crypto/CryptographicTransformationData.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "device/DeviceKeyStore.h"
#include "device/LibraryErrorText.h"
#include "device/SecureBuffer.h"
#include "protocol/quorlin_protocol.h"

namespace {

const char* const Context = "CryptographicTransformationData";

const int RandomKeyHeaderLength = 12;
const int CorporateKeyHeaderLength = 61;
const char RandomKeyMagic[4] = {'q', 'r', 'l', 's'};
const char CorporateKeyMagic[5] = {'q', 'r', 'l', 's', '\0'};

// The most one data command carries, by firmware version.
int blockSize(const Device* device)
{
    return device->deviceInfo()->firmware_version <= 146 ? 4096 : 32768;
}

// A message in its two forms: naming a file, or speaking of a memory buffer.
struct Text {
    const char* file;
    const char* memory;
};

const Text OpenForReading = {
    QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to open file \"%1\" for reading: %2."),
    QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to open source data buffer for reading: %1.")};
const Text OpenForWriting = {
    QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to open file \"%1\" for writing: %2."),
    QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to open source data buffer for writing: %1.")};
const Text ReadError = {
    QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to read data from file \"%1\": %2."),
    QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to read data from source data buffer: %1.")};
const Text WriteError = {
    QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to write data into file \"%1\": %2."),
    QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to write data into output buffer: %1.")};
const Text WrongSize = {
    QT_TRANSLATE_NOOP("CryptographicTransformationData", "File \"%1\" is not a valid encrypted file: wrong size."),
    QT_TRANSLATE_NOOP("CryptographicTransformationData", "Invalid source data: wrong size.")};
const Text WrongMagic = {
    QT_TRANSLATE_NOOP("CryptographicTransformationData",
                      "File \"%1\" is not a valid encrypted file: wrong magic number."),
    QT_TRANSLATE_NOOP("CryptographicTransformationData", "Invalid source data: wrong magic number.")};

// The device errors of one format in one direction.
struct StreamTexts {
    Text start;
    Text block;
    Text finish;
};

const StreamTexts RandomKeyEncryption = {
    {QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to start encrypting file \"%1\" by random key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to start encrypting source data by random key: %1.")},
    {QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to encrypt file \"%1\" by random key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to encrypt source data by random key: %1.")},
    {QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to complete encrypting file \"%1\" by random key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to complete encrypting source data by random key: %1.")}};
const StreamTexts RandomKeyDecryption = {
    {QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to start decrpypting file \"%1\" by random key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to start decrpypting source data by random key: %1.")},
    {QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to decrypt file \"%1\" by random key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to decrypt file source data by random key: %1.")},
    {QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to complete decrypting file \"%1\" by random key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to complete decrypting source data by random key: %1.")}};
const StreamTexts SynchroKeyEncryption = {
    {QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to start encrypting file \"%1\" by synchro key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to start encrypting source data by synchro key: %1.")},
    {QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to encrypt file \"%1\" by synchro key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to encrypt source data by synchro key: %1.")},
    {QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to complete encrypting file \"%1\" by synchro key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to complete encrypting file source data by synchro key: %1.")}};
const StreamTexts SynchroKeyDecryption = {
    {QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to start decrypting file \"%1\" by synchro key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to start decrypting source data by synchro key: %1.")},
    {QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to decrypt file \"%1\" by synchro key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to decrypt source data by synchro key: %1.")},
    {QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to complete decrypting file \"%1\" by synchro key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to complete decrypting source data by synchro key: %1.")}};
const StreamTexts CorporateKeyEncryption = {
    {QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to start encrypting file \"%1\" by corporate key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to start encrypting source data by corporate key: %1.")},
    {QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to encrypt file \"%1\" by corporate key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to encrypt source data by corporate key: %1.")},
    {QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to complete encrypting file \"%1\" by corporate key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to complete encrypting source data by corporate key: %1.")}};
const StreamTexts CorporateKeyDecryption = {
    {QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to start decrpypting file \"%1\" by corporate key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to start decrpypting source data by corporate key: %1.")},
    {QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to decrypt file \"%1\" by corporate key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to decrypt file source data by corporate key: %1.")},
    {QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to complete decrypting file \"%1\" by corporate key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to complete decrypting source data by corporate key: %1.")}};

QString translated(const char* text)
{
    return QCoreApplication::translate(Context, text);
}

// The form naming `name` when there is one, else the memory form; `reason` fills the
// remaining placeholder.
QString message(const Text& text, const QString& name, const QString& reason)
{
    if (name.isEmpty())
        return translated(text.memory).arg(reason);
    return translated(text.file).arg(name, reason);
}

QString message(const Text& text, const QString& name)
{
    return name.isEmpty() ? translated(text.memory) : translated(text.file).arg(name);
}

// Runs a start command on a copy of the PIN that is wiped as soon as the command returns.
template <typename Start>
int startWithPinCopy(const uchar* pin, Start start)
{
    if (pin == nullptr)
        return start(nullptr);
    SecureBuffer copy(CODE_LENGTH);
    std::memcpy(copy.data(), pin, CODE_LENGTH);
    const int error = start(copy.data());
    copy.litter();
    return error;
}

void putBigEndian32(uchar* p, quint32 value)
{
    p[0] = uchar(value >> 24);
    p[1] = uchar(value >> 16);
    p[2] = uchar(value >> 8);
    p[3] = uchar(value);
}

quint32 bigEndian32(const uchar* p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// A QSaveFile is closed by its commit, which only the path form decides on.
void closeOutput(QIODevice* destination)
{
    if (qobject_cast<QSaveFile*>(destination) == nullptr)
        destination->close();
}

// Writes a stream into the destination in pieces that end on page boundaries of the
// file. Behind a 12- or 61-byte header every block would otherwise start and end inside a
// page, which costs the page cache about a quarter of the whole stream's time.
class PageAlignedOutput {
public:
    PageAlignedOutput(QIODevice* destination, int blockSize)
        : destination(destination), staging(size_t(blockSize + PageSize)), offset(destination->pos())
    {
    }

    // `length` is at most the block size.
    bool write(const uint8_t* data, qint64 length)
    {
        std::memcpy(staging.data() + filled, data, size_t(length));
        filled += length;
        const qint64 alignedEnd = (offset + filled) / PageSize * PageSize;
        if (alignedEnd <= offset)
            return true;
        const qint64 count = alignedEnd - offset;
        if (destination->write(staging.data(), count) != count)
            return false;
        std::memmove(staging.data(), staging.data() + count, size_t(filled - count));
        filled -= count;
        offset = alignedEnd;
        return true;
    }

    bool flush()
    {
        const qint64 count = filled;
        filled = 0;
        offset += count;
        return count == 0 || destination->write(staging.data(), count) == count;
    }

private:
    static const qint64 PageSize = 4096;
    QIODevice* const destination;
    std::vector<char> staging;
    qint64 offset;
    qint64 filled = 0;
};

}  // namespace

struct CryptographicTransformationData::CorporateKeyGroupData {
    unsigned groupNumber = 0;
    const Device* device = nullptr;
    uchar groupIdentifier[GroupIdentifierLength] = {};
    QList<DeviceCorporateKey*> keys;

    ~CorporateKeyGroupData() { qDeleteAll(keys); }
};

// One stream through the device: the block loop shared by every format.
class CryptographicTransformationData::Stream {
public:
    Stream(CryptographicTransformationData* engine, const Device* device, const StreamTexts& texts)
        : engine(engine), device(device), texts(texts), descriptor(device->descriptor())
    {
    }
    // However the operation ends, the device's stream is not left held (a finish already
    // let it go; this covers a way out that sent none).
    ~Stream() { end_stream(descriptor); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Streams the rest of the source from `position` on, each block through
    // part(descriptor, buffer, length). On a failure the device stream is finished (its
    // result ignored) and the error text set.
    template <typename Part>
    bool run(QIODevice* source, QIODevice* destination, qint64 position, Part part, int (*finish)(int))
    {
        std::vector<uint8_t> buffer(size_t(blockSize(device)));
        PageAlignedOutput output(destination, blockSize(device));
        const qint64 total = source->size();
        while (position < total && !engine->isCanceled()) {
            const qint64 count = source->read(reinterpret_cast<char*>(buffer.data()), qint64(buffer.size()));
            if (count < 0) {
                finish(device->descriptor());
                return engine->setLastError(message(ReadError, engine->sourceName, source->errorString()));
            }
            const int error = part(device->descriptor(), buffer.data(), uint32_t(count));
            if (error != ERR_SUCCESS) {
                finish(device->descriptor());
                return failed(texts.block, error);
            }
            if (!output.write(buffer.data(), count)) {
                finish(device->descriptor());
                return writeFailed(destination);
            }
            position += count;
            emit engine->progressChanged(position);
        }
        if (!output.flush()) {
            finish(device->descriptor());
            return writeFailed(destination);
        }
        return true;
    }

    bool failed(const Text& text, int error)
    {
        return engine->setLastError(message(text, engine->sourceName, libraryErrorText(error)));
    }

    bool writeFailed(QIODevice* destination)
    {
        return engine->setLastError(message(WriteError, engine->destinationName, destination->errorString()));
    }

private:
    CryptographicTransformationData* const engine;
    const Device* const device;
    const StreamTexts& texts;
    const int descriptor;
};

CryptographicTransformationData::CryptographicTransformationData(QObject* parent) : QObject(parent) {}

CryptographicTransformationData::~CryptographicTransformationData()
{
    removeCorporateKeyGroupData();
}

bool CryptographicTransformationData::encryprt(const Device* device, const uchar* pin, const QString& sourcePath,
                                               const QString& destinationPath, CryptographicKeyType keyType,
                                               unsigned keyNumber)
{
    return execute(Direction::Encrypt, device, pin, sourcePath, destinationPath, keyType, keyNumber);
}

bool CryptographicTransformationData::decryprt(const Device* device, const uchar* pin, const QString& sourcePath,
                                               const QString& destinationPath, CryptographicKeyType keyType,
                                               unsigned keyNumber)
{
    return execute(Direction::Decrypt, device, pin, sourcePath, destinationPath, keyType, keyNumber);
}

bool CryptographicTransformationData::encryprt(const Device* device, const uchar* pin, const QByteArray& input,
                                               QByteArray* output, CryptographicKeyType keyType, unsigned keyNumber)
{
    return execute(Direction::Encrypt, device, pin, input, output, keyType, keyNumber);
}

bool CryptographicTransformationData::decryprt(const Device* device, const uchar* pin, const QByteArray& input,
                                               QByteArray* output, CryptographicKeyType keyType, unsigned keyNumber)
{
    return execute(Direction::Decrypt, device, pin, input, output, keyType, keyNumber);
}

void CryptographicTransformationData::cancel()
{
    canceledFlag.store(true);
}

bool CryptographicTransformationData::isCanceled() const
{
    return canceledFlag.load();
}

bool CryptographicTransformationData::isError() const
{
    return !errorText.isEmpty();
}

QString CryptographicTransformationData::lastError() const
{
    return errorText;
}

bool CryptographicTransformationData::setLastError(const QString& text)
{
    errorText = text;
    return false;
}

// ------------------------------------------------------------------ execute

namespace {

// Whether the two paths name one file, whatever their spelling or links.
bool sameFile(const QString& first, const QString& second)
{
    struct stat a {};
    struct stat b {};
    return ::stat(QFile::encodeName(first).constData(), &a) == 0 &&
           ::stat(QFile::encodeName(second).constData(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool CryptographicTransformationData::execute(Direction direction, const Device* device, const uchar* pin,
                                              const QString& sourcePath, const QString& destinationPath,
                                              CryptographicKeyType keyType, unsigned keyNumber)
{
    sourceName = sourcePath;
    destinationName = destinationPath;
    // Written over itself, the source would be gone once the result is moved into place.
    if (sameFile(sourcePath, destinationPath))
        return setLastError(tr("The output file \"%1\" is the source file itself.").arg(destinationPath));
    QFile source(sourcePath);
    // The output grows in a temporary file beside the destination; an existing file there
    // is replaced only by a complete, verified result.
    QSaveFile destination(destinationPath);
    if (!execute(direction, device, pin, &source, &destination, keyType, keyNumber)) {
        destination.cancelWriting();
        return false;
    }
    if (isCanceled()) {
        destination.cancelWriting();
        return true;
    }
    if (!destination.commit())
        return setLastError(message(WriteError, destinationName, destination.errorString()));
    return true;
}

bool CryptographicTransformationData::execute(Direction direction, const Device* device, const uchar* pin,
                                              const QByteArray& input, QByteArray* output,
                                              CryptographicKeyType keyType, unsigned keyNumber)
{
    sourceName.clear();
    destinationName.clear();
    if (output == nullptr)
        return setLastError(translated(QT_TRANSLATE_NOOP("CryptographicTransformationData", "Unknown error")));
    QByteArray inputCopy = input;
    QBuffer source(&inputCopy);
    QByteArray result;
    QBuffer destination(&result);
    if (!execute(direction, device, pin, &source, &destination, keyType, keyNumber))
        return false;
    // A canceled operation leaves no partial output.
    if (!isCanceled())
        *output = result;
    return true;
}

bool CryptographicTransformationData::execute(Direction direction, const Device* device, const uchar* pin,
                                              QIODevice* source, QIODevice* destination,
                                              CryptographicKeyType keyType, unsigned keyNumber)
{
    errorText.clear();
    emit started(sourceName, source->size());
    emit progressChanged(0);
    if (!source->open(QIODevice::ReadOnly))
        return setLastError(message(OpenForReading, sourceName, source->errorString()));
    if (!destination->open(QIODevice::WriteOnly)) {
        source->close();
        // The destination is the file that could not be opened, so it is the one named.
        return setLastError(message(OpenForWriting, destinationName, destination->errorString()));
    }

    bool result = false;
    if (device != nullptr) {
        const bool encrypt = direction == Direction::Encrypt;
        switch (keyType) {
        case RandomKeyType:
            result = encrypt ? encryptDataByRandomKey(device, pin, source, destination)
                             : decryptDataByRandomKey(device, pin, source, destination);
            break;
        case SynchroKeyType:
            result = encrypt ? encryptDataBySynchrKey(device, pin, source, destination, keyNumber)
                             : decryptDataBySynchrKey(device, pin, source, destination, keyNumber);
            break;
        case CorporateKeyType:
            result = encrypt ? encryptDataByCorporKey(device, pin, source, destination, keyNumber)
                             : decryptDataByCorporKey(device, pin, source, destination, keyNumber);
            break;
        }
    }
    closeOutput(destination);
    source->close();
    if (result)
        return true;
    if (errorText.isEmpty())
        setLastError(translated(QT_TRANSLATE_NOOP("CryptographicTransformationData", "Unknown error")));
    return false;
}

// ------------------------------------------------------------------ random key

bool CryptographicTransformationData::encryptDataByRandomKey(const Device* device, const uchar* pin,
                                                             QIODevice* source, QIODevice* destination)
{
    Stream stream(this, device, RandomKeyEncryption);
    random_key_header header{};
    const int error = startWithPinCopy(pin, [&](const uchar* code) {
        return start_encoding_file_random_key(device->descriptor(), code, &header);
    });
    if (error != ERR_SUCCESS)
        return stream.failed(RandomKeyEncryption.start, error);
    if (!destination->seek(RandomKeyHeaderLength)) {
        finish_encoding_file_random_key(device->descriptor());
        return setLastError(message(WriteError, destinationName, destination->errorString()));
    }
    const auto part = [&header](int descriptor, uint8_t* buffer, uint32_t length) {
        return encode_file_part_random_key(descriptor, &header, buffer, length);
    };
    if (!stream.run(source, destination, 0, part, finish_encoding_file_random_key))
        return false;
    const int finished = finish_encoding_file_random_key(device->descriptor());
    if (isCanceled())
        return true;
    if (finished != ERR_SUCCESS)
        return stream.failed(RandomKeyEncryption.finish, finished);

    uchar bytes[RandomKeyHeaderLength];
    std::memcpy(bytes, RandomKeyMagic, sizeof(RandomKeyMagic));
    putBigEndian32(bytes + 4, header.key_token);
    putBigEndian32(bytes + 8, header.crc);
    if (!destination->seek(0)
        || destination->write(reinterpret_cast<const char*>(bytes), RandomKeyHeaderLength) != RandomKeyHeaderLength)
        return setLastError(message(WriteError, destinationName, destination->errorString()));
    return true;
}

bool CryptographicTransformationData::decryptDataByRandomKey(const Device* device, const uchar* pin,
                                                             QIODevice* source, QIODevice* destination)
{
    Stream stream(this, device, RandomKeyDecryption);
    if (source->size() < RandomKeyHeaderLength)
        return setLastError(message(WrongSize, sourceName));
    uchar bytes[RandomKeyHeaderLength];
    if (source->read(reinterpret_cast<char*>(bytes), RandomKeyHeaderLength) != RandomKeyHeaderLength)
        return setLastError(message(ReadError, sourceName, source->errorString()));
    if (std::memcmp(bytes, RandomKeyMagic, sizeof(RandomKeyMagic)) != 0)
        return setLastError(message(WrongMagic, sourceName));
    random_key_header header{RANDOM_KEY_MAGIC, bigEndian32(bytes + 4), bigEndian32(bytes + 8)};

    // This stream's own check value: decryptions on other devices run beside it.
    uint32_t crc = 0;
    const int error = startWithPinCopy(pin, [&](const uchar* code) {
        return start_decoding_file_random_key(device->descriptor(), code, &header, &crc);
    });
    if (error != ERR_SUCCESS)
        return stream.failed(RandomKeyDecryption.start, error);
    const auto part = [&crc](int descriptor, uint8_t* buffer, uint32_t length) {
        return decode_file_part_random_key(descriptor, &crc, buffer, length);
    };
    if (!stream.run(source, destination, source->pos(), part, finish_file))
        return false;
    const int finished = finish_decoding_file_random_key(device->descriptor(), &header, crc);
    if (isCanceled() || finished == ERR_SUCCESS)
        return true;
    return stream.failed(RandomKeyDecryption.finish, finished);
}

// ------------------------------------------------------------------ synchro key

bool CryptographicTransformationData::encryptDataBySynchrKey(const Device* device, const uchar* pin,
                                                             QIODevice* source, QIODevice* destination,
                                                             unsigned keyNumber)
{
    Stream stream(this, device, SynchroKeyEncryption);
    const int error = startWithPinCopy(pin, [&](const uchar* code) {
        return start_encoding_file_sync_key(device->descriptor(), code, keyNumber);
    });
    if (error != ERR_SUCCESS)
        return stream.failed(SynchroKeyEncryption.start, error);
    if (!stream.run(source, destination, 0, encode_file_part_sync_key,
                    finish_encoding_file_sync_key))
        return false;
    const int finished = finish_encoding_file_sync_key(device->descriptor());
    if (isCanceled() || finished == ERR_SUCCESS)
        return true;
    return stream.failed(SynchroKeyEncryption.finish, finished);
}

bool CryptographicTransformationData::decryptDataBySynchrKey(const Device* device, const uchar* pin,
                                                             QIODevice* source, QIODevice* destination,
                                                             unsigned keyNumber)
{
    Stream stream(this, device, SynchroKeyDecryption);
    const int error = startWithPinCopy(pin, [&](const uchar* code) {
        return start_decoding_file_sync_key(device->descriptor(), code, keyNumber);
    });
    if (error != ERR_SUCCESS)
        return stream.failed(SynchroKeyDecryption.start, error);
    if (!stream.run(source, destination, 0, decode_file_part_sync_key,
                    finish_decoding_file_sync_key))
        return false;
    const int finished = finish_decoding_file_sync_key(device->descriptor());
    if (isCanceled() || finished == ERR_SUCCESS)
        return true;
    return stream.failed(SynchroKeyDecryption.finish, finished);
}

// ------------------------------------------------------------------ corporate key

bool CryptographicTransformationData::getCorporateKeyGroupData(const Device* device, const uchar* pin,
                                                               unsigned groupNumber)
{
    removeCorporateKeyGroupData();
    if (device == nullptr || pin == nullptr)
        return setLastError(translated(QT_TRANSLATE_NOOP("CryptographicTransformationData", "Unknown error")));
    SecureBuffer code(CODE_LENGTH);
    std::memcpy(code.data(), pin, CODE_LENGTH);
    uchar item[CORPGROUP_LISTED_LENGTH] = {};
    const int error = get_corpgroup(device->descriptor(), code.data(), PINCODE_TYPE_USER, groupNumber, 1, item);
    if (error != ERR_SUCCESS) {
        code.litter();
        return setLastError(
            translated(QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to get corporate key group: %1."))
                .arg(libraryErrorText(error)));
    }
    std::unique_ptr<CorporateKeyGroupData> group(new CorporateKeyGroupData);
    group->groupNumber = groupNumber;
    group->device = device;
    std::memcpy(group->groupIdentifier, item + 2 + CORPGROUP_NAME_LENGTH, GroupIdentifierLength);
    QString listError;
    group->keys = getCorporateKeyList(device->descriptor(), code.data(), &listError, PINCODE_TYPE_USER, groupNumber);
    code.litter();
    if (group->keys.isEmpty()) {
        if (!listError.isEmpty())
            return setLastError(listError);
        const QString name = labelStringFromUtf8(item + 2, CORPGROUP_NAME_LENGTH);
        return setLastError(translated(QT_TRANSLATE_NOOP("CryptographicTransformationData",
                                                         "Corporate key group \"%1\" doesn't contain keys."))
                                .arg(name));
    }
    groupData = std::move(group);
    return true;
}

void CryptographicTransformationData::removeCorporateKeyGroupData()
{
    groupData.reset();
}

bool CryptographicTransformationData::loadedCorporateKeyGroup(const Device* device, unsigned groupNumber) const
{
    return groupData && groupData->groupNumber == groupNumber && groupData->device == device;
}

bool CryptographicTransformationData::encryptDataByCorporKey(const Device* device, const uchar* pin,
                                                             QIODevice* source, QIODevice* destination,
                                                             unsigned groupNumber)
{
    if (!loadedCorporateKeyGroup(device, groupNumber) && !getCorporateKeyGroupData(device, pin, groupNumber))
        return false;
    const DeviceCorporateKey* key =
        groupData->keys.at(int(QRandomGenerator::system()->bounded(quint32(groupData->keys.size()))));

    Stream stream(this, device, CorporateKeyEncryption);
    const int error = startWithPinCopy(pin, [&](const uchar* code) {
        return start_encoding_file_corp_key(device->descriptor(), code, key->number);
    });
    if (error != ERR_SUCCESS)
        return stream.failed(CorporateKeyEncryption.start, error);
    if (!destination->seek(CorporateKeyHeaderLength)) {
        finish_encoding_file_corp_key(device->descriptor());
        return setLastError(message(WriteError, destinationName, destination->errorString()));
    }
    if (!stream.run(source, destination, 0, encode_file_part_corp_key,
                    finish_encoding_file_corp_key))
        return false;
    const int finished = finish_encoding_file_corp_key(device->descriptor());
    if (isCanceled())
        return true;
    if (finished != ERR_SUCCESS)
        return stream.failed(CorporateKeyEncryption.finish, finished);

    uchar header[CorporateKeyHeaderLength];
    std::memcpy(header, CorporateKeyMagic, sizeof(CorporateKeyMagic));
    std::memcpy(header + 5, groupData->groupIdentifier, GroupIdentifierLength);
    std::memcpy(header + 5 + GroupIdentifierLength, key->keyIdentifier, KeyIdentifierLength);
    if (!destination->seek(0)
        || destination->write(reinterpret_cast<const char*>(header), CorporateKeyHeaderLength)
               != CorporateKeyHeaderLength)
        return setLastError(message(WriteError, destinationName, destination->errorString()));
    return true;
}

bool CryptographicTransformationData::decryptDataByCorporKey(const Device* device, const uchar* pin,
                                                             QIODevice* source, QIODevice* destination,
                                                             unsigned groupNumber)
{
    if (source->size() < CorporateKeyHeaderLength)
        return setLastError(message(WrongSize, sourceName));
    uchar header[CorporateKeyHeaderLength];
    if (source->read(reinterpret_cast<char*>(header), CorporateKeyHeaderLength) != CorporateKeyHeaderLength)
        return setLastError(message(ReadError, sourceName, source->errorString()));
    if (std::memcmp(header, CorporateKeyMagic, sizeof(CorporateKeyMagic)) != 0)
        return setLastError(message(WrongMagic, sourceName));
    const uchar* groupIdentifier = header + 5;
    const uchar* keyIdentifier = header + 5 + GroupIdentifierLength;

    if (!loadedCorporateKeyGroup(device, groupNumber)) {
        if (!getCorporateKeyGroupData(device, pin, groupNumber))
            return false;
        if (!mequal(groupData->groupIdentifier, groupIdentifier, GroupIdentifierLength))
            return setLastError(translated(
                QT_TRANSLATE_NOOP("CryptographicTransformationData", "Corporate key group for source data is wrong.")));
    }
    const DeviceCorporateKey* key = nullptr;
    for (const DeviceCorporateKey* candidate : qAsConst(groupData->keys)) {
        if (mequal(candidate->keyIdentifier, keyIdentifier, KeyIdentifierLength)) {
            key = candidate;
            break;
        }
    }
    if (key == nullptr)
        return setLastError(translated(
            QT_TRANSLATE_NOOP("CryptographicTransformationData", "Corporate key for source data not found.")));

    Stream stream(this, device, CorporateKeyDecryption);
    const int error = startWithPinCopy(pin, [&](const uchar* code) {
        return start_decoding_file_corp_key(device->descriptor(), code, key->number);
    });
    if (error != ERR_SUCCESS)
        return stream.failed(CorporateKeyDecryption.start, error);
    if (!stream.run(source, destination, source->pos(), decode_file_part_corp_key, finish_decoding_file_corp_key))
        return false;
    const int finished = finish_decoding_file_corp_key(device->descriptor());
    if (finished == ERR_SUCCESS)
        return true;
    return stream.failed(CorporateKeyDecryption.finish, finished);
}

/*
 * Encrypts and decrypts files, memory buffers and open descriptors by streaming them in blocks
 * through a device. The public calls all lead to one execute() on a pair of QIODevices, which
 * opens both, checks a container against the key kind asked for and calls the routine of that
 * format. That routine starts the device with a copy of the PIN, lets Stream::run() move the
 * blocks, finishes the device and deals with the header. Failure is false plus a text in
 * errorText; a canceled run can return true, so callers must ask isCanceled() as well.
 */
#include "crypto/CryptographicTransformationData.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "device/DeviceKeyStore.h"
#include "device/LibraryErrorText.h"
#include "device/SafeOutputFile.h"
#include "device/SecureBuffer.h"
#include "protocol/quorlin_protocol.h"

namespace {

// Has to equal the context in the QT_TRANSLATE_NOOP marks below; with another one translate()
// finds no entry and gives back the source text.
const char* const Context = "CryptographicTransformationData";

// Four bytes of magic, four of key token and four of check value, the two numbers in big-endian
// order.
const int RandomKeyHeaderLength = 12;
// Five bytes of magic, then the group identifier and the key identifier in the remaining 56.
const int CorporateKeyHeaderLength = 61;
const char RandomKeyMagic[4] = {'q', 'r', 'l', 's'};
// Starts with the same four bytes as the random-key magic, so a test for those four accepts both
// containers. The fifth byte is zero here, but in a random-key container it is the top byte of the
// token, which may be zero too; matchesKeyKind() deals with that.
const char CorporateKeyMagic[5] = {'q', 'r', 'l', 's', '\0'};

// The most one data command carries, by firmware version.
int blockSize(const Device* device)
{
    // Firmware 146 still gets 4096 bytes per command, 147 already 32768. run() takes the size once
    // for both the staging buffer and its reads, so a block cannot outgrow its slot.
    return device->deviceInfo()->firmware_version <= 146 ? 4096 : 32768;
}

// A message in its two forms: naming a file, or speaking of a memory buffer.
struct Text {
    // In the file form %1 is the name and %2 the reason; the memory form has no name, so there the
    // reason is %1. message() counts on this numbering, and translations have to keep it.
    const char* file;
    const char* memory;
};

// QT_TRANSLATE_NOOP only marks the text. The lookup happens in translated() when a message is
// built, because these constants exist before a translator can be installed. The text is also the
// lookup key, so editing it detaches its translations.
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
// Carries no reason: the file form has the name alone and the memory form no placeholder, as the
// shorter message() expects.
const Text WrongSize = {
    QT_TRANSLATE_NOOP("CryptographicTransformationData", "File \"%1\" is not a valid encrypted file: wrong size."),
    QT_TRANSLATE_NOOP("CryptographicTransformationData", "Invalid source data: wrong size.")};
const Text WrongMagic = {
    QT_TRANSLATE_NOOP("CryptographicTransformationData",
                      "File \"%1\" is not a valid encrypted file: wrong magic number."),
    QT_TRANSLATE_NOOP("CryptographicTransformationData", "Invalid source data: wrong magic number.")};

// The device errors of one format in one direction.
struct StreamTexts {
    // Used when the device refuses the start command; `block` is for a data command that fails
    // midway, and `finish` for the closing command after the last block.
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
    {QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to start decrpypting file \"%1\" by random key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to start decrpypting source data by random key: %1.")},
    {QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to decrypt file \"%1\" by random key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to decrypt file source data by random key: %1.")},
    {QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to complete decrypting file \"%1\" by random key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to complete decrypting source data by random key: %1.")}};
const StreamTexts SynchroKeyEncryption = {
    {QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to start encrypting file \"%1\" by synchro key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to start encrypting source data by synchro key: %1.")},
    {QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to encrypt file \"%1\" by synchro key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to encrypt source data by synchro key: %1.")},
    {QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to complete encrypting file \"%1\" by synchro key: %2."),
     QT_TRANSLATE_NOOP("CryptographicTransformationData",
                       "Failed to complete encrypting file source data by synchro key: %1.")}};
const StreamTexts SynchroKeyDecryption = {
    {QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to start decrypting file \"%1\" by synchro key: %2."),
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
     QT_TRANSLATE_NOOP("CryptographicTransformationData", "Failed to decrypt file source data by corporate key: %1.")},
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
    // Both values go in with one arg() call, which replaces them in a single pass. Chained calls
    // would take a "%2" inside a file name such as "a%2.txt" for the placeholder and put the
    // reason there.
    return translated(text.file).arg(name, reason);
}

QString message(const Text& text, const QString& name)
{
    return name.isEmpty() ? translated(text.memory) : translated(text.file).arg(name);
}

// The library's text for a failed command, unless the failure is the device's absence:
// a driver error after which the device does not even answer its information request.
QString deviceErrorText(const Device* device, int error)
{
    // Either code can also come from one failed command on a device that is still there, so a
    // second question to the device decides which it was.
    if (error == ERR_SCSI_DRIVER || error == ERR_INVALID_DEVICE) {
        device_info info{};
        const int probe = get_device_info(device->descriptor(), &info);
        if (probe == ERR_SCSI_DRIVER || probe == ERR_INVALID_DEVICE)
            return translated(QT_TRANSLATE_NOOP("CryptographicTransformationData", "the device was removed"));
    }
    // Explains the original error, not the probe's, even when the probe failed in some other way.
    return libraryErrorText(error);
}

// Runs a start command on a copy of the PIN that is wiped as soon as the command returns.
// The locked buffer is the engine's, made at its first use: one for all the files of a
// transaction rather than a mapping, a lock and an unmapping for each.
template <typename Start>
int startWithPinCopy(std::unique_ptr<SecureBuffer>& copy, const uchar* pin, Start start)
{
    // Without a PIN the command gets a null pointer and no locked buffer is made.
    if (pin == nullptr)
        return start(nullptr);
    if (!copy)
        copy = std::make_unique<SecureBuffer>(CODE_LENGTH);
    // Copies CODE_LENGTH bytes whatever the PIN's own length, so `pin` must point to at least that
    // many.
    std::memcpy(copy->data(), pin, CODE_LENGTH);
    const int error = start(copy->data());
    // Runs before the error is looked at, so a refused PIN is wiped just like an accepted one. The
    // buffer itself stays for the next start.
    copy->litter();
    return error;
}

// 0x01020304 becomes the bytes 01 02 03 04 whatever the host's byte order, so a container written
// on one machine reads the same on another. `p` needs room for four bytes.
void putBigEndian32(uchar* p, quint32 value)
{
    p[0] = uchar(value >> 24);
    p[1] = uchar(value >> 16);
    p[2] = uchar(value >> 8);
    p[3] = uchar(value);
}

quint32 bigEndian32(const uchar* p)
{
    // Each byte is widened to quint32 before the shift; as a plain int, 0x80 << 24 would run into
    // the sign bit.
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// A file descriptor as the engine's source or destination: a file, a pipe, a terminal or
// a device. Reads fill the whole request unless the end comes first; writes write all or
// fail; the system's error code is kept for a message a user can act on.
class DescriptorDevice : public QIODevice {
public:
    // Opens `path` at once (its size is announced before the work starts); a failure is
    // reported when the engine opens the device.
    DescriptorDevice(const QString& path, int flags) : owned(true)
    {
        // O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY keeps a
        // terminal opened here from becoming the controlling one. Opening a FIFO may wait at this
        // point for its other end.
        fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            // Saved now because errno will have been overwritten by the time open() can report it.
            // `expected` is 0 rather than -1: this is no stream of unknown length.
            openError = errno;
            expected = 0;
            return;
        }
        measure(true);
        expected = known;
    }
    // A descriptor someone else owns, or one that `opener` hands out when opened.
    explicit DescriptorDevice(int descriptor) : fd(descriptor)
    {
        // The owner may have read or written part of it already, so measuring counts from the
        // present offset and not from the start of the file.
        measure(false);
        expected = known;
    }
    // A new empty file that `opener` creates when the device is opened: nothing to look
    // at, and written where the engine seeks to without moving the file's offset.
    explicit DescriptorDevice(std::function<int()> opener) : opener(std::move(opener)), fresh(true) {}
    ~DescriptorDevice() override
    {
        // Closes only what the path constructor opened. A descriptor passed in belongs to the
        // caller, and one from `opener` to the object that made it; closing either here would
        // close it twice, or before that object had finished with it.
        if (owned && fd >= 0)
            ::close(fd);
    }

    bool open(OpenMode mode) override
    {
        // Asked before the opener is tried: a device made from a path has none, and calling an
        // empty std::function throws.
        if (fd < 0 && openError != 0)
            return failed(openError);
        if (fd < 0) {
            fd = opener();
            if (fd < 0)
                return failed(errno);
            // A file just created is known to be regular and empty, so no system call is spent on
            // asking.
            if (fresh) {
                regular = seekable = true;
                known = 0;
            } else {
                measure(true);
            }
        }
        // Unbuffered, so that QIODevice neither reads ahead nor copies through a buffer of its
        // own. Blocks land right in the caller's memory, and bytesRead counts just what was asked
        // for.
        return QIODevice::open(mode | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return !seekable; }
    // -1 while the end is only known when it comes.
    qint64 expectedSize() const { return expected; }
    // QIODevice has no value for an unknown size, so a stream shows 0 here. Whoever must tell an
    // empty file from a stream uses expectedSize().
    qint64 size() const override { return known >= 0 ? known : 0; }
    bool seek(qint64 position) override
    {
        // Positions count from `start`: in a file handed over at offset 100, seek(0) goes to byte
        // 100. A fresh file moves only its own cursor, since it is written with pwrite(); a pipe
        // fails with ESPIPE.
        if (fresh && seekable && position >= 0)
            cursor = position;
        else if (!seekable || ::lseek(fd, start + position, SEEK_SET) < 0)
            return failed(seekable ? errno : ESPIPE);
        // The base class keeps a position of its own, which pos() returns; PageAlignedOutput and
        // run() depend on it being right.
        return QIODevice::seek(position);
    }
    int descriptor() const { return fd; }
    int error() const { return code; }
    // What fstat said when it was opened; valid() tells whether it was.
    bool valid() const { return fd >= 0; }
    const struct stat& openedStatus() const { return status; }

    // Bytes already taken from a stream, which come before the rest of it.
    void setPrefix(const QByteArray& bytes) { prefix = bytes; }

    // The first bytes of a file, without reading past them; of a stream, what was
    // already taken from it.
    QByteArray head(int length) const
    {
        // A stream cannot be looked into without consuming it, so the answer is what was set as
        // prefix, possibly nothing.
        if (!seekable)
            return prefix.left(length);
        QByteArray bytes(length, '\0');
        // pread() leaves the file offset alone, so the format routine still reads its header from
        // the first byte. A failure gives an empty array here; the real read that follows has to
        // report it.
        const ssize_t n = ::pread(fd, bytes.data(), size_t(length), start);
        bytes.resize(n > 0 ? int(n) : 0);
        return bytes;
    }

    // A regular file whose size or modification time is not what it was when it was
    // opened, or whose end came elsewhere than its size said.
    bool changedWhileRead() const
    {
        // Streams have no size or time to compare with, so they count as unchanged.
        if (!regular)
            return false;
        struct stat now {};
        if (::fstat(fd, &now) != 0)
            return true;
        // Makes sense only after reading to the end. If a file of 1000 bytes is cut to 600 under
        // way, bytesRead is 600 and `known` still 1000. The header counts in both, since it is
        // read through the same readData().
        return bytesRead != known || now.st_size != status.st_size || now.st_mtim.tv_sec != status.st_mtim.tv_sec
               || now.st_mtim.tv_nsec != status.st_mtim.tv_nsec;
    }

protected:
    qint64 readData(char* data, qint64 length) override
    {
        qint64 total = 0;
        // The prefix goes out first, and if it is shorter than the request, the descriptor fills
        // the rest of the same request.
        if (prefixUsed < prefix.size()) {
            total = qMin<qint64>(length, prefix.size() - prefixUsed);
            std::memcpy(data, prefix.constData() + prefixUsed, size_t(total));
            prefixUsed += int(total);
        }
        // A pipe may deliver a few bytes at a time. Looping until the request is full gives the
        // device full blocks, with a short one just at the end.
        while (total < length) {
            const ssize_t n = ::read(fd, data + total, size_t(length - total));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failed(errno);
                return total > 0 ? total : -1;
            }
            if (n == 0)
                break;
            total += n;
        }
        bytesRead += total;
        return total;
    }

    qint64 writeData(const char* data, qint64 length) override
    {
        qint64 total = 0;
        while (total < length) {
            const size_t rest = size_t(length - total);
            // A fresh file's kernel offset is never moved, so its position has to be given with
            // each write; anything else is written at the descriptor's own offset.
            const ssize_t n = fresh ? ::pwrite(fd, data + total, rest, cursor) : ::write(fd, data + total, rest);
            if (fresh && n > 0)
                cursor += n;
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A write that returns 0 sets no errno, so a full disk is assumed. Trying again
                // could loop forever.
                failed(n < 0 ? errno : ENOSPC);
                // Less than was asked for; callers compare the count with the length and take a
                // difference as failure.
                return total > 0 ? total : -1;
            }
            total += n;
        }
        return total;
    }

private:
    // `atStart`: a descriptor just opened, at offset 0.
    void measure(bool atStart)
    {
        // On failure the defaults stay: not regular, not seekable, size unknown, so the descriptor
        // is handled as a stream.
        if (::fstat(fd, &status) != 0)
            return;
        regular = S_ISREG(status.st_mode);
        // Only regular files count as seekable; for the others no offset is asked. A file of 1000
        // bytes handed over at offset 100 gets `start` 100 and `known` 900.
        const off_t position = !regular ? -1 : atStart ? 0 : ::lseek(fd, 0, SEEK_CUR);
        seekable = regular && position >= 0;
        start = seekable ? position : 0;
        known = seekable ? qint64(status.st_size) - start : -1;
    }

    // Returns false so that open() and seek() can end with it directly. The error string set here
    // is what ends up as the reason in the user's message.
    bool failed(int error)
    {
        code = error;
        setErrorString(SafeOutputFile::errorText(error));
        return false;
    }

    std::function<int()> opener;
    const bool fresh = false;
    off_t cursor = 0;  // a fresh file's: where the next write goes
    int fd = -1;
    bool owned = false;
    bool regular = false;
    bool seekable = false;
    // The file offset that counts as position 0.
    off_t start = 0;
    // Bytes from `start` to the end as measured at opening, or -1 for a stream.
    qint64 known = -1;
    // The size at construction, kept apart from `known` because execute() announces it before the
    // device is opened.
    qint64 expected = 0;
    qint64 bytesRead = 0;
    QByteArray prefix;
    int prefixUsed = 0;
    struct stat status {};
    int code = 0;
    int openError = 0;
};

// The size a source announces before it is read: -1 for a stream whose end is unknown.
qint64 announcedSize(QIODevice* source)
{
    // A memory buffer knows its size exactly, so the plain size() is enough for it.
    if (auto* file = dynamic_cast<DescriptorDevice*>(source))
        return file->expectedSize();
    return source->size();
}

QByteArray headOf(QIODevice* source, int length)
{
    // Neither way moves the read position, so after the check the format routine still finds the
    // header in front of it.
    if (auto* file = dynamic_cast<DescriptorDevice*>(source))
        return file->head(length);
    return source->peek(length);
}

bool changedWhileRead(QIODevice* source)
{
    auto* file = dynamic_cast<DescriptorDevice*>(source);
    // A memory source is a copy of the engine's own and cannot change under it, so the answer for
    // it is false.
    return file != nullptr && file->changedWhileRead();
}

// Writes a stream into the destination in pieces that end on page boundaries of the
// file. Behind a 12- or 61-byte header every block would otherwise start and end inside a
// page, which costs the page cache about a quarter of the whole stream's time. The block
// is read, transformed and written where it lies in the staging buffer (slot()), so no
// copy is made of it; only the few bytes short of a page boundary of the file wait in
// front of the slot for the next block. The slot lies half a page off the page boundaries
// of memory: the kernel's copies into and out of the page cache then never store just
// ahead of where they load modulo 4096 (4K aliasing), which would slow them down many
// times over whatever the header's length.
class PageAlignedOutput {
public:
    // Takes the destination's present position as file offset, so it has to be built after the
    // seek past the header. The capacity comes to 6144 + 2048 + block size, which is 12288 or
    // 40960 bytes for the two block sizes; both are multiples of 4096, as aligned_alloc()
    // requires.
    PageAlignedOutput(QIODevice* destination, int blockSize)
        : destination(destination), capacity(size_t(SlotOffset + PageSize / 2 + blockSize)), offset(destination->pos())
    {
        staging = static_cast<uint8_t*>(std::aligned_alloc(size_t(PageSize), capacity));
    }
    ~PageAlignedOutput()
    {
        // The allocation may have failed; then there is nothing to wipe and slot() would be no
        // valid address.
        if (staging == nullptr)
            return;
        // It held plaintext on one side of the device or the other: the bytes waiting in
        // front of the slot (less than a page) and as far into the slot as blocks went.
        explicit_bzero(slot() - PageSize, size_t(PageSize + used));
        std::free(staging);
    }
    // A copy would wipe and free the same staging memory a second time.
    PageAlignedOutput(const PageAlignedOutput&) = delete;
    PageAlignedOutput& operator=(const PageAlignedOutput&) = delete;

    bool valid() const { return staging != nullptr; }
    // Where the next block goes; it holds one block size.
    uint8_t* slot() { return staging + SlotOffset; }
    // `length` bytes were put at slot().
    void filled(qint64 length) { used = std::max(used, length); }

    // The `length` bytes at slot() are ready.
    bool commit(qint64 length)
    {
        // With a 12-byte header and blocks of 4096: at offset 12 the first commit writes 4084
        // bytes up to 4096 and keeps 12. The second has 12 + 4096 = 4108 bytes, writes 4096 up to
        // offset 8192 and again keeps 12. From the first write on, each piece begins and ends on a
        // page boundary.
        const qint64 total = waiting + length;
        uint8_t* const start = slot() - waiting;
        const qint64 alignedEnd = (offset + total) / PageSize * PageSize;
        qint64 written = 0;
        // A short block may reach no boundary: 100 bytes at offset 12 end at 112, so nothing is
        // written and all 100 wait.
        if (alignedEnd > offset) {
            written = alignedEnd - offset;
            if (destination->write(reinterpret_cast<const char*>(start), written) != written)
                return false;
            offset = alignedEnd;
        }
        // Less than a page is left: it waits just in front of the slot.
        waiting = total - written;
        // Old and new place can overlap, for instance when a short block just moves up to end at
        // the slot, hence memmove(). Fewer than 4096 bytes wait, and 6144 lie in front of the
        // slot, so they fit.
        if (waiting > 0)
            std::memmove(slot() - waiting, start + written, size_t(waiting));
        return true;
    }

    // Writes the last piece, which ends wherever the stream ends. It must follow the last commit()
    // and precede the seek back for the header. With nothing waiting it succeeds without a write,
    // so an empty source yields no data.
    bool flush()
    {
        const qint64 count = waiting;
        waiting = 0;
        offset += count;
        return count == 0 || destination->write(reinterpret_cast<const char*>(slot() - count), count) == count;
    }

private:
    static const qint64 PageSize = 4096;
    // Room for less than a page in front of the slot, and the slot half a page in.
    static const qint64 SlotOffset = PageSize + PageSize / 2;
    QIODevice* const destination;
    const size_t capacity;
    uint8_t* staging = nullptr;
    qint64 offset;
    qint64 waiting = 0;
    // How far into the slot blocks have reached at most; the destructor wipes that far and spares
    // untouched memory.
    qint64 used = 0;
};

}  // namespace

// One corporate key group as read from one device, kept so that the next files with the same group
// need not read it again.
struct CryptographicTransformationData::CorporateKeyGroupData {
    unsigned groupNumber = 0;
    // Only compared, to tell whose group this is; it is not followed.
    const Device* device = nullptr;
    uchar groupIdentifier[GroupIdentifierLength] = {};
    QList<DeviceCorporateKey*> keys;

    // The list owns its key objects, so a pointer taken from `keys` is good only until the group
    // is dropped or replaced.
    ~CorporateKeyGroupData() { qDeleteAll(keys); }
};

// One stream through the device: the block loop shared by every format.
class CryptographicTransformationData::Stream {
public:
    // Sends nothing to the device. The format routines build it before their start command, so the
    // destructor also covers a start that fails.
    Stream(CryptographicTransformationData* engine, const Device* device, const StreamTexts& texts)
        : engine(engine), device(device), texts(texts), descriptor(device->descriptor())
    {
    }
    // However the operation ends, the device's stream is not left held (a finish already
    // let it go; this covers a way out that sent none).
    ~Stream() { end_stream(descriptor); }
    // A copy's destructor would end the stream while the original is still using it.
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Streams the rest of the source from `position` on, each block through
    // part(descriptor, buffer, length). On a failure the device stream is finished (its
    // result ignored) and the error text set.
    template <typename Part>
    bool run(QIODevice* source, QIODevice* destination, qint64 position, Part part, int (*finish)(int))
    {
        const int size = blockSize(device);
        // Built here, when the format routine has already moved the destination past its header,
        // so page boundaries are reckoned from the right offset.
        PageAlignedOutput output(destination, size);
        if (!output.valid()) {
            // The device has accepted its start command by now, so an error exit from here on
            // sends the finish command first.
            finish(device->descriptor());
            return engine->setLastError(
                translated(QT_TRANSLATE_NOOP("CryptographicTransformationData", "Unknown error")));
        }
        // To the end of the source, whatever its size said: a pipe says nothing.
        while (!engine->isCanceled()) {
            uint8_t* block = output.slot();
            const qint64 count = source->read(reinterpret_cast<char*>(block), size);
            if (count < 0) {
                output.filled(size);  // a failed read may have put something there
                finish(device->descriptor());
                return engine->setLastError(message(ReadError, engine->sourceName, source->errorString()));
            }
            if (count == 0)
                break;
            output.filled(count);
            // The device's answer replaces the block in place, with the same length, so what goes
            // in as plaintext comes out at slot() as ciphertext or the other way round.
            const int error = part(device->descriptor(), block, uint32_t(count));
            if (error != ERR_SUCCESS) {
                finish(device->descriptor());
                return failed(texts.block, error);
            }
            if (!output.commit(count)) {
                finish(device->descriptor());
                return writeFailed(destination);
            }
            // Counts source bytes, header included: a 1012-byte random-key container starts at 12
            // and ends at 1012, the size announced at the start.
            position += count;
            emit engine->progressChanged(position);
        }
        // The tail has to be out before the caller seeks back to write a header, because it is
        // written at the destination's current position.
        if (!output.flush()) {
            finish(device->descriptor());
            return writeFailed(destination);
        }
        // Asked only when the loop ran to the end of the source; after a cancel the byte count
        // would differ from the size in any case.
        if (!engine->isCanceled() && changedWhileRead(source)) {
            finish(device->descriptor());
            return engine->setLastError(
                translated(QT_TRANSLATE_NOOP("CryptographicTransformationData", "File \"%1\" changed while reading."))
                    .arg(engine->sourceName));
        }
        // The device stream is still open on success. The caller sends the finish command itself,
        // because its result decides whether the output counts.
        return true;
    }

    bool failed(const Text& text, int error)
    {
        // Must run before the source name changes: an empty name selects the wording for memory
        // data.
        return engine->setLastError(message(text, engine->sourceName, deviceErrorText(device, error)));
    }

    bool writeFailed(QIODevice* destination)
    {
        return engine->setLastError(message(WriteError, engine->destinationName, destination->errorString()));
    }

private:
    CryptographicTransformationData* const engine;
    const Device* const device;
    // A reference, so the tables handed in have to outlive the stream; the format routines pass
    // file-level constants.
    const StreamTexts& texts;
    const int descriptor;
};

CryptographicTransformationData::CryptographicTransformationData(QObject* parent) : QObject(parent) {}

CryptographicTransformationData::~CryptographicTransformationData()
{
    removeCorporateKeyGroupData();
    // Directories still waiting are closed without a sync; getting the data to disk is up to
    // syncWrittenFiles().
    for (const PendingSync& pending : pendingSyncs)
        ::close(pending.directory);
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

bool CryptographicTransformationData::encryprt(const Device* device, const uchar* pin, int sourceDescriptor,
                                               const QString& sourceLabel, int destinationDescriptor,
                                               const QString& destinationLabel, CryptographicKeyType keyType,
                                               unsigned keyNumber)
{
    // The labels appear in messages and in started(). They are set here because the execute() for
    // descriptors takes none. Both descriptors stay open and stay the caller's.
    sourceName = sourceLabel;
    destinationName = destinationLabel;
    return execute(Direction::Encrypt, device, pin, sourceDescriptor, destinationDescriptor, keyType, keyNumber);
}

bool CryptographicTransformationData::decryprt(const Device* device, const uchar* pin, int sourceDescriptor,
                                               const QString& sourceLabel, int destinationDescriptor,
                                               const QString& destinationLabel, CryptographicKeyType keyType,
                                               unsigned keyNumber)
{
    sourceName = sourceLabel;
    destinationName = destinationLabel;
    return execute(Direction::Decrypt, device, pin, sourceDescriptor, destinationDescriptor, keyType, keyNumber);
}

void CryptographicTransformationData::cancel()
{
    // Just raises a flag that run() looks at before each block, so a device command under way is
    // completed first.
    canceledFlag.store(true);
}

bool CryptographicTransformationData::isCanceled() const
{
    return canceledFlag.load();
}

bool CryptographicTransformationData::isError() const
{
    // There is no separate error flag, so a failure without a text would look like success;
    // execute() fills in a general text where a routine left none.
    return !errorText.isEmpty();
}

QString CryptographicTransformationData::lastError() const
{
    return errorText;
}

// Returns false so that a failing function can store its reason and leave in one statement.
bool CryptographicTransformationData::setLastError(const QString& text)
{
    errorText = text;
    return false;
}

// ------------------------------------------------------------------ execute

namespace {

// Formats whose output needs going back to its start (a header known only at the end) or
// a check before any of it may be used: into a stream they go through a spool file.
bool needsSpool(bool encrypt, CryptographicKeyType keyType)
{
    // Random-key encryption writes its header last, and its decryption learns only at the end
    // whether the check value fits. Corporate-key encryption also seeks back for its header.
    // Synchro keys have no header, and corporate-key decryption just reads one, so those go
    // straight into the stream.
    return keyType == RandomKeyType || (encrypt && keyType == CorporateKeyType);
}

bool copyAll(int from, int to, int* error)
{
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = errno;
            return false;
        }
        if (n == 0)
            break;
        // A pipe may take less than it was offered, so the rest of the buffer is offered again
        // until the whole of it is out.
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(to, buffer.data() + written, size_t(n - written));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                *error = w < 0 ? errno : ENOSPC;
                return false;
            }
            written += w;
        }
    }
    explicit_bzero(buffer.data(), buffer.size());
    return true;
}

}  // namespace

bool CryptographicTransformationData::execute(Direction direction, const Device* device, const uchar* pin,
                                              const QString& sourcePath, const QString& destinationPath,
                                              CryptographicKeyType keyType, unsigned keyNumber)
{
    // Set before the first check, since the messages below are built from these names.
    sourceName = sourcePath;
    destinationName = destinationPath;
    QString target;
    bool foreign = false;
    struct stat existing {};
    bool exists = false;
    // Gives the real target behind `destinationPath` and, if something is there, its status. The
    // checks below use that status, and the temporary file is made for the target, so a link in
    // the path is kept instead of being replaced.
    if (!SafeOutputFile::followDestination(destinationPath, &target, &foreign, &existing, &exists)) {
        if (foreign)
            return setLastError(tr("The output file \"%1\" is a symbolic link that another user made in a shared "
                                   "folder; it is not followed.")
                                    .arg(destinationPath));
        return setLastError(message(OpenForWriting, destinationName, SafeOutputFile::errorText(ELOOP)));
    }
    // Opened before an output is made, because its status serves the comparison below and the
    // output's mode later. If it cannot be opened, nothing is said here; the open() in execute()
    // reports it.
    DescriptorDevice source(sourcePath, O_RDONLY);
    // Written over itself, the source would be gone once the result is moved into place.
    if (exists && source.valid() && source.openedStatus().st_dev == existing.st_dev
        && source.openedStatus().st_ino == existing.st_ino)
        return setLastError(tr("The output file \"%1\" is the source file itself.").arg(destinationPath));

    // A device or a FIFO is written into as it is; it is never replaced by a file.
    if (exists && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode)) {
        DescriptorDevice output(target, O_WRONLY);
        return executeIntoStream(direction, device, pin, &source, &output, keyType, keyNumber);
    }
    // Refuses before any work is done. commit() further down asks again, because a file may appear
    // there while the data is being streamed.
    if (exists && S_ISREG(existing.st_mode) && !replaceExisting)
        return setLastError(tr("The output file \"%1\" already exists.").arg(destinationPath));

    // The output grows in a temporary file beside the destination, readable by the user
    // alone; an existing file there is replaced only by a complete, verified result.
    SafeOutputFile file(target);
    // Called when execute() opens the destination, which is after the source has been opened, so
    // an unreadable source leaves no temporary file behind. The error goes back through errno,
    // where DescriptorDevice::open() looks for it.
    DescriptorDevice destination([&file]() -> int {
        if (file.create())
            return file.descriptor();
        errno = file.error();
        return -1;
    });
    if (!execute(direction, device, pin, &source, &destination, keyType, keyNumber)) {
        file.discard();
        return false;
    }
    // A canceled run comes back as true but with partial output, so it has to be caught before
    // commit() can put that in place.
    if (isCanceled()) {
        file.discard();
        return true;
    }
    // Set before the move, so the file never stands under its final name with other permissions.
    file.setFinalMode(outputMode(direction, source.openedStatus(), exists ? &existing : nullptr));
    const bool replacing = exists && S_ISREG(existing.st_mode);
    if (!file.commit(replaceExisting, false)) {
        // Somebody created the file after the check above; the message is the same as if it had
        // been there from the start.
        if (file.error() == EEXIST && !replaceExisting)
            return setLastError(tr("The output file \"%1\" already exists.").arg(destinationPath));
        return setLastError(message(WriteError, destinationName, file.errorString()));
    }
    if (!replacing)
        rememberForSync(target);
    return true;
}

bool CryptographicTransformationData::execute(Direction direction, const Device* device, const uchar* pin,
                                              int sourceDescriptor, int destinationDescriptor,
                                              CryptographicKeyType keyType, unsigned keyNumber)
{
    // Wrapped without taking ownership: the two objects leave both descriptors open when they go.
    DescriptorDevice source(sourceDescriptor);
    DescriptorDevice destination(destinationDescriptor);
    return executeIntoStream(direction, device, pin, &source, &destination, keyType, keyNumber);
}

bool CryptographicTransformationData::executeIntoStream(Direction direction, const Device* device, const uchar* pin,
                                                        QIODevice* source, QIODevice* output,
                                                        CryptographicKeyType keyType, unsigned keyNumber)
{
    if (!needsSpool(direction == Direction::Encrypt, keyType))
        return execute(direction, device, pin, source, output, keyType, keyNumber);
    // Nothing reaches the stream before the whole result is there (and checked).
    const int spool = SafeOutputFile::createUnnamed(QDir::tempPath());
    if (spool < 0)
        return setLastError(message(OpenForWriting, destinationName, SafeOutputFile::errorText(errno)));
    // Made from a bare descriptor, so it does not close the spool; that is done by hand at the
    // end, after the copy.
    DescriptorDevice spooled(spool);
    const bool transformed = execute(direction, device, pin, source, &spooled, keyType, keyNumber);
    bool result = transformed;
    // After a failure or a cancel the output is not written to, so a reader at the other end gets
    // no part of a result.
    if (transformed && !isCanceled()) {
        if (!output->open(QIODevice::WriteOnly)) {
            result = setLastError(message(OpenForWriting, destinationName, output->errorString()));
        } else {
            int error = 0;
            const auto* out = dynamic_cast<DescriptorDevice*>(output);
            // The transformation leaves the spool's offset somewhere inside or at the end of the
            // file, for an encryption just behind the header, so the copy has to rewind first. The
            // raw descriptor is used past QIODevice.
            if (::lseek(spool, 0, SEEK_SET) != 0 || !copyAll(spool, out->descriptor(), &error))
                result = setLastError(message(WriteError, destinationName, SafeOutputFile::errorText(error)));
            output->close();
        }
    }
    ::close(spool);
    return result;
}

mode_t CryptographicTransformationData::outputMode(Direction direction, const struct stat& source,
                                                   const struct stat* replaced)
{
    // A new file under a creation mask of 022 gets 0644. One that replaces a file takes over that
    // file's mode instead.
    mode_t mode = 0666 & ~SafeOutputFile::creationMask();
    if (replaced != nullptr && S_ISREG(replaced->st_mode))
        mode = replaced->st_mode & 07777;
    // Plaintext is kept no wider open than the container it came from.
    if (direction == Direction::Decrypt && S_ISREG(source.st_mode))
        mode &= source.st_mode & 0777;
    // Drops setuid, setgid and sticky bits that a replaced file may have had.
    return mode & 0777;
}

void CryptographicTransformationData::rememberForSync(const QString& path)
{
    // Many outputs of one transaction share their folder: one look per folder.
    const QString directory = QFileInfo(path).absolutePath();
    // Compares with the last folder only, which is enough for a run of files into one place; a
    // folder met again later is caught by the device comparison below.
    if (directory == lastSyncDirectory)
        return;
    lastSyncDirectory = directory;
    const int d = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status {};
    if (d < 0)
        return;
    if (::fstat(d, &status) != 0) {
        ::close(d);
        return;
    }
    // syncfs() writes out a whole file system, so one open directory for each is enough, however
    // many folders were written to.
    for (const PendingSync& pending : pendingSyncs) {
        if (pending.device == status.st_dev) {
            ::close(d);
            return;
        }
    }
    // The descriptor stays open until syncWrittenFiles() or the destructor closes it. The path
    // serves as the name in a message if that sync fails.
    pendingSyncs.push_back({status.st_dev, d, path});
}

bool CryptographicTransformationData::syncWrittenFiles()
{
    bool ok = true;
    for (const PendingSync& pending : pendingSyncs) {
        // After the first failure the remaining entries are no longer synced, just closed, and the
        // first error text stands.
        if (ok && ::syncfs(pending.directory) != 0)
            ok = setLastError(message(WriteError, pending.example, SafeOutputFile::errorText(errno)));
        ::close(pending.directory);
    }
    pendingSyncs.clear();
    // Has to go together with the list: otherwise the next transaction writing to the same folder
    // would find it remembered and leave it without a sync.
    lastSyncDirectory.clear();
    return ok;
}

bool CryptographicTransformationData::execute(Direction direction, const Device* device, const uchar* pin,
                                              const QByteArray& input, QByteArray* output, CryptographicKeyType keyType,
                                              unsigned keyNumber)
{
    // Empty names make message() use the wording for memory data, and clear what an earlier file
    // left there.
    sourceName.clear();
    destinationName.clear();
    if (output == nullptr)
        return setLastError(translated(QT_TRANSLATE_NOOP("CryptographicTransformationData", "Unknown error")));
    // QBuffer wants a QByteArray it may change. The copy shares its data until someone writes, so
    // it costs little, and together with the separate result it lets `input` and `*output` be the
    // same array.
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
                                              QIODevice* source, QIODevice* destination, CryptographicKeyType keyType,
                                              unsigned keyNumber)
{
    // Starts clean, so that isError() afterwards speaks of this run alone.
    errorText.clear();
    if (auto* file = dynamic_cast<DescriptorDevice*>(source))
        file->setPrefix(sourcePrefix);
    // Good for one run: the bytes belong to this source and would be wrong data in front of the
    // next.
    sourcePrefix.clear();
    emit started(sourceName, announcedSize(source));
    emit progressChanged(0);
    if (!source->open(QIODevice::ReadOnly))
        return setLastError(message(OpenForReading, sourceName, source->errorString()));
    if (!destination->open(QIODevice::WriteOnly)) {
        // The source is open already and the common close() further down is not reached from here.
        source->close();
        // The destination is the file that could not be opened, so it is the one named.
        return setLastError(message(OpenForWriting, destinationName, destination->errorString()));
    }

    bool result = false;
    const bool encrypt = direction == Direction::Encrypt;
    // Only decryption has a container to check. Without a device, or when the check says no,
    // `result` stays false; the check has set its own text, while a null device ends in the
    // general one.
    if (device != nullptr
        && (encrypt || matchesKeyKind(device, pin, headOf(source, CorporateKeyHeaderLength), keyType))) {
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
    // Closes the QIODevices, not the descriptors beneath them: the temporary file is still needed
    // for commit() and the spool for copying.
    destination->close();
    source->close();
    if (result)
        return true;
    // Keeps the rule that a false result comes with a text, which isError() depends on.
    if (errorText.isEmpty())
        setLastError(translated(QT_TRANSLATE_NOOP("CryptographicTransformationData", "Unknown error")));
    return false;
}

// Turns away a container made with another kind of key before the device starts on it. It objects
// only when the head proves the mismatch; in doubt it returns true and the format routine judges
// for itself.
bool CryptographicTransformationData::matchesKeyKind(const Device* device, const uchar* pin, const QByteArray& head,
                                                     CryptographicKeyType asked)
{
    // A head shorter than the header proves nothing and passes; the format routine then reports
    // the wrong size.
    const bool randomMagic =
        head.size() >= RandomKeyHeaderLength && std::memcmp(head.constData(), RandomKeyMagic, 4) == 0;
    const bool corporateMagic =
        head.size() >= CorporateKeyHeaderLength && std::memcmp(head.constData(), CorporateKeyMagic, 5) == 0;
    const char* fileText = nullptr;
    const char* memoryText = nullptr;
    // The four shared bytes are enough here, since data of either container kind is wrong for a
    // synchro key.
    if (asked == SynchroKeyType && randomMagic) {
        fileText = QT_TRANSLATE_NOOP("CryptographicTransformationData",
                                     "File \"%1\" is a random-key or corporate-key container, not data encrypted "
                                     "by synchro key.");
        memoryText = QT_TRANSLATE_NOOP("CryptographicTransformationData",
                                       "The data is a random-key or corporate-key container, not data encrypted by "
                                       "synchro key.");
    } else if (asked == CorporateKeyType && randomMagic && head.at(4) != '\0') {
        fileText = QT_TRANSLATE_NOOP("CryptographicTransformationData",
                                     "File \"%1\" was encrypted by random key, not by corporate key.");
        memoryText = QT_TRANSLATE_NOOP("CryptographicTransformationData",
                                       "The data was encrypted by random key, not by corporate key.");
    } else if (asked == RandomKeyType && corporateMagic && pin != nullptr) {
        // A random key's token may begin with a zero byte as well: only a group of the
        // device with that identifier tells the two apart.
        QString ignored;
        // The group identifier follows the five bytes of magic. If no group is found, or the
        // search fails, the data goes on as random-key data, and its check value has the last
        // word.
        std::unique_ptr<DeviceCorporateKeyGroup> group(
            findCorporateKeyGroup(device->descriptor(), pin, reinterpret_cast<const uchar*>(head.constData()) + 5,
                                  &ignored, PINCODE_TYPE_USER));
        if (group) {
            fileText = QT_TRANSLATE_NOOP("CryptographicTransformationData",
                                         "File \"%1\" was encrypted by corporate key, not by random key.");
            memoryText = QT_TRANSLATE_NOOP("CryptographicTransformationData",
                                           "The data was encrypted by corporate key, not by random key.");
        }
    }
    if (fileText == nullptr)
        return true;
    return setLastError(message(Text{fileText, memoryText}, sourceName));
}

// ------------------------------------------------------------------ random key

bool CryptographicTransformationData::encryptDataByRandomKey(const Device* device, const uchar* pin, QIODevice* source,
                                                             QIODevice* destination)
{
    Stream stream(this, device, RandomKeyEncryption);
    // Handed to the start command and again with each block; its token and check value are read
    // after the finish to make the container's header.
    random_key_header header{};
    const int error = startWithPinCopy(pinCopy, pin, [&](const uchar* code) {
        return start_encoding_file_random_key(device->descriptor(), code, &header);
    });
    if (error != ERR_SUCCESS)
        return stream.failed(RandomKeyEncryption.start, error);
    // Leaves room for the twelve header bytes, which are not known yet; the data then begins at
    // offset 12.
    if (!destination->seek(RandomKeyHeaderLength)) {
        finish_encoding_file_random_key(device->descriptor());
        return setLastError(message(WriteError, destinationName, destination->errorString()));
    }
    // run() calls a part with descriptor, buffer and length; the lambda adds the header that this
    // command wants besides.
    const auto part = [&header](int descriptor, uint8_t* buffer, uint32_t length) {
        return encode_file_part_random_key(descriptor, &header, buffer, length);
    };
    if (!stream.run(source, destination, 0, part, finish_encoding_file_random_key))
        return false;
    // Sent after a cancel too, so the device closes its stream; its result then says nothing about
    // a complete file and is passed over.
    const int finished = finish_encoding_file_random_key(device->descriptor());
    if (isCanceled())
        return true;
    if (finished != ERR_SUCCESS)
        return stream.failed(RandomKeyEncryption.finish, finished);

    uchar bytes[RandomKeyHeaderLength];
    std::memcpy(bytes, RandomKeyMagic, sizeof(RandomKeyMagic));
    putBigEndian32(bytes + 4, header.key_token);
    putBigEndian32(bytes + 8, header.crc);
    // Written last, when the check value is final: magic in bytes 0 to 3, token in 4 to 7, check
    // value in 8 to 11. An empty source gives a container of just these twelve bytes.
    if (!destination->seek(0)
        || destination->write(reinterpret_cast<const char*>(bytes), RandomKeyHeaderLength) != RandomKeyHeaderLength)
        return setLastError(message(WriteError, destinationName, destination->errorString()));
    return true;
}

bool CryptographicTransformationData::decryptDataByRandomKey(const Device* device, const uchar* pin, QIODevice* source,
                                                             QIODevice* destination)
{
    Stream stream(this, device, RandomKeyDecryption);
    uchar bytes[RandomKeyHeaderLength];
    // Reading the header through the source also moves it to the first data byte, whose position
    // run() gets as its start.
    const qint64 got = source->read(reinterpret_cast<char*>(bytes), RandomKeyHeaderLength);
    if (got < 0)
        return setLastError(message(ReadError, sourceName, source->errorString()));
    if (got < RandomKeyHeaderLength)
        return setLastError(message(WrongSize, sourceName));
    if (std::memcmp(bytes, RandomKeyMagic, sizeof(RandomKeyMagic)) != 0)
        return setLastError(message(WrongMagic, sourceName));
    // Rebuilt from the file's bytes. The magic has been compared already, so the library's
    // constant stands in its place.
    random_key_header header{RANDOM_KEY_MAGIC, bigEndian32(bytes + 4), bigEndian32(bytes + 8)};

    // This stream's own check value: decryptions on other devices run beside it.
    uint32_t crc = 0;
    const int error = startWithPinCopy(pinCopy, pin, [&](const uchar* code) {
        return start_decoding_file_random_key(device->descriptor(), code, &header, &crc);
    });
    if (error != ERR_SUCCESS)
        return stream.failed(RandomKeyDecryption.start, error);
    const auto part = [&crc](int descriptor, uint8_t* buffer, uint32_t length) {
        return decode_file_part_random_key(descriptor, &crc, buffer, length);
    };
    // finish_file serves for the error exits because run() wants a finish that takes a descriptor
    // alone. The one that compares check values also needs the header and the sum, and is called
    // below once the data is complete.
    if (!stream.run(source, destination, source->pos(), part, finish_file))
        return false;
    const int finished = finish_decoding_file_random_key(device->descriptor(), &header, crc);
    // A cancel is asked about first: the check value of a partly read file would not match and
    // would be reported as damage.
    if (isCanceled() || finished == ERR_SUCCESS)
        return true;
    // The plaintext has been written by now, but false makes the callers throw it away: the
    // temporary file is discarded, the spool is not copied and the memory result is not assigned.
    if (finished == ERR_WRONG_CRC)
        return setLastError(message(
            {QT_TRANSLATE_NOOP("CryptographicTransformationData",
                               "File \"%1\" was encrypted by another device, or is damaged: its check value does "
                               "not match."),
             QT_TRANSLATE_NOOP("CryptographicTransformationData",
                               "The data was encrypted by another device, or is damaged: its check value does not "
                               "match.")},
            sourceName));
    return stream.failed(RandomKeyDecryption.finish, finished);
}

// ------------------------------------------------------------------ synchro key

bool CryptographicTransformationData::encryptDataBySynchrKey(const Device* device, const uchar* pin, QIODevice* source,
                                                             QIODevice* destination, unsigned keyNumber)
{
    Stream stream(this, device, SynchroKeyEncryption);
    const int error = startWithPinCopy(pinCopy, pin, [&](const uchar* code) {
        return start_encoding_file_sync_key(device->descriptor(), code, keyNumber);
    });
    if (error != ERR_SUCCESS)
        return stream.failed(SynchroKeyEncryption.start, error);
    // There is no header, so source and output both begin at 0 and 1000 bytes in give 1000 bytes
    // out. The device function already has the three parameters run() wants.
    if (!stream.run(source, destination, 0, encode_file_part_sync_key, finish_encoding_file_sync_key))
        return false;
    const int finished = finish_encoding_file_sync_key(device->descriptor());
    if (isCanceled() || finished == ERR_SUCCESS)
        return true;
    return stream.failed(SynchroKeyEncryption.finish, finished);
}

bool CryptographicTransformationData::decryptDataBySynchrKey(const Device* device, const uchar* pin, QIODevice* source,
                                                             QIODevice* destination, unsigned keyNumber)
{
    Stream stream(this, device, SynchroKeyDecryption);
    const int error = startWithPinCopy(pinCopy, pin, [&](const uchar* code) {
        return start_decoding_file_sync_key(device->descriptor(), code, keyNumber);
    });
    if (error != ERR_SUCCESS)
        return stream.failed(SynchroKeyDecryption.start, error);
    // Nothing in such data names its key, so `keyNumber` has to come from the caller, and a
    // successful finish is the only confirmation there is.
    if (!stream.run(source, destination, 0, decode_file_part_sync_key, finish_decoding_file_sync_key))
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
    // The old group goes first, so a failed load leaves none behind that could be taken for the
    // one asked for.
    removeCorporateKeyGroupData();
    if (device == nullptr || pin == nullptr)
        return setLastError(translated(QT_TRANSLATE_NOOP("CryptographicTransformationData", "Unknown error")));
    // A copy of its own, since two device commands in a row use it; it is wiped on the error path
    // and after the second command.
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
    // A listed group holds two bytes, then the name, then the identifier.
    std::memcpy(group->groupIdentifier, item + 2 + CORPGROUP_NAME_LENGTH, GroupIdentifierLength);
    QString listError;
    group->keys = getCorporateKeyList(device->descriptor(), code.data(), &listError, PINCODE_TYPE_USER, groupNumber);
    code.litter();
    // An empty list can mean a failed command or a group without keys; listError tells which.
    // Neither may be kept, because encryption draws a key from the list and needs at least one.
    if (group->keys.isEmpty()) {
        if (!listError.isEmpty())
            return setLastError(listError);
        const QString name = labelStringFromUtf8(item + 2, CORPGROUP_NAME_LENGTH);
        return setLastError(translated(QT_TRANSLATE_NOOP("CryptographicTransformationData",
                                                         "Corporate key group \"%1\" doesn't contain keys."))
                                .arg(name));
    }
    // Stored only when complete, so whenever groupData is set it has keys.
    groupData = std::move(group);
    return true;
}

void CryptographicTransformationData::removeCorporateKeyGroupData()
{
    groupData.reset();
}

bool CryptographicTransformationData::loadedCorporateKeyGroup(const Device* device, unsigned groupNumber) const
{
    // The number alone is not enough: another device may hold a different group under the same
    // number.
    return groupData && groupData->groupNumber == groupNumber && groupData->device == device;
}

bool CryptographicTransformationData::encryptDataByCorporKey(const Device* device, const uchar* pin, QIODevice* source,
                                                             QIODevice* destination, unsigned groupNumber)
{
    // The PIN is needed here only if the group has to be read; for the next file the loaded one is
    // used again.
    if (!loadedCorporateKeyGroup(device, groupNumber) && !getCorporateKeyGroupData(device, pin, groupNumber))
        return false;
    // bounded(n) gives 0 to n - 1, so with three keys index 0, 1 or 2. Which key was drawn is
    // recorded in the header, so decryption need not guess.
    const DeviceCorporateKey* key =
        groupData->keys.at(int(QRandomGenerator::system()->bounded(quint32(groupData->keys.size()))));

    Stream stream(this, device, CorporateKeyEncryption);
    const int error = startWithPinCopy(pinCopy, pin, [&](const uchar* code) {
        return start_encoding_file_corp_key(device->descriptor(), code, key->number);
    });
    if (error != ERR_SUCCESS)
        return stream.failed(CorporateKeyEncryption.start, error);
    // Room for the 61 header bytes, written at the end as with random keys.
    if (!destination->seek(CorporateKeyHeaderLength)) {
        finish_encoding_file_corp_key(device->descriptor());
        return setLastError(message(WriteError, destinationName, destination->errorString()));
    }
    if (!stream.run(source, destination, 0, encode_file_part_corp_key, finish_encoding_file_corp_key))
        return false;
    const int finished = finish_encoding_file_corp_key(device->descriptor());
    if (isCanceled())
        return true;
    if (finished != ERR_SUCCESS)
        return stream.failed(CorporateKeyEncryption.finish, finished);

    uchar header[CorporateKeyHeaderLength];
    std::memcpy(header, CorporateKeyMagic, sizeof(CorporateKeyMagic));
    // Identifiers, not numbers: decryption looks the key up by its identifier and then uses the
    // number it has on the device at hand.
    std::memcpy(header + 5, groupData->groupIdentifier, GroupIdentifierLength);
    std::memcpy(header + 5 + GroupIdentifierLength, key->keyIdentifier, KeyIdentifierLength);
    if (!destination->seek(0)
        || destination->write(reinterpret_cast<const char*>(header), CorporateKeyHeaderLength)
               != CorporateKeyHeaderLength)
        return setLastError(message(WriteError, destinationName, destination->errorString()));
    return true;
}

bool CryptographicTransformationData::decryptDataByCorporKey(const Device* device, const uchar* pin, QIODevice* source,
                                                             QIODevice* destination, unsigned groupNumber)
{
    uchar header[CorporateKeyHeaderLength];
    // Read and checked ahead of the device commands in this routine, so a file of the wrong kind
    // or size fails without the PIN being used here.
    const qint64 got = source->read(reinterpret_cast<char*>(header), CorporateKeyHeaderLength);
    if (got < 0)
        return setLastError(message(ReadError, sourceName, source->errorString()));
    if (got < CorporateKeyHeaderLength)
        return setLastError(message(WrongSize, sourceName));
    if (std::memcmp(header, CorporateKeyMagic, sizeof(CorporateKeyMagic)) != 0)
        return setLastError(message(WrongMagic, sourceName));
    const uchar* groupIdentifier = header + 5;
    const uchar* keyIdentifier = header + 5 + GroupIdentifierLength;

    if (!loadedCorporateKeyGroup(device, groupNumber)) {
        if (!getCorporateKeyGroupData(device, pin, groupNumber))
            return false;
        // A group just read by number has to be the one the container names; the same number may
        // stand for another group.
        if (!mequal(groupData->groupIdentifier, groupIdentifier, GroupIdentifierLength))
            return setLastError(translated(
                QT_TRANSLATE_NOOP("CryptographicTransformationData", "Corporate key group for source data is wrong.")));
    }
    // Points into groupData's list, so the group must not be dropped before the start command
    // below has used the key's number.
    const DeviceCorporateKey* key = nullptr;
    for (const DeviceCorporateKey* candidate : qAsConst(groupData->keys)) {
        if (mequal(candidate->keyIdentifier, keyIdentifier, KeyIdentifierLength)) {
            key = candidate;
            break;
        }
    }
    // The group may lack this key even when its identifier fits, so this is a case of its own and
    // not a damaged file.
    if (key == nullptr)
        return setLastError(translated(
            QT_TRANSLATE_NOOP("CryptographicTransformationData", "Corporate key for source data not found.")));

    Stream stream(this, device, CorporateKeyDecryption);
    const int error = startWithPinCopy(pinCopy, pin, [&](const uchar* code) {
        return start_decoding_file_corp_key(device->descriptor(), code, key->number);
    });
    if (error != ERR_SUCCESS)
        return stream.failed(CorporateKeyDecryption.start, error);
    // The source stands at 61 now, so progress begins there and reaches the container's full size.
    if (!stream.run(source, destination, source->pos(), decode_file_part_corp_key, finish_decoding_file_corp_key))
        return false;
    const int finished = finish_decoding_file_corp_key(device->descriptor());
    if (finished == ERR_SUCCESS)
        return true;
    return stream.failed(CorporateKeyDecryption.finish, finished);
}

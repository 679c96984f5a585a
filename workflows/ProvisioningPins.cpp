/*
 * Reads, generates and stores the PINs of many devices, and answers PIN questions from them.
 * readDescriptor() and readFile() feed readAll(), which cuts the input into lines for readLine()
 * to check and file by unique id; generate() adds rows of its own, and append() writes chosen rows
 * back in the form readLine() accepts. A Use hangs one device's PINs on the calling thread, where
 * the entries made by ProvisioningPinPrompt::open() find them and note refusals.
 */
#include "workflows/ProvisioningPins.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "device/ByteHelpers.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ProvisioningPins", text);
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A line holds a unique id, three PINs of 16 bytes and their commas; a longer one is no
// line of PINs.
constexpr int LongestLine = 128;
constexpr int UserDigits = 8;
constexpr int AdminDigits = 12;
constexpr int AlarmDigits = 8;

// The whole buffer is zeroed first, so the bytes after the digits are zero; codeLength() and the
// comparison in generate() rely on that. The count must not exceed the buffer's size.
void generateDigits(SecureBuffer& code, int count)
{
    std::memset(code.data(), 0, size_t(code.size()));
    for (int i = 0; i < count; ++i)
        code.data()[i] = static_cast<unsigned char>('0' + QRandomGenerator::system()->bounded(10u));
}

// A PIN that fills all 16 bytes has no terminating zero, hence the bound at the buffer's size.
int codeLength(const SecureBuffer& code)
{
    return int(::strnlen(reinterpret_cast<const char*>(code.data()), size_t(code.size())));
}

// Repeats write() until everything is out, as one call may take only a part: of 40 bytes with 25
// written, the next round sends the last 15. On false, some of the data may already be in the
// file.
bool writeAll(int fd, const void* data, size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= size_t(written);
    }
    return true;
}

// What one thread's Use shares with the entries that answer on that thread. Refusals are kept per
// kind of PIN, so a refused administrator PIN does not stop the user PIN from being offered.
struct ThreadPins {
    std::shared_ptr<const DevicePins> pins;
    bool userRefused = false;
    bool adminRefused = false;
};
thread_local ThreadPins* threadPins = nullptr;

class TableEntry : public PinPrompt::Entry {
public:
    explicit TableEntry(NS_PinDialog::PinDialogType type) : type(type) {}

    // The buffer must hold at least CODE_LENGTH bytes. The answer is false without a Use, with
    // null pins, or once a PIN of this kind was refused.
    bool ask(SecureBuffer& code) override
    {
        if (!threadPins || !threadPins->pins)
            return false;
        const bool admin = type == NS_PinDialog::AdminPINEnter;
        bool& refusedBefore = admin ? threadPins->adminRefused : threadPins->userRefused;
        if (refusedBefore)
            return false;
        const SecureBuffer& pin = admin ? threadPins->pins->admin : threadPins->pins->user;
        mcpy(code.data(), pin.data(), CODE_LENGTH);
        return true;
    }

    void refused(int) override
    {
        if (threadPins)
            (type == NS_PinDialog::AdminPINEnter ? threadPins->adminRefused : threadPins->userRefused) = true;
    }

private:
    NS_PinDialog::PinDialogType type;
};

// Declines each question, so a dialog type the table does not answer gets no code.
class NoEntry : public PinPrompt::Entry {
public:
    bool ask(SecureBuffer&) override { return false; }
    void refused(int) override {}
};

}  // namespace

// Takes one line without its line break. The row is stored only after each field has passed, so a
// refused line leaves the table as it was.
bool PinTable::readLine(const unsigned char* line, int length, const QString& source, int number, QString* error)
{
    const auto fail = [&](const QString& text) {
        *error = tr("%1, line %2: %3").arg(source).arg(number).arg(text);
        return false;
    };
    // Only a # in the first column makes a comment; after a space it would be read as part of a
    // unique id.
    if (length == 0 || line[0] == '#')
        return true;
    // Split at the commas without copying the PINs anywhere but into their buffers.
    int starts[5] = {0};
    int ends[5] = {0};
    int fields = 0;
    int start = 0;
    // Runs one step past the last byte, so that the end of the line closes the last field.
    // AB12,1234,567890 (length 16) gives the ranges 0-4, 5-9 and 10-16, ends exclusive.
    for (int i = 0; i <= length; ++i) {
        if (i < length && line[i] != ',')
            continue;
        // The arrays have room for five ranges: a sixth field is refused before it could be
        // written past them, a fifth after the loop.
        if (fields == 5)
            return fail(tr("more than four fields (unique id, user, administrator and alarm PIN)"));
        starts[fields] = start;
        ends[fields] = i;
        ++fields;
        start = i + 1;
    }
    if (fields < 3)
        return fail(tr("a line holds a unique id, the user and the administrator PIN, and the alarm PIN if any"));
    if (fields > 4)
        return fail(tr("more than four fields (unique id, user, administrator and alarm PIN)"));
    // Only the id is trimmed and put in upper case; spaces around a PIN count as part of the PIN.
    const QString id =
        QString::fromLatin1(reinterpret_cast<const char*>(line) + starts[0], ends[0] - starts[0]).trimmed().toUpper();
    if (id.isEmpty())
        return fail(tr("no unique id (or *)"));
    if (id != QLatin1String("*") && (rows.contains(id)))
        return fail(tr("a second line for %1").arg(id));
    if (id == QLatin1String("*") && everyDevice)
        return fail(tr("a second line for every device (*)"));
    auto pins = std::make_shared<DevicePins>();
    SecureBuffer* codes[3] = {&pins->user, &pins->admin, &pins->alarm};
    const char* names[3] = {"user", "administrator", "alarm"};
    for (int field = 1; field < fields; ++field) {
        const int size = ends[field] - starts[field];
        if (field == 3 && size == 0)
            continue;  // an empty alarm PIN: none
        if (size < MinimumLength || size > CODE_LENGTH)
            return fail(tr("the %1 PIN has %2 to %3 characters")
                            .arg(QLatin1String(names[field - 1]))
                            .arg(MinimumLength)
                            .arg(CODE_LENGTH));
        // The bytes are unsigned, so those from 0x80 up, as in UTF-8 letters, pass.
        for (int i = starts[field]; i < ends[field]; ++i)
            if (line[i] < 0x20 || line[i] == 0x7F)
                return fail(tr("the %1 PIN holds a control character").arg(QLatin1String(names[field - 1])));
        SecureBuffer& code = *codes[field - 1];
        // The bytes after the PIN must be zero: 1234 becomes four digits and twelve zero bytes.
        std::memset(code.data(), 0, size_t(code.size()));
        mcpy(code.data(), line + starts[field], size);
        if (field == 3)
            pins->hasAlarm = true;
    }
    if (id == QLatin1String("*"))
        everyDevice = pins;
    else
        rows.insert(id, pins);
    return true;
}

// Reads one byte at a time, so the PINs lie in no buffer here but line. Stops at the first bad
// line; the rows of the lines before it stay in the table.
bool PinTable::readAll(int descriptor, const QString& source, QString* error)
{
    SecureBuffer line(LongestLine + 1);
    int length = 0;
    int number = 1;
    bool tooLong = false;
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = ::read(descriptor, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            line.litter();
            *error = tr("cannot read the PINs from %1: %2").arg(source, systemError());
            return false;
        }
        // Both a line break and the end of input close a line, so a last line without a break is
        // still read. After a final break the end of input gives an empty line, which readLine()
        // skips.
        if (got == 1 && byte != '\n') {
            // An overlong line is still read to its end, with length held at 128, and is refused
            // there.
            if (length < LongestLine)
                line.data()[length++] = byte;
            else
                tooLong = true;
            byte = 0;
            continue;
        }
        if (tooLong) {
            line.litter();
            *error = tr("%1, line %2: longer than a line of PINs can be").arg(source).arg(number);
            return false;
        }
        // Lets CRLF line ends through; otherwise the carriage return would count as a control
        // character in the last PIN.
        if (length > 0 && line.data()[length - 1] == '\r')
            --length;
        const bool ok = readLine(line.data(), length, source, number, error);
        line.litter();
        if (!ok)
            return false;
        if (got == 0)
            return true;
        length = 0;
        ++number;
    }
}

bool PinTable::readDescriptor(int descriptor, QString* error)
{
    return readAll(descriptor, tr("descriptor %1").arg(descriptor), error);
}

bool PinTable::readFile(const QString& fileName, QString* error)
{
    // A symbolic link as the last part of the name is not followed: the open fails and is
    // reported.
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT)
        return true;
    if (fd < 0) {
        *error = tr("cannot open %1: %2").arg(fileName, systemError());
        return false;
    }
    const bool ok = readAll(fd, fileName, error);
    ::close(fd);
    return ok;
}

// The lookup is exact and readLine() files ids in upper case, so the id asked for must be in upper
// case too.
std::shared_ptr<const DevicePins> PinTable::find(const QString& uniqueId) const
{
    const auto row = rows.constFind(uniqueId);
    if (row != rows.constEnd())
        return *row;
    return everyDevice;
}

std::shared_ptr<const DevicePins> PinTable::generate(const QString& uniqueId, bool alarm)
{
    auto pins = std::make_shared<DevicePins>();
    generateDigits(pins->user, UserDigits);
    generateDigits(pins->admin, AdminDigits);
    pins->hasAlarm = alarm;
    if (alarm) {
        // The alarm PIN must differ from the user PIN, or typing the one would be the other.
        do
            generateDigits(pins->alarm, AlarmDigits);
        while (mequal(pins->alarm.data(), pins->user.data(), CODE_LENGTH));
    }
    // Replaces a row already held for this id.
    rows.insert(uniqueId, pins);
    return pins;
}

bool PinTable::append(const QString& fileName, const QList<QString>& uniqueIds, QString* error) const
{
    const QByteArray name = QFile::encodeName(fileName);
    bool created = true;
    // O_EXCL tells a file made here from one that was there before; only a new one gets the
    // heading and has its folder synced.
    int fd =
        ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        *error = tr("cannot write the PINs to %1: %2").arg(fileName, systemError());
        return false;
    }
    struct stat status {};
    // Asked of the open descriptor, so the answer is about the very file that is written to. Any
    // permission bit for group or others is enough to refuse: 0640 fails, 0600 passes.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & (S_IRWXG | S_IRWXO))) {
        ::close(fd);
        *error = tr("%1 may be read by others (or is no regular file); the PINs are not written to it").arg(fileName);
        return false;
    }
    bool ok = true;
    if (created) {
        const char heading[] = "# unique id,user PIN,administrator PIN,alarm PIN\n";
        ok = writeAll(fd, heading, sizeof heading - 1);
    } else if (status.st_size > 0) {
        // Lines of an earlier run stay as they are; a last one without its line break gets it.
        char last = 0;
        // fd is open for writing only, so the last byte is read through a second descriptor. If
        // that cannot be opened, last stays 0 and a line break is written; at worst this makes an
        // empty line, which reading skips.
        const int reader = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (reader >= 0) {
            ok = ::pread(reader, &last, 1, status.st_size - 1) == 1;
            ::close(reader);
        }
        ok = ok && (last == '\n' || writeAll(fd, "\n", 1));
    }
    for (const QString& id : uniqueIds) {
        const std::shared_ptr<DevicePins> pins = rows.value(id);
        if (!ok || !pins)
            break;
        const QByteArray idBytes = id.toLatin1();
        // The comma before the alarm PIN is written even when there is none, and readLine() takes
        // the empty fourth field for no alarm PIN.
        ok = writeAll(fd, idBytes.constData(), size_t(idBytes.size())) && writeAll(fd, ",", 1)
             && writeAll(fd, pins->user.data(), size_t(codeLength(pins->user))) && writeAll(fd, ",", 1)
             && writeAll(fd, pins->admin.data(), size_t(codeLength(pins->admin))) && writeAll(fd, ",", 1)
             && (!pins->hasAlarm || writeAll(fd, pins->alarm.data(), size_t(codeLength(pins->alarm))))
             && writeAll(fd, "\n", 1);
    }
    ok = ok && ::fsync(fd) == 0;
    // close() may change errno, so the value is kept for the message.
    const int saved = errno;
    ::close(fd);
    if (ok && created) {
        // The new file's name must survive a crash as well as its content.
        const int folder = ::open(QFile::encodeName(QFileInfo(fileName).absolutePath()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }
    if (!ok) {
        errno = saved;
        *error = tr("cannot write the PINs to %1: %2").arg(fileName, systemError());
    }
    return ok;
}

std::unique_ptr<PinPrompt::Entry> ProvisioningPinPrompt::open(const QString&, NS_PinDialog::PinDialogType type, int)
{
    if (type == NS_PinDialog::UserPINEnter || type == NS_PinDialog::AdminPINEnter)
        return std::make_unique<TableEntry>(type);
    return std::make_unique<NoEntry>();
}

// Uses on one thread must not overlap, and each must end on the thread it began on, as the
// destructor frees what the calling thread's pointer holds.
ProvisioningPinPrompt::Use::Use(std::shared_ptr<const DevicePins> pins)
{
    threadPins = new ThreadPins;
    threadPins->pins = std::move(pins);
}

ProvisioningPinPrompt::Use::~Use()
{
    delete threadPins;
    threadPins = nullptr;
}

// Looks at the calling thread's record, so it has to be asked on the thread that made the Use,
// while the Use lives.
bool ProvisioningPinPrompt::Use::refused() const
{
    return threadPins && (threadPins->userRefused || threadPins->adminRefused);
}

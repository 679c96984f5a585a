/*
 * Parses and checks a provisioning profile, and derives labels and file names from it.
 * ProvisioningProfile::read() loads the text and hands it to a Reader, which goes through it line
 * by line: line() splits, startSection() selects the section and sets what its header implies,
 * value() checks a key for that section and stores it. finish() then checks what can be judged
 * only after the last line, such as missing keys. The first error ends the reading with its text
 * in failure, and the caller gets a default profile back.
 */
#include "workflows/ProvisioningProfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextCodec>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "keystores/database/CorporateKeyDatabaseFile.h"
#include "keystores/database/ExternalCorporateKeyGroup.h"
#include "protocol/quorlin_protocol.h"
#include "workflows/SynchroKeys.h"

// The profile is read by hand rather than by QSettings: its errors name the line, a key
// given twice or a key the section does not have is an error instead of being dropped,
// and values are taken as written (QSettings would split a label at each comma and read
// %-escapes and backslashes).

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ProvisioningProfile", text);
}

// Larger than any profile of a fleet needs; a bigger file is no profile.
constexpr qint64 LargestProfileBytes = 1 << 20;
constexpr int LargestFirstNumber = 999999;
constexpr quint64 LargestPrivateMegabytes = 2048;
const QString NumberPlaceholder = QStringLiteral("{n}");

// None holds until the first header; a key found before that is refused.
enum class Section { None, Device, Initialize, StorageUsb, StorageSd, ReadOnly, Corporate, SynchroKey };

class Reader {
public:
    Reader(const QString& fileName, ProvisioningProfile* profile) : fileName(fileName), profile(profile)
    {
        base = QFileInfo(fileName).absoluteDir();
    }

    bool read(const QByteArray& text, QString* error);

private:
    bool line(const QString& text);
    bool startSection(const QString& name);
    bool value(const QString& key, const QString& value);
    bool finish();

    // Returns false, so that a check can record its text and leave in one statement. fileError()
    // works the same way for errors that belong to no single line.
    bool lineError(const QString& text)
    {
        failure = QStringLiteral("%1:%2: %3").arg(fileName).arg(lineNumber).arg(text);
        return false;
    }
    bool fileError(const QString& text)
    {
        failure = QStringLiteral("%1: %2").arg(fileName, text);
        return false;
    }
    // Accepts these four words in lower case only; on an error the result is left untouched.
    bool yesNo(const QString& key, const QString& text, bool* result)
    {
        if (text == QLatin1String("yes") || text == QLatin1String("true")) {
            *result = true;
            return true;
        }
        if (text == QLatin1String("no") || text == QLatin1String("false")) {
            *result = false;
            return true;
        }
        return lineError(tr("%1 is yes or no, not %2").arg(key, text));
    }
    // Relative paths start at the profile's own folder, not at the working directory: ../keys in
    // /srv/fleet/a.conf becomes /srv/keys. An absolute path stays as given.
    QString path(const QString& text) const { return QDir::cleanPath(base.absoluteFilePath(text)); }
    bool storageValue(ProvisioningProfile::Storage* storage, const QString& key, const QString& text);
    bool readSentence(ProvisioningProfile::SynchroKey* key, int line);

    QString fileName;
    ProvisioningProfile* profile;
    QDir base;
    // Counted from 1, as read() raises it before it looks at a line.
    int lineNumber = 0;
    Section section = Section::None;
    QString sectionName;
    QSet<QString> sectionsSeen;
    QSet<QString> keysSeen;    // of the current section
    QList<int> sentenceLines;  // of each synchro key's sentence-file, for its errors
    QString failure;
};

bool Reader::read(const QByteArray& text, QString* error)
{
    // The lambda brings each way out to one place, where a failure's text is copied for the
    // caller.
    const bool ok = [&] {
        QTextCodec::ConverterState state;
        const QString decoded = QTextCodec::codecForName("UTF-8")->toUnicode(text.constData(), text.size(), &state);
        const QStringList lines = decoded.split(QLatin1Char('\n'));
        for (const QString& raw : lines) {
            ++lineNumber;
            // The decoder puts U+FFFD in place of bytes it cannot read, so finding one tells of
            // bad input; a U+FFFD written in the profile itself is refused as well.
            if (raw.contains(QChar(0xFFFD)) || raw.contains(QChar(0)))
                return lineError(tr("not UTF-8 text"));
            if (!line(raw))
                return false;
        }
        return finish();
    }();
    if (!ok)
        *error = failure;
    return ok;
}

bool Reader::line(const QString& raw)
{
    // Trimming also removes the carriage return of a CRLF line end.
    const QString text = raw.trimmed();
    // A comment needs a line of its own: in label = Desk #{n} the # belongs to the value.
    if (text.isEmpty() || text.startsWith(QLatin1Char('#')) || text.startsWith(QLatin1Char(';')))
        return true;
    if (text.startsWith(QLatin1Char('['))) {
        if (!text.endsWith(QLatin1Char(']')))
            return lineError(tr("a section header ends with ]"));
        return startSection(text.mid(1, text.size() - 2).trimmed());
    }
    // Split at the first equals sign, so a value may contain more of them: label = a=b gives the
    // key label and the value a=b.
    const int equals = text.indexOf(QLatin1Char('='));
    if (equals < 0)
        return lineError(tr("neither a [section] nor KEY = VALUE: %1").arg(text));
    const QString key = text.left(equals).trimmed();
    const QString content = text.mid(equals + 1).trimmed();
    if (key.isEmpty())
        return lineError(tr("no key before ="));
    if (section == Section::None)
        return lineError(tr("%1 is outside any [section]").arg(key));
    // Corporate groups are named one a line.
    const bool repeatable = section == Section::Corporate && key == QLatin1String("group");
    if (!repeatable && keysSeen.contains(key))
        return lineError(tr("%1 is given twice in [%2]").arg(key, sectionName));
    keysSeen.insert(key);
    return value(key, content);
}

bool Reader::startSection(const QString& name)
{
    // The whole name is compared, so [synchro-key A] and [synchro-key B] are two sections, while a
    // second [device] is refused.
    if (sectionsSeen.contains(name))
        return lineError(tr("[%1] is given twice").arg(name));
    sectionsSeen.insert(name);
    sectionName = name;
    // A key counts as repeated only within its section; public-label, for one, may stand in both
    // storage sections.
    keysSeen.clear();
    const QString synchroPrefix = QStringLiteral("synchro-key ");
    if (name == QLatin1String("device")) {
        section = Section::Device;
    } else if (name == QLatin1String("initialize")) {
        section = Section::Initialize;
        // The header alone turns initializing on. Without a when key New stays, and finish() will
        // want a folder.
        profile->initialize = ProvisioningProfile::Initialize::New;
    } else if (name == QLatin1String("storage usb")) {
        section = Section::StorageUsb;
        // The header alone marks the storage as wanted, which makes finish() ask for its labels.
        profile->usb.wanted = true;
    } else if (name == QLatin1String("storage sd")) {
        section = Section::StorageSd;
        profile->sd.wanted = true;
    } else if (name == QLatin1String("read-only")) {
        section = Section::ReadOnly;
        profile->readOnlyWanted = true;
    } else if (name == QLatin1String("corporate")) {
        section = Section::Corporate;
    } else if (name.startsWith(synchroPrefix)) {
        section = Section::SynchroKey;
        ProvisioningProfile::SynchroKey key;
        key.label = name.mid(synchroPrefix.size()).trimmed();
        if (key.label.isEmpty())
            return lineError(tr("a synchro key needs a label: [synchro-key LABEL]"));
        // Measured in UTF-8 bytes, not characters, and one byte of the field is left free, so the
        // longest label has LabelFieldLength - 1 bytes.
        if (key.label.toUtf8().size() >= SynchroKeys::LabelFieldLength)
            return lineError(
                tr("the synchro key label is longer than %1 bytes").arg(SynchroKeys::LabelFieldLength - 1));
        if (profile->synchroKeys.size() >= SynchroKeys::MaximumCount)
            return lineError(tr("a device holds at most %1 synchro keys").arg(SynchroKeys::MaximumCount));
        // Added at the header, before its keys are read. value() writes to the last key in the
        // list, so nothing else may be appended while this section is being read.
        profile->synchroKeys << key;
        sentenceLines << lineNumber;
    } else {
        return lineError(tr("unknown section [%1]").arg(name));
    }
    return true;
}

bool Reader::value(const QString& key, const QString& text)
{
    // Both lambdas hand on the false of lineError(), so their result can be returned directly;
    // needed() is true when there is a value.
    const auto unknown = [&] { return lineError(tr("[%1] has no key %2").arg(sectionName, key)); };
    const auto needed = [&] { return text.isEmpty() ? lineError(tr("%1 needs a value").arg(key)) : true; };
    switch (section) {
    case Section::Device:
        if (key == QLatin1String("label")) {
            if (!needed())
                return false;
            // Only {n} is a placeholder: a brace of anything else is taken for a mistyped one.
            QString rest = text;
            // With {n} taken out, only stray braces are left: Desk {n} passes, while Desk {N}
            // keeps its braces and is refused.
            rest.replace(NumberPlaceholder, QString());
            if (rest.contains(QLatin1Char('{')) || rest.contains(QLatin1Char('}')))
                return lineError(tr("label: the only placeholder is {n}: %1").arg(text));
            profile->labelPattern = text;
            return true;
        }
        if (key == QLatin1String("first")) {
            bool ok = false;
            // toInt() fails on an empty text, on trailing letters and on overflow, so these end in
            // the same error as a number out of range.
            const int number = text.toInt(&ok);
            if (!ok || number < 0 || number > LargestFirstNumber)
                return lineError(tr("first is a number from 0 to %1, not %2").arg(LargestFirstNumber).arg(text));
            profile->firstNumber = number;
            return true;
        }
        return unknown();
    case Section::Initialize:
        if (key == QLatin1String("when")) {
            if (text == QLatin1String("new"))
                profile->initialize = ProvisioningProfile::Initialize::New;
            else if (text == QLatin1String("always"))
                profile->initialize = ProvisioningProfile::Initialize::Always;
            else
                return lineError(tr("when is new or always, not %1").arg(text));
            return true;
        }
        if (key == QLatin1String("pins")) {
            if (text == QLatin1String("descriptor"))
                profile->pins = ProvisioningProfile::PinSource::Descriptor;
            else if (text == QLatin1String("generate"))
                profile->pins = ProvisioningProfile::PinSource::Generate;
            else
                return lineError(tr("pins is descriptor or generate, not %1").arg(text));
            return true;
        }
        if (key == QLatin1String("alarm"))
            return yesNo(key, text, &profile->alarm);
        if (key == QLatin1String("folder")) {
            if (!needed())
                return false;
            profile->folder = path(text);
            // The folder must exist already; it is not created here.
            if (!QFileInfo(profile->folder).isDir())
                return lineError(tr("folder: %1 is no folder").arg(profile->folder));
            if (!QFileInfo(profile->folder).isWritable())
                return lineError(tr("folder: %1 cannot be written to").arg(profile->folder));
            return true;
        }
        return unknown();
    case Section::StorageUsb:
        return storageValue(&profile->usb, key, text);
    case Section::StorageSd:
        return storageValue(&profile->sd, key, text);
    case Section::ReadOnly:
        if (key == QLatin1String("user-may-change"))
            return yesNo(key, text, &profile->userMayChange);
        if (key == QLatin1String("read-only"))
            return yesNo(key, text, &profile->readOnly);
        return unknown();
    case Section::Corporate:
        if (key == QLatin1String("database")) {
            if (!needed())
                return false;
            profile->corporateDatabase = path(text);
            return true;
        }
        if (key == QLatin1String("group")) {
            if (!needed())
                return false;
            // Only a repeated name is caught here. Whether the database has the group is checked
            // in finish(), as the database key may come on a later line.
            if (profile->corporateGroups.contains(text))
                return lineError(tr("group %1 is named twice").arg(text));
            profile->corporateGroups << text;
            return true;
        }
        return unknown();
    case Section::SynchroKey: {
        ProvisioningProfile::SynchroKey& synchro = profile->synchroKeys.last();
        if (key == QLatin1String("algorithm")) {
            const QStringList names{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")};
            // The position in the list is the value stored: first gives 0, second 1 and third 2.
            // Reordering the names would change what existing profiles mean.
            const int named = names.indexOf(text);
            if (named < 0)
                return lineError(tr("algorithm is first, second or third, not %1").arg(text));
            synchro.algorithm = static_cast<unsigned char>(named);
            return true;
        }
        if (key == QLatin1String("sentence-file")) {
            if (!needed())
                return false;
            // The path has to be set before readSentence(), which opens it and names it in its
            // errors.
            synchro.sentenceFile = path(text);
            sentenceLines.last() = lineNumber;
            return readSentence(&synchro, lineNumber);
        }
        return unknown();
    }
    case Section::None:
        break;
    }
    return unknown();
}

bool Reader::storageValue(ProvisioningProfile::Storage* storage, const QString& key, const QString& text)
{
    if (key == QLatin1String("private-size")) {
        bool ok = false;
        const quint64 megabytes = text.toULongLong(&ok);
        if (!ok || megabytes > LargestPrivateMegabytes)
            return lineError(
                tr("private-size is a size in MiB from 0 to %1, not %2").arg(LargestPrivateMegabytes).arg(text));
        // Keeps a size of 0, which stands for no private disk, apart from a size left out, for
        // which finish() still wants a private label.
        storage->privateSizeGiven = true;
        storage->privateMegabytes = megabytes;
        return true;
    }
    if (key == QLatin1String("public-label") || key == QLatin1String("private-label")) {
        if (text.isEmpty())
            return lineError(tr("%1 needs a value").arg(key));
        // The limit is in UTF-8 bytes, with one byte of the field left free: eight letters of two
        // bytes each count as 16.
        if (text.toUtf8().size() >= STORAGE_LABEL_LENGTH)
            return lineError(tr("%1 is longer than %2 bytes").arg(key).arg(STORAGE_LABEL_LENGTH - 1));
        (key == QLatin1String("public-label") ? storage->publicLabel : storage->privateLabel) = text;
        return true;
    }
    return lineError(tr("[%1] has no key %2").arg(sectionName, key));
}

// The sentence is a secret: it stays in its own file, readable by its owner alone, and is
// held in a locked buffer once read. One line break at its end is not part of it.
bool Reader::readSentence(ProvisioningProfile::SynchroKey* key, int line)
{
    const QByteArray name = QFile::encodeName(key->sentenceFile);
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the fstat() check then
    // refuses it. O_NOFOLLOW makes a symbolic link at the end of the path an error.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return lineError(tr("sentence-file: cannot open %1: %2")
                             .arg(key->sentenceFile, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat status {};
    // Closes the file on each way out from here. Its argument is worked out before the call, so an
    // error text has used errno before close() can change it.
    const auto done = [fd](bool result) {
        ::close(fd);
        return result;
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return done(lineError(tr("sentence-file: %1 is no regular file").arg(key->sentenceFile)));
    // Any permission bit for group or others is enough: 0640 is refused, 0600 and 0400 pass.
    if (status.st_mode & (S_IRWXG | S_IRWXO))
        return done(lineError(tr("sentence-file: %1 may be read by others; make it readable by its owner alone "
                                 "(chmod 600)")
                                  .arg(key->sentenceFile)));
    // One byte more than a sentence may have, and two for a line break after it.
    auto sentence = std::make_shared<SecureBuffer>(SynchroKeys::SentenceFieldLength + 3);
    std::memset(sentence->data(), 0, size_t(sentence->size()));
    int length = 0;
    // Reads until the end of the file or a full buffer. With a field of L bytes the buffer has L +
    // 3: a sentence of L bytes and a CRLF comes to L + 2, is cut to L and passes. A longer file
    // fills the buffer, loses at most two bytes below and still has at least L + 1, so it is
    // refused rather than shortened.
    while (length < sentence->size()) {
        const ssize_t got = ::read(fd, sentence->data() + length, size_t(sentence->size() - length));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return done(lineError(tr("sentence-file: cannot read %1: %2")
                                      .arg(key->sentenceFile, QString::fromLocal8Bit(std::strerror(errno)))));
        if (got == 0)
            break;
        length += int(got);
    }
    // The line feed goes first, since the carriage return is the last byte only after that. With
    // two line breaks at the end, the first of them stays in the sentence.
    if (length > 0 && sentence->data()[length - 1] == '\n')
        sentence->data()[--length] = 0;
    if (length > 0 && sentence->data()[length - 1] == '\r')
        sentence->data()[--length] = 0;
    // Comes after the cuts, so that the line break counts towards neither limit.
    if (length > SynchroKeys::SentenceFieldLength || length < SynchroKeys::MinimumSentenceLength) {
        sentence->litter();
        return done(lineError(tr("sentence-file: the sentence in %1 has %2 to %3 bytes")
                                  .arg(key->sentenceFile)
                                  .arg(SynchroKeys::MinimumSentenceLength)
                                  .arg(SynchroKeys::SentenceFieldLength)));
    }
    // The search ends at the cut length, so the zeros in the unused part of the buffer are not
    // found; a hit is a byte of the file itself.
    if (std::memchr(sentence->data(), 0, size_t(length))) {
        sentence->litter();
        return done(lineError(tr("sentence-file: the sentence in %1 holds a zero byte").arg(key->sentenceFile)));
    }
    Q_UNUSED(line)
    key->sentence = sentence;
    key->sentenceLength = length;
    return done(true);
}

// Sections and keys may come in any order, so checks that span several of them, or ask for
// something left out, wait for the end of the text.
bool Reader::finish()
{
    const auto missing = [&](const QString& sectionName, const QString& key) {
        return fileError(tr("[%1] needs %2").arg(sectionName, key));
    };
    if (profile->initialize != ProvisioningProfile::Initialize::No && profile->folder.isEmpty())
        return missing(QStringLiteral("initialize"), QStringLiteral("folder (for the key backups)"));
    if (profile->initialize == ProvisioningProfile::Initialize::No
        && profile->pins == ProvisioningProfile::PinSource::Generate)
        return fileError(tr("generated PINs are for [initialize]"));
    const struct {
        const ProvisioningProfile::Storage* storage;
        const char* name;
    } storages[] = {{&profile->usb, "storage usb"}, {&profile->sd, "storage sd"}};
    for (const auto& each : storages) {
        if (!each.storage->wanted)
            continue;
        if (each.storage->publicLabel.isEmpty())
            return missing(QLatin1String(each.name), QStringLiteral("public-label"));
        // A private-size of 0 forbids a private label; a size above 0 and no size at all both
        // require one.
        const bool noPrivate = each.storage->privateSizeGiven && each.storage->privateMegabytes == 0;
        if (!noPrivate && each.storage->privateLabel.isEmpty())
            return missing(QLatin1String(each.name), QStringLiteral("private-label (or private-size = 0)"));
        if (noPrivate && !each.storage->privateLabel.isEmpty())
            return fileError(
                tr("[%1]: private-label is for a private disk; private-size is 0").arg(QLatin1String(each.name)));
    }
    for (int i = 0; i < profile->synchroKeys.size(); ++i) {
        const ProvisioningProfile::SynchroKey& key = profile->synchroKeys.at(i);
        // Set only when readSentence() succeeded, so a null here means that the section had no
        // sentence-file key.
        if (!key.sentence)
            return missing(QStringLiteral("synchro-key %1").arg(key.label), QStringLiteral("sentence-file"));
    }
    // Asks for the section and not for its values, so that an empty [corporate] is an error
    // instead of being passed over.
    if (sectionsSeen.contains(QStringLiteral("corporate"))) {
        if (profile->corporateDatabase.isEmpty())
            return missing(QStringLiteral("corporate"), QStringLiteral("database"));
        if (profile->corporateGroups.isEmpty())
            return missing(QStringLiteral("corporate"), QStringLiteral("group (one a line)"));
        // The database is opened just to compare group names. After a successful open() the group
        // objects are this function's to delete, so their names are copied first and the
        // comparison works on the copies.
        QList<NS_CorporateKeyManager::ExternalCorporateKeyGroup*> groups;
        QString error;
        if (!NS_CorporateKeyManager::CorporateKeyDatabaseFile::open(profile->corporateDatabase, &groups, &error))
            return fileError(tr("[corporate] database: %1").arg(error));
        QStringList names;
        for (const auto* group : groups)
            names << group->name;
        qDeleteAll(groups);
        for (const QString& wanted : qAsConst(profile->corporateGroups))
            if (!names.contains(wanted))
                return fileError(tr("[corporate]: no group %1 in %2").arg(wanted, profile->corporateDatabase));
    }
    // A [device] section with nothing but first does not count as something to do.
    const bool somethingToDo = profile->initialize != ProvisioningProfile::Initialize::No
                               || !profile->labelPattern.isEmpty() || profile->usb.wanted || profile->sd.wanted
                               || profile->readOnlyWanted || !profile->corporateGroups.isEmpty()
                               || !profile->synchroKeys.isEmpty();
    if (!somethingToDo)
        return fileError(tr("the profile asks for nothing"));
    // Measured with the number of position 0 filled in, not on the pattern, whose {n} has a length
    // of its own.
    if (!profile->labelPattern.isEmpty() && profile->label(0).toUtf8().size() >= DEVICE_NAME_LENGTH)
        return fileError(tr("[device] label is longer than %1 bytes").arg(DEVICE_NAME_LENGTH - 1));
    return true;
}

}  // namespace

// Replaces each {n} by the number without padding: with Desk {n} and first = 9, position 1 gives
// Desk 10. The sum is formed in 64 bits, so a large position cannot overflow it.
QString ProvisioningProfile::label(int position) const
{
    QString text = labelPattern;
    return text.replace(NumberPlaceholder, QString::number(qint64(firstNumber) + position));
}

QString ProvisioningProfile::pinFile() const
{
    return QDir(folder).filePath(QStringLiteral("pins.csv"));
}

// The id goes into the name as it is: AB12 gives AB12.keys in the profile's folder.
QString ProvisioningProfile::keyBackup(const QString& uniqueId) const
{
    return QDir(folder).filePath(uniqueId + QStringLiteral(".keys"));
}

bool ProvisioningProfile::read(const QString& fileName, ProvisioningProfile* profile, QString* error)
{
    *profile = ProvisioningProfile();
    profile->fileName = fileName;
    QFile file(fileName);
    // isFile() is asked first, so a folder or a FIFO is not opened at all.
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly)) {
        *error = tr("cannot read the profile %1: %2")
                     .arg(fileName, QFileInfo(fileName).isDir() ? tr("it is a folder") : file.errorString());
        return false;
    }
    // Asking for one byte more than the limit tells a file that is too large from one exactly at
    // the limit, without loading the whole of it.
    const QByteArray text = file.read(LargestProfileBytes + 1);
    if (text.size() > LargestProfileBytes) {
        *error = tr("%1: larger than a profile can be (%2 bytes)").arg(fileName).arg(LargestProfileBytes);
        return false;
    }
    // The Reader fills the profile as it goes, which is why a failure resets it below: the caller
    // does not see half a profile, and the sentences read so far are let go with it.
    Reader reader(fileName, profile);
    if (reader.read(text, error))
        return true;
    *profile = ProvisioningProfile();
    return false;
}

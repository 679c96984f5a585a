// quorlin encrypt|decrypt: files, directory trees (-r) and standard input/output through
// the device's keys, in the containers the window writes (the same engine and file
// transactions).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "cli/Command.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "crypto/CryptographicTransformationData.h"
#include "device/ByteHelpers.h"
#include "device/DeviceKeyStore.h"
#include "device/SecureBuffer.h"
#include "transactions/CorporKeyFileDecryptTransaction.h"
#include "transactions/CorporKeyFileEncryptTransaction.h"
#include "transactions/RandomKeyFileDecryptTransaction.h"
#include "transactions/RandomKeyFileEncryptTransaction.h"
#include "transactions/SynchrKeyFileDecryptTransaction.h"
#include "transactions/SynchrKeyFileEncryptTransaction.h"

namespace {

// Gives the texts of these commands their translation context. Code inside a QObject class has to
// write ::tr, since the static QObject::tr would be found first there.
QString tr(const char* text)
{
    return QCoreApplication::translate("CryptCommand", text);
}

// The window's default extension of encrypted files.
const QString kExtension = QStringLiteral("crypt");
// Means standard input as a FILE and standard output as the value of -o. A file that really has
// this name can still be given as ./-
const QString kStandardStream = QStringLiteral("-");

// How many first bytes are read to tell a container's key. The corporate test needs them all; the
// random-key test is content with 12.
constexpr int kCorporateHeaderLength = 61;
// The random-key marker is the same as the first four bytes of this one, so a corporate header
// passes the random-key test as well. The corporate test therefore has to come first. The zero at
// the end is part of the marker, which is why it is compared by length and not as a string.
const char kCorporateMagic[5] = {'q', 'r', 'l', 's', '\0'};
const char kRandomMagic[4] = {'q', 'r', 'l', 's'};

// The key to work with. `given` tells a key named by --key from the defaults: without it,
// encryption uses a random key and decryption looks into the container. `number` is used with
// synchro and corporate keys.
struct Key {
    CryptographicKeyType type = RandomKeyType;
    unsigned number = 0;
    bool given = false;
};

// Splits the value at its first colon, so a label may hold colons itself: synchro:a:b gives the
// kind synchro and the reference a:b. The word random leaves `reference` untouched, and the caller
// takes an empty one to mean that there is nothing to look up.
bool parseKeyKind(const QString& text, Key* key, QString* reference)
{
    key->given = true;
    if (text == QLatin1String("random")) {
        key->type = RandomKeyType;
        return true;
    }
    const int colon = text.indexOf(QLatin1Char(':'));
    // Without a colon the position is -1, and left(-1) gives the whole text; the empty reference
    // then refuses it. So "synchro" and "synchro:" both fail.
    const QString kind = text.left(colon);
    *reference = colon < 0 ? QString() : text.mid(colon + 1);
    if (reference->isEmpty())
        return false;
    if (kind == QLatin1String("synchro"))
        key->type = SynchroKeyType;
    else if (kind == QLatin1String("corporate"))
        key->type = CorporateKeyType;
    else
        return false;
    return true;
}

// Finds the synchro key or corporate group `reference` names (its number, else its label).
bool resolveKey(const Device& device, const unsigned char* code, const QString& reference, Key* key, QString* error)
{
    // Text that is not a whole number, such as "backup", leaves isNumber false, and then only
    // labels can match.
    bool isNumber = false;
    const unsigned number = reference.toUInt(&isNumber);
    QString readError;
    if (key->type == SynchroKeyType) {
        // The caller owns the objects in this list. The number is copied out of the match before
        // they are deleted, and `found` makes the first match stand while the loop runs on.
        const QList<DeviceSynchroKey*> keys = getSynchroKeyList(device.descriptor(), code, &readError);
        bool found = false;
        for (const DeviceSynchroKey* candidate : keys)
            if (!found
                && ((isNumber && candidate->number == number)
                    || labelStringFromUtf8(candidate->label, int(sizeof(candidate->label))) == reference)) {
                key->number = candidate->number;
                found = true;
            }
        qDeleteAll(keys);
        // A failed read can end without a match too, so its text goes before the claim that the
        // device has no such key.
        if (!found)
            *error = readError.isEmpty() ? tr("the device has no synchro key %1").arg(reference) : readError;
        return found;
    }
    // The code in hand came from the user PIN, and the call has to be told which PIN it belongs
    // to.
    const QList<DeviceCorporateKeyGroup*> groups =
        getCorporateKeyGroupList(device.descriptor(), code, &readError, PINCODE_TYPE_USER);
    bool found = false;
    for (const DeviceCorporateKeyGroup* candidate : groups)
        if (!found
            && ((isNumber && candidate->number == number)
                || labelStringFromUtf8(candidate->name, CORPGROUP_NAME_LENGTH) == reference)) {
            key->number = candidate->number;
            found = true;
        }
    qDeleteAll(groups);
    if (!found)
        *error = readError.isEmpty() ? tr("the device has no corporate key group %1").arg(reference) : readError;
    return found;
}

// The key a container was made with, from its first bytes: a corporate header whose group
// is on the device, else a random-key header. A synchro stream has no header.
bool keyOfContainer(const Device& device, const unsigned char* code, const QByteArray& head, const QString& name,
                    Key* key, QString* error)
{
    // The size is tested first, because a shorter head would be read past its end. The group
    // identifier starts right after the five marker bytes, hence the + 5 below.
    if (head.size() >= kCorporateHeaderLength && std::memcmp(head.constData(), kCorporateMagic, 5) == 0) {
        QString readError;
        std::unique_ptr<DeviceCorporateKeyGroup> group(findCorporateKeyGroup(
            device.descriptor(), code, reinterpret_cast<const unsigned char*>(head.constData()) + 5, &readError,
            PINCODE_TYPE_USER));
        if (group) {
            key->type = CorporateKeyType;
            key->number = group->number;
            return true;
        }
        // Null without an error text is taken as "no such group here", and the head goes on to the
        // random-key test. A real read error has to stop here, or the container would be taken for
        // a random-key one.
        if (!readError.isEmpty()) {
            *error = readError;
            return false;
        }
        // A random key's token may begin with a zero byte too.
    }
    // Only four bytes are compared, but 12 have to be there: a file of 4 to 11 bytes with the
    // right marker is still refused.
    if (head.size() >= 12 && std::memcmp(head.constData(), kRandomMagic, 4) == 0) {
        key->type = RandomKeyType;
        return true;
    }
    *error =
        tr("%1 is not a random-key or corporate-key container (a synchro-key stream needs --key synchro:N)").arg(name);
    return false;
}

// A file that cannot be opened gives an empty head, which then fails both tests in
// keyOfContainer(). A short file gives as many bytes as it has.
QByteArray headOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(kCorporateHeaderLength);
}

// The first bytes of standard input for the container's key: read from a file without
// moving it, or taken from a stream (they are handed to the engine as read).
QByteArray headOfStandardInput(bool* consumed)
{
    QByteArray head(kCorporateHeaderLength, '\0');
    // lseek() fails on a pipe, and that is how a stream is told from a file here.
    const off_t position = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
    // pread() starts at the current position, which need not be 0, and does not move it, so the
    // same bytes can still be read afterwards.
    ssize_t n = position >= 0 ? ::pread(STDIN_FILENO, head.data(), size_t(head.size()), position) : -1;
    *consumed = position < 0;
    // A pipe may deliver its bytes in pieces, so the loop reads until the head is full or the
    // input ends: pieces of 20, 20 and 21 bytes make up the 61. These bytes cannot be read a
    // second time, which is what `consumed` tells the caller.
    if (*consumed) {
        qint64 total = 0;
        while (total < head.size()) {
            n = ::read(STDIN_FILENO, head.data() + total, size_t(head.size() - total));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            total += n;
        }
        n = total;
    }
    // Cut to what was really read; otherwise the zero bytes that fill the array would count in the
    // size checks of keyOfContainer().
    head.resize(n > 0 ? int(n) : 0);
    return head;
}

// Compares the paths with symbolic links and ".." resolved, so a link to the source counts as the
// source. Both files must exist, because the canonical path of a missing file is empty and two
// missing files would look the same.
bool sameFile(const QString& a, const QString& b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    if (!first.exists() || !second.exists())
        return false;
    return first.canonicalFilePath() == second.canonicalFilePath();
}

// Decrypts each file by the key its own container names, so one tree may hold random-key
// and corporate-key containers side by side; a file whose key cannot be told fails alone.
class ContainerKeyFileDecryptTransaction : public CryptographicTransformationTransaction {
public:
    ContainerKeyFileDecryptTransaction(const unsigned char* code, const QString& outputDirectory)
        : CryptographicTransformationTransaction(code, outputDirectory), code(code)
    {
    }

    QString id() const override { return ::tr("Decrypting file(s)"); }
    QString message() const override { return ::tr("Start decrypting file(s)"); }

protected:
    // Reads the head, has keyOfContainer() tell the key, and leaves the decryption to the base
    // class. The key is a local, so nothing of one file's key carries over to the next; a failure
    // is left in lastError.
    bool transform(const Device* device, const FileForCryptographicTransformation& file) override
    {
        QFile container(file.source);
        if (!container.open(QIODevice::ReadOnly)) {
            setLastError(::tr("cannot read %1: %2").arg(file.source, container.errorString()));
            return false;
        }
        const QByteArray head = container.read(kCorporateHeaderLength);
        // decryptFile() gets the path and not this handle, so the file is closed before the work
        // on it starts.
        container.close();
        Key key;
        QString error;
        if (!keyOfContainer(*device, code, head, file.source, &key, &error)) {
            setLastError(error);
            return false;
        }
        return decryptFile(device, file, key.type, key.number);
    }
    QString outputPath(const FileForCryptographicTransformation& file) const override
    {
        return withoutLastExtension(file.destination);
    }
    bool encrypts() const override { return false; }

private:
    // Borrowed and not copied: the caller's buffer has to live as long as the transaction.
    const unsigned char* code;
};

// The line that names the outputs in the way of a run without --force.
QString existingOutputsText(const QStringList& existing)
{
    // The list must not be empty, since both texts take its first entry. With four paths the text
    // names the first and says "and 3 more".
    if (existing.size() == 1)
        return ::tr("%1 exists already (--force replaces it)").arg(existing.first());
    return ::tr("%1 and %2 more outputs exist already (--force replaces them)")
        .arg(existing.first())
        .arg(existing.size() - 1);
}

// A container written to standard output only because no output was named goes nowhere
// near a terminal: binary bytes there are lost, and may even drive it.
bool refusesTerminalOutput(const QString& firstSource, const QString& outputPath)
{
    // With -o - the path is "-" and not empty, so a user who asks for the terminal by name is let
    // through.
    return firstSource == kStandardStream && outputPath.isEmpty() && ::isatty(STDOUT_FILENO) == 1;
}

// Carries the choices of one command through one of two ways: toOutput() for a single source with
// a single named output, toDirectories() for a selection run as a transaction. Both give a reason
// back as text and leave the exit status to transform().
class Job {
public:
    Job(bool encrypt, const SPDevice& device, const unsigned char* code, Key key, bool force)
        : encrypt(encrypt), device(device), code(code), key(key), force(force)
    {
    }

    // One source into one named output (a file or "-").
    bool toOutput(const QString& source, const QString& destination, QString* error)
    {
        // A copy, so that a key read from the container does not replace the key the Job was made
        // with.
        Key used = key;
        // An output that is the source itself passes this test, to get its own refusal further
        // down, which --force does not lift.
        if (destination != kStandardStream && !force && QFileInfo(destination).isFile()
            && !sameFile(source, destination)) {
            *error = existingOutputsText({destination});
            return false;
        }
        if (source == kStandardStream || destination == kStandardStream)
            return inMemory(source, destination, error);
        if (sameFile(source, destination)) {
            *error = tr("%1 would be written over its source").arg(destination);
            return false;
        }
        // Encryption has nothing to look up in the source: without --key the type simply stays
        // random.
        if (!encrypt && !used.given && !keyOfContainer(*device, code, headOfFile(source), source, &used, error))
            return false;
        CryptographicTransformationData engine;
        engine.setReplaceExisting(force);
        output::Progress progress(QFileInfo(source).fileName());
        connectProgress(engine, progress);
        bool ok = encrypt ? engine.encryprt(device.data(), code, source, destination, used.type, used.number)
                          : engine.decryprt(device.data(), code, source, destination, used.type, used.number);
        // The files are synced only after a run that went well, and a failed sync makes the whole
        // run a failure with the engine's error.
        ok = ok && engine.syncWrittenFiles();
        if (!ok)
            *error = engine.lastError();
        return ok;
    }

    // Files and trees, one selection: each into `directory`, or beside itself when it is
    // empty, mirrored and named as the window does. Prints the counts; false when anything
    // failed, with the failures printed and `error` empty, or with `error` set when the
    // selection was refused before anything was written.
    bool toDirectories(const QStringList& sources, const QString& directory, bool recursively, QString* error)
    {
        // The transaction takes one directory for the whole selection. Without -o that is the
        // first source's, and each path below also carries its own: for a/x and b/y the common one
        // is a, while y goes beside itself into b.
        const QString common = directory.isEmpty() ? QFileInfo(sources.first()).absolutePath() : directory;
        std::unique_ptr<CryptographicTransformationTransaction> transaction;
        // Only decryption without --key has to look into each container; in the other cases one
        // key holds for the whole selection.
        if (!encrypt && !key.given)
            transaction = std::make_unique<ContainerKeyFileDecryptTransaction>(code, common);
        else
            transaction = transactionFor(key, common);
        for (const QString& source : sources) {
            Path path{source, QString(), recursively, false, QString()};
            if (directory.isEmpty())
                path.outputDirectory = QFileInfo(source).absolutePath();
            transaction->addPath(path);
        }
        QStringList existing;
        // Called while apply() runs. The paths are noted in `existing` so that the error text can
        // name them after a refusal; both this list and the answer depend on locals taken by
        // reference, which have to last until apply() is done.
        transaction->setExistingOutputsQuestion([&](const QStringList& outputs) {
            existing = outputs;
            return force ? CryptographicTransformationTransaction::ExistingOutputs::Replace
                         : CryptographicTransformationTransaction::ExistingOutputs::Refuse;
        });
        // Made anew at each file's start, hence the pointer. A progress value that comes before
        // the first start finds it null and is dropped.
        std::unique_ptr<output::Progress> progress;
        QObject::connect(transaction.get(), &Transaction::actionStarted, [&](const QString& file, qint64 size) {
            progress = std::make_unique<output::Progress>(QFileInfo(file).fileName());
            progress->setTotal(size);
        });
        QObject::connect(transaction.get(), &Transaction::actionProgress, [&](qint64 value) {
            if (progress)
                progress->update(value);
        });
        const bool ok = transaction->apply(device);
        // Ends the display of the last file before the counts and failures are printed.
        progress.reset();
        if (ok) {
            output::line(transaction->countsText());
            return true;
        }
        // An empty list of failures means that the run was refused as a whole, and the reason goes
        // to the caller. Otherwise the failures are printed below and `error` stays empty, which
        // transform() turns into status 1 with no further message.
        if (transaction->failures().isEmpty()) {
            *error = !force && !existing.isEmpty() ? existingOutputsText(existing) : transaction->lastError();
            return false;
        }
        for (const QString& failure : transaction->failures())
            output::fail(failure);
        output::line(transaction->countsText());
        return false;
    }

private:
    // Standard input or output at one end: streamed in parts, never held whole.
    bool inMemory(const QString& source, const QString& destination, QString* error)
    {
        Key used = key;
        const bool fromInput = source == kStandardStream;
        const QString name = fromInput ? tr("standard input") : source;
        // The bytes taken from a pipe to find the key. They are gone from the input, so the engine
        // gets them back as a prefix; without that the container would lack its beginning. Stays
        // empty when the input can be reread or the key was named.
        QByteArray consumed;
        if (!encrypt && !used.given) {
            bool taken = false;
            const QByteArray head = fromInput ? headOfStandardInput(&taken) : headOfFile(source);
            if (taken)
                consumed = head;
            if (!keyOfContainer(*device, code, head, name, &used, error))
                return false;
        }
        CryptographicTransformationData engine;
        engine.setReplaceExisting(force);
        engine.setSourcePrefix(consumed);
        output::Progress progress(name);
        connectProgress(engine, progress);
        bool ok = false;
        if (destination == kStandardStream) {
            // Standard output has no path of its own to hand over, so this branch gives the engine
            // open descriptors, with names beside them for its messages.
            int input = STDIN_FILENO;
            if (!fromInput) {
                input = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
                if (input < 0) {
                    *error = tr("cannot read %1: %2").arg(source, QString::fromLocal8Bit(std::strerror(errno)));
                    return false;
                }
            }
            const QString outputName = tr("standard output");
            ok = encrypt ? engine.encryprt(device.data(), code, input, name, STDOUT_FILENO, outputName, used.type,
                                           used.number)
                         : engine.decryprt(device.data(), code, input, name, STDOUT_FILENO, outputName, used.type,
                                           used.number);
            // Only a descriptor opened above is closed; standard input belongs to the process and
            // stays open.
            if (input != STDIN_FILENO)
                ::close(input);
        } else {
            // Standard input into a named file: the file is made as every output is.
            const QString input = QStringLiteral("/dev/stdin");
            // Reached only with standard input as the source: toOutput() comes here when at least
            // one end is "-", and in this branch the destination is not. The engine is given paths
            // here, so the written file can be synced as in toOutput().
            ok = encrypt ? engine.encryprt(device.data(), code, input, destination, used.type, used.number)
                         : engine.decryprt(device.data(), code, input, destination, used.type, used.number);
            ok = ok && engine.syncWrittenFiles();
        }
        progress.finish();
        if (!ok)
            *error = engine.lastError();
        return ok;
    }

    // The lambdas hold `progress` by reference, so it has to be alive while the engine works. In
    // both callers it is a local that lasts beyond the engine's call.
    static void connectProgress(CryptographicTransformationData& engine, output::Progress& progress)
    {
        QObject::connect(&engine, &CryptographicTransformationData::started,
                         [&progress](const QString&, qlonglong size) { progress.setTotal(size); });
        QObject::connect(&engine, &CryptographicTransformationData::progressChanged,
                         [&progress](qlonglong value) { progress.update(value); });
    }

    // Picks the transaction by direction and key type. The random-key case leaves the switch and
    // is handled after it, where no number is passed on, so every path ends in a return.
    std::unique_ptr<CryptographicTransformationTransaction> transactionFor(const Key& used, const QString& directory)
    {
        using std::make_unique;
        switch (used.type) {
        case SynchroKeyType:
            if (encrypt)
                return make_unique<SynchrKeyFileEncryptTransaction>(code, directory, kExtension, used.number);
            return make_unique<SynchrKeyFileDecryptTransaction>(code, directory, true, used.number);
        case CorporateKeyType:
            if (encrypt)
                return make_unique<CorporKeyFileEncryptTransaction>(code, directory, kExtension, used.number);
            return make_unique<CorporKeyFileDecryptTransaction>(code, directory, true, used.number);
        case RandomKeyType:
            break;
        }
        if (encrypt)
            return make_unique<RandomKeyFileEncryptTransaction>(code, directory, kExtension);
        return make_unique<RandomKeyFileDecryptTransaction>(code, directory, true);
    }

    bool encrypt;
    SPDevice device;
    // Borrowed from the buffer in transform(), which has to outlive the Job.
    const unsigned char* code;
    Key key;
    bool force;
};

// Does the work of both commands, which differ only in `encrypt`. Arguments, sources and the
// terminal are checked before the device is chosen and its PIN asked for, so a mistyped command
// ends without a PIN prompt.
int transform(bool encrypt, Session& session, const QStringList& arguments)
{
    const QString name = encrypt ? QStringLiteral("encrypt") : QStringLiteral("decrypt");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        encrypt
            ? QStringLiteral("Encrypts files by a key of the device: FILE becomes FILE.crypt (- is standard input).")
            : QStringLiteral("Decrypts files by a key of the device: FILE.crypt becomes FILE (- is standard input). "
                             "Random-key and corporate-key containers say their key; a synchro-key stream "
                             "needs --key synchro:N."));
    const QCommandLineOption device = deviceOption();
    const QCommandLineOption keyOption(QStringLiteral("key"),
                                       QStringLiteral("The key: random, synchro:N (slot number or label) or "
                                                      "corporate:G (group number or name)."),
                                       QStringLiteral("KEY"));
    const QCommandLineOption outputOption({QStringLiteral("o"), QStringLiteral("output")},
                                          QStringLiteral("The output file (- for standard output), or the "
                                                         "directory for several files and trees."),
                                          QStringLiteral("OUTPUT"));
    const QCommandLineOption recursive({QStringLiteral("r"), QStringLiteral("recursive")},
                                       QStringLiteral("Transform directories and everything in them."));
    const QCommandLineOption forceOption(QStringLiteral("force"),
                                         QStringLiteral("Replace output files that exist already."));
    parser.addOptions({device, keyOption, outputOption, recursive, forceOption});
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("Files (or directories with -r), - for "
                                                "standard input."),
                                 QStringLiteral("FILE..."));
    const int status = parseArguments(parser, name, arguments);
    if (status >= 0)
        return status;

    const QStringList sources = parser.positionalArguments();
    if (sources.isEmpty())
        return output::usage(QStringLiteral("%1: no FILE given").arg(name));
    Key key;
    QString reference;
    // Only the form of the value is checked here. Which key the reference names can be told only
    // with the device and its code, further down.
    if (parser.isSet(keyOption) && !parseKeyKind(parser.value(keyOption), &key, &reference))
        return output::usage(
            QStringLiteral("%1: --key is random, synchro:N or corporate:G, not %2").arg(name, parser.value(keyOption)));
    const QString outputPath = parser.value(outputOption);
    const bool single = sources.size() == 1;
    if (sources.contains(kStandardStream) && !single)
        return output::usage(QStringLiteral("%1: standard input (-) is the only FILE when given").arg(name));
    for (const QString& source : sources) {
        if (source == kStandardStream)
            continue;
        const QFileInfo info(source);
        if (!info.exists())
            return output::fail(tr("%1: no such file or directory").arg(source));
        if (info.isDir() && !parser.isSet(recursive))
            return output::fail(tr("%1 is a directory (use -r)").arg(source));
    }
    // One source and an output that is not a directory: the output is a file (or "-").
    const bool toFile =
        single && !outputPath.isEmpty() && !QFileInfo(outputPath).isDir() && !QFileInfo(sources.first()).isDir();
    // toFile is false for several sources, so without this check "-" would go on to
    // toDirectories() as the name of a directory.
    if (outputPath == kStandardStream && !single)
        return output::usage(QStringLiteral("%1: standard output (-o -) takes one FILE").arg(name));

    if (encrypt && refusesTerminalOutput(sources.first(), outputPath))
        return output::fail(tr("standard output is a terminal: the container is binary; redirect standard output, "
                               "or give -o - to write it to the terminal anyway"));

    QString error;
    const SPDevice chosen = session.choose(parser.value(device), &error);
    if (!chosen)
        return output::fail(error);
    // A copy of its own: the device's cached code may be cleared by its timer during long work.
    SecureBuffer pin(CODE_LENGTH);
    {
        const unsigned char* cached = session.userPin(chosen, &error);
        if (!cached)
            return output::fail(error);
        // The copy has to come before hideUP(), as `cached` may no longer be valid after it.
        std::memcpy(pin.data(), cached, CODE_LENGTH);
        chosen->hideUP();
    }
    const unsigned char* code = pin.data();
    // A missing --key and the word random both leave the reference empty and need no lookup.
    if (!reference.isEmpty() && !resolveKey(*chosen, code, reference, &key, &error))
        return output::fail(error);
    if (!encrypt && !key.given)
        key.type = RandomKeyType;  // found per container

    Job job(encrypt, chosen, code, key, parser.isSet(forceOption));
    bool ok = true;
    // Standard input has no directory to write beside, so without -o its result goes to standard
    // output. A named file without -o takes the other branch and gets its output beside itself.
    if (sources.first() == kStandardStream || toFile) {
        const QString destination = outputPath.isEmpty() ? kStandardStream : outputPath;
        ok = job.toOutput(sources.first(), destination, &error);
    } else {
        ok = job.toDirectories(sources, outputPath, parser.isSet(recursive), &error);
    }
    if (ok)
        return 0;
    // An empty text after a failure means that toDirectories() has printed the failures already,
    // so only the status is left to give.
    return error.isEmpty() ? 1 : output::fail(error);
}

}  // namespace

int encryptCommand(Session& session, const QStringList& arguments)
{
    return transform(true, session, arguments);
}

int decryptCommand(Session& session, const QStringList& arguments)
{
    return transform(false, session, arguments);
}

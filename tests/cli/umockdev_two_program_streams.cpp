// Cipher streams of two programs on one device, under quorlin-emulator's mocked nodes:
// the device keeps one stream, so each program must hold it from start to finish. Two
// copies of the window's engine (this program run again as children), and then the
// engine in this process beside the quorlin program, each encrypt a few dozen files of a
// few hundred kB by synchro key and by random key at once. Afterwards every container
// that reported success is decrypted alone and compared with its source: no wrong result
// is allowed, and every encryption must have succeeded (a stream waits for the other's).
//
//   umockdev_two_program_streams --make-state FILE   an initialized device with one synchro key
//   umockdev_two_program_streams --encrypt DIRECTORY PREFIX ROUNDS   one of the two programs
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <cstring>

#include "crypto/CryptographicTransformationData.h"
#include "device/ByteHelpers.h"
#include "device/DeviceList.h"
#include "support/EmulatedQuorlin.h"

namespace {

const QByteArray UserPin(test_pins::User);
constexpr int Sources = 4;
constexpr int SourceSize = 300 * 1024 + 77;  // ten parts and a short one
constexpr int Rounds = 24;                   // per program, synchro and random by turns

const lib_events callbacks = {deviceConnected, deviceDisconnected};

std::vector<uint8_t> userCode()
{
    std::vector<uint8_t> code(CODE_LENGTH);
    formCode(&UserPin, code.data(), CODE_LENGTH);
    return code;
}

// The synchro key the state file's device holds: its first slot.
constexpr unsigned SynchroKey = 0;

int makeState(const char* file)
{
    emulated::Setup setup;
    setup.initialized = true;
    emulated::Bus bus;
    const auto firmware = bus.plug(setup);
    if (!firmware)
        return 1;
    quorlin_emu::EmulatorBus::instance().plug(firmware);
    emulated::openedDescriptors().clear();
    static const lib_events recorder = {emulated::rememberDescriptor, emulated::forgetDescriptor};
    uint8_t record[SYNC_KEY_RECORD_LENGTH] = {};
    std::memcpy(record + 256, "two programs", 12);
    uint32_t slot = 1;
    const std::vector<uint8_t> pin = userCode();
    const bool added = initialize_with_driver(&recorder, quorlin_emu::emulator_driver_init) == 0
                       && events_loop(nullptr) == 0 && !emulated::openedDescriptors().empty()
                       && add_sync_key(emulated::openedDescriptors().front(), pin.data(), 0, record, &slot) == 0;
    deinitialize();
    std::string error;
    if (!added || slot != SynchroKey || !firmware->save(file, &error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", file, error.c_str());
        return 1;
    }
    return 0;
}

QString sourcePath(const QString& directory, int index)
{
    return QDir(directory).filePath(QStringLiteral("source-%1").arg(index));
}

CryptographicKeyType keyOf(int round)
{
    return round % 2 == 0 ? SynchroKeyType : RandomKeyType;
}

// The one device, listed in this process; waits a while for it.
SPDevice listedDevice()
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000) {
        SingleDeviceListPointer::get()->update(nullptr);
        QCoreApplication::processEvents();
        for (const SPDevice& device : SingleDeviceListPointer::get()->devices())
            if (device->valid())
                return device;
        QThread::msleep(20);
    }
    return SPDevice();
}

// Encrypts source round % Sources into PREFIX-ROUND.crypt, ROUNDS times, and prints one
// line per round: "ROUND ok" or "ROUND failed: ...".
int encryptRounds(const QString& directory, const QString& prefix, int rounds)
{
    if (initialize(&callbacks) != 0)
        return 2;
    const SPDevice device = listedDevice();
    if (!device)
        return 3;
    const std::vector<uint8_t> pin = userCode();
    CryptographicTransformationData engine;
    for (int round = 0; round < rounds; ++round) {
        const QString output = QDir(directory).filePath(QStringLiteral("%1-%2.crypt").arg(prefix).arg(round));
        const bool ok = engine.encryprt(device.data(), pin.data(), sourcePath(directory, round % Sources), output,
                                        keyOf(round), SynchroKey);
        std::printf("%d %s\n", round, ok ? "ok" : qPrintable(QStringLiteral("failed: ") + engine.lastError()));
        std::fflush(stdout);
    }
    deinitialize();
    return 0;
}

}  // namespace

class tst_TwoProgramStreams : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void twoEngines();
    void engineAndQuorlin();

private:
    // Decrypts each container alone (this process has the library) and compares it with
    // its source; the count of containers that did not give their source back.
    int wrongResults(const QStringList& containers, const QList<int>& sources, const QList<CryptographicKeyType>& keys);

    QTemporaryDir work;
};

void tst_TwoProgramStreams::initTestCase()
{
    QVERIFY(work.isValid());
    for (int index = 0; index < Sources; ++index) {
        QFile file(sourcePath(work.path(), index));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray bytes(SourceSize, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * (31 + 2 * index) + (i >> 11));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }
}

int tst_TwoProgramStreams::wrongResults(const QStringList& containers, const QList<int>& sources,
                                        const QList<CryptographicKeyType>& keys)
{
    if (initialize(&callbacks) != 0)
        return containers.size();
    const SPDevice device = listedDevice();
    const std::vector<uint8_t> pin = userCode();
    int wrong = 0;
    CryptographicTransformationData engine;
    for (int i = 0; i < containers.size(); ++i) {
        const QString output = containers.at(i) + QStringLiteral(".out");
        QFile expected(sourcePath(work.path(), sources.at(i)));
        QFile decrypted(output);
        const bool same =
            device && engine.decryprt(device.data(), pin.data(), containers.at(i), output, keys.at(i), SynchroKey)
            && expected.open(QIODevice::ReadOnly) && decrypted.open(QIODevice::ReadOnly)
            && expected.readAll() == decrypted.readAll();
        if (!same) {
            ++wrong;
            qWarning("%s does not give its source back: %s", qPrintable(QFileInfo(containers.at(i)).fileName()),
                     qPrintable(engine.lastError()));
        }
    }
    deinitialize();
    return wrong;
}

void tst_TwoProgramStreams::twoEngines()
{
    QProcess programs[2];
    const QStringList prefixes{QStringLiteral("first"), QStringLiteral("second")};
    for (int p = 0; p < 2; ++p) {
        programs[p].setProcessChannelMode(QProcess::ForwardedErrorChannel);
        programs[p].start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--encrypt"), work.path(), prefixes.at(p), QString::number(Rounds)});
    }
    QStringList containers;
    QList<int> sources;
    QList<CryptographicKeyType> keys;
    QByteArrayList failed;
    for (int p = 0; p < 2; ++p) {
        QVERIFY(programs[p].waitForFinished(240000));
        QCOMPARE(programs[p].exitCode(), 0);
        const QList<QByteArray> lines = programs[p].readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), Rounds);
        for (int round = 0; round < Rounds; ++round) {
            if (lines.at(round) != QByteArray::number(round) + " ok") {
                failed << lines.at(round);
                continue;
            }
            containers << QDir(work.path()).filePath(QStringLiteral("%1-%2.crypt").arg(prefixes.at(p)).arg(round));
            sources << round % Sources;
            keys << keyOf(round);
        }
    }
    // A container that reported success and holds something else is the worst outcome.
    QCOMPARE(wrongResults(containers, sources, keys), 0);
    QVERIFY2(failed.isEmpty(), failed.join('\n').constData());
}

// The window's engine here, quorlin beside it: synchro key in one, random key in the other,
// then the other way round.
void tst_TwoProgramStreams::engineAndQuorlin()
{
    QByteArrayList failed;
    QDir(work.path()).mkpath(QStringLiteral("cli"));
    const QString cliDirectory = QDir(work.path()).filePath(QStringLiteral("cli"));
    QStringList containers;
    QList<int> sources;
    QList<CryptographicKeyType> keys;
    for (const CryptographicKeyType engineKey : {SynchroKeyType, RandomKeyType}) {
        const CryptographicKeyType cliKey = engineKey == SynchroKeyType ? RandomKeyType : SynchroKeyType;
        const QString tag = engineKey == SynchroKeyType ? QStringLiteral("a") : QStringLiteral("b");
        // quorlin takes every source file (each copied under a name of this pass) in one run.
        QStringList files;
        for (int round = 0; round < Rounds / 2; ++round) {
            const QString copy = QDir(cliDirectory).filePath(QStringLiteral("%1-%2").arg(tag).arg(round));
            QVERIFY(QFile::copy(sourcePath(work.path(), round % Sources), copy));
            files << copy;
        }
        const QString pinFile = QDir(work.path()).filePath(QStringLiteral("pin"));
        {
            QFile file(pinFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(UserPin + '\n');
        }
        QStringList command{QStringLiteral(QUORLIN),
                            QStringLiteral("--pin-fd"),
                            QStringLiteral("3"),
                            QStringLiteral("encrypt"),
                            QStringLiteral("--key"),
                            cliKey == SynchroKeyType ? QStringLiteral("synchro:%1").arg(SynchroKey)
                                                     : QStringLiteral("random")};
        command << files;
        QStringList quoted;
        for (const QString& argument : command)
            quoted << QLatin1Char('\'') + argument + QLatin1Char('\'');
        const QString errors = QDir(work.path()).filePath(QStringLiteral("quorlin.err"));
        QProcess quorlin;
        quorlin.setStandardOutputFile(QProcess::nullDevice());
        quorlin.setStandardErrorFile(errors);
        quorlin.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), QStringLiteral("exec ") + quoted.join(QLatin1Char(' '))
                                                 + QStringLiteral(" 3<'") + pinFile + QStringLiteral("' </dev/null")});
        QVERIFY(quorlin.waitForStarted());

        QVERIFY(initialize(&callbacks) == 0);
        const SPDevice device = listedDevice();
        QVERIFY(device);
        const std::vector<uint8_t> pin = userCode();
        CryptographicTransformationData engine;
        for (int round = 0; round < Rounds; ++round) {
            const QString output = QDir(work.path()).filePath(QStringLiteral("engine-%1-%2.crypt").arg(tag).arg(round));
            if (!engine.encryprt(device.data(), pin.data(), sourcePath(work.path(), round % Sources), output, engineKey,
                                 SynchroKey)) {
                failed << engine.lastError().toUtf8();
                continue;
            }
            containers << output;
            sources << round % Sources;
            keys << engineKey;
        }
        deinitialize();

        QVERIFY(quorlin.waitForFinished(240000));
        QFile errorText(errors);
        QVERIFY(errorText.open(QIODevice::ReadOnly));
        if (quorlin.exitStatus() != QProcess::NormalExit || quorlin.exitCode() != 0)
            failed << errorText.readAll();
        // Each file quorlin reported done is there; a failed one left nothing.
        for (int round = 0; round < Rounds / 2; ++round) {
            if (!QFileInfo::exists(files.at(round) + QStringLiteral(".crypt")))
                continue;
            containers << files.at(round) + QStringLiteral(".crypt");
            sources << round % Sources;
            keys << cliKey;
        }
        QFile::remove(pinFile);
    }
    QCOMPARE(wrongResults(containers, sources, keys), 0);
    QVERIFY2(failed.isEmpty(), failed.join('\n').constData());
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--make-state") == 0)
        return makeState(argv[2]);
    QCoreApplication application(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--encrypt") == 0)
        return encryptRounds(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    tst_TwoProgramStreams test;
    return QTest::qExec(&test, argc, argv);
}

#include "support/TestPins.h"
#include "umockdev_two_program_streams.moc"

// The container engine's readers on any bytes, in memory form, against an emulated
// device with fixed keys: the first byte picks the random-key container, the synchro-key
// stream or the corporate-key container, the rest is the container. A decryption either
// gives the plaintext or fails with a text, and a failed one hands back nothing.
//
// With QUORLIN_FUZZ_SEEDS=FOLDER set, the first run writes a valid container of each kind
// into FOLDER (the seed corpus) before fuzzing; QUORLIN_FUZZ_VERBOSE prints each outcome.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/CryptographicTransformationData.h"
#include "device/ByteHelpers.h"
#include "device/DeviceKeyStore.h"
#include "support/EmulatedDevices.h"
#include "support/TestPins.h"

namespace {

const QByteArray UserPin(test_pins::User);
const QByteArray AdminPin(test_pins::Admin);

std::vector<uint8_t> code(const QByteArray& pin)
{
    std::vector<uint8_t> c(CODE_LENGTH);
    formCode(&pin, c.data(), CODE_LENGTH);
    return c;
}

struct Setup {
    SPDevice device;
    uint32_t synchroSlot = 0;
    uint32_t groupSlot = 0;
};

bool provision(int d, Setup* setup)
{
    std::vector<uint8_t> keys(KEYS_ARRAY_LENGTH);
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = uint8_t(i * 131 + 7);
    const std::vector<uint8_t> user = code(UserPin), admin = code(AdminPin);
    if (write_keys_array(d, keys.data(), KEYS_ARRAY_LENGTH) != 0 || set_puk_code(d, admin.data(), admin.data()) != 0
        || set_pin_code(d, user.data(), PINCODE_TYPE_ADMIN, admin.data()) != 0)
        return false;
    uint8_t synchro[SYNC_KEY_RECORD_LENGTH] = {};
    std::memcpy(synchro, "shared", 6);
    std::memcpy(synchro + 256, "a sentence both sides know", 26);
    if (add_sync_key(d, user.data(), 0, synchro, &setup->synchroSlot) != 0)
        return false;
    uint8_t group[CORPGROUP_RECORD_LENGTH] = {};
    labelBytesInUtf8(QStringLiteral("group"), group, CORPGROUP_NAME_LENGTH);
    for (int i = 0; i < GroupIdentifierLength; ++i)
        group[CORPGROUP_NAME_LENGTH + i] = uint8_t('g' + i);
    if (add_corpgroup(d, admin.data(), group, &setup->groupSlot) != 0)
        return false;
    QByteArray value(32, '\0');
    for (int i = 0; i < value.size(); ++i)
        value[i] = char(7 * 'k' + i);
    const QByteArray keyId = QCryptographicHash::hash(value, QCryptographicHash::Sha224);
    uint8_t key[CORP_KEY_RECORD_LENGTH] = {};
    std::memcpy(key, keyId.constData(), KeyIdentifierLength);
    key[28] = uint8_t(setup->groupSlot);
    key[29] = uint8_t(setup->groupSlot >> 8);
    std::memcpy(key + 30, value.constData(), 32);
    uint32_t keySlot = 0;
    return add_corp_key(d, admin.data(), key, &keySlot) == 0;
}

const CryptographicKeyType kTypes[3] = {CryptographicKeyType(1), CryptographicKeyType(2), CryptographicKeyType(4)};

unsigned keyNumber(const Setup& setup, int kind)
{
    return kind == 1 ? setup.synchroSlot : kind == 2 ? setup.groupSlot : 0;
}

void writeSeeds(const Setup& setup, const QString& folder)
{
    QDir().mkpath(folder);
    const std::vector<uint8_t> user = code(UserPin);
    const QByteArray texts[2] = {QByteArray("a short text"), QByteArray(5000, 'x')};
    for (int kind = 0; kind < 3; ++kind) {
        for (int t = 0; t < 2; ++t) {
            CryptographicTransformationData engine;
            QByteArray container;
            if (!engine.encryprt(setup.device.data(), user.data(), texts[t], &container, kTypes[kind],
                                 keyNumber(setup, kind)))
                std::abort();
            QFile file(QStringLiteral("%1/valid-%2-%3").arg(folder).arg(kind).arg(t));
            if (!file.open(QIODevice::WriteOnly) || file.write(char(kind) + container) != container.size() + 1)
                std::abort();
        }
    }
}

const Setup& setup()
{
    static const Setup ready = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_containers";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);  // lives for the process
        Setup s;
        quorlin_emu::Config config = emulated::config(DEVICE_MODE_FIRMWARE, 0x40);
        config.processing_polls = 0;
        if (!emulated::start())
            std::abort();
        QSignalSpy added(emulated::list(), &DeviceList::deviceAdded);
        emulated::plug(config);
        if (!emulated::pumpUntil([&] { return added.count() == 1; }))
            std::abort();
        s.device = added.at(0).at(0).value<SPDevice>();
        if (!provision(s.device->descriptor(), &s) || !s.device->updateInfo())
            std::abort();
        const QByteArray seeds = qgetenv("QUORLIN_FUZZ_SEEDS");
        if (!seeds.isEmpty())
            writeSeeds(s, QString::fromLocal8Bit(seeds));
        return s;
    }();
    return ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Setup& s = setup();
    if (size < 1 || size > 70000)
        return 0;
    // The bus records every command; a long run would keep them all.
    emulated::bus().clear_trace();
    const int kind = data[0] % 3;
    const QByteArray container = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const std::vector<uint8_t> user = code(UserPin);
    CryptographicTransformationData engine;
    QByteArray output("stale");
    const bool ok = engine.decryprt(s.device.data(), user.data(), container, &output, kTypes[kind], keyNumber(s, kind));
    static const bool verbose = qEnvironmentVariableIsSet("QUORLIN_FUZZ_VERBOSE");
    if (verbose)
        std::fprintf(stderr, "kind %d, %zu bytes: %s\n", kind, size - 1,
                     ok ? "decrypted" : qPrintable(engine.lastError()));
    if (!ok && (engine.lastError().isEmpty() || output != "stale"))
        std::abort();  // a failure says why and leaves the caller's buffer as it was
    if (ok && output.size() > container.size())
        std::abort();  // no container decrypts to more than it holds
    return 0;
}

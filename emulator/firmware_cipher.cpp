// Emulated firmware: the code hashes and the cipher streams (AES-256-CTR from libcrypto).
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include "firmware_state.h"

namespace quorlin_emu {

using namespace fw;

namespace fw {

namespace {
inline uint32_t rotl32(uint32_t x, int r)
{
    return (x << r) | (x >> (32 - r));
}
}  // namespace

// MurmurHash3, x86 32-bit variant, seed 0.
uint32_t murmur3_32(const uint8_t* data, size_t length)
{
    const uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
    uint32_t h = 0;
    const size_t blocks = length / 4;
    for (size_t i = 0; i < blocks; ++i) {
        uint32_t k = le32(data + 4 * i);
        k *= c1;
        k = rotl32(k, 15);
        k *= c2;
        h ^= k;
        h = rotl32(h, 13);
        h = h * 5 + 0xe6546b64;
    }
    const uint8_t* tail = data + 4 * blocks;
    uint32_t k = 0;
    switch (length & 3) {
    case 3:
        k ^= uint32_t(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k ^= uint32_t(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = rotl32(k, 15);
        k *= c2;
        h ^= k;
    }
    h ^= uint32_t(length);
    h ^= h >> 16;
    h *= 0x85ebca6b;
    h ^= h >> 13;
    h *= 0xc2b2ae35;
    h ^= h >> 16;
    return h;
}

namespace {
uint32_t hash_pair(const uint8_t* first, const uint8_t* second)
{
    uint8_t buffer[32];
    std::memcpy(buffer, first, 16);
    std::memcpy(buffer + 16, second, 16);
    uint32_t h = murmur3_32(buffer, sizeof buffer);
    wipe(buffer, sizeof buffer);
    return h;
}
}  // namespace

uint32_t pin_hash(const Code& code, const Challenge& challenge)
{
    return hash_pair(code.data(), challenge.data());
}

uint32_t puk_hash(const Code& code, const Challenge& challenge)
{
    return hash_pair(challenge.data(), code.data());
}

// The kernel's random source: it needs no set-up, where libcrypto's generator costs a
// seeding at the first draw of every process that plugs a device in. Without a random
// source the device could not make a single challenge: it stops.
void random_bytes(uint8_t* out, size_t length)
{
    while (length > 0) {
        const ssize_t got = getrandom(out, length, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            std::abort();
        out += got;
        length -= size_t(got);
    }
}

void wipe(void* data, size_t length)
{
    OPENSSL_cleanse(data, length);
}

namespace {

// Fetched once: a lookup takes the library's global locks, and devices working side by
// side would wait for each other there.
EVP_MAC* hmac_algorithm()
{
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

EVP_MAC_CTX* keyed_context(const uint8_t* secret, size_t secret_length)
{
    EVP_MAC* const mac = hmac_algorithm();
    EVP_MAC_CTX* ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
    if (ctx == nullptr)
        return nullptr;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(ctx, secret, secret_length, params) != 1) {
        EVP_MAC_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

// Finishes one message on `ctx`, which it frees (libcrypto clears a context it frees).
bool finish_mac(EVP_MAC_CTX* ctx, const uint8_t* message, size_t message_length, uint8_t out[32])
{
    size_t length = 0;
    const bool ok = ctx != nullptr && EVP_MAC_update(ctx, message, message_length) == 1
                    && EVP_MAC_final(ctx, out, &length, 32) == 1 && length == 32;
    EVP_MAC_CTX_free(ctx);
    return ok;
}

}  // namespace

KeyedMac::~KeyedMac()
{
    forget();
}

void KeyedMac::forget()
{
    EVP_MAC_CTX_free(keyed_);
    keyed_ = nullptr;
}

bool KeyedMac::compute(const uint8_t* secret, size_t secret_length, const uint8_t* message, size_t message_length,
                       uint8_t out[32])
{
    if (keyed_ == nullptr) {
        // HMAC replaces a secret longer than the hash's block (64 bytes) by its digest: the
        // same MAC under the 32-byte digest, so that each message's copy of the keyed state
        // carries (and wipes) 32 bytes rather than the whole key array.
        uint8_t digest[SHA256_DIGEST_LENGTH];
        const bool hashed = secret_length > 64;
        if (hashed && SHA256(secret, secret_length, digest) == nullptr)
            return false;
        keyed_ = hashed ? keyed_context(digest, sizeof digest) : keyed_context(secret, secret_length);
        wipe(digest, sizeof digest);
    }
    return keyed_ != nullptr && finish_mac(EVP_MAC_CTX_dup(keyed_), message, message_length, out);
}

bool hmac_sha256(const uint8_t* secret, size_t secret_length, const uint8_t* message, size_t message_length,
                 uint8_t out[32])
{
    return finish_mac(keyed_context(secret, secret_length), message, message_length, out);
}

}  // namespace fw

namespace {

constexpr uint8_t kKindSynchro = 0;
constexpr uint8_t kKindCorporate = 1;

// Key and counter block of a stream, derived under a label from some secret material:
// MAC(label | context | 'k') and the first half of MAC(label | context | 'n').
template <typename Mac>
bool derive(Stream& s, const char* label, const uint8_t* context, size_t context_length, Mac mac)
{
    uint8_t message[64];
    const size_t label_length = std::strlen(label);
    std::memcpy(message, label, label_length);
    std::memcpy(message + label_length, context, context_length);
    const size_t length = label_length + context_length + 1;
    uint8_t out[32];
    message[length - 1] = 'k';
    bool ok = mac(message, length, out);
    if (ok)
        std::memcpy(s.key.data(), out, 32);
    message[length - 1] = 'n';
    ok = ok && mac(message, length, out);
    if (ok)
        std::memcpy(s.iv.data(), out, 16);
    wipe(out, sizeof out);
    wipe(message, sizeof message);
    return ok;
}

// A random key: from the key array and its token.
bool derive_random_key(Stream& s, KeyedMac& mac, const std::vector<uint8_t>& keys, const uint8_t* token)
{
    return derive(s, "quorlin random key", token, 4, [&](const uint8_t* message, size_t length, uint8_t* out) {
        return mac.compute(keys.data(), keys.size(), message, length, out);
    });
}

void open_stream(Stream& s)
{
    s.open = true;
    s.position = 0;
    s.pending = false;
    s.part.clear();
}

// AES-256-CTR keystream from byte `position` on, applied in place.
bool ctr_transform(const Stream& s, uint8_t* data, size_t length)
{
    uint8_t counter[16];
    std::memcpy(counter, s.iv.data(), 16);
    uint64_t add = s.position / 16;
    for (int i = 15; i >= 0 && add; --i) {  // big-endian 128-bit addition
        uint64_t sum = uint64_t(counter[i]) + (add & 0xFF);
        counter[i] = uint8_t(sum);
        add = (add >> 8) + (sum >> 8);
    }
    // Fetched once: looking the cipher up for every part takes the library's global
    // locks, and devices streaming side by side would wait for each other there.
    static EVP_CIPHER* const aes = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
    EVP_CIPHER_CTX* ctx = aes != nullptr ? EVP_CIPHER_CTX_new() : nullptr;
    if (ctx == nullptr)
        return false;
    bool ok = EVP_EncryptInit_ex(ctx, aes, nullptr, s.key.data(), counter) == 1;
    int out = 0;
    uint8_t skip[16] = {};
    if (ok && s.position % 16)
        ok = EVP_EncryptUpdate(ctx, skip, &out, skip, int(s.position % 16)) == 1;
    if (ok)
        ok = EVP_EncryptUpdate(ctx, data, &out, data, int(length)) == 1;
    EVP_CIPHER_CTX_free(ctx);
    wipe(skip, sizeof skip);
    return ok;
}

// The most one data part may carry: the firmware's cipher block.
uint32_t block_size(uint32_t firmware_version)
{
    return firmware_version <= 146 ? 4096 : 32768;
}

}  // namespace

// A random key is never stored: it is recovered from the key array and its token.
uint8_t Firmware::State::start_random_encoding(const Request& rq, Answer& a)
{
    if (keys.empty())
        return kKeysNotSet;
    uint8_t status = authenticate_user(rq, rq.cdb + 4);
    if (status != kSuccess)
        return status;
    uint8_t token[4];
    random_bytes(token, sizeof token);
    stream.close();
    if (!derive_random_key(stream, keys_mac, keys, token)) {
        stream.close();
        return kError;
    }
    open_stream(stream);
    a.assign(8, 0);
    a[0] = 9;
    std::memcpy(&a[4], token, 4);
    return kSuccess;
}

uint8_t Firmware::State::start_random_decoding(const Request& rq, Answer&)
{
    if (keys.empty())
        return kKeysNotSet;
    uint8_t status = authenticate_user(rq, rq.cdb + 8);
    if (status != kSuccess)
        return status;
    stream.close();
    if (!derive_random_key(stream, keys_mac, keys, rq.cdb + 4)) {
        stream.close();
        return kError;
    }
    open_stream(stream);
    return kSuccess;
}

// 0xD7 and 0xD8: a synchro key (from its start value and algorithm number, so two devices
// given the same sentence agree) or a corporate key (its stored value).
uint8_t Firmware::State::start_keyed_stream(const Request& rq, Answer&)
{
    const uint8_t kind = rq.cdb[3];
    const uint32_t number = le32(rq.cdb + 4);
    if (kind != kKindSynchro && kind != kKindCorporate)
        return kWrongKeyDescriptor;
    uint8_t status = authenticate_user(rq, rq.cdb + 8);
    if (status != kSuccess)
        return status;
    const ItemStore& store = stores[kind == kKindSynchro ? kSynchroKeys : kCorporateKeys];
    if (!store.is_used(number))
        return kWrongKeyId;
    const uint8_t* record = store.record(number);
    stream.close();
    if (kind == kKindSynchro) {
        const uint8_t algorithm = record[512];
        const uint8_t* start_value = record + 256;
        const bool derived = derive(stream, "quorlin synchro key", &algorithm, 1,
                                    [start_value](const uint8_t* message, size_t length, uint8_t* out) {
                                        return hmac_sha256(start_value, 256, message, length, out);
                                    });
        if (!derived) {
            stream.close();
            return kError;
        }
    } else {
        const uint8_t* value = record + 30;
        std::memcpy(stream.key.data(), value, 32);
        uint8_t digest[SHA256_DIGEST_LENGTH];
        SHA256(value, 32, digest);
        std::memcpy(stream.iv.data(), digest, 16);
        wipe(digest, sizeof digest);
    }
    open_stream(stream);
    return kSuccess;
}

uint8_t Firmware::State::part_to_device(const Request& rq, Answer&)
{
    const uint32_t length = le32(rq.cdb + 4);
    if (!stream.open || stream.pending)
        return kIllegalLogicSequence;
    if (length == 0 || length > block_size(firmware_version) || length != rq.length)
        return kIllegalParameters;
    stream.part.assign(rq.data, rq.data + length);
    if (!ctr_transform(stream, stream.part.data(), length))
        return kError;
    stream.position += length;
    stream.pending = true;
    start_operation(kSuccess, true);
    return kSuccess;
}

uint8_t Firmware::State::part_from_device(const Request& rq, Answer& a)
{
    const uint32_t length = le32(rq.cdb + 4);
    if (!stream.open || !stream.pending)
        return kIllegalLogicSequence;
    if (length != stream.part.size() || rq.length < length)
        return kIllegalParameters;
    a.swap(stream.part);
    stream.part.clear();
    stream.pending = false;
    return kSuccess;
}

uint8_t Firmware::State::finish_file(const Request&, Answer&)
{
    if (!stream.open)
        return kIllegalLogicSequence;
    stream.close();
    return kSuccess;
}

}  // namespace quorlin_emu

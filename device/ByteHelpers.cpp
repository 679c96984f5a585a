/*
 * Fills, masks, compares and converts small raw buffers, checking pointers, lengths and bit
 * numbers before it touches memory. The random fills, the mask and the generated keys draw on the
 * system generator. One mask, created on first use, serves both masking and unmasking, so masked
 * bytes can be read back only within the same process. Wiping passes through a barrier that stops
 * the compiler from dropping the writes.
 */
#include "device/ByteHelpers.h"

#include <QRandomGenerator>

#include <cstring>

#include "device/SecureBuffer.h"

namespace {

// Takes 32-bit words and uses only the bytes still needed from the last one: 10 bytes come from
// three words as 4 + 4 + 2.
void fillRandom(unsigned char* buffer, int length)
{
    QRandomGenerator* generator = QRandomGenerator::system();
    while (length > 0) {
        const quint32 word = generator->generate();
        const int n = length < 4 ? length : 4;
        std::memcpy(buffer, &word, static_cast<size_t>(n));
        buffer += n;
        length -= n;
    }
}

// Keeps the compiler from treating writes to `buffer` as dead stores.
inline void keepWrites(void* buffer)
{
    // The empty assembly emits no instruction, but its pointer input and memory clobber make the
    // compiler assume the bytes are read here.
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

constexpr int MaskLength = 64;

const unsigned char* processMask()
{
    // A local static is initialised once even when threads race to it, so they all get the same
    // mask.
    static SecureBuffer* const mask = [] {
        // Never released: secrets may still be unmasked during static destruction.
        auto* buffer = new SecureBuffer(MaskLength);
        fillRandom(buffer->data(), MaskLength);
        return buffer;
    }();
    return mask->data();
}

// XOR undoes itself: 0x31 with mask byte 0x5A gives 0x6B, and 0x6B with 0x5A gives 0x31 again. The
// mask byte depends on the index, so data must be unmasked from the same starting byte it was
// masked from.
void* applyMask(void* dst, const void* src, int length)
{
    if (!dst || !src || length <= 0)
        return dst;
    const unsigned char* mask = processMask();
    auto* out = static_cast<unsigned char*>(dst);
    const auto* in = static_cast<const unsigned char*>(src);
    for (int i = 0; i < length; ++i)
        out[i] = in[i] ^ mask[i % MaskLength];
    return dst;
}

}  // namespace

unsigned char* formCode(const QByteArray* pin, unsigned char* dst, int length)
{
    if (!dst || length <= 0)
        return dst;
    // With length 16, a 4-byte PIN is followed by 12 zeros, and a 20-byte PIN is cut to 16 without
    // notice.
    const int copied = pin ? qMin(pin->size(), length) : 0;
    if (copied > 0)
        std::memcpy(dst, pin->constData(), static_cast<size_t>(copied));
    std::memset(dst + copied, 0, static_cast<size_t>(length - copied));
    return dst;
}

unsigned char* labelBytesInUtf8(const QString& text, unsigned char* dst, int length)
{
    if (!dst || length <= 0)
        return nullptr;
    QByteArray utf8 = text.toUtf8();
    // Equality is refused too, because the closing zero needs a byte: 32 bytes of UTF-8 need a
    // field of 33. The limit counts bytes, not characters.
    if (utf8.size() >= length)
        return nullptr;
    std::memcpy(dst, utf8.constData(), static_cast<size_t>(utf8.size()));
    std::memset(dst + utf8.size(), 0, static_cast<size_t>(length - utf8.size()));
    return dst;
}

QString labelStringFromUtf8(const unsigned char* bytes, int maxLength)
{
    if (!bytes)
        return QString();
    const char* text = reinterpret_cast<const char*>(bytes);
    if (maxLength < 0)
        return QString::fromUtf8(text);
    // The search stops at maxLength, so a completely filled field is not read past its end.
    // Without a limit the caller must guarantee a zero byte.
    const void* zero = std::memchr(text, 0, static_cast<size_t>(maxLength));
    const int size = zero ? static_cast<int>(static_cast<const char*>(zero) - text) : maxLength;
    return QString::fromUtf8(text, size);
}

unsigned char setBit(unsigned char value, int bit)
{
    if (bit < 0 || bit > 7)
        return value;
    return static_cast<unsigned char>(value | (1u << bit));
}

unsigned char clearBit(unsigned char value, int bit)
{
    if (bit < 0 || bit > 7)
        return value;
    return static_cast<unsigned char>(value & ~(1u << bit));
}

bool bitSet(unsigned char value, int bit)
{
    return bit >= 0 && bit <= 7 && (value & (1u << bit)) != 0;
}

// Not the negation of bitSet(): for bit 8 both return false.
bool bitCleared(unsigned char value, int bit)
{
    return bit >= 0 && bit <= 7 && (value & (1u << bit)) == 0;
}

void* mcpy(void* dst, const void* src, int length)
{
    // memmove keeps the result right when the two ranges overlap.
    if (dst && src && length > 0)
        std::memmove(dst, src, static_cast<size_t>(length));
    return dst;
}

void* mset(void* buffer, int value, int length)
{
    if (buffer && length > 0) {
        std::memset(buffer, value, static_cast<size_t>(length));
        keepWrites(buffer);
    }
    return buffer;
}

bool mequal(const void* a, const void* b, int length)
{
    if (!a || !b)
        return false;
    // With a length below 1 two non-null pointers count as equal, while a null pointer never does,
    // not even against another null.
    return length <= 0 || std::memcmp(a, b, static_cast<size_t>(length)) == 0;
}

void mlitter(void* buffer, int length)
{
    if (!buffer || length <= 0)
        return;
    fillRandom(static_cast<unsigned char*>(buffer), length);
    keepWrites(buffer);
}

void* encryptData(void* dst, const void* src, int length)
{
    return applyMask(dst, src, length);
}

// Masking and unmasking are the same operation, so a second encryptData() on masked bytes would
// bring the plain secret back.
void* decryptData(void* dst, const void* src, int length)
{
    return applyMask(dst, src, length);
}

unsigned char* generateByteArray(unsigned char* buffer, int length)
{
    if (!buffer || length > 255)
        return nullptr;
    bool taken[256] = {};
    QRandomGenerator* generator = QRandomGenerator::system();
    int accepted = 0;
    // Zeros and repeats are drawn again: for length 2 the draws 7, 7, 0, 9 yield 7, 9. Above 255
    // the unused values would run out and the loop would never end, hence the check at the top.
    while (accepted < length) {
        const auto byte = static_cast<unsigned char>(generator->bounded(256u));
        if (byte == 0 || taken[byte])
            continue;
        taken[byte] = true;
        buffer[accepted++] = byte;
    }
    mset(taken, 0, sizeof taken);  // it tells which values the key holds
    return buffer;
}

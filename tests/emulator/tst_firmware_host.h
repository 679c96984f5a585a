// A minimal host for the firmware tests: raw CDBs, the two code hashes and the status
// polling, written from the wire facts alone so that the firmware is checked against an
// independent reading of them.
#ifndef TST_FIRMWARE_HOST_H
#define TST_FIRMWARE_HOST_H

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/firmware.h"

namespace testhost {

using Bytes = std::vector<uint8_t>;
using Code = std::array<uint8_t, 16>;
using Challenge = std::array<uint8_t, 16>;

// The markers below share one return byte with the vendor statuses, so a new marker must not take
// a value the firmware can answer. wait() also returns 0xFF for a malformed answer.
constexpr uint8_t kGood = 1;          // status byte "success"; also what run() says for GOOD
constexpr uint8_t kNotVendor = 0xF0;  // CHECK CONDITION with a sense key other than 9
constexpr uint8_t kTimedOut = 0xF1;
constexpr uint8_t kGone = 0xF2;

// Guard words of the reset and the two erases.
constexpr uint32_t kResetGuard = 0x5A3CC35Au;
constexpr uint32_t kEraseGuard = 0xE4A5F00Du;
constexpr uint32_t kExtendedEraseGuard = 0xE4A5F0EDu;

// Reads little-endian regardless of the host: 78 56 34 12 gives 0x12345678. Each byte is widened
// before the shift, since a byte of 0x80 or more shifted by 24 would not fit a signed int.
inline uint32_t rd32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t rd16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// MurmurHash3 x86 32-bit, seed 0.
inline uint32_t murmur3(const uint8_t* data, size_t n)
{
    // The count must stay between 1 and 31, since a shift by 32 is undefined; 13 and 15 are the
    // values used.
    auto rotl = [](uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
    uint32_t h = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t k = rd32(data + i) * 0xcc9e2d51u;
        h ^= rotl(k, 15) * 0x1b873593u;
        h = rotl(h, 13) * 5 + 0xe6546b64u;
    }
    uint32_t k = 0;
    // Gathers the 1 to 3 leftover bytes from the last to the first, so the earliest ends up
    // lowest: 21 43 65 becomes 0x654321. The tail skips the rotate and add of a full block.
    for (size_t j = n - i; j > 0; --j)
        k = (k << 8) | data[i + j - 1];
    if (n - i)
        h ^= rotl(k * 0xcc9e2d51u, 15) * 0x1b873593u;
    // Mixing in the length keeps inputs apart that differ only by trailing zero bytes.
    h ^= uint32_t(n);
    h = (h ^ (h >> 16)) * 0x85ebca6bu;
    h = (h ^ (h >> 13)) * 0xc2b2ae35u;
    return h ^ (h >> 16);
}

// Both halves must be 16 bytes. The 32 bytes make eight full blocks, so no tail is involved.
inline uint32_t hash_of(const uint8_t* first, const uint8_t* second)
{
    uint8_t both[32];
    std::memcpy(both, first, 16);
    std::memcpy(both + 16, second, 16);
    return murmur3(both, 32);
}
// Code first, then challenge: the form for the user PIN. Code and Challenge are the same type, so
// the compiler does not notice swapped arguments; the device would simply see a wrong code.
inline uint32_t pin_form(const Code& code, const Challenge& ch)
{
    return hash_of(code.data(), ch.data());
}
// Challenge first, then code: the form for the administrator PIN.
inline uint32_t puk_form(const Code& code, const Challenge& ch)
{
    return hash_of(ch.data(), code.data());
}

// Shorter text is padded with zeros to 16 bytes and longer text is cut, so two texts that share
// their first 16 characters give the same code.
inline Code code(const char* text)
{
    Code c{};
    std::memcpy(c.data(), text, std::min<size_t>(16, std::strlen(text)));
    return c;
}

// Text that reaches the field size leaves no terminating zero.
inline Bytes text_field(const char* text, size_t size)
{
    Bytes b(size, 0);
    std::memcpy(b.data(), text, std::min(size, std::strlen(text)));
    return b;
}

// A 16-byte command block that starts as zeros apart from the opcode. The setters return the
// object, so calls can be chained. Offsets are not checked: u8 takes 0 to 15 and u32 at most 12.
struct Cdb {
    std::array<uint8_t, 16> b{};
    explicit Cdb(uint8_t opcode) { b[0] = opcode; }
    Cdb& u8(int at, uint8_t v)
    {
        b[at] = v;
        return *this;
    }
    Cdb& u32(int at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(v >> (8 * i));
        return *this;
    }
};

inline quorlin_emu::Config test_config()
{
    quorlin_emu::Config c;
    // Work that needs polling reports "processing" twice before it ends, which storageLifecycle
    // sees as 33, 66, 100.
    c.processing_polls = 2;
    c.replug_delay_ms = 30;
    return c;
}

// Drives one Firmware, either built from a Config or handed over ready made. All traffic goes
// through run(); send() and read() wrap it, and the named commands build on those two. Callers
// pass PINs as codes, and hashes are made from a new challenge for each command.
class Host {
public:
    explicit Host(const quorlin_emu::Config& c = test_config()) : device(c) {}
    // Relies on owned being declared before device_ptr: members are initialized in declaration
    // order, so get() sees the moved-in pointer. The plain device member is still built but not
    // used.
    explicit Host(std::unique_ptr<quorlin_emu::Firmware> loaded) : owned(std::move(loaded)), device_ptr(owned.get()) {}

    quorlin_emu::Firmware& fw() { return device_ptr ? *device_ptr : device; }
    // Replaced by every exchange, including the challenge reads inside user() and admin(), so look
    // at the sense before making another call.
    quorlin_emu::ScsiOutcome last;

    // The status byte of an exchange: kGood, the vendor status in the sense, or one of
    // the k* markers above.
    uint8_t run(const Cdb& c, bool in, Bytes& data)
    {
        // An exchange without data passes a null pointer and length 0.
        last = fw().execute(c.b.data(), in, data.empty() ? nullptr : data.data(), uint32_t(data.size()));
        switch (last.kind) {
        case quorlin_emu::ScsiOutcome::Good:
            // Cuts the buffer to what was really sent; a status read that asks for 65536 bytes
            // ends up with 2.
            if (in)
                data.resize(last.transferred);
            return kGood;
        case quorlin_emu::ScsiOutcome::CheckCondition:
            return (last.sense[2] & 0x0F) == 9 ? last.sense[13] : kNotVendor;
        case quorlin_emu::ScsiOutcome::Timeout:
            return kTimedOut;
        default:
            return kGone;
        }
    }
    // Takes the data by value because run() wants a modifiable buffer; the caller's vector stays
    // as it was.
    uint8_t send(const Cdb& c, Bytes data = {}) { return run(c, false, data); }
    Bytes read(const Cdb& c, uint32_t length, uint8_t* status = nullptr)
    {
        // The 0xEE filling makes bytes that the device counted but did not write stand out from
        // real zeros.
        Bytes data(length, 0xEE);
        uint8_t s = run(c, true, data);
        if (status)
            *status = s;
        // Failure gives an empty vector, so check the size or the status before indexing.
        if (s != kGood)
            data.clear();
        return data;
    }

    Challenge challenge()
    {
        Challenge ch{};
        Bytes a = read(Cdb(0xCD), 65536);
        // Expects type byte 7 and 16 bytes of challenge. Any other answer yields zeros without an
        // error to the caller.
        if (a.size() >= 17 && a[0] == 7)
            std::memcpy(ch.data(), &a[1], 16);
        return ch;
    }
    // Fetches a challenge of its own, because an attempt uses one up. Make the hash right before
    // the command that carries it and do not keep it for a second one.
    uint32_t user(const Code& c) { return pin_form(c, challenge()); }
    uint32_t admin(const Code& c) { return puk_form(c, challenge()); }
    uint32_t by_type(uint32_t pincode_type, const Code& c) { return pincode_type ? user(c) : admin(c); }

    // Polls 0xC3 (or 0xD0 with progress) until the device stops answering "processing".
    uint8_t wait(std::vector<uint32_t>* progress = nullptr, int limit = 100)
    {
        // Counts polls, not time; there is no pause between them.
        for (int i = 0; i < limit; ++i) {
            uint8_t s = 0;
            Bytes a = read(Cdb(progress ? 0xD0 : 0xC3), 65536, &s);
            if (s != kGood)
                return s;
            if (a.size() < 2 || a[0] != (progress ? 5 : 4))
                return 0xFF;
            // Stored before the status is examined, so the value that comes with the final answer
            // is included.
            if (progress)
                progress->push_back(rd32(&a[2]));
            if (a[1] != 11)
                return a[1];
        }
        // Still processing after the last permitted poll, which looks to the caller like any other
        // status 11.
        return 11;
    }

    uint8_t reset()
    {
        uint8_t s = send(Cdb(0xDC).u32(4, kResetGuard));
        return s == kGood ? wait() : s;
    }
    // The length sits at CDB offset 2 here, not at 4 as in the commands that carry a hash.
    uint8_t write_keys(const Bytes& keys) { return send(Cdb(0xE0).u32(2, uint32_t(keys.size())), keys); }
    uint8_t set_puk(const Code& fresh, const Code& presenting)
    {
        return send(Cdb(0xDE).u32(4, admin(presenting)), Bytes(fresh.begin(), fresh.end()));
    }
    uint8_t set_pin(const Code& fresh, uint32_t pincode_type, const Code& presenting)
    {
        return send(Cdb(0xDD).u32(4, by_type(pincode_type, presenting)).u32(8, pincode_type),
                    Bytes(fresh.begin(), fresh.end()));
    }
    uint8_t set_alarm(const Code& fresh, const Code& user_pin)
    {
        return send(Cdb(0xDF).u32(4, user(user_pin)), Bytes(fresh.begin(), fresh.end()));
    }
    uint8_t check(uint32_t pincode_type, const Code& c)
    {
        return send(Cdb(0xE6).u32(4, by_type(pincode_type, c)).u32(8, pincode_type));
    }
    uint8_t set_name(const char* name, const Code& admin_pin)
    {
        return send(Cdb(0xCA).u32(4, admin(admin_pin)), text_field(name, 256));
    }
    Bytes security() { return read(Cdb(0xC2), 10); }
    Bytes storage() { return read(Cdb(0xC1), 188); }

    // Repeatable key material. i * 31 alone would repeat every 256 bytes; adding i >> 5 shifts
    // each 32-byte row, so with seed 1 byte 0 is 7 and byte 256 is 15.
    static Bytes keys(uint8_t seed = 1)
    {
        Bytes k(32768);
        for (size_t i = 0; i < k.size(); ++i)
            k[i] = uint8_t(i * 31 + seed * 7 + (i >> 5));
        return k;
    }

    // The initialization sequence of the wizard; true when every step succeeded.
    bool initialize(const Code& user_pin, const Code& admin_pin, const Code* alarm = nullptr)
    {
        // The order is fixed by the device: keys before the administrator PIN, and that PIN before
        // the user PIN it authorizes. The && chain stops at the first failure, leaving the device
        // partly set up.
        return reset() == kGood && write_keys(keys()) == kGood && set_puk(admin_pin, admin_pin) == kGood
               && set_pin(user_pin, 0, admin_pin) == kGood && (alarm == nullptr || set_alarm(*alarm, user_pin) == kGood)
               && set_name("Quorlin", admin_pin) == kGood;
    }

    // add_item and its 0xD4 answer; the slot, or -1 with the status in *status.
    long add(uint8_t type, uint32_t hash, const Bytes& record, uint8_t parameter = 0, uint8_t* status = nullptr)
    {
        // The hash comes ready made from the caller and must be in the form the item type expects.
        // The record length in the CDB is taken from the record, so a wrong size reaches the
        // device as such.
        uint8_t s = send(Cdb(0xD1).u8(3, type).u32(4, hash).u32(8, uint32_t(record.size())).u8(12, parameter), record);
        if (status)
            *status = s;
        if (s != kGood)
            return -1;
        Bytes a = read(Cdb(0xD4), 5, &s);
        if (status)
            *status = s;
        // The answer is the slot in four bytes followed by the item type. A malformed one gives -1
        // while *status still says kGood.
        if (s != kGood || a.size() != 5 || a[4] != type)
            return -1;
        return long(rd32(a.data()));
    }
    uint8_t remove(uint8_t type, uint32_t hash, uint32_t slot)
    {
        return send(Cdb(0xD2).u8(3, type).u32(4, hash).u32(8, slot));
    }
    Bytes get(uint8_t type, uint32_t pincode_type, const Code& c, uint32_t first, uint8_t count, uint32_t record,
              uint8_t* status = nullptr)
    {
        // The allocation is count times record, so record must be the listed size for this type,
        // marker included where there is one. CDB byte 13 tells the device which PIN form the hash
        // uses.
        return read(Cdb(0xD3)
                        .u8(3, type)
                        .u32(4, by_type(pincode_type, c))
                        .u32(8, first)
                        .u8(12, count)
                        .u8(13, uint8_t(pincode_type)),
                    count * record, status);
    }

    // One data part: 0xD9, polling, 0xDA; the status of the first failing step.
    uint8_t part(Bytes& data)
    {
        const uint32_t n = uint32_t(data.size());
        uint8_t s = send(Cdb(0xD9).u32(4, n), data);
        if (s == kGood)
            s = wait();
        if (s != kGood)
            return s;
        Bytes back = read(Cdb(0xDA).u32(4, n), n, &s);
        // The caller's data is replaced only once the whole round has succeeded; after a failure
        // it still holds the input.
        if (s == kGood)
            data = back;
        return s;
    }

private:
    std::unique_ptr<quorlin_emu::Firmware> owned;
    quorlin_emu::Firmware* device_ptr = nullptr;
    quorlin_emu::Firmware device{test_config()};
};

}  // namespace testhost

#endif

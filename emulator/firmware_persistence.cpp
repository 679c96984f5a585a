// Emulated firmware: the device's flash in a state file.
//
// Layout: "QRLNEMU\0", format version (u32), payload length (u32), payload, SHA-256 of
// the payload. Integers little-endian. The file holds codes and keys, so it is created
// owner-only, written beside the old one and renamed over it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The digest's own functions, which libcrypto 3 keeps but marks as superseded by its
// EVP interface: the EVP lookup of a digest first loads the library's configuration and
// sets up its providers, several times the work of hashing a state file, in a program
// (`quorlin --emulate list`) that needs nothing else from libcrypto.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "firmware_state.h"

namespace quorlin_emu {

using namespace fw;

namespace {

// Saves the whole device state to one file and builds a device from it again. Writer and Reader
// turn fields into a plain byte sequence without names or tags, so serialize() and deserialize()
// must handle the same fields in the same order. Saving takes a snapshot under the lock, adds
// header and digest, and replaces the old file only once the new one is complete. Loading checks
// header, length and digest before parsing, then checks the values themselves. The parsed state
// reaches the new device only if all of that succeeded.
const char kMagic[8] = {'Q', 'R', 'L', 'N', 'E', 'M', 'U', '\0'};
// Loading accepts exactly this number. A change to the fields or their order needs a new one, or
// older files would be read with shifted fields.
constexpr uint32_t kFormatVersion = 1;
// 16 MiB, the point at which load() gives up reading.
constexpr size_t kMaxFileSize = 16u << 20;
// The order is part of the file format. Passwords are missing because they are saved inside the
// login entries; the two logs are written separately.
constexpr uint8_t kSavedStores[] = {kSynchroKeys, kCorporateKeys, kLoginEntries, kAuthGroups, kCorporateGroups};

// SHA-256 of a payload that holds codes and keys: its context is wiped afterwards.
void sha256(const uint8_t* data, size_t length, uint8_t digest[SHA256_DIGEST_LENGTH])
{
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, data, length);
    SHA256_Final(digest, &context);
    OPENSSL_cleanse(&context, sizeof context);
}

class Writer {
public:
    std::vector<uint8_t> bytes;
    void u8(uint8_t v) { bytes.push_back(v); }
    void u32(uint32_t v)
    {
        uint8_t b[4];
        put_le32(b, v);
        raw(b, 4);
    }
    void raw(const uint8_t* p, size_t n) { bytes.insert(bytes.end(), p, p + n); }
    template <size_t N>
    void raw(const std::array<uint8_t, N>& a)
    {
        raw(a.data(), N);
    }
};

// Reads fields in sequence and remembers the first failure: from then on every read gives zeros.
// That lets deserialize() run through the layout without testing each call and ask at_end() once
// at the finish.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    // Leftover bytes count as an error too, since they mean the layout didn't match.
    bool at_end() const { return ok_ && pos_ == n_; }
    uint8_t u8()
    {
        uint8_t v = 0;
        raw(&v, 1);
        return v;
    }
    bool flag() { return u8() != 0; }
    uint32_t u32()
    {
        uint8_t b[4] = {};
        raw(b, 4);
        return le32(b);
    }
    void raw(uint8_t* out, size_t n)
    {
        // An empty vector may hand over a null pointer, which must not reach memset or memcpy.
        if (n == 0)
            return;
        // pos_ never passes n_, so the subtraction can't wrap, whereas pos_ + n could for a huge
        // n.
        if (!ok_ || n > n_ - pos_) {
            ok_ = false;
            std::memset(out, 0, n);
            return;
        }
        std::memcpy(out, p_ + pos_, n);
        pos_ += n;
    }
    template <size_t N>
    void raw(std::array<uint8_t, N>& a)
    {
        raw(a.data(), N);
    }
    // For values that were read in full but are not acceptable; it ends parsing the same way as
    // running out of bytes.
    void fail() { ok_ = false; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    bool ok_ = true;
};

void write_secret(Writer& w, const Secret& s)
{
    // The code is written even when the secret is not set, which keeps the size of the field
    // constant.
    w.u8(s.set);
    w.raw(s.code);
}

void read_secret(Reader& r, Secret& s)
{
    s.set = r.flag();
    r.raw(s.code);
}

void write_storage(Writer& w, const Storage& s)
{
    w.u8(s.present);
    w.u32(s.block_size);
    w.u32(s.block_count);
    w.u8(s.state);
    w.u32(s.public_size);
    w.u32(s.private_size);
    w.raw(s.public_label);
    w.raw(s.private_label);
    w.u8(s.newly_connected);
}

void read_storage(Reader& r, Storage& s)
{
    s.present = r.flag();
    s.block_size = r.u32();
    s.block_count = r.u32();
    s.state = r.u8();
    s.public_size = r.u32();
    s.private_size = r.u32();
    r.raw(s.public_label);
    r.raw(s.private_label);
    s.newly_connected = r.flag();
    // The mounted state is not in the file, so a loaded device starts with its storages unmounted.
    s.mounted = false;
    // The sum is taken in 64 bits: in 32 bits, 0xFFFFFFFF + 1 would become 0 and pass the check.
    if (s.block_size == 0 || s.state > 3 || uint64_t(s.public_size) + s.private_size > s.block_count)
        r.fail();
}

template <size_t N>
void read_log(Reader& r, std::vector<std::array<uint8_t, N>>& log)
{
    const uint32_t count = r.u32();
    // Tested before the log is sized, so a bad count can't cause a large allocation.
    if (count > kLogCapacity)
        return r.fail();
    log.assign(count, {});
    for (auto& record : log)
        r.raw(record);
}

// Returns false so that callers can report and leave in one statement; a null error pointer means
// the caller wants no text.
bool fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

}  // namespace

std::vector<uint8_t> Firmware::State::serialize() const
{
    Writer w;
    w.raw(unique_id);
    w.u32(mode);
    w.u32(firmware_version);
    w.u32(info_word0);
    w.u32(info_word2);
    w.u32(config.replug_delay_ms);
    w.u32(processing_polls);
    w.u32(part_processing_polls);
    w.u32(uint32_t(keys.size()));
    w.raw(keys.data(), keys.size());
    write_secret(w, admin_pin);
    write_secret(w, user_pin);
    write_secret(w, alarm_pin);
    w.u8(alarm_triggered);
    w.u8(max_attempts);
    w.u8(user_attempts);
    w.u8(admin_attempts);
    w.raw(label);
    w.u8(label_set);
    // Stores the current reading of the clock. Loading sets the clock to it, so time that passed
    // in between is not added.
    w.u32(now());
    w.u32(last_poweroff);
    w.u8(may_change_read_only);
    w.u8(read_only);
    write_storage(w, usb);
    write_storage(w, sd);
    // Only used slots are written, each with its number: with slots 0 and 7 in use, the file has
    // 2, then 0 and its record, then 7 and its record. The numbers must survive because groups and
    // corporate keys refer to other records by slot.
    for (uint8_t type : kSavedStores) {
        const ItemStore& store = stores[type];
        uint32_t used = 0;
        for (uint32_t i = 0; i < store.slots; ++i)
            used += store.is_used(i);
        w.u32(used);
        for (uint32_t i = 0; i < store.slots; ++i) {
            if (!store.is_used(i))
                continue;
            w.u32(i);
            w.raw(store.record(i), store.record_size);
        }
    }
    w.u32(uint32_t(events.size()));
    for (const auto& e : events)
        w.raw(e);
    w.u32(uint32_t(power_events.size()));
    for (const auto& e : power_events)
        w.raw(e);
    w.u32(power_sequence);
    w.u8(firmware_erased);
    w.u32(load_position);
    w.raw(image_version);
    // A member of a local object is not moved on return by itself; without std::move the payload
    // would be copied.
    return std::move(w.bytes);
}

// Fills this object as it goes, so after a failure it holds a mix of old and new values and must
// be dropped.
bool Firmware::State::deserialize(const std::vector<uint8_t>& bytes, std::string* error)
{
    const size_t head = sizeof kMagic + 8;
    // The size test comes first because the header reads and the length subtraction below depend
    // on it.
    if (bytes.size() < head + SHA256_DIGEST_LENGTH || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return fail(error, "not an emulator state file");
    if (le32(&bytes[8]) != kFormatVersion)
        return fail(error, "unsupported state file version");
    const uint32_t length = le32(&bytes[12]);
    // The header takes 16 bytes and the digest 32, so a 148-byte file must state a payload of
    // exactly 100.
    if (length != bytes.size() - head - SHA256_DIGEST_LENGTH)
        return fail(error, "truncated state file");
    uint8_t digest[SHA256_DIGEST_LENGTH];
    sha256(&bytes[head], length, digest);
    if (std::memcmp(digest, &bytes[head + length], sizeof digest) != 0)
        return fail(error, "corrupt state file (checksum)");

    Reader r(&bytes[head], length);
    r.raw(unique_id);
    mode = r.u32();
    firmware_version = r.u32();
    info_word0 = r.u32();
    info_word2 = r.u32();
    config.replug_delay_ms = r.u32();
    processing_polls = r.u32();
    part_processing_polls = r.u32();
    const uint32_t key_length = r.u32();
    // Once this fails, the vector below is sized to 0, so an oversized length is never allocated.
    if (key_length > kMaxKeysLength)
        r.fail();
    keys.assign(r.ok() ? key_length : 0, 0);
    r.raw(keys.data(), keys.size());
    keys_mac.forget();
    read_secret(r, admin_pin);
    read_secret(r, user_pin);
    read_secret(r, alarm_pin);
    alarm_triggered = r.flag();
    max_attempts = r.u8();
    user_attempts = r.u8();
    admin_attempts = r.u8();
    r.raw(label);
    label_set = r.flag();
    set_clock(r.u32());
    last_poweroff = r.u32();
    may_change_read_only = r.flag();
    read_only = r.flag();
    read_storage(r, usb);
    read_storage(r, sd);
    for (uint8_t type : kSavedStores) {
        ItemStore& store = stores[type];
        store.clear();
        const uint32_t used = r.u32();
        if (used > store.slots)
            r.fail();
        for (uint32_t i = 0; r.ok() && i < used; ++i) {
            const uint32_t slot = r.u32();
            // A slot listed twice is refused as well as one out of range, since the second record
            // would silently replace the first.
            if (slot >= store.slots || store.is_used(slot)) {
                r.fail();
                break;
            }
            r.raw(store.record(slot), store.record_size);
            store.used[slot] = 1;
        }
    }
    read_log(r, events);
    read_log(r, power_events);
    power_sequence = r.u32();
    firmware_erased = r.flag();
    load_position = r.u32();
    r.raw(image_version);
    // A matching digest only shows that the bytes are unchanged, so ranges are still checked.
    // load_position matters most: load_firmware_part() subtracts it from the image length, and a
    // larger value would wrap around.
    if ((mode != 1 && mode != 2) || max_attempts == 0 || user_attempts > max_attempts || admin_attempts > max_attempts
        || load_position > kFirmwareImageLength || processing_polls > 100000 || part_processing_polls > 100000
        || config.replug_delay_ms > 600000)
        r.fail();
    if (!r.at_end())
        return fail(error, "corrupt state file (contents)");
    return true;
}

bool Firmware::save(const std::string& path, std::string* error) const
{
    std::vector<uint8_t> file;
    {
        // The lock covers only the snapshot, so the slow disk work below doesn't hold up the
        // device.
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint8_t> payload = state_->serialize();
        file.assign(kMagic, kMagic + sizeof kMagic);
        file.resize(file.size() + 8);
        put_le32(&file[8], kFormatVersion);
        put_le32(&file[12], uint32_t(payload.size()));
        file.insert(file.end(), payload.begin(), payload.end());
        uint8_t digest[SHA256_DIGEST_LENGTH];
        sha256(payload.data(), payload.size(), digest);
        file.insert(file.end(), digest, digest + sizeof digest);
        wipe(payload.data(), payload.size());
    }
    // The temporary name extends the final path, so both lie in the same directory and rename()
    // can replace the old file in one step.
    std::string temporary = path + ".XXXXXX";
    int fd = mkstemp(&temporary[0]);  // creates the file 0600
    bool ok = fd >= 0;
    std::string reason = ok ? "" : std::strerror(errno);
    if (ok && fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        ok = false, reason = std::strerror(errno);
    // write() may accept only part of the data, so the loop continues from where it stopped and
    // repeats a call interrupted by a signal.
    for (size_t done = 0; ok && done < file.size();) {
        ssize_t n = ::write(fd, file.data() + done, file.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false, reason = std::strerror(errno);
        else
            done += size_t(n);
    }
    // Flushed before the rename; otherwise a crash could leave the final name on a file whose data
    // never reached the disk.
    if (ok && fsync(fd) != 0)
        ok = false, reason = std::strerror(errno);
    // The descriptor is closed even after an earlier error, but a failing close() doesn't replace
    // the first reason.
    if (fd >= 0 && close(fd) != 0 && ok)
        ok = false, reason = std::strerror(errno);
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0)
        ok = false, reason = std::strerror(errno);
    // Removes the unfinished copy; the previous state file is still in place under its own name.
    if (!ok && fd >= 0)
        unlink(temporary.c_str());
    wipe(file.data(), file.size());
    if (!ok)
        return fail(error, "cannot write state file " + path + ": " + reason);
    return true;
}

std::unique_ptr<Firmware> Firmware::load(const std::string& path, std::string* error)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(error, "cannot open state file " + path + ": " + std::strerror(errno));
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + n);
        // Checked after each chunk, so memory use passes the limit by at most one chunk of 65536
        // bytes.
        if (bytes.size() > kMaxFileSize)
            ok = false;
        if (!ok)
            break;
    }
    close(fd);
    wipe(chunk, sizeof chunk);
    std::unique_ptr<Firmware> device;
    if (!ok) {
        fail(error, "cannot read state file " + path);
    } else {
        Config config;
        config.unique_id.fill(1);  // skips drawing an id that the file replaces
        device.reset(new Firmware(config));
        // Parsing goes into a separate state, so the device gets either a complete one or is
        // discarded. deserialize() has already set the error text in that case.
        std::unique_ptr<State> state(new State);
        state->config = config;
        if (state->deserialize(bytes, error))
            device->state_ = std::move(state);
        else
            device.reset();
    }
    // The raw file content holds codes and keys, so it is wiped whether or not loading worked.
    if (!bytes.empty())
        wipe(bytes.data(), bytes.size());
    return device;
}

}  // namespace quorlin_emu

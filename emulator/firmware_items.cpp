// Emulated firmware: the item stores (synchro keys, corporate keys and groups, login
// entries and their groups, the two logs).
#include <algorithm>
#include <cstring>

#include "firmware_state.h"

namespace quorlin_emu {

using namespace fw;

namespace {

// Keeps numbered records in fixed slots and lets the host add, list and remove them by type. The
// type indexes both the layout table and the stores, and the table decides lengths and which code
// is needed. Requests are checked for shape first, then authenticated, and only then checked
// against what the slots hold. An add leaves its slot number in the state for add_item_answer() to
// collect. Authentication groups refer to login entries by slot number, so adding or removing an
// entry also updates every group's map.
constexpr uint16_t kEmptyMarker = 0xFFFF;
// The user and administrator values equal the code type the host sends in a listing request, so
// get_item() compares them directly. kAnyPin can't match a request, because types above 1 are
// refused.
constexpr uint8_t kUserPin = 1;
constexpr uint8_t kAdminPin = 0;
constexpr uint8_t kAnyPin = 2;

struct ItemLayout {
    uint32_t add_length;     // 0: the host cannot add to this store
    uint8_t add_code;        // code that authorizes add and remove
    uint8_t read_code;       // code that authorizes a listing (kAnyPin: either)
    uint32_t listed_length;  // one listed record
};

// Rows are indexed by item type, so their order must follow the type numbers. Except for
// passwords, a listed record is a two-byte slot number plus the visible data: a corporate key
// lists 2 + 30 = 32 bytes, a login entry 2 + 384 + 256 = 642.
const ItemLayout kLayouts[kItemTypeCount] = {
    {512, kUserPin, kUserPin, 258},  // synchro keys
    {62, kAdminPin, kAnyPin, 32},    // corporate keys
    {768, kUserPin, kUserPin, 642},  // login entries
    {256, kUserPin, kUserPin, 386},  // authentication-data groups
    {0, kUserPin, kUserPin, 128},    // passwords of login entries
    {252, kAdminPin, kAnyPin, 254},  // corporate key groups
    {0, kAdminPin, kAdminPin, 16},   // event log
    {0, kAdminPin, kAdminPin, 14},   // power event log
};

// Login entry record: description, login, password, website.
constexpr size_t kLoginOffset = 256;
constexpr size_t kPasswordOffset = 384;
constexpr size_t kWebsiteOffset = 512;
constexpr size_t kPasswordLength = 128;

// Entry n is bit n % 8 of byte n / 8; a set bit keeps the entry out of the group.
void leave_all_groups(ItemStore& groups, uint32_t entry)
{
    for (uint32_t g = 0; g < groups.slots; ++g) {
        if (!groups.is_used(g))
            continue;
        // The map follows the group's first 256 bytes. Entry 10, for example, is bit 2 of byte 1,
        // mask 0x04.
        uint8_t* map = groups.record(g) + 256;
        map[entry / 8] = uint8_t(map[entry / 8] | (1u << (entry % 8)));
    }
}

}  // namespace

uint8_t Firmware::State::add_item(const Request& rq, Answer&)
{
    const uint8_t type = rq.cdb[3];
    const uint32_t length = le32(rq.cdb + 8);
    const uint8_t parameter = rq.cdb[12];
    // A zero add length marks types that can't be added directly: passwords are part of login
    // entries, and the logs are not written by the host.
    if (type >= kItemTypeCount || kLayouts[type].add_length == 0)
        return kIllegalParameters;
    if (length != kLayouts[type].add_length || rq.length != length)
        return kIllegalParameters;
    if (type == kSynchroKeys && parameter > 2)
        return kIllegalParameters;  // three algorithms
    uint8_t status =
        kLayouts[type].add_code == kUserPin ? authenticate_user(rq, rq.cdb + 4) : authenticate_admin(rq, rq.cdb + 4);
    if (status != kSuccess)
        return status;
    ItemStore& store = stores[type];
    // Bytes 28 and 29 of a corporate key name its group by slot, and that group must already
    // exist.
    if (type == kCorporateKeys && !stores[kCorporateGroups].is_used(le16(rq.data + 28)))
        return kIllegalParameters;
    std::optional<uint32_t> slot = store.first_free();
    if (!slot)
        return kError;
    uint8_t* record = store.record(*slot);
    // A record can be longer than the data sent, and a reused slot may hold old bytes, so the
    // whole record is cleared first.
    std::memset(record, 0, store.record_size);
    std::memcpy(record, rq.data, length);
    // The algorithm number is stored right behind the 512 bytes the host sent.
    if (type == kSynchroKeys)
        record[512] = parameter;
    // All bits set means a new group starts with no entries in it.
    if (type == kAuthGroups)
        std::memset(record + 256, 0xFF, kGroupMapLength);
    // group_split() accepts any map, even with bits cleared for empty slots, so a new entry could
    // otherwise appear in a group at once.
    if (type == kLoginEntries)
        leave_all_groups(stores[kAuthGroups], *slot);
    store.used[*slot] = 1;
    last_add_valid = true;
    last_add_slot = *slot;
    last_add_type = type;
    return kSuccess;
}

uint8_t Firmware::State::add_item_answer(const Request&, Answer& a)
{
    // The result can be collected once per add; a second call without a new add is refused. Two
    // adds in a row leave only the later slot.
    if (!last_add_valid)
        return kIllegalLogicSequence;
    a.assign(5, 0);
    put_le32(a.data(), last_add_slot);
    a[4] = last_add_type;
    last_add_valid = false;
    return kSuccess;
}

uint8_t Firmware::State::remove_item(const Request& rq, Answer&)
{
    const uint8_t type = rq.cdb[3];
    const uint32_t slot = le32(rq.cdb + 8);
    if (type >= kItemTypeCount || kLayouts[type].add_length == 0)
        return kIllegalParameters;
    ItemStore& store = stores[type];
    if (slot >= store.slots)
        return kIllegalParameters;
    uint8_t status =
        kLayouts[type].add_code == kUserPin ? authenticate_user(rq, rq.cdb + 4) : authenticate_admin(rq, rq.cdb + 4);
    if (status != kSuccess)
        return status;
    // Whether a slot is in use is told only after the code was accepted; a slot number out of
    // range is refused earlier.
    if (!store.is_used(slot))
        return kWrongKeyId;
    store.release(slot);
    // Without this, the next entry stored in the same slot would inherit the removed one's groups.
    if (type == kLoginEntries)
        leave_all_groups(stores[kAuthGroups], slot);
    return kSuccess;
}

uint8_t Firmware::State::get_item(const Request& rq, Answer& a)
{
    const uint8_t type = rq.cdb[3];
    const uint32_t first = le32(rq.cdb + 8);
    const uint32_t count = rq.cdb[12];
    const uint8_t pincode_type = rq.cdb[13];
    if (type >= kItemTypeCount || count == 0)
        return kIllegalParameters;
    const ItemLayout& layout = kLayouts[type];
    if (pincode_type > 1 || (layout.read_code != kAnyPin && layout.read_code != pincode_type))
        return kIllegalParameters;
    // Passwords are read out of the login entries and the logs live in their own vectors, so the
    // slot limit for these types comes from elsewhere.
    uint32_t slots = stores[type].slots;
    if (type == kPasswords)
        slots = stores[kLoginEntries].slots;
    if (type == kEvents || type == kPowerEvents)
        slots = uint32_t(kLogCapacity);
    // Comparing with slots - first avoids the overflow that first + count could have. With 64
    // slots, first 60 and count 5, 5 > 4 is refused.
    if (first >= slots || count > slots - first)
        return kIllegalParameters;
    if (rq.length < count * layout.listed_length)
        return kIllegalParameters;
    uint8_t status = authenticate(rq, pincode_type, rq.cdb + 4);
    if (status != kSuccess)
        return status;

    // Zeroed in advance, so an empty slot is listed as the marker followed by zeros.
    a.assign(size_t(count) * layout.listed_length, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t slot = first + i;
        uint8_t* out = a.data() + size_t(i) * layout.listed_length;
        if (type == kPasswords) {
            // A password record has no slot number to carry the empty marker, so one unused slot
            // fails the whole request.
            if (!stores[kLoginEntries].is_used(slot))
                return kWrongKeyId;
            std::memcpy(out, stores[kLoginEntries].record(slot) + kPasswordOffset, kPasswordLength);
            continue;
        }
        bool used = false;
        if (type == kEvents) {
            // The slot is an index into the log; positions past its end are listed as empty.
            used = slot < events.size();
            if (used)
                std::memcpy(out + 2, events[slot].data(), events[slot].size());
        } else if (type == kPowerEvents) {
            used = slot < power_events.size();
            if (used)
                std::memcpy(out + 2, power_events[slot].data(), power_events[slot].size());
        } else if (stores[type].is_used(slot)) {
            used = true;
            const uint8_t* record = stores[type].record(slot);
            switch (type) {
            case kSynchroKeys:  // the start value never leaves the device
                std::memcpy(out + 2, record, 256);
                break;
            case kCorporateKeys:  // identifier and group; the key value stays inside
                std::memcpy(out + 2, record, 30);
                break;
            case kLoginEntries:
                // Copied in two pieces to leave out the password between them; the website moves
                // up to directly follow the login.
                std::memcpy(out + 2, record, kPasswordOffset);
                std::memcpy(out + 2 + kPasswordOffset, record + kWebsiteOffset, 256);
                break;
            default:  // groups and corporate groups are listed whole
                std::memcpy(out + 2, record, stores[type].record_size);
                break;
            }
        }
        put_le16(out, used ? uint16_t(slot) : kEmptyMarker);
    }
    return kSuccess;
}

uint8_t Firmware::State::group_split(const Request& rq, Answer&)
{
    const uint32_t group = le32(rq.cdb + 8);
    ItemStore& groups = stores[kAuthGroups];
    if (group >= groups.slots || rq.length != kGroupMapLength)
        return kIllegalParameters;
    uint8_t status = authenticate_user(rq, rq.cdb + 4);
    if (status != kSuccess)
        return status;
    if (!groups.is_used(group))
        return kWrongKeyId;
    // Replaces the whole map instead of merging, so the host must send the bits of every entry.
    // The group's first 256 bytes stay as they are.
    std::memcpy(groups.record(group) + 256, rq.data, kGroupMapLength);
    return kSuccess;
}

uint8_t Firmware::State::change_corpgroup_name(const Request& rq, Answer&)
{
    const uint32_t group = le32(rq.cdb + 8);
    ItemStore& groups = stores[kCorporateGroups];
    if (group >= groups.slots || rq.length != 224)
        return kIllegalParameters;
    uint8_t status = authenticate_admin(rq, rq.cdb + 4);
    if (status != kSuccess)
        return status;
    if (!groups.is_used(group))
        return kWrongKeyId;
    // Only the first 224 bytes change; the rest of the record is kept.
    std::memcpy(groups.record(group), rq.data, 224);
    return kSuccess;
}

}  // namespace quorlin_emu

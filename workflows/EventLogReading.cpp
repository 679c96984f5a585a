/*
 * Fetches a device's power event log in several requests, turns the raw records into PowerEvent
 * values, and supplies the wording for an event's kind. read() starts afresh on each call and
 * refills the list and the error state; newestFirst() sorts a copy of that list, so the device's
 * order stays available. The text functions are static and need no reading first.
 */
#include "workflows/EventLogReading.h"

#include <QCoreApplication>

#include <algorithm>

#include "device/LibraryErrorText.h"
#include "protocol/quorlin_protocol.h"

namespace {

constexpr unsigned kSlotsPerRequest = 255;
constexpr unsigned kEmptySlot = 0xFFFF;

QString tr(const char* text)
{
    return QCoreApplication::translate("EventLogReading", text);
}

// Built byte by byte, so neither the host's byte order nor the alignment of p matters: 34 12 gives
// 0x1234.
quint32 le16(const unsigned char* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8;
}

quint32 le32(const unsigned char* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

}  // namespace

bool EventLogReading::read(int descriptor, const unsigned char* administratorCode)
{
    events_.clear();
    lastError_.clear();
    lastResult_ = 0;
    std::vector<unsigned char> buffer(size_t(kSlotsPerRequest) * POWER_EVENT_LISTED_LENGTH);
    // With 512 slots the requests cover 0 to 254, 255 to 509, and then 510 and 511, min() cutting
    // the last count to 2.
    for (unsigned first = 0; first < POWER_EVENT_SLOTS; first += kSlotsPerRequest) {
        const unsigned count = std::min(kSlotsPerRequest, POWER_EVENT_SLOTS - first);
        // No record of an earlier answer can stand in for one this answer left out.
        std::fill(buffer.begin(), buffer.end(), 0);
        const int result = get_power_events(descriptor, administratorCode, first, count, buffer.data());
        if (result != 0) {
            lastResult_ = result;
            lastError_ = tr("Failed to get power event list: %1.").arg(libraryErrorText(result));
            return false;
        }
        for (unsigned i = 0; i < count; ++i) {
            const unsigned char* record = buffer.data() + size_t(i) * POWER_EVENT_LISTED_LENGTH;
            if (le16(record) == kEmptySlot)
                continue;
            // The slot follows from the record's place in the answer: i = 3 in the second request
            // is slot 258.
            events_.push_back({first + i, le32(record + 6), le32(record + 10)});
        }
    }
    return true;
}

std::vector<PowerEvent> EventLogReading::newestFirst() const
{
    std::vector<PowerEvent> sorted = events_;
    // Slots differ within one reading, so no two events tie and the order is fixed although
    // std::sort is not stable.
    std::sort(sorted.begin(), sorted.end(), [](const PowerEvent& a, const PowerEvent& b) {
        return a.time != b.time ? a.time > b.time : a.slot > b.slot;
    });
    return sorted;
}

QString EventLogReading::eventText(quint32 kind)
{
    switch (kind) {
    case PowerEventNone:
        return QString();
    case PowerEventConnected:
        return tr("Quorlin device is connected");
    case PowerEventDisconnected:
        return tr("Quorlin device is disconnected");
    default:
        return tr("Unknown event %1").arg(kind);
    }
}

QString EventLogReading::eventName(quint32 kind)
{
    switch (kind) {
    case PowerEventNone:
        return QStringLiteral("none");
    case PowerEventConnected:
        return QStringLiteral("connected");
    case PowerEventDisconnected:
        return QStringLiteral("disconnected");
    default:
        return QStringLiteral("unknown");
    }
}

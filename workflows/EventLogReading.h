#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// One record of a device's power event log.
struct PowerEvent {
    quint32 slot = 0;  // where the device keeps it (it appends)
    quint32 time = 0;  // seconds since 1970, UTC
    quint32 kind = 0;  // PowerEventKind, or a kind this program does not know
};

enum PowerEventKind : quint32 { PowerEventNone = 0, PowerEventConnected = 1, PowerEventDisconnected = 2 };

// Reads a device's whole power event log (slots 0 to 511) with the administrator PIN's
// code, for the event log window and `quorlin log`.
class EventLogReading {
public:
    // False with the reason in lastError() when a request failed; events() then holds
    // the records read before it.
    bool read(int descriptor, const unsigned char* administratorCode);

    // In slot order (the device's order).
    const std::vector<PowerEvent>& events() const { return events_; }
    // Newest first; of two events in the same second the later slot first.
    std::vector<PowerEvent> newestFirst() const;

    QString lastError() const { return lastError_; }
    // The library's result of the failed request (ERR_WRONG_PUK: the code was refused).
    int lastResult() const { return lastResult_; }

    // What the event was, as shown: empty for "no event"; a kind this program does not
    // know is named with its number rather than hidden or shown as another kind.
    static QString eventText(quint32 kind);
    // A stable name for machine-readable output: none, connected, disconnected, unknown.
    static QString eventName(quint32 kind);

private:
    std::vector<PowerEvent> events_;
    QString lastError_;
    int lastResult_ = 0;
};

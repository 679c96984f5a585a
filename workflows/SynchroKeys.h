#pragma once

#include <QList>
#include <QString>

#include "device/Device.h"

// The synchro keys of one device: listed, added and deleted with the user PIN (asked
// through the process's PinPrompt when it is not cached), for the synchro key manager
// and `quorlin keys synchro`.
class SynchroKeys {
public:
    struct Key {
        quint32 slot = 0;
        QString label;
    };

    static constexpr int MaximumCount = 104;
    static constexpr int LabelFieldLength = 256;     // UTF-8, at least one zero after it
    static constexpr int SentenceFieldLength = 256;  // a sentence of 256 bytes fills it
    static constexpr int MinimumSentenceLength = 4;

    explicit SynchroKeys(SPDevice device) : device(std::move(device)) {}

    // Each is false with the reason in lastError(); lastError() is empty when no user PIN
    // was given and the device reported nothing (the person cancelled), and pinMissing()
    // tells that failure from one of the command itself.
    bool list(QList<Key>* keys);
    // The key `label` made by the device from `sentence` (its bytes as typed) with the
    // algorithm `algorithm` (0, 1 or 2); the new key's slot in `slot`. Labels are not
    // compared with the other keys' here: callers look them up in list() (hasLabel).
    bool add(const QString& label, unsigned char algorithm, const unsigned char* sentence, int sentenceLength,
             quint32* slot);
    bool remove(quint32 slot);
    static bool hasLabel(const QList<Key>& keys, const QString& label);

    QString lastError() const { return lastError_; }
    bool pinMissing() const { return pinMissing_; }

private:
    const unsigned char* userCode();
    bool fail(const QString& text);

    SPDevice device;
    QString lastError_;
    bool pinMissing_ = false;
};

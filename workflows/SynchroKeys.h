#pragma once

#include <QList>
#include <QString>

#include "workflows/Workflow.h"

// The synchro keys of one device: listed, added and deleted with the user PIN (asked
// through the process's PinPrompt when it is not cached), for the synchro key manager
// and `quorlin keys synchro`.
class SynchroKeys : public Workflow {
public:
    struct Key {
        quint32 slot = 0;
        QString label;
    };

    static constexpr int MaximumCount = 104;
    static constexpr int LabelFieldLength = 256;     // UTF-8, at least one zero after it
    static constexpr int SentenceFieldLength = 256;  // a sentence of 256 bytes fills it
    static constexpr int MinimumSentenceLength = 4;

    using Workflow::Workflow;

    // Each is false with the reason in lastError(), or cancelled() when no user PIN was
    // given; pinMissing() tells a call stopped at the PIN from a refused command.
    bool list(QList<Key>* keys);
    // The key `label` made by the device from `sentence` (its bytes as typed) with the
    // algorithm `algorithm` (0, 1 or 2); the new key's slot in `slot`. Labels are not
    // compared with the other keys' here: callers look them up in list() (hasLabel).
    bool add(const QString& label, unsigned char algorithm, const unsigned char* sentence, int sentenceLength,
             quint32* slot);
    bool remove(quint32 slot);
    static bool hasLabel(const QList<Key>& keys, const QString& label);
};

/*
 * Lists, adds and deletes a device's synchro keys, each with one exchange under the user PIN. The
 * operations share an order: begin(), the argument checks if there are any, userCode(), the
 * library call, then hideUP() before the result is looked at. Library errors become text through
 * fail().
 */
#include "workflows/SynchroKeys.h"

#include <QCoreApplication>

#include <algorithm>

#include "device/ByteHelpers.h"
#include "device/DeviceKeyStore.h"
#include "device/LibraryErrorText.h"
#include "device/SecureBuffer.h"
#include "protocol/quorlin_protocol.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("SynchroKeys", text);
}

}  // namespace

bool SynchroKeys::list(QList<Key>* keys)
{
    // Cleared before anything can fail, so the caller never keeps entries of an earlier call.
    keys->clear();
    if (!begin())
        return false;
    const unsigned char* code = userCode();
    if (!code)
        return false;
    QString error;
    const QList<DeviceSynchroKey*> listed = getSynchroKeyList(device()->descriptor(), code, &error);
    device()->hideUP();
    // Number and label are copied out because the listed objects are deleted right after.
    for (const DeviceSynchroKey* key : listed)
        keys->append({key->number, labelStringFromUtf8(key->label, sizeof key->label)});
    qDeleteAll(listed);
    // A list read in part counts as read, as the device gave it.
    if (keys->isEmpty() && !error.isEmpty())
        return fail(error);
    return true;
}

bool SynchroKeys::add(const QString& label, unsigned char algorithm, const unsigned char* sentence, int sentenceLength,
                      quint32* slot)
{
    if (!begin())
        return false;
    if (label.isEmpty())
        return fail(tr("A synchro key needs a label."));
    // One byte stays free for the closing zero: 255 bytes pass, while 128 Cyrillic letters make
    // 256 and are refused.
    if (label.toUtf8().size() >= LabelFieldLength)
        return fail(tr("The label is longer than %1 bytes.").arg(LabelFieldLength - 1));
    if (sentenceLength < MinimumSentenceLength || sentenceLength > SentenceFieldLength)
        return fail(tr("The key sentence has %1 to %2 bytes.").arg(MinimumSentenceLength).arg(SentenceFieldLength));
    if (algorithm > 2)
        return fail(tr("No such algorithm: %1.").arg(algorithm));

    // The record carries the key sentence: it lives in locked memory and is wiped with it.
    SecureBuffer record(SYNC_KEY_RECORD_LENGTH);
    mset(record.data(), 0, record.size());
    labelBytesInUtf8(label, record.data(), LabelFieldLength);
    // The sentence starts at offset 256, right after the label field. One of 4 bytes fills 256 to
    // 259, and the zeros set above remain behind it.
    for (int i = 0; i < sentenceLength; ++i)
        record.data()[LabelFieldLength + i] = sentence[i];

    const unsigned char* code = userCode();
    if (!code)
        return false;
    quint32 newSlot = 0;
    const int result = add_sync_key(device()->descriptor(), code, algorithm, record.data(), &newSlot);
    device()->hideUP();
    if (result != 0)
        return fail(tr("Failed to add synchro key: %1.").arg(libraryErrorText(result)), result);
    // `slot` may be null, and it is written only on success, so a refused command leaves the
    // caller's value alone.
    if (slot)
        *slot = newSlot;
    return true;
}

bool SynchroKeys::remove(quint32 slot)
{
    if (!begin())
        return false;
    const unsigned char* code = userCode();
    if (!code)
        return false;
    const int result = remove_sync_key(device()->descriptor(), code, slot);
    device()->hideUP();
    if (result != 0)
        return fail(tr("Failed to delete synchro key: %1.").arg(libraryErrorText(result)), result);
    return true;
}

bool SynchroKeys::hasLabel(const QList<Key>& keys, const QString& label)
{
    // The comparison is exact and case-sensitive: "Office" does not match "office". An empty list
    // gives false.
    return std::any_of(keys.begin(), keys.end(), [&](const Key& key) { return key.label == label; });
}

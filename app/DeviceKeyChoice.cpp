/*
 * Fills a combo box with the synchro keys or corporate key groups read from a device. Both
 * functions hand their reading step to withUserPIN(), which gets the code from the device, runs
 * the step and hides the code again. The step and the caller share `errorText`, whose emptiness
 * tells an empty list from a failed one.
 */
#include "app/DeviceKeyChoice.h"

#include <QComboBox>
#include <QCoreApplication>

#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "device/DeviceKeyStore.h"
#include "device/PinPrompt.h"

namespace DeviceKeyChoice {

namespace {

// Runs `read` with the shown user PIN and hides it right after the device's commands.
template <typename Read>
bool withUserPIN(Device* device, QString* errorText, Read read)
{
    // Must come first: text left from an earlier call would make an empty list look like a
    // failure.
    errorText->clear();
    const PinPurpose purpose(QCoreApplication::translate("DeviceKeyChoice", "to list its keys"));
    const unsigned char* code = device->showUP();
    if (!code) {
        if (device->isError())
            *errorText = device->lastError();
        return false;
    }
    const bool listed = read(code);
    device->hideUP();
    return listed;
}

}  // namespace

bool addSynchroKeys(Device* device, QComboBox* box, QString* errorText)
{
    return withUserPIN(device, errorText, [&](const unsigned char* code) {
        const QList<DeviceSynchroKey*> keys = getSynchroKeyList(device->descriptor(), code, errorText);
        for (const DeviceSynchroKey* entry : keys)
            box->addItem(labelStringFromUtf8(entry->label, sizeof entry->label), entry->number);
        // An empty list without an error text is a success that adds no entries.
        const bool listed = !keys.isEmpty() || errorText->isEmpty();
        // The list holds plain pointers that are freed here, after the box has its own label
        // strings and numbers.
        qDeleteAll(keys);
        return listed;
    });
}

bool addCorporateKeyGroups(Device* device, QComboBox* box, QString* errorText)
{
    return withUserPIN(device, errorText, [&](const unsigned char* code) {
        const QList<DeviceCorporateKeyGroup*> groups =
            getCorporateKeyGroupList(device->descriptor(), code, errorText, PINCODE_TYPE_USER);
        for (const DeviceCorporateKeyGroup* entry : groups)
            box->addItem(labelStringFromUtf8(entry->name, sizeof entry->name), entry->number);
        const bool listed = !groups.isEmpty() || errorText->isEmpty();
        qDeleteAll(groups);
        return listed;
    });
}

}  // namespace DeviceKeyChoice

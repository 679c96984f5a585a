#include "provisioning/InitializeDeviceSharedData.h"

#include <utility>

#include "device/ByteHelpers.h"

namespace NS_InitializeDeviceDialogPages {

SharedData::SharedData(SPDevice device_) : device(std::move(device_))
{
    // One allocation for the whole array: growing it would leave unwiped copies behind.
    keys.reserve(KEYS_ARRAY_LENGTH);
}

SharedData::~SharedData()
{
    clearKeys();
}

void SharedData::clearKeys()
{
    if (!keys.isEmpty())
        mlitter(keys.data(), keys.size());
    keys.resize(0);
    keys.reserve(KEYS_ARRAY_LENGTH);
}

}  // namespace NS_InitializeDeviceDialogPages

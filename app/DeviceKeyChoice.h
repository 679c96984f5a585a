#pragma once

#include <QString>

class Device;
class QComboBox;

// The key lists the encryption dialogs offer, read with the device's cached user PIN:
// each entry's text is its label and its data its slot number. False with the reason in
// `errorText` when the list cannot be had; a cancelled PIN entry leaves the text empty.
namespace DeviceKeyChoice {
bool addSynchroKeys(Device* device, QComboBox* box, QString* errorText);
bool addCorporateKeyGroups(Device* device, QComboBox* box, QString* errorText);
}  // namespace DeviceKeyChoice

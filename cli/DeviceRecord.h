#pragma once

#include <QJsonObject>

#include "cli/Output.h"
#include "device/Device.h"

// What list and info say about a device, as JSON and as text.
QJsonObject deviceRecord(const Device& device);
output::Fields deviceFields(const Device& device);
// One line of `quorlin list`.
QString deviceLine(const Device& device);

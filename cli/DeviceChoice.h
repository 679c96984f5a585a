#pragma once

#include <QList>
#include <QString>

#include "device/Device.h"

// The device of `present` that `wanted` names: its unique id (in either case), else its
// label; with `wanted` empty, the only device present. Null with a text in `error` that
// lists the choices when there is no such device or more than one.
SPDevice chooseDevice(const QList<SPDevice>& present, const QString& wanted, QString* error);

// "ID (LABEL)", or the unique id alone when the label is empty or the id itself.
QString deviceName(const Device& device);

#pragma once

#include <QIcon>
#include <QString>

// An icon whose image file is read and decoded only when the icon is first drawn or
// measured: the window's start does not decode the icons of menus that are not open, nor
// an application icon that the platform never asks for.
QIcon lazyIcon(const QString& fileName);

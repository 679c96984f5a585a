#pragma once

#include <QString>

// The library's text for an error code, or the number itself for a code it does not know.
QString libraryErrorText(int code);

/*
 * Turns a library error code into displayable text, or its digits.
 */
#include "device/LibraryErrorText.h"

#include "protocol/quorlin_protocol.h"

QString libraryErrorText(int code)
{
    const char* text = error_to_string(code);
    return text ? QString::fromUtf8(text) : QString::number(code);
}

/*
 * Turns a numeric result code into its message by using the code as an index into a fixed table.
 * Entry order is therefore part of the contract: code 0 gives "success" and code 5 gives "wrong
 * crc", so a new text belongs at the position of its code.
 */
#include "protocol/quorlin_protocol.h"

namespace {

// Shown to users inside other messages; the spellings are the device family's own.
const char* const err_to_str[LIB_ERROR_COUNT] = {
    "success",
    "error",
    "software error",
    "invalid device",
    "wrong arguments",
    "wrong crc",
    "timeout",
    "scsi driver error",
    "scsi device error",
    "scsi driver already locked",
    "hardware error",
    "wrong opcode",
    "wrong storage",
    "wrong pin",
    "wrong puk",
    "pin code is blocked",
    "puk code is blocked",
    "puk code already set",
    "keys already set",
    "pin code is not set",
    "puk code is not set",
    "device name is not set",
    "keys is not set",
    "wrong key id",
    "wrong key descriptor",
    "locked",
    "unknown command",
    "illegal parameters",
    "illegal logic suqence",
    "usb device is not ready",
    "sd device is not ready",
    "usb storage is not initialized",
    "sd storage is not initialized",
    "usb private storage is not initialized",
    "sd private storage is not initialized",
    "device busy",
    "write pritected",
    "tasks",
    "processing",
    "ready",
    "idel",
    "storage_full",
    "warning, item is't empty",
    "erace_error",
    "set flags error",
    "write item error",
    "buffer overflow",
    "address overflow",
};

}  // namespace

const char* error_to_string(int code)
{
    // Codes outside the table, negative ones included, give null, so callers must check before
    // printing. The strings are static and must not be freed.
    if (code < 0 || code >= LIB_ERROR_COUNT)
        return nullptr;
    return err_to_str[code];
}

#pragma once

// Kinds of pending questions to the user, one bit each; the smallest value is asked
// first. UserOperation marks a dialog the user opened from the menus.
enum RequestForUser : unsigned {
    MountPrivateDisk = 2,
    InitializeUSBFlash = 4,
    InitializeSDCard = 8,
    UnblockUserPIN = 16,
    UnblockAdminPIN = 32,
    InitializeDevice = 64,
    InstallFirmware = 128,
    UserOperation = 0x80000000u
};

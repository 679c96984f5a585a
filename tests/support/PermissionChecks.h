#pragma once
// Root passes every file permission check, so a test of an unreadable file would see it
// read. These put the checks back for root: for the calling thread while an object
// lives, and for a program started through the prefix.

#include <QStringList>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class PermissionChecksOn {
public:
    PermissionChecksOn()
    {
        header.version = _LINUX_CAPABILITY_VERSION_3;
        header.pid = 0;
        if (::geteuid() != 0 || ::syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            reduced[capability / 32].effective &= ~(1u << (capability % 32));
        active = ::syscall(SYS_capset, &header, reduced) == 0;
    }
    ~PermissionChecksOn()
    {
        if (active)
            ::syscall(SYS_capset, &header, saved);
    }
    PermissionChecksOn(const PermissionChecksOn&) = delete;
    PermissionChecksOn& operator=(const PermissionChecksOn&) = delete;

    // False when root's checks could not be put back (the test should skip).
    bool hold() const { return active || ::geteuid() != 0; }

private:
    __user_cap_header_struct header{};
    __user_cap_data_struct saved[2]{};
    bool active = false;
};

// Put before a command: it runs with the permission checks that root skips.
inline QStringList withPermissionChecks()
{
    if (::geteuid() != 0)
        return {};
    return {QStringLiteral("setpriv"), QStringLiteral("--bounding-set=-dac_override,-dac_read_search")};
}

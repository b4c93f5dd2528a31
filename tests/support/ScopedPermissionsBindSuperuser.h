#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace wyvra::testing {

// File permissions bind the superuser too while this lives: the calling thread gives up the
// capabilities that let it ignore them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER) and
// takes them back afterwards. CI runs as root; without this a read-only folder would not be one.
// Capabilities belong to a thread, so the code under test must run on this one.
class ScopedPermissionsBindSuperuser final {
public:
    ScopedPermissionsBindSuperuser()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
        for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i)
            reduced[i] = m_saved[i];
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
        m_changed = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~ScopedPermissionsBindSuperuser()
    {
        if (m_changed)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    ScopedPermissionsBindSuperuser(const ScopedPermissionsBindSuperuser&) = delete;
    ScopedPermissionsBindSuperuser& operator=(const ScopedPermissionsBindSuperuser&) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[_LINUX_CAPABILITY_U32S_3]{};
    bool m_changed = false;
};

} // namespace wyvra::testing

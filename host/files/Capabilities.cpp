/*
 * Asks the kernel for this thread's capability sets and tests one effective bit; a failed call
 * counts as not holding it.
 */
#include "host/files/Capabilities.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vantide::host {

bool hasCapability(int capability)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // Capability 35 is bit 3 of data[1].
    return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

} // namespace vantide::host

// SPDX-License-Identifier: MIT
#include "LabCapabilities.h"

#include "LabError.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

// Reads the thread's capability sets, clears one effective bit and writes everything back, since
// capset replaces all the sets at once.
void DropEffectiveCapability(int capability) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0}; // 0: this thread
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, sets) != 0)
        throw TLabError(LabSystemError("capget", errno));
    // Each set spans two 32-bit words: capability 38, say, is bit 6 of sets[1].
    sets[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
    if (::syscall(SYS_capset, &header, sets) != 0)
        throw TLabError(LabSystemError("capset", errno));
}

// SPDX-License-Identifier: MIT
#include "HelperConfinement.h"

#include <linux/capability.h>
#include <netinet/in.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

bool DropAllCapabilities() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capset, &header, none) != 0)
        return false;
    // The ambient set would survive an exec; the bounding set caps what any exec could
    // regain. Dropping from the bounding set needs CAP_SETPCAP, which this program never
    // has: no-new-privileges closes that door instead.
    return ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0 || errno == EINVAL;
}

bool ForbidNewPrivileges() { return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0; }

namespace {

struct TFilterRelease {
    void operator()(scmp_filter_ctx filter) const { seccomp_release(filter); }
};

// A condition on one argument of a system call: compared with `datumA`, or for
// SCMP_CMP_MASKED_EQ masked by `datumA` and compared with `datumB`. What seccomp.h's SCMP_A*
// macros build, without their C compound literal.
scmp_arg_cmp Argument(unsigned int index, scmp_compare compare, scmp_datum_t datumA,
                      scmp_datum_t datumB = 0) {
    return scmp_arg_cmp{index, compare, datumA, datumB};
}

} // namespace

// Implementation notes: the allow-list is what the serving loop needs (poll, the channel's
// and the socket's sends and receives, the clocks, memory for the standard library, and
// writing a last word to standard error), and nothing that opens, executes or changes a
// descriptor. Nor anything that passes one: sendmsg is left out (the channel is written with
// send, the socket with sendto), and recvmsg, which the socket needs for its time stamps, is
// allowed on the socket alone (the channel is read with recv), so that even a helper taken
// over cannot hand its socket on over the channel (SCM_RIGHTS) or take one in. setsockopt is
// allowed for the TTL or hop limit alone, so that such a helper cannot turn on header
// inclusion, broadcast or a new socket filter either (the filter is locked besides). mmap is
// allowed without PROT_EXEC only. Anything else kills the process.
bool ConfineSystemCalls(int family, int rawSocket) {
    std::unique_ptr<void, TFilterRelease> filter(seccomp_init(SCMP_ACT_KILL_PROCESS));
    if (!filter) {
        errno = ENOMEM;
        return false;
    }
    scmp_filter_ctx context = filter.get();
    bool ok = true;
    for (int call :
         {SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(recvfrom), SCMP_SYS(sendto),
          SCMP_SYS(clock_gettime), SCMP_SYS(gettimeofday), SCMP_SYS(brk), SCMP_SYS(munmap),
          SCMP_SYS(mremap), SCMP_SYS(madvise), SCMP_SYS(futex), SCMP_SYS(rt_sigreturn),
          SCMP_SYS(restart_syscall), SCMP_SYS(exit), SCMP_SYS(exit_group)})
        ok = ok && seccomp_rule_add(context, SCMP_ACT_ALLOW, call, 0) == 0;
    ok =
        ok && seccomp_rule_add(context, SCMP_ACT_ALLOW, SCMP_SYS(recvmsg), 1,
                               Argument(0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(rawSocket))) == 0;
    ok = ok && seccomp_rule_add(context, SCMP_ACT_ALLOW, SCMP_SYS(write), 1,
                                Argument(0, SCMP_CMP_EQ, STDERR_FILENO)) == 0;
    ok = ok && seccomp_rule_add(context, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 1,
                                Argument(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0;
    const int level = family == AF_INET6 ? IPPROTO_IPV6 : IPPROTO_IP;
    const int option = family == AF_INET6 ? IPV6_UNICAST_HOPS : IP_TTL;
    ok = ok && seccomp_rule_add(context, SCMP_ACT_ALLOW, SCMP_SYS(setsockopt), 2,
                                Argument(1, SCMP_CMP_EQ, static_cast<scmp_datum_t>(level)),
                                Argument(2, SCMP_CMP_EQ, static_cast<scmp_datum_t>(option))) == 0;
    if (!ok) {
        errno = EINVAL;
        return false;
    }
    const int loaded = seccomp_load(context);
    if (loaded != 0) {
        errno = -loaded;
        return false;
    }
    return true;
}

#include "IcmpApi.h"

#include <cerrno>

// Placeholder until the Linux socket backend lands: every open fails.
HANDLE IcmpCreateFile() {
    errno = ENOSYS;
    return INVALID_HANDLE_VALUE;
}

std::uint32_t IcmpSendEcho(HANDLE, std::uint32_t, void*, std::uint16_t, IP_OPTION_INFORMATION*,
                           void*, std::uint32_t, std::uint32_t) {
    return 0;
}

bool IcmpCloseHandle(HANDLE) { return false; }

TIcmpSocketKind IcmpSocketKind(HANDLE) { return TIcmpSocketKind::Datagram; }

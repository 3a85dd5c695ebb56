// SPDX-License-Identifier: MIT
#include "ProbeRefusal.h"

#include "TraceTexts.h"

#include <cerrno>

std::string ProbeRefusalAdvice(const TProbeMethod& method, const TRunRecord& run) {
    const bool refused = run.errorCode == EACCES || run.errorCode == EPERM;
    if (method.Protocol != TProbeProtocol::Icmp || run.end != TTraceEnd::Error || !refused ||
        run.errorMessage != kIcmpOpenFailedMessage)
        return "";
    return "hopwarden-trace: ICMP probes need net.ipv4.ping_group_range to admit your group, "
           "CAP_NET_RAW or the installed capability helper; -P udp and -P tcp need none\n";
}

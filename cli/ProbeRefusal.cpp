// SPDX-License-Identifier: MIT
#include "ProbeRefusal.h"

#include "HelperProtocol.h"
#include "TraceTexts.h"

#include <cerrno>

std::string ProbeRefusalAdvice(const TProbeMethod& method, const TRunRecord& run) {
    // Both the end and the message must match: an errno such as EACCES alone does not show that
    // opening ICMP was what failed.
    if (run.end != TTraceEnd::Error || run.errorMessage != kIcmpOpenFailedMessage)
        return "";
    // EOPNOTSUPP gets its own advice, about options rather than permission. The advice ends its
    // own line, so the caller adds no line break.
    if (run.errorCode == EOPNOTSUPP)
        return "hopwarden-trace: ICMP probes go through the capability helper here, which cannot "
               "honour -Q/--tos, -a/--source, -I/--interface or a -s/--size with more than " +
               std::to_string(kHelperMaxPayload) + " bytes of payload; -P udp and -P tcp can\n";
    const bool refused = run.errorCode == EACCES || run.errorCode == EPERM;
    if (method.Protocol != TProbeProtocol::Icmp || !refused)
        return "";
    return "hopwarden-trace: ICMP probes need net.ipv4.ping_group_range to admit your group, "
           "CAP_NET_RAW or the installed capability helper; -P udp and -P tcp need none\n";
}

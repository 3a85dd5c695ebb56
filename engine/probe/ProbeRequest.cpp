// SPDX-License-Identifier: MIT
#include "ProbeRequest.h"

// Overwrites the request's method-dependent fields in place and leaves target, TTL, timeout and
// send time alone; Flow becomes 0 only for a non-TCP method with flows, and is emptied otherwise.
void ApplyProbeMethod(TProbeRequest& request, const TProbeMethod& method) {
    request.Protocol = method.Protocol;
    request.Port = method.Port;
    request.Tos = method.Tos;
    request.SourceFamily = method.SourceFamily;
    request.Source = method.Source;
    request.InterfaceIndex = method.InterfaceIndex;
    request.Payload.assign(ProbePayloadSize(request.Family, method), 0);
    request.Flow.reset();
    if (method.Flows > 0 && method.Protocol != TProbeProtocol::Tcp)
        request.Flow = 0;
}

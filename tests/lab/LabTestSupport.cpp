#include "LabTestSupport.h"

#include "TraceThrd.h"

#include <chrono>

TLabScenario WithSocketKind(TLabScenario scenario, TIcmpSocketKind kind) {
    scenario.datagramSockets = kind == TIcmpSocketKind::Datagram;
    return scenario;
}

std::string SocketKindTestName(const TLabSocketKind& kind) { return kind.name; }

TLabScenario ClosedPingRangeChain() {
    TLabScenario scenario = LabChain(2);
    scenario.datagramSockets = false;
    return scenario;
}

std::vector<std::string> HopAddresses(const TLabTraceOutput& trace) {
    std::vector<std::string> rows;
    for (const TLabHopRow& row : trace.hops)
        rows.push_back(std::to_string(row.hop) + " " + row.address);
    return rows;
}

TLabTraceRecord LabTrace(const TLabNetwork& lab, const std::string& target, int maxHops,
                         int timeoutMs) {
    TLabTraceRecord record;
    auto* worker = new TTraceRTThread(target, maxHops, timeoutMs, false);
    worker->OnHop = [&](int hop, int roundTrip, const std::string& address,
                        const std::string& hostName) {
        record.hops.push_back({hop, roundTrip, address, hostName});
    };
    worker->OnError = [&](const std::string& message, int code) {
        record.failed = true;
        record.errorMessage = message;
        record.errorCode = code;
    };
    worker->OnTerminate = [&](TThread*) { record.finished = true; };
    lab.InNamespace(lab.SourceNamespace(), [&] { worker->Resume(); });

    // Far beyond any run's own bound; only a hang reaches it.
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(std::max(maxHops, 1) * timeoutMs) +
                       std::chrono::seconds(30);
    while (!record.finished && std::chrono::steady_clock::now() < limit)
        CheckSynchronize(50);
    if (!record.finished)
        worker->Abandon(); // nothing of it may reach the record once we return
    return record;
}

const char* TraceProgram() { return HOPWARDEN_TRACE_PROGRAM; }

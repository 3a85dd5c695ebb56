#include "LabTestSupport.h"

#include "TraceThrd.h"

#include <chrono>
#include <regex>
#include <sstream>

TLabScenario WithSocketKind(TLabScenario scenario, TIcmpSocketKind kind) {
    scenario.datagramSockets = kind == TIcmpSocketKind::Datagram;
    return scenario;
}

std::string SocketKindTestName(const TLabSocketKind& kind) { return kind.name; }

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

TLabTraceOutput ParseTraceOutput(const std::string& output) {
    static const std::regex row(R"((\d{3,})\t([^\t]*)\t([^\t]*)\t(\d+) ms)");
    TLabTraceOutput parsed;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (parsed.outcome.empty() && std::regex_match(line, match, row))
            parsed.hops.push_back(
                {std::stoi(match[1]), std::stoi(match[4]), match[2], match[3]});
        else if (parsed.outcome.empty())
            parsed.outcome = line;
        else
            parsed.unparsed += line + "\n";
    }
    return parsed;
}

const char* TraceProgram() { return HOPWARDEN_TRACE_PROGRAM; }

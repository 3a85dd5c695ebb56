#include "TraceRun.h"

#include "Event.h"
#include "HandOverWake.h"
#include "ObservedServices.h"
#include "TraceReport.h"
#include "TraceTexts.h"
#include "TraceThrd.h"

#include <chrono>

namespace {

constexpr std::int64_t kFallbackPollNanoseconds = 50'000'000;

// The outcome as a line of its own, without the status bar's leading blank.
std::string OutcomeLine(const std::string& statusText) {
    return statusText.empty() || statusText[0] != ' ' ? statusText : statusText.substr(1);
}

std::int64_t NowMillisecondsUtc() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool NoNodeAnswered(const std::string& address) { return address == "0.0.0.0" || address == "::"; }

TTraceReportHop ReportHop(int hop, int roundTrip, const std::string& address,
                          const std::string& hostName, std::uint32_t status, bool resolve) {
    TTraceReportHop entry;
    entry.hop = hop;
    entry.status = status;
    entry.statusText = IcmpStatusText(static_cast<std::int32_t>(status));
    if (!NoNodeAnswered(address)) {
        entry.address = address;
        entry.roundTripMs = roundTrip;
    }
    // A failed probe's host text is its status text, already given above.
    if (resolve && (status == IP_SUCCESS || status == IP_TTL_EXPIRED_TRANSIT))
        entry.host = hostName;
    return entry;
}

void WriteReport(const TTraceCommand& command, const TTraceReport& report, std::ostream& out) {
    switch (command.format) {
    case TTraceFormat::Text:
        out << report.outcomeText << std::endl; // the rows went out as they came
        break;
    case TTraceFormat::Json:
        WriteJsonReport(report, out);
        break;
    case TTraceFormat::Csv:
        WriteCsvReport(report, out);
        break;
    }
}

} // namespace

int RunTraceCommand(const TTraceCommand& command, std::ostream& out, const TEvent& stopRequested,
                    TTraceServices& services) {
    TObservedTraceServices observed(services);
    TTraceReport report;
    report.target = command.target;
    report.startedUtc = UtcTimeText(NowMillisecondsUtc());
    report.maxHops = command.maxHops;
    report.timeoutMs = command.timeout;
    report.resolve = command.resolve;
    bool failed = false;
    bool finished = false;

    // One poll waits for both a hand-over and a stop request, so a stop reaches the worker
    // at once. Only without descriptors (none left) does it fall back to looking every 50 ms.
    // In place before the worker starts, so that its first hand-over wakes the poll too.
    THandOverWake handOvers;
    auto* worker = new TTraceRTThread(command.target, command.maxHops, command.timeout,
                                      command.resolve, observed, command.family);
    worker->OnHop = [&](int hop, int roundTrip, const std::string& address,
                        const std::string& hostName) {
        report.hops.push_back(
            ReportHop(hop, roundTrip, address, hostName, observed.LastStatus(), command.resolve));
        if (command.format == TTraceFormat::Text) {
            const THopRowTexts row =
                HopRowTexts(hop, roundTrip, address, hostName, command.resolve);
            out << row.hop << '\t' << row.address << '\t' << row.host << '\t' << row.roundTrip
                << std::endl;
        }
    };
    worker->OnError = [&](const std::string& message, int code) {
        failed = true;
        report.errorMessage = message;
        report.errorCode = code;
    };
    worker->OnTerminate = [&](TThread*) { finished = true; };
    worker->Resume();

    const bool canWaitForEither = handOvers.Descriptor() >= 0 && stopRequested.Descriptor() >= 0;
    const std::int64_t waitLimit = canWaitForEither ? -1 : kFallbackPollNanoseconds;
    bool canceled = false;
    while (!finished) {
        const TWaitResult woke =
            WaitReadable(handOvers.Descriptor(), canceled ? nullptr : &stopRequested, waitLimit);
        if (woke == TWaitResult::Stopped) {
            canceled = true;
            worker->Terminate(); // still referenced: it frees itself only after OnTerminate
            continue;
        }
        handOvers.Clear();
        CheckSynchronize(0);
    }

    // A cancel outranks an error the stopping worker may still report.
    int exitStatus = 0;
    if (canceled) {
        report.outcome = TTraceOutcome::Interrupted;
        report.outcomeText = OutcomeLine(kTraceCanceledText);
        exitStatus = 130;
    } else if (failed) {
        report.outcome = TTraceOutcome::Error;
        report.outcomeText = OutcomeLine(TraceErrorText(report.errorMessage, report.errorCode));
        exitStatus = 1;
    } else {
        const bool reached = !report.hops.empty() && report.hops.back().status == IP_SUCCESS;
        report.outcome = reached ? TTraceOutcome::TargetReached : TTraceOutcome::HopLimitReached;
        report.outcomeText =
            OutcomeLine(CompletionText(false, static_cast<int>(report.hops.size())).value_or(""));
    }
    // The worker got as far as probing only when the target resolved to an address.
    if (!report.hops.empty() || (failed && report.errorCode != kUnresolvedTargetCode))
        report.address = observed.ResolvedTarget();
    WriteReport(command, report, out);
    return exitStatus;
}

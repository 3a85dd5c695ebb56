// SPDX-License-Identifier: MIT
#include "TraceRun.h"

#include "Event.h"
#include "HandOverWake.h"
#include "ProbeRefusal.h"
#include "ReportOutput.h"
#include "RunErrorText.h"
#include "TraceReport.h"
#include "TraceThrd.h"

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

constexpr std::int64_t kFallbackPollNanoseconds = 50'000'000;

} // namespace

TTraceRunResult RunTraceCommand(const TTraceCommand& command, std::ostream& out,
                                std::ostream& errors, const TEvent& stopRequested,
                                TTraceServices& services) {
    TReportOutput report(out);
    TRunRecord run;
    bool finished = false;

    // One poll waits for both a hand-over and a stop request, so a stop reaches the worker
    // at once. Only without descriptors (none left) does it fall back to looking every 50 ms.
    // In place before the worker starts, so that its first hand-over wakes the poll too.
    THandOverWake handOvers;
    auto* worker = new TTraceRTThread(command.target, command.maxHops, command.timeout,
                                      command.resolve, services, command.family);
    // As traceroute: the first hop that says the target is unreachable ends the run.
    worker->StopAtUnreachable = true;
    worker->Method = command.method;
    worker->FirstHop = command.firstHop;
    worker->Queries = command.queries;
    bool stopping = false;
    const auto write = [&](const std::string& text) {
        if (!report.Write(text) && !stopping) {
            stopping = true; // nobody reads the rest: the run stops
            worker->Terminate();
        }
    };
    worker->OnRunStart = [&](const TRunRecord& started) {
        if (command.format == TTraceFormat::Text)
            write(TextReportTitle(ReportOptionsOf(command), started));
    };
    worker->OnHopRecord = [&](const THopRecord& hop) {
        if (command.format == TTraceFormat::Text)
            write(TextReportRow(hop, command.resolve, TNoNameShown::Address));
        else if (command.format == TTraceFormat::JsonLines)
            write(JsonLinesHop(hop));
    };
    worker->OnRunEnd = [&](const TRunRecord& record) { run = record; };
    worker->OnTerminate = [&](TThread*) { finished = true; };
    worker->Resume();

    const bool canWaitForEither = handOvers.Descriptor() >= 0 && stopRequested.Descriptor() >= 0;
    const std::int64_t waitLimit = canWaitForEither ? -1 : kFallbackPollNanoseconds;
    while (!finished) {
        const TWaitResult woke =
            WaitReadable(handOvers.Descriptor(), stopping ? nullptr : &stopRequested, waitLimit);
        if (woke == TWaitResult::Stopped) {
            stopping = true;
            worker->Terminate(); // still referenced: it frees itself only after OnTerminate
            continue;
        }
        handOvers.Clear();
        CheckSynchronize(0);
    }

    if (run.end == TTraceEnd::Error)
        errors << "hopwarden-trace: " << RunErrorText(run, command.family) << '\n'
               << ProbeRefusalAdvice(command.method, run) << std::flush;
    switch (command.format) {
    case TTraceFormat::Text:
        report.Write(TextReportEnd(run));
        break;
    case TTraceFormat::Json:
        report.Write(JsonReport(ReportOptionsOf(command), run));
        break;
    case TTraceFormat::JsonLines:
        report.Write(JsonLinesReport(JsonReport(ReportOptionsOf(command), run)));
        break;
    case TTraceFormat::Csv:
        report.Write(CsvReport(ReportOptionsOf(command), run));
        break;
    }
    report.TellFailure(errors);
    return {run.end, report.Error()};
}

int TraceExitStatus(const TTraceRunResult& result, int stopSignal) {
    if (result.writeError == EPIPE)
        return kExitSignalBase + SIGPIPE; // as a program that SIGPIPE ended
    if (result.writeError != 0)
        return kExitFailure;
    switch (result.end) {
    case TTraceEnd::TargetReached:
        return kExitTargetReached;
    case TTraceEnd::Unreachable:
    case TTraceEnd::HopLimitReached:
        return kExitTargetNotReached;
    case TTraceEnd::Error:
        return kExitFailure;
    case TTraceEnd::Canceled:
        break;
    }
    return stopSignal > 0 ? kExitSignalBase + stopSignal : kExitSignalBase + SIGINT;
}

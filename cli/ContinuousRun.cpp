// SPDX-License-Identifier: MIT
#include "ContinuousRun.h"

#include "AsnLookup.h"
#include "AsnRecord.h"
#include "BackgroundLookups.h"
#include "ContinuousReport.h"
#include "ContinuousTrace.h"
#include "Event.h"
#include "ProbeEngine.h"
#include "ReportOutput.h"
#include "ReverseLookups.h"
#include "TerminalScreen.h"
#include "TraceLimits.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <set>

namespace {

using TClock = std::chrono::steady_clock;

// How often a wait looks whether the terminal was resized.
constexpr std::chrono::milliseconds kResizeCheck{100};
// How long the final report waits for lookups still under way (a run not stopped).
constexpr std::chrono::milliseconds kLookupGrace = TReverseLookups::kFullDeadline;

// The name and AS lookups of a run: each responder's once, beside the probes.
class TRunLookups {
public:
    TRunLookups(const TTraceCommand& command, TTraceServices& services) {
        if (command.resolve)
            FNames = std::make_unique<TBackgroundLookups>(
                [&services, lookups = std::shared_ptr<TReverseLookups>()](
                    const std::string& address, const TEvent& stop) mutable {
                    if (!lookups)
                        lookups = std::make_shared<TReverseLookups>(services, stop);
                    return lookups->IPToHost(address);
                });
        if (command.asn)
            FAsns = std::make_unique<TBackgroundLookups>(
                [zone = command.asnZone, zone6 = command.asnZone6](const std::string& address,
                                                                   const TEvent& stop) {
                    return LookUpOriginText(address, zone, zone6, TReverseLookups::kFullDeadline,
                                            stop);
                });
    }

    void Ask(const std::string& address) {
        if (FNames)
            FNames->Ask(address);
        if (FAsns)
            FAsns->Ask(address);
    }

    void Fill(TContinuousResponder& responder) const {
        if (FNames)
            if (const auto text = FNames->Result(responder.address);
                text && LookupFailureReason(*text) == TNoHostReason::None)
                responder.hostName = *text;
        if (FAsns)
            if (const auto text = FAsns->Result(responder.address))
                responder.asn = ParseAsnAnswer(*text);
    }

    bool Idle() const { return (!FNames || FNames->Idle()) && (!FAsns || FAsns->Idle()); }

private:
    std::unique_ptr<TBackgroundLookups> FNames;
    std::unique_ptr<TBackgroundLookups> FAsns;
};

// Asks for the names and AS numbers of the responders seen so far (each is looked up once),
// so that the lookups run beside the rounds whether or not a table is drawn.
void AskAboutResponders(const TContinuousTrace& trace, TRunLookups& lookups) {
    for (const TContinuousHopState& hop : trace.Hops())
        for (const THopResponder& node : hop.statistics.Responders())
            lookups.Ask(node.address);
}

TContinuousReport ReportOf(const TContinuousTrace& trace, const TRunLookups& lookups) {
    TContinuousReport report;
    report.run = trace.Run();
    report.rounds = trace.Rounds();
    const std::vector<TContinuousHopState> states = trace.Hops();
    std::vector<THopStatistics> hops;
    for (const TContinuousHopState& state : states)
        hops.push_back(state.statistics);
    const std::vector<bool> marks = ProbablyRateLimiting(hops);
    for (std::size_t i = 0; i < hops.size(); ++i) {
        TContinuousHop hop{static_cast<int>(i) + 1, hops[i], marks[i], {}, states[i].unreachable};
        for (const THopResponder& node : hops[i].Responders()) {
            TContinuousResponder responder{node.address, node.received, {}, {}};
            lookups.Fill(responder);
            hop.responders.push_back(std::move(responder));
        }
        report.hops.push_back(std::move(hop));
    }
    return report;
}

// The live table's drawing: again after outcomes came (at most every kRedrawGap) and after
// a resize.
class TLiveTable {
public:
    TLiveTable(TTerminalScreen* screen, std::function<void()> draw)
        : FScreen(screen), FDraw(std::move(draw)) {}

    // Waits until time, a stop, or (when asked) the trace has every outcome, taking the
    // trace's outcomes as they come.
    void WaitUntil(TClock::time_point time, TContinuousTrace& trace, const TEvent& stop,
                   const std::function<void()>& onChange, bool untilSettled = false) {
        for (;;) {
            const auto left = time - TClock::now();
            if (left <= std::chrono::nanoseconds(0) || stop.IsSet() ||
                (untilSettled && trace.Settled()))
                return;
            if (trace.AwaitChange(std::min<std::chrono::nanoseconds>(left, kResizeCheck))) {
                onChange();
                FChanged = true;
            }
            const bool resized = FScreen != nullptr && FScreen->Resized();
            if (resized || (FChanged && TClock::now() - FDrawn >= kRedrawGap))
                Draw();
        }
    }
    void Draw() {
        FChanged = false;
        FDrawn = TClock::now();
        FDraw();
    }

private:
    static constexpr std::chrono::milliseconds kRedrawGap{100};
    TTerminalScreen* FScreen;
    std::function<void()> FDraw;
    bool FChanged = false;
    TClock::time_point FDrawn{};
};

} // namespace

TTraceRunResult RunContinuousCommand(const TTraceCommand& command, std::ostream& out,
                                     std::ostream& errors, const TEvent& stopRequested, bool live,
                                     TTraceServices& services, TProbeSender* sender) {
    TReportOutput report(out);
    const TReportOptions options = ReportOptionsOf(command);
    TContinuousSettings settings;
    settings.target = command.target;
    settings.family = command.family;
    settings.maxHops = command.maxHops;
    settings.timeoutMs = command.timeout;
    settings.sendGap = std::chrono::microseconds(kContinuousSendGapUs);
    std::shared_ptr<TProbeEngine> engine;
    if (sender == nullptr) {
        engine = TProbeEngine::Shared();
        sender = engine.get();
    }
    TContinuousTrace trace(services, *sender, settings, stopRequested);
    TRunLookups lookups(command, services);
    std::unique_ptr<TTerminalScreen> screen;
    if (live && command.format == TTraceFormat::Text)
        screen = std::make_unique<TTerminalScreen>(out);
    const auto redraw = [&] {
        if (screen)
            screen->Draw(ContinuousTableLines(options, ReportOf(trace, lookups), screen->Width()));
    };

    if (trace.Open()) {
        TLiveTable table(screen.get(), redraw);
        const auto asked = [&] { AskAboutResponders(trace, lookups); };
        const auto interval =
            std::chrono::microseconds(ContinuousIntervalUs(command.intervalUs, command.maxHops));
        // Rounds start on a schedule of their own: one never waits for another's answers.
        const auto start = TClock::now();
        for (int round = 0; command.cycles == 0 || round < command.cycles; ++round) {
            const auto roundStart = start + round * interval;
            table.WaitUntil(roundStart, trace, stopRequested, asked);
            if (stopRequested.IsSet())
                break;
            trace.StartRound(roundStart);
        }
        // The last round's answers, or its timeouts.
        table.WaitUntil(TClock::time_point::max(), trace, stopRequested, asked, true);
        asked();
        // Names and AS numbers still under way, for the final report.
        const auto graceEnd = TClock::now() + kLookupGrace;
        while (!lookups.Idle() && TClock::now() < graceEnd && !stopRequested.IsSet())
            WaitReadable(-1, &stopRequested, std::chrono::nanoseconds(kResizeCheck).count());
    }
    trace.Close();

    const TContinuousReport final = ReportOf(trace, lookups);
    if (final.run.end == TTraceEnd::Error)
        errors << "hopwarden-trace: " << ContinuousOutcomeLine(final) << std::endl;
    switch (command.format) {
    case TTraceFormat::Text:
        if (screen) {
            screen->Draw(ContinuousTableLines(options, final, screen->Width()));
            screen->Leave(final.run.end == TTraceEnd::Error ? ""
                                                            : ContinuousOutcomeLine(final) + "\n");
        } else {
            report.Write(ContinuousTextReport(options, final));
        }
        break;
    case TTraceFormat::Json:
        report.Write(ContinuousJsonReport(options, final));
        break;
    case TTraceFormat::Csv:
        report.Write(ContinuousCsvReport(options, final));
        break;
    }
    report.TellFailure(errors);
    return {final.run.end, report.Error()};
}

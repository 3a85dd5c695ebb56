// SPDX-License-Identifier: MIT
#include "ContinuousRun.h"

#include "ContinuousLookups.h"
#include "ContinuousReport.h"
#include "ContinuousTrace.h"
#include "Event.h"
#include "LiveFrame.h"
#include "ProbeEngine.h"
#include "ProbeRefusal.h"
#include "ReportOutput.h"
#include "ReverseLookups.h"
#include "RoundSchedule.h"
#include "RunErrorText.h"
#include "TerminalKeys.h"
#include "TerminalScreen.h"
#include "TraceLimits.h"
#include "TraceReport.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <set>

namespace {

using TClock = TRoundSchedule::TClock;

// How often a wait looks whether the terminal was resized.
constexpr std::chrono::milliseconds kResizeCheck{100};
constexpr const char* kLiveKeysLine =
    "keys: q quit  p pause  r reset statistics  n names  arrows scroll";
// How long the final report waits for lookups still under way (a run not stopped).
constexpr std::chrono::milliseconds kLookupGrace = TReverseLookups::kFullDeadline;

// Asks for the names and AS numbers of the responders seen so far (each is looked up once),
// so that the lookups run beside the rounds whether or not a table is drawn.
void AskAboutResponders(const TContinuousTrace& trace, TContinuousLookups& lookups) {
    for (const TContinuousHopState& hop : trace.Hops())
        for (const THopResponder& node : hop.statistics.Responders())
            lookups.Ask(node.address);
}

TContinuousReport ReportOf(const TContinuousTrace& trace, const TContinuousLookups& lookups) {
    return ContinuousReportOf(trace.Run(), trace.Rounds(), trace.Hops(), &lookups);
}

// What the keys changed while a run goes on.
struct TLiveState {
    bool quit = false;   // q: the run ends, as a normal end
    bool paused = false; // p: no rounds start until p again
    bool names = false;  // n: names shown (with -r at first)
    int scroll = 0;      // the first hop in view when not all fit
};

// The live table's drawing: again after outcomes came (at most every kRedrawGap), after a
// resize and after a key.
class TLiveTable {
public:
    TLiveTable(TTerminalScreen* screen, TTerminalKeys* keys, TLiveState& state,
               std::function<void()> draw, std::function<void(TLiveKey)> onKey)
        : FScreen(screen), FKeys(keys), FState(state), FDraw(std::move(draw)),
          FOnKey(std::move(onKey)) {}

    // Waits until time (never while paused), a stop, a quit, the end of a pause, or (when
    // asked) the trace has every outcome, taking the trace's outcomes as they come.
    void WaitUntil(TClock::time_point time, TContinuousTrace& trace, const TEvent& stop,
                   const std::function<void()>& onChange, bool untilSettled = false) {
        const bool pausedAtStart = FState.paused;
        for (;;) {
            const auto left =
                FState.paused ? std::chrono::nanoseconds(kResizeCheck) : time - TClock::now();
            if (left <= std::chrono::nanoseconds(0) || stop.IsSet() || FState.quit ||
                (pausedAtStart && !FState.paused) || (untilSettled && trace.Settled()))
                return;
            const auto slice = FKeys != nullptr && FKeys->Active() ? kKeyCheck : kResizeCheck;
            if (trace.AwaitChange(std::min<std::chrono::nanoseconds>(left, slice))) {
                onChange();
                FChanged = true;
            }
            bool typed = false;
            if (FKeys != nullptr)
                for (const TLiveKey key : FKeys->Take()) {
                    FOnKey(key);
                    typed = true;
                }
            const bool resized = FScreen != nullptr && FScreen->Resized();
            if (typed || resized || (FChanged && TClock::now() - FDrawn >= kRedrawGap))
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
    // How soon a key is seen.
    static constexpr std::chrono::milliseconds kKeyCheck{30};
    TTerminalScreen* FScreen;
    TTerminalKeys* FKeys;
    TLiveState& FState;
    std::function<void()> FDraw;
    std::function<void(TLiveKey)> FOnKey;
    bool FChanged = false;
    TClock::time_point FDrawn{};
};

// Writes each round that finished as a JSON line, at once.
void WriteFinishedRounds(TContinuousTrace& trace, TReportOutput& report) {
    for (const TRoundRecord& round : trace.TakeFinishedRounds())
        report.Write(ContinuousJsonRoundLine(round));
}

} // namespace

TTraceRunResult RunContinuousCommand(const TTraceCommand& command, std::ostream& out,
                                     std::ostream& errors, const TEvent& stopRequested, bool live,
                                     TTraceServices& services, TProbeSender* sender) {
    TReportOutput report(out);
    TReportOptions options = ReportOptionsOf(command);
    TContinuousSettings settings;
    settings.target = command.target;
    settings.family = command.family;
    settings.maxHops = command.maxHops;
    settings.timeoutMs = command.timeout;
    settings.method = command.method;
    settings.firstHop = command.firstHop;
    settings.recordRounds = command.format == TTraceFormat::JsonLines;
    std::shared_ptr<TProbeEngine> engine;
    if (sender == nullptr) {
        engine = TProbeEngine::Shared();
        sender = engine.get();
    }
    TContinuousTrace trace(services, *sender, settings, stopRequested);
    TContinuousLookups lookups(services, command.resolve, command.asn, command.asnZone,
                               command.asnZone6);
    TLiveState state;
    state.names = command.resolve;

    if (trace.Open()) {
        std::unique_ptr<TTerminalScreen> screen;
        std::unique_ptr<TTerminalKeys> keys;
        if (live && command.format == TTraceFormat::Text) {
            screen = std::make_unique<TTerminalScreen>(out);
            keys = std::make_unique<TTerminalKeys>();
        }
        // Rounds start on a schedule of their own: one never waits for another's answers.
        TRoundSchedule schedule(
            std::chrono::microseconds(ContinuousIntervalUs(command.intervalUs, command.maxHops)),
            TClock::now());
        const auto redraw = [&] {
            if (!screen)
                return;
            TReportOptions shown = options;
            shown.resolve = state.names;
            TTableFit fit{screen->Width() - 1, true, state.paused ? "paused" : "",
                          keys->Active() ? kLiveKeysLine : ""};
            screen->Draw(LiveFrameLines(ContinuousTable(shown, ReportOf(trace, lookups), fit),
                                        screen->Height(), state.scroll));
        };
        const auto onKey = [&](TLiveKey key) {
            switch (key) {
            case TLiveKey::Quit:
                state.quit = true;
                break;
            case TLiveKey::Pause:
                state.paused = !state.paused;
                if (state.paused)
                    schedule.Pause(TClock::now());
                else
                    schedule.Resume(TClock::now());
                break;
            case TLiveKey::Reset:
                trace.ResetStatistics();
                break;
            case TLiveKey::Names:
                state.names = !state.names;
                if (state.names)
                    lookups.EnableNames();
                break;
            case TLiveKey::Up:
                --state.scroll;
                break;
            case TLiveKey::Down:
                ++state.scroll;
                break;
            case TLiveKey::PageUp:
                state.scroll -= std::max(1, screen->Height() / 2);
                break;
            case TLiveKey::PageDown:
                state.scroll += std::max(1, screen->Height() / 2);
                break;
            case TLiveKey::Home:
                state.scroll = 0;
                break;
            case TLiveKey::End:
                state.scroll = command.maxHops;
                break;
            }
        };
        TLiveTable table(screen.get(), keys.get(), state, redraw, onKey);
        const auto changed = [&] {
            AskAboutResponders(trace, lookups);
            if (settings.recordRounds) {
                WriteFinishedRounds(trace, report);
                if (report.Error() != 0)
                    state.quit = true; // nobody reads the rest: the run ends
            }
        };
        for (int round = 0; command.cycles == 0 || round < command.cycles;) {
            table.WaitUntil(schedule.Due(), trace, stopRequested, changed);
            if (stopRequested.IsSet() || state.quit)
                break;
            if (const std::optional<TClock::time_point> start = schedule.TakeDue(TClock::now())) {
                trace.StartRound(*start);
                ++round;
            }
        }
        // The last round's answers, or its timeouts.
        table.WaitUntil(TClock::time_point::max(), trace, stopRequested, changed, true);
        changed();
        // Names and AS numbers still under way, for the final report.
        const auto graceEnd = TClock::now() + kLookupGrace;
        while (!lookups.Idle() && TClock::now() < graceEnd && !stopRequested.IsSet() && !state.quit)
            WaitReadable(-1, &stopRequested, std::chrono::nanoseconds(kResizeCheck).count());
        // A run without a round count ends by a stop or q: that is its normal end, and the path
        // says how it went. q ends any run that way.
        if (state.quit || command.cycles == 0)
            trace.Finish();
        else
            trace.Close();
        if (settings.recordRounds)
            WriteFinishedRounds(trace, report);
        if (screen) {
            options.resolve = state.names;
            redraw();
            const TContinuousReport final = ReportOf(trace, lookups);
            // Every hop, uncut, once below the live view, so that it stays in the scrollback.
            keys.reset();
            screen->Leave(
                ContinuousTextReport(options, final, {screen->Width() - 1, false, "", ""}));
            report.TellFailure(errors);
            return {final.run.end, report.Error()};
        }
    } else {
        trace.Close();
    }

    const TContinuousReport final = ReportOf(trace, lookups);
    if (final.run.end == TTraceEnd::Error)
        errors << "hopwarden-trace: " << RunErrorText(final.run, command.family) << '\n'
               << ProbeRefusalAdvice(command.method, final.run) << std::flush;
    switch (command.format) {
    case TTraceFormat::Text:
        if (final.run.end != TTraceEnd::Error)
            report.Write(ContinuousTextReport(options, final));
        break;
    case TTraceFormat::Json:
        report.Write(ContinuousJsonReport(options, final));
        break;
    case TTraceFormat::JsonLines:
        report.Write(JsonLinesReport(ContinuousJsonReport(options, final)));
        break;
    case TTraceFormat::Csv:
        report.Write(ContinuousCsvReport(options, final));
        break;
    }
    report.TellFailure(errors);
    return {final.run.end, report.Error()};
}

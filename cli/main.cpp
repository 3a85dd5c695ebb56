// SPDX-License-Identifier: MIT
#include "ContinuousRun.h"
#include "Event.h"
#include "TerminalScreen.h"
#include "TraceCommandLine.h"
#include "TraceHelp.h"
#include "TraceRun.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iostream>

namespace {

// Set by the signal handler: an atomic flag and a write to an eventfd, both safe there.
TEvent gStopRequested;
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set in a signal handler");
// The first signal that asked for the stop: the exit status names it.
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");

extern "C" void RequestStop(int signalNumber) {
    const int savedErrno = errno;
    int none = 0;
    gStopSignal.compare_exchange_strong(none, signalNumber);
    gStopRequested.Set();
    errno = savedErrno;
}

void StopOnSignals() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A closed terminal (SIGHUP) ends the run like Ctrl-C and kill: with the partial report.
    for (const int stopSignal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(stopSignal, &action, nullptr);
    // A reader that went away shows as EPIPE on the write, which ends the run quietly.
    ::signal(SIGPIPE, SIG_IGN);
}

// Writes text to standard output; a failed write is an error like any other.
int PrintAndExit(const std::string& text) {
    std::cout << text << std::flush;
    if (std::cout)
        return 0;
    std::cerr << "hopwarden-trace: cannot write to standard output\n";
    return kExitFailure;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const TTraceCommandParse parse = ParseTraceCommandLine(arguments);
    if (parse.command.help && parse.error.empty())
        return PrintAndExit(kTraceHelpText);
    if (parse.command.version && parse.error.empty())
        return PrintAndExit(TraceVersionText() + "\n");
    if (!parse.error.empty()) {
        std::cerr << "hopwarden-trace: " << parse.error << '\n' << kTraceUsageHint << '\n';
        return kExitUsage;
    }
    StopOnSignals();
    const TTraceRunResult result =
        parse.command.continuous
            ? RunContinuousCommand(parse.command, std::cout, std::cerr, gStopRequested,
                                   TTerminalScreen::StandardOutputIsTerminal())
            : RunTraceCommand(parse.command, std::cout, std::cerr, gStopRequested);
    return TraceExitStatus(result, gStopSignal.load());
}

#include "Event.h"
#include "TraceCommandLine.h"
#include "TraceRun.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iostream>

namespace {

// Set by the signal handler: an atomic flag and a write to an eventfd, both safe there.
TEvent gStopRequested;
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set in a signal handler");

extern "C" void RequestStop(int) {
    const int savedErrno = errno;
    gStopRequested.Set();
    errno = savedErrno;
}

void StopOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int stopSignal : {SIGINT, SIGTERM})
        ::sigaction(stopSignal, &action, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const TTraceCommandParse parse = ParseTraceCommandLine(arguments);
    if (!parse.error.empty()) {
        std::cerr << "hopwarden-trace: " << parse.error << '\n' << kTraceUsage << '\n';
        return 2;
    }
    if (parse.command.help) {
        std::cout << kTraceHelpText;
        return 0;
    }
    if (parse.command.version) {
        std::cout << TraceVersionText() << '\n';
        return 0;
    }
    StopOnInterrupt();
    return RunTraceCommand(parse.command, std::cout, gStopRequested);
}

#include "TraceCommandLine.h"
#include "TraceRun.h"

#include <atomic>
#include <csignal>
#include <iostream>

namespace {

std::atomic<bool> gStopRequested{false};

extern "C" void RequestStop(int) { gStopRequested.store(true); }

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
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    return RunTraceCommand(parse.command, std::cout, gStopRequested);
}

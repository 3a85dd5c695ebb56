#include "TraceRun.h"

#include "TraceTexts.h"
#include "TraceThrd.h"

namespace {

// The outcome as a line of its own, without the status bar's leading blank.
std::string OutcomeLine(const std::string& statusText) {
    return statusText.empty() || statusText[0] != ' ' ? statusText : statusText.substr(1);
}

} // namespace

int RunTraceCommand(const TTraceCommand& command, std::ostream& out,
                    const std::atomic<bool>& stopRequested, TTraceServices& services) {
    int rows = 0;
    bool failed = false;
    bool finished = false;
    std::string outcome;

    auto* worker = new TTraceRTThread(command.target, command.maxHops, command.timeout,
                                      command.resolve, services);
    worker->OnHop = [&](int hop, int roundTrip, const std::string& address,
                        const std::string& hostName) {
        ++rows;
        const THopRowTexts row = HopRowTexts(hop, roundTrip, address, hostName, command.resolve);
        out << row.hop << '\t' << row.address << '\t' << row.host << '\t' << row.roundTrip
            << std::endl;
    };
    worker->OnError = [&](const std::string& message, int code) {
        failed = true;
        outcome = TraceErrorText(message, code);
    };
    worker->OnTerminate = [&](TThread*) { finished = true; };
    worker->Resume();

    bool canceled = false;
    while (!finished) {
        CheckSynchronize(50);
        if (!finished && !canceled && stopRequested.load()) {
            canceled = true;
            worker->Terminate(); // still referenced: it frees itself only after OnTerminate
        }
    }
    // A cancel outranks an error the stopping worker may still report.
    if (canceled)
        outcome = kTraceCanceledText;
    out << OutcomeLine(CompletionText(failed || canceled, rows).value_or(outcome)) << std::endl;
    return canceled ? 130 : failed ? 1 : 0;
}

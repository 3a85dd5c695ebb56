// SPDX-License-Identifier: MIT
#include "ExporterRun.h"

#include "AsnLookup.h"
#include "Exporter.h"
#include "HopwardenVersion.h"
#include "MetricsServer.h"
#include "ProbeEngine.h"
#include "ServiceSignals.h"
#include "TraceServices.h"

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

namespace {

// Runs the exporter from its checked command line until a stop signal. The calling thread becomes
// the scheduler: it ticks the watches, sleeps in the signals' Wait until the next one is due, and
// does the reloads itself. HTTP handlers read the figures directly, but hand a reload over through
// TReloadRequests and wait for the scheduler's answer. Thus configurations are applied on the
// thread that ticks, as TExporter requires.
constexpr const char* kProgram = "hopwarden-exporter: ";
// How long one AS number's lookup may take.
constexpr std::chrono::seconds kAsnDeadline{5};
// How long POST /-/reload waits for the scheduler to have read the file.
constexpr std::chrono::seconds kReloadAnswer{30};

double WallSeconds() {
    // The system clock is used because this figure is a point in calendar time, in seconds with a
    // fraction; the scheduling uses TClock instead.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Reloads asked for over HTTP, answered by the scheduler's thread.
class TReloadRequests {
public:
    explicit TReloadRequests(TServiceSignals& signals) : FSignals(signals) {}

    // From the HTTP thread: what went wrong, or empty.
    std::string Ask() {
        std::future<std::string> answer;
        {
            const std::lock_guard lock(FLock);
            if (FClosed)
                return kStopping;
            // The promise is queued before the scheduler is woken; the other way round, the
            // scheduler could answer an empty list and leave this request waiting.
            FWaiting.emplace_back();
            answer = FWaiting.back().get_future();
        }
        FSignals.Ask();
        // The wait happens without FLock, which Answer needs in order to fulfil the promise. After
        // a timeout the promise stays queued, and setting its value later does no harm although
        // nobody holds the future any more.
        if (answer.wait_for(kReloadAnswer) != std::future_status::ready)
            return "the exporter did not answer in time";
        return answer.get();
    }

    // From the scheduler: answers every waiting request with error.
    void Answer(const std::string& error) {
        const std::lock_guard lock(FLock);
        // Requests that wait at the same time share the outcome of one reload.
        for (std::promise<std::string>& waiting : FWaiting)
            waiting.set_value(error);
        FWaiting.clear();
    }
    // From the scheduler as it stops: every request, waiting or still to come, is refused, so
    // that none holds up the HTTP server's end.
    void Close() {
        Answer(kStopping);
        const std::lock_guard lock(FLock);
        FClosed = true;
    }

private:
    static constexpr const char* kStopping = "the exporter is stopping";
    TServiceSignals& FSignals;
    std::mutex FLock;
    std::vector<std::promise<std::string>> FWaiting;
    bool FClosed = false;
};

} // namespace

int RunExporter(const TExporterCommand& command, TServiceSignals& signals, std::ostream& errors) {
    // The address and both files are checked before the engine is fetched, so a mistake in them
    // ends the run with 1 and a line on errors before any target is watched.
    const std::optional<TListenAddress> listen = ParseListenAddress(command.listen);
    if (!listen) {
        errors << kProgram << "--listen: not ADDRESS:PORT: " << command.listen << std::endl;
        return 1;
    }
    const TExporterConfigParse first = LoadExporterConfig(command.configFile);
    if (!first.config) {
        errors << kProgram << first.error << std::endl;
        return 1;
    }
    TWebConfig web;
    if (!command.webConfigFile.empty()) {
        const TWebConfigParse parse = LoadWebConfig(command.webConfigFile);
        if (!parse.config) {
            errors << kProgram << parse.error << std::endl;
            return 1;
        }
        web = *parse.config;
    }
    if (!signals.Ready()) {
        errors << kProgram << "cannot watch for signals" << std::endl;
        return 1;
    }

    // Held here for the whole run, since the exporter keeps only a reference to the engine. Being
    // declared first, it is released after the exporter is gone.
    const std::shared_ptr<TProbeEngine> engine = TProbeEngine::Shared();
    TExporter exporter(*engine, SystemTraceServices(), SystemAddressLookups(), kHopwardenVersion,
                       [](const std::string& address, const std::string& zone,
                          const std::string& zone6, const TEvent& stop) {
                           return LookUpOriginText(address, zone, zone6, kAsnDeadline, stop);
                       });
    // Applied before the server starts, so that the first scrape already finds the targets.
    exporter.Apply(*first.config, TExporter::TClock::now(), WallSeconds());

    TReloadRequests reloads(signals);
    TMetricsServer::THandlers handlers;
    // The handlers capture the exporter and the reloads by reference. Both are declared before the
    // server and so are destroyed after it.
    handlers.figures = [&exporter] { return exporter.Figures(); };
    handlers.targets = [&exporter] { return exporter.Targets(); };
    handlers.reload = [&reloads] { return reloads.Ask(); };
    handlers.version = kHopwardenVersion;
    TMetricsServer server(web, handlers);
    std::string error;
    if (!server.Start(*listen, error)) {
        errors << kProgram << error << std::endl;
        return 1;
    }
    errors << kProgram << "watching " << first.config->targets.size() << " targets, serving on "
           << command.listen << std::endl;

    // Reads only the targets' file again; the listening address and the web configuration stay as
    // they were at the start. The text returned, empty on success, is what a waiting HTTP request
    // gets.
    const auto reload = [&] {
        const TExporterConfigParse parse = LoadExporterConfig(command.configFile);
        if (!parse.config) {
            exporter.ApplyFailed();
            errors << kProgram << "keeping the running configuration: " << parse.error << std::endl;
            return parse.error;
        }
        exporter.Apply(*parse.config, TExporter::TClock::now(), WallSeconds());
        errors << kProgram << "configuration reloaded: " << parse.config->targets.size()
               << " targets" << std::endl;
        // Spelled out as a std::string because both returns of the lambda must deduce the same
        // type.
        return std::string();
    };
    for (;;) {
        const auto now = TExporter::TClock::now();
        const auto next = exporter.Tick(now);
        // With nothing due the wait is -1. A watch that is already overdue gives a negative
        // difference, which is raised to 0 so that it cannot be mistaken for that mark.
        const auto wait = next == TExporter::TClock::time_point::max()
                              ? std::chrono::nanoseconds(-1)
                              : std::max(std::chrono::nanoseconds(0), next - now);
        // A wake that is neither a stop nor a reload just goes round to the next Tick.
        const TServiceSignals::TWake wake = signals.Wait(wait);
        if (wake == TServiceSignals::TWake::Stop)
            break;
        if (wake == TServiceSignals::TWake::Reload)
            reload();
        else if (wake == TServiceSignals::TWake::Asked)
            reloads.Answer(reload());
    }
    // Requests already waiting get their refusal before the server is told to stop.
    reloads.Close();
    server.Stop();
    return 0;
}

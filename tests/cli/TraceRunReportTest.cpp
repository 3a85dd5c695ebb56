// SPDX-License-Identifier: MIT
// hopwarden-trace's run loop as its reports tell it: runs through the worker over a scripted
// network, reported as JSON and read back by Python's json module.

#include "Event.h"
#include "PythonRun.h"
#include "ScriptedTraceServices.h"
#include "TraceRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <sstream>

namespace {

// A run through the worker, reported as JSON and read back.
struct ReportRun {
    TScriptedTraceServices network;
    TEvent stop;
    TTraceCommand command;
    std::ostringstream errors;

    // Sets the run both tests start from: a target the scripted network resolves, at most 4 hops,
    // and JSON output. A case then changes only what it is about.
    ReportRun() {
        network.addresses["target.lab"] = "192.0.2.9";
        command.target = "target.lab";
        command.maxHops = 4;
        command.timeout = 300;
        command.format = TTraceFormat::Json;
    }
    // The JSON goes through a Python script and is compared as Python prints it, so the expected
    // strings list their keys in alphabetical order. Error text stays in the errors member for the
    // test to read.
    std::pair<int, std::string> Run() {
        std::ostringstream out;
        const TTraceRunResult result = RunTraceCommand(command, out, errors, stop, network);
        return {TraceExitStatus(result, 0), RunPython(kJsonCanonicalScript, out.str())};
    }
};

// Cuts out the part of text that starts with from, which is kept, and ends just before to. If to
// is not found, npos - start is still longer than the rest, so the whole rest is returned. If from
// is not found, a marker naming it makes the failed comparison readable.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t start = text.find(from);
    if (start == std::string::npos)
        return "(no " + from + ")";
    return text.substr(start, text.find(to, start) - start);
}

TEST(TraceReportRun, TheOutcomeSaysHowTheRunEnded) {
    const struct {
        const char* what;
        std::function<void(ReportRun&)> setUp;
        int exitStatus;
        std::string address;
        std::string outcome;
        std::string errors;
    } cases[] = {
        {"target reached",
         [](ReportRun& run) { run.network.answers = RouterPath(3, 3, "192.0.2.9"); }, 0,
         R"("address": "192.0.2.9")",
         R"j("outcome": {"end_hop": 3, "hops": 3, "result": "target_reached", )j"
         R"j("text": "Target Reached (3 Hops)", "unreachable": null})j",
         ""},
        {"unreachable",
         [](ReportRun& run) {
             // All four hops would answer, but hop 2 is replaced by an ICMP Destination
             // Unreachable, type 3 with code 1 for the host. The trace must end there, so the
             // report counts 2 hops although later answers are ready.
             run.network.answers = RouterPath(4, 4, "192.0.2.9");
             run.network.answers[2] = {"10.0.0.2", IP_DEST_HOST_UNREACHABLE, 2, 0, 3, 1};
         },
         3, R"("address": "192.0.2.9")",
         R"("outcome": {"end_hop": 2, "hops": 2, "result": "unreachable", )"
         R"j("text": "Target Not Reached (2 Hops)", )j"
         R"("unreachable": {"code": 1, "kind": "host", "mark": "!H"}})",
         ""},
        {"hop limit reached",
         [](ReportRun& run) { run.network.answers = RouterPath(4, 0, "192.0.2.9"); }, 3,
         R"("address": "192.0.2.9")",
         R"("outcome": {"end_hop": null, "hops": 4, "result": "hop_limit_reached", )"
         R"j("text": "Target Not Reached (4 Hops)", "unreachable": null})j",
         ""},
        {"not resolvable", [](ReportRun& run) { run.command.target = "nowhere.lab"; }, 1,
         R"("address": null)",
         R"("outcome": {"end_hop": null, "error": {"code": 10110, "message": "Unable to resolve )"
         R"(target system name"}, "hops": 0, "result": "error", "text": "Unable to resolve )"
         R"(target system name, Error: 10110", "unreachable": null})",
         "hopwarden-trace: nowhere.lab: name not found\n"},
        {"no probe channel", [](ReportRun& run) { run.network.openErrno = EPERM; }, 1,
         R"("address": "192.0.2.9")",
         R"("outcome": {"end_hop": null, "error": {"code": 1, "message": "ICMP CreateFile"}, )"
         R"("hops": 0, "result": "error", "text": "ICMP CreateFile, Error: 1", )"
         R"("unreachable": null})",
         "hopwarden-trace: ICMP CreateFile, Error: 1\n"
         "hopwarden-trace: ICMP probes need net.ipv4.ping_group_range to admit your group, "
         "CAP_NET_RAW or the installed capability helper; -P udp and -P tcp need none\n"},
        {"interrupted",
         [](ReportRun& run) {
             // No hop is the target here, so the run cannot end by reaching it before the stop,
             // which is set from within the probe of hop 2.
             run.network.answers = RouterPath(4, 0, "192.0.2.9");
             run.network.duringProbe = [&run](int ttl) {
                 if (ttl == 2)
                     run.stop.Set();
             };
         },
         130, R"("address": "192.0.2.9")",
         // Hop 2 may or may not have been handed over when the stop came.
         R"("result": "canceled", "text": "Trace Route Canceled", "unreachable": null})", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        ReportRun run;
        test.setUp(run);
        const auto [status, canonical] = run.Run();
        // 0 means the target was reached, 3 that the trace ended without reaching it, 1 that it
        // could not be carried out. 130 is the shell's number for a run ended by SIGINT, 128 + 2.
        EXPECT_EQ(status, test.exitStatus);
        EXPECT_EQ(Between(canonical, "\"address\"", ", \"duration_ms\""), test.address)
            << canonical;
        // The cut stops before the closing brace, so the brace is put back.
        const std::string outcome = Between(canonical, "\"outcome\"", "}, \"program\"") + "}";
        // Only a tail as long as the expected text is compared, which lets the interrupted case
        // leave out end_hop and hops. The std::min keeps the subtraction from wrapping when the
        // outcome is shorter, where substr would throw instead of showing a mismatch.
        EXPECT_EQ(outcome.substr(outcome.size() - std::min(outcome.size(), test.outcome.size())),
                  test.outcome);
        EXPECT_EQ(run.errors.str(), test.errors);
    }
}

// The last hop's answer is a Destination Unreachable, which ends the path there.
TEST(TraceReportRun, HopsCarryTheProbeStatusAndTheLookupsFindings) {
    ReportRun run;
    run.command.resolve = true;
    run.network.answers = RouterPath(3, 3, "192.0.2.9");
    // The answer comes from the target itself, yet its status makes this a trace that did not
    // reach it, hence exit status 3. Its 2 and 500 read back as an rtt_ms of 2.5.
    run.network.answers[3] = {"192.0.2.9", IP_DEST_HOST_UNREACHABLE, 2, 500, 3, 1};
    // The quotes in the name must survive JSON escaping. Hops 2 and 3 have no entry and so report
    // a reason instead of a host.
    run.network.names = {{"10.0.0.1", "r\"1\".lab"}};
    const auto [status, canonical] = run.Run();
    EXPECT_EQ(status, 3);
    // The bracket in the start text picks the list of hops, not the outcome's hops count.
    EXPECT_EQ(Between(canonical, "\"hops\": [", "], \"options\""),
              R"("hops": [{"address": "10.0.0.1", "hop": 1, "host": "r\"1\".lab", )"
              R"("no_host_reason": null, "rtt_ms": 1.0, "status": 11013, )"
              R"("status_name": "ttl_expired", "status_text": "~IP TTL EXPIRED TRANSIT", )"
              R"("unreachable": null}, )"
              R"({"address": "10.0.0.2", "hop": 2, "host": null, )"
              R"("no_host_reason": "no name for the address", "rtt_ms": 2.0, "status": 11013, )"
              R"("status_name": "ttl_expired", "status_text": "~IP TTL EXPIRED TRANSIT", )"
              R"("unreachable": null}, )"
              R"({"address": "192.0.2.9", "hop": 3, "host": null, )"
              R"("no_host_reason": "no name for the address", "rtt_ms": 2.5, "status": 11003, )"
              R"("status_name": "dest_host_unreachable", )"
              R"("status_text": "~IP DEST HOST UNREACHABLE", )"
              R"("unreachable": {"code": 1, "kind": "host", "mark": "!H"}})");
    EXPECT_NE(canonical.find(R"("options": {"flows": 1, "max_hops": 4, "port": null, )"
                             R"("protocol": "icmp", "resolve": true, "timeout_ms": 300})"),
              std::string::npos)
        << canonical;
}

} // namespace

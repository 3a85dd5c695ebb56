// The machine-readable reports of hopwarden-trace, read back by Python's json and csv
// modules: a parser other than ours decides whether they are valid.

#include "TraceReport.h"
#include "Event.h"
#include "PythonRun.h"
#include "ScriptedTraceServices.h"
#include "TraceRun.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Each host text of the report's hops, as JSON with everything beyond ASCII escaped.
const char* const kJsonHosts = "import json, sys\n"
                               "value = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                               "for hop in value['hops']: print(json.dumps(hop['host']))\n";

// The rows of a CSV text, each as a JSON list of its fields.
const char* const kCsvRows = "import csv, io, json, sys\n"
                             "text = sys.stdin.buffer.read().decode('utf-8', 'surrogateescape')\n"
                             "for row in csv.reader(io.StringIO(text, newline=''), strict=True):\n"
                             "    print(json.dumps(row))\n";

// The three hops cover a router with a name, a hop that timed out and the target itself. Several
// tests take a copy and change single fields, and they spell out the rest of these values in their
// expected texts, so a change here has to be carried over to them.
TTraceReport SampleReport() {
    TTraceReport report;
    report.target = "target.lab";
    report.address = "192.0.2.9";
    report.startedUtc = "2026-03-01T12:34:56.789Z";
    report.maxHops = 30;
    report.timeoutMs = 300;
    report.resolve = true;
    // Hop number, address, host, round-trip time, status and status text, in that order. The three
    // empty optionals of hop 2 must come out as null in JSON and as empty fields in CSV.
    report.hops = {
        {1, "10.0.0.1", "r1.lab", 1, IP_TTL_EXPIRED_TRANSIT, "~IP TTL EXPIRED TRANSIT"},
        {2, std::nullopt, std::nullopt, std::nullopt, IP_REQ_TIMED_OUT, "~IP REQ TIMED OUT"},
        {3, "192.0.2.9", "target.lab", 3, IP_SUCCESS, "~IP SUCCESS"},
    };
    report.outcome = TTraceOutcome::TargetReached;
    report.outcomeText = "Target Reached (3 Hops)";
    return report;
}

// The sample's target that could not be resolved: no address, no hops, the error.
TTraceReport UnresolvedTargetReport() {
    // Starting from the sample keeps the target, the start time and the options, which a report
    // must still show when the trace never began.
    TTraceReport report = SampleReport();
    report.address.reset();
    report.hops.clear();
    report.outcome = TTraceOutcome::Error;
    report.errorCode = 10110;
    report.errorMessage = "Unable to resolve target system name";
    // The CSV header has a column for the error code but none for the message, so the message
    // reaches a CSV row only through this text.
    report.outcomeText = "Unable to resolve target system name, Error: 10110";
    return report;
}

TEST(TraceReportJson, AReportIsOneObjectWithEveryField) {
    std::ostringstream out;
    WriteJsonReport(SampleReport(), out);
    // The expected text has its keys in alphabetical order and is compared whole, so a field that
    // is missing, added or of another type fails the test. Numbers stand without quotes, and hop 2
    // keeps its keys with null as their value.
    EXPECT_EQ(RunPython(kJsonCanonicalScript, out.str()),
              "{\"address\": \"192.0.2.9\", \"hops\": ["
              "{\"address\": \"10.0.0.1\", \"hop\": 1, \"host\": \"r1.lab\", \"rtt_ms\": 1, "
              "\"status\": 11013, \"status_text\": \"~IP TTL EXPIRED TRANSIT\"}, "
              "{\"address\": null, \"hop\": 2, \"host\": null, \"rtt_ms\": null, "
              "\"status\": 11010, \"status_text\": \"~IP REQ TIMED OUT\"}, "
              "{\"address\": \"192.0.2.9\", \"hop\": 3, \"host\": \"target.lab\", \"rtt_ms\": 3, "
              "\"status\": 0, \"status_text\": \"~IP SUCCESS\"}], "
              "\"options\": {\"max_hops\": 30, \"resolve\": true, \"timeout_ms\": 300}, "
              "\"outcome\": {\"hops\": 3, \"result\": \"target_reached\", "
              "\"text\": \"Target Reached (3 Hops)\"}, "
              "\"started\": \"2026-03-01T12:34:56.789Z\", \"target\": \"target.lab\"}\n");
}

TEST(TraceReportJson, AnErrorCarriesItsCodeAndMessageAndNoAddress) {
    const TTraceReport report = UnresolvedTargetReport();
    std::ostringstream out;
    WriteJsonReport(report, out);
    const std::string canonical = RunPython(kJsonCanonicalScript, out.str());
    // An empty trace still has its "hops" key with an empty list, so a reader can loop over it
    // without a special case.
    EXPECT_NE(canonical.find("\"address\": null, \"hops\": [], "), std::string::npos) << canonical;
    // The "error" object sits inside "outcome" and appears only when the run failed; the sample's
    // outcome above has no such key. The match ends after "result", so the outcome text is not
    // checked here.
    EXPECT_NE(canonical.find("\"outcome\": {\"error\": {\"code\": 10110, \"message\": \"Unable to "
                             "resolve target system name\"}, \"hops\": 0, \"result\": \"error\""),
              std::string::npos)
        << canonical;
}

// Valid UTF-8 is kept as the character it encodes, while each byte outside a valid sequence is
// read as the code point of the same value. The bytes E2 82 followed by "a" thus come back as
// U+00E2, U+0082 and "a". Python's dump writes a character beyond U+FFFF as two escapes, hence the
// pair for F0 9F 98 80.
TEST(TraceReportJson, HostTextsOfAnyBytesStayValidAndReadable) {
    const struct {
        const char* what;
        // A std::string and not a C string, because the control character case contains a NUL
        // byte, which would end a C string early.
        std::string host;
        std::string read; // as Python reads it back, dumped with ASCII escapes
    } cases[] = {
        {"quotes and backslashes", "a\"b\\c'd", R"("a\"b\\c'd")"},
        {"a JSON escape look-alike", "x\\u0041", R"("x\\u0041")"},
        {"line breaks and tabs", "a\nb\rc\td", R"("a\nb\rc\td")"},
        {"control characters", std::string("\x01\x1f\x7f", 3) + std::string(1, '\0'),
         R"("\u0001\u001f\u007f\u0000")"},
        {"UTF-8", "h\xC3\xA4st.\xE2\x82\xAC.\xF0\x9F\x98\x80",
         R"("h\u00e4st.\u20ac.\ud83d\ude00")"},
        {"a byte that is no UTF-8",
         "a\xFF"
         "b",
         R"("a\u00ffb")"},
        {"a sequence cut short at the end", "a\xC3", R"("a\u00c3")"},
        {"a sequence cut short by ASCII",
         "\xE2\x82"
         "a",
         R"("\u00e2\u0082a")"},
        {"an overlong form", "\xC0\xAF", R"("\u00c0\u00af")"},
        {"a surrogate", "\xED\xA0\x80", R"("\u00ed\u00a0\u0080")"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},
        {"a stray continuation byte", "\x80", R"("\u0080")"},
    };
    // All cases share one report, one hop each, so Python runs once and its output lines follow
    // the order of the cases.
    TTraceReport report = SampleReport();
    report.hops.clear();
    std::string expected;
    for (const auto& test : cases) {
        report.hops.push_back({static_cast<int>(report.hops.size()) + 1, "10.0.0.1", test.host, 1,
                               IP_TTL_EXPIRED_TRANSIT, "~IP TTL EXPIRED TRANSIT"});
        expected += test.read + "\n";
    }
    // The target needs escaping as well: a bare quote in it would make the whole document invalid,
    // and json.loads would fail before any host was printed.
    report.target = cases[0].host;
    std::ostringstream out;
    WriteJsonReport(report, out);
    // The dump escapes line breaks inside a host, so each host takes exactly one line, and reading
    // line by line pairs it with its case.
    const std::string read = RunPython(kJsonHosts, out.str());
    std::istringstream readLines(read), expectedLines(expected);
    std::string readLine, expectedLine;
    for (const auto& test : cases) {
        std::getline(readLines, readLine);
        std::getline(expectedLines, expectedLine);
        EXPECT_EQ(readLine, expectedLine) << test.what;
    }
}

TEST(TraceReportCsv, AHeaderThenARowPerHopThatPythonReadsBack) {
    TTraceReport report = SampleReport();
    // Comma, quote and line break each force quoting in CSV. The host below has a lone line feed,
    // which needs quotes too.
    report.target = "a,\"quoted\"\r\nname";
    report.hops[0].host = "x\ny";
    std::ostringstream out;
    WriteCsvReport(report, out);
    const std::string csv = out.str();
    // The header is the first record, so the first CRLF ends it, although the target holds another
    // CRLF further on.
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
              "target,address,started,max_hops,timeout_ms,resolve,hop,hop_address,host,rtt_ms,"
              "status,status_text,outcome,error_code,outcome_text");
    EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
    // These fields describe the run and not a hop, so they are repeated at the start of every row,
    // as the outcome fields are at its end.
    const std::string trace = R"("a,\"quoted\"\r\nname", "192.0.2.9", "2026-03-01T12:34:56.789Z", )"
                              R"("30", "300", "true", )";
    // The delimiter j is needed because the text itself contains a parenthesis followed by a
    // quote, which would end a plain raw string after "3 Hops".
    const std::string outcome = R"j("target_reached", "", "Target Reached (3 Hops)"])j";
    EXPECT_EQ(RunPython(kCsvRows, csv),
              R"(["target", "address", "started", "max_hops", "timeout_ms", "resolve", "hop", )"
              R"("hop_address", "host", "rtt_ms", "status", "status_text", "outcome", )"
              R"("error_code", "outcome_text"])"
              "\n[" +
                  trace + R"("1", "10.0.0.1", "x\ny", "1", "11013", "~IP TTL EXPIRED TRANSIT", )" +
                  outcome + "\n[" + trace + R"("2", "", "", "", "11010", "~IP REQ TIMED OUT", )" +
                  outcome + "\n[" + trace +
                  R"("3", "192.0.2.9", "target.lab", "3", "0", "~IP SUCCESS", )" + outcome + "\n");
    // RFC 4180: only fields that need it are quoted.
    EXPECT_NE(csv.find("\r\n\"a,\"\"quoted\"\"\r\nname\",192.0.2.9,"), std::string::npos) << csv;
}

TEST(TraceReportCsv, ARunWithoutHopsStillHasARow) {
    const TTraceReport report = UnresolvedTargetReport();
    std::ostringstream out;
    WriteCsvReport(report, out);
    const std::string rows = RunPython(kCsvRows, out.str());
    // The text after the first line break is the single data row. Its six hop columns, from hop to
    // status_text, are empty, and so is the address, while the run and outcome columns are filled.
    EXPECT_EQ(
        rows.substr(rows.find('\n') + 1),
        R"(["target.lab", "", "2026-03-01T12:34:56.789Z", "30", "300", "true", "", "", "", )"
        R"("", "", "", "error", "10110", "Unable to resolve target system name, Error: 10110"])"
        "\n");
}

TEST(TraceReportTime, UtcTimeTextHasMillisecondsAndAZ) {
    EXPECT_EQ(UtcTimeText(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(UtcTimeText(1772368496789), "2026-03-01T12:34:56.789Z");
    // A leap day in a century year, with one millisecond that must be padded to three digits.
    EXPECT_EQ(UtcTimeText(951782400001), "2000-02-29T00:00:00.001Z");
    // Times before 1970 must round down to the second: -1 ms is second -1 plus 999 ms. Plain
    // integer division would give second 0 and a remainder of -1.
    EXPECT_EQ(UtcTimeText(-1), "1969-12-31T23:59:59.999Z");
}

// A run through the worker, reported as JSON and read back.
struct ReportRun {
    TScriptedTraceServices network;
    TEvent stop;
    TTraceCommand command;

    // The defaults name a resolvable target but script no answers; each test adds its own. The
    // limit of 4 hops is what the hop limit case runs into.
    ReportRun() {
        network.addresses["target.lab"] = "192.0.2.9";
        command.target = "target.lab";
        command.maxHops = 4;
        command.timeout = 300;
        command.format = TTraceFormat::Json;
    }
    // Returns the exit status and the report in canonical form, so tests can search for pieces of
    // it without depending on the order in which the writer emits keys.
    std::pair<int, std::string> Run() {
        std::ostringstream out;
        const int status = RunTraceCommand(command, out, stop, network);
        return {status, RunPython(kJsonCanonicalScript, out.str())};
    }
};

// The result includes the start marker but not the end marker. If the end marker is missing, the
// rest of the text is returned; if the start marker is missing, a note naming it shows up in the
// failed comparison.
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
    } cases[] = {
        {"target reached",
         [](ReportRun& run) { run.network.answers = RouterPath(3, 3, "192.0.2.9"); }, 0,
         R"("address": "192.0.2.9")",
         R"j("outcome": {"hops": 3, "result": "target_reached", "text": "Target Reached (3 Hops)"})j"},
        {"hop limit reached",
         [](ReportRun& run) { run.network.answers = RouterPath(4, 0, "192.0.2.9"); }, 0,
         R"("address": "192.0.2.9")",
         R"("outcome": {"hops": 4, "result": "hop_limit_reached", )"
         R"j("text": "Target Reached (4 Hops)"})j"},
        {"not resolvable", [](ReportRun& run) { run.command.target = "nowhere.lab"; }, 1,
         R"("address": null)",
         R"("outcome": {"error": {"code": 10110, "message": "Unable to resolve target system )"
         R"(name"}, "hops": 0, "result": "error", "text": "Unable to resolve target system name, )"
         R"(Error: 10110"})"},
        {"no probe channel", [](ReportRun& run) { run.network.openErrno = EPERM; }, 1,
         R"("address": "192.0.2.9")",
         R"("outcome": {"error": {"code": 1, "message": "ICMP CreateFile"}, "hops": 0, )"
         R"("result": "error", "text": "ICMP CreateFile, Error: 1"})"},
        {"interrupted",
         [](ReportRun& run) {
             run.network.answers = RouterPath(4, 0, "192.0.2.9");
             // The stop is set from within the probe for hop 2, so it arrives in the middle of the
             // trace and not before it. Capturing the run by reference is fine because it outlives
             // the call to Run.
             run.network.duringProbe = [&run](int ttl) {
                 if (ttl == 2)
                     run.stop.Set();
             };
         },
         130, R"("address": "192.0.2.9")",
         // Hop 2 may or may not have been handed over when the stop came.
         R"("result": "interrupted", "text": "Trace Route Canceled"})"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // A new run for each case, since a stop event that was set or a changed script would
        // otherwise carry over into the next one.
        ReportRun run;
        test.setUp(run);
        const auto [status, canonical] = run.Run();
        EXPECT_EQ(status, test.exitStatus);
        // The address is the first key in sorted order, so the text up to the first comma is the
        // opening brace and the address.
        EXPECT_EQ(canonical.substr(0, canonical.find(',')), "{" + test.address) << canonical;
        const std::string outcome = Between(canonical, "\"outcome\"", "}, \"started\"") + "}";
        // Only the end of the outcome is compared, as much of it as the case spells out. The
        // interrupted case can therefore leave out its hop count. The minimum keeps the start
        // position from wrapping around when the outcome is shorter than expected.
        EXPECT_EQ(outcome.substr(outcome.size() - std::min(outcome.size(), test.outcome.size())),
                  test.outcome);
    }
}

TEST(TraceReportRun, HopsCarryTheProbeStatusAndTheLookupText) {
    ReportRun run;
    run.command.resolve = true;
    run.network.answers = RouterPath(3, 3, "192.0.2.9");
    // Hop 2 reports an unreachable host instead of an expired TTL, yet the trace is expected to go
    // on to hop 3 and exit with 0.
    run.network.answers[2] = {"10.0.0.2", IP_DEST_HOST_UNREACHABLE, 2};
    // Only hop 1 has a name, with quotes that must survive the whole way. Hop 3 is expected to
    // carry the text of the failed lookup as its host, while hop 2, which is unreachable, has
    // null.
    run.network.names = {{"10.0.0.1", "r\"1\".lab"}};
    const auto [status, canonical] = run.Run();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Between(canonical, "\"hops\": [", "], \"options\""),
              R"("hops": [{"address": "10.0.0.1", "hop": 1, "host": "r\"1\".lab", "rtt_ms": 1, )"
              R"("status": 11013, "status_text": "~IP TTL EXPIRED TRANSIT"}, )"
              R"({"address": "10.0.0.2", "hop": 2, "host": null, "rtt_ms": 2, "status": 11003, )"
              R"("status_text": "~IP DEST HOST UNREACHABLE"}, )"
              R"({"address": "192.0.2.9", "hop": 3, "host": "~Authoritative Answer Host not )"
              R"(found.", "rtt_ms": 3, "status": 0, "status_text": "~IP SUCCESS"})");
    EXPECT_NE(canonical.find(R"("options": {"max_hops": 4, "resolve": true, "timeout_ms": 300})"),
              std::string::npos);
}

} // namespace

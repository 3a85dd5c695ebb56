// SPDX-License-Identifier: MIT
// The report views, the machine-readable ones read back by Python's json and csv
// modules: a parser other than ours decides whether they are valid.

#include "TraceReport.h"
#include "HopwardenVersion.h"
#include "IcmpStatus.h"
#include "PythonRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>

namespace {

// Each host text of the report's hops, as JSON with everything beyond ASCII escaped.
const char* const kJsonHosts = "import json, sys\n"
                               "value = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                               "for hop in value['hops']: print(json.dumps(hop['host']))\n";

// The rows of a CSV text, each as a JSON list of its fields.
// The outcome object of a JSON report, keys sorted.
const char* const kJsonOutcomeScript =
    "import json, sys\n"
    "value = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
    "print(json.dumps(value['outcome'], sort_keys=True))\n";

// strict=True makes malformed quoting an error, and newline='' leaves the line breaks inside
// quoted fields as they were written. surrogateescape lets bytes that are no UTF-8 through to the
// comparison instead of stopping the script. json.dumps escapes line breaks, so each row prints as
// exactly one line.
const char* const kCsvRows = "import csv, io, json, sys\n"
                             "text = sys.stdin.buffer.read().decode('utf-8', 'surrogateescape')\n"
                             "for row in csv.reader(io.StringIO(text, newline=''), strict=True):\n"
                             "    print(json.dumps(row))\n";

// 1772368496789 ms after the epoch is 2026-03-01T12:34:56.789Z, the start time spelled out in the
// expected JSON and CSV below. A new value here means new texts there.
const auto kStarted =
    std::chrono::system_clock::time_point(std::chrono::milliseconds(1772368496789));

// These three values come back in the expected reports as max_hops, timeout_ms and resolve. The
// other options keep their defaults, which the full JSON test also spells out: flows 0, port null,
// protocol icmp.
TReportOptions SampleOptions() {
    TReportOptions options;
    options.maxHops = 30;
    options.timeout = 300;
    options.resolve = true;
    return options;
}

// A silent hop is made with nullopt for both address and round trip. The round trip is in
// microseconds. hostText, mpls and unreachable keep their defaults, so a test that needs one of
// them sets it on the returned record.
THopRecord Hop(int number, std::optional<std::string> address, std::uint32_t status,
               std::optional<std::uint32_t> roundTripUs, std::optional<std::string> host,
               TNoHostReason reason = TNoHostReason::None) {
    THopRecord hop;
    hop.hop = number;
    hop.address = std::move(address);
    hop.status = status;
    hop.roundTripUs = roundTripUs;
    hop.hostName = std::move(host);
    hop.noHostReason = reason;
    return hop;
}

// A run that reached its target, with the three kinds of hop the views must tell apart: a named
// router, a hop without an answer, and the target itself. The other tests change a copy of it, so
// an edit here shows in many expected texts.
TRunRecord SampleRun() {
    TRunRecord run;
    run.target = "target.lab";
    run.address = "192.0.2.9";
    run.source = "192.0.2.1";
    run.family = TTracedFamily::Ipv4;
    run.started = kStarted;
    // The microseconds tell the two renderings apart: the duration keeps them as 1234.567 ms,
    // while the end time 12:34:58.023567 is cut to 58.023Z.
    run.ended = kStarted + std::chrono::microseconds(1'234'567);
    run.hops = {
        Hop(1, "10.0.0.1", IP_TTL_EXPIRED_TRANSIT, 1048, "r1.lab"),
        Hop(2, std::nullopt, IP_REQ_TIMED_OUT, std::nullopt, std::nullopt,
            TNoHostReason::NoResponder),
        Hop(3, "192.0.2.9", IP_SUCCESS, 3000, "target.lab"),
    };
    run.end = TTraceEnd::TargetReached;
    // Has to name the hop in the list above that the target answered. Tests that change the way
    // the run ends clear it.
    run.endHop = 3;
    return run;
}

// The sample's target that could not be resolved: no address, no hops, the error.
TRunRecord UnresolvedTargetRun() {
    // Starting from the sample keeps the target's name and both times, which the CSV test still
    // expects in the row of a run without hops.
    TRunRecord run = SampleRun();
    run.address.reset();
    run.family = TTracedFamily::None;
    run.hops.clear();
    run.end = TTraceEnd::Error;
    // The copy still holds 3, the number of a hop that the emptied list no longer has.
    run.endHop.reset();
    run.errorCode = 10110;
    run.errorMessage = "Unable to resolve target system name";
    return run;
}

TEST(TraceReportJson, AReportIsOneObjectWithEveryField) {
    const std::string json = JsonReport(SampleOptions(), SampleRun());
    // The report is one line with its line break at the end, so line breaks within texts have to
    // be escaped. JsonLinesReport is given this same text further down.
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 1);
    // The expected text has its keys sorted, so the order in which the report writes its members
    // is not checked here. The round trip of 3000 us reads 3.0 because it went through a Python
    // float; the CSV test sees the written form, 3.000. The version is appended from the constant,
    // so a new version needs no edit here.
    EXPECT_EQ(RunPython(kJsonCanonicalScript, json),
              "{\"address\": \"192.0.2.9\", \"duration_ms\": 1234.567, "
              "\"ended\": \"2026-03-01T12:34:58.023Z\", \"family\": \"ipv4\", "
              "\"format_version\": 2, \"hops\": ["
              "{\"address\": \"10.0.0.1\", \"hop\": 1, \"host\": \"r1.lab\", "
              "\"no_host_reason\": null, \"rtt_ms\": 1.048, \"status\": 11013, "
              "\"status_name\": \"ttl_expired\", \"status_text\": \"~IP TTL EXPIRED TRANSIT\", "
              "\"unreachable\": null}, "
              "{\"address\": null, \"hop\": 2, \"host\": null, \"no_host_reason\": \"no answer\", "
              "\"rtt_ms\": null, \"status\": 11010, \"status_name\": \"timed_out\", "
              "\"status_text\": \"~IP REQ TIMED OUT\", \"unreachable\": null}, "
              "{\"address\": \"192.0.2.9\", \"hop\": 3, \"host\": \"target.lab\", "
              "\"no_host_reason\": null, \"rtt_ms\": 3.0, \"status\": 0, "
              "\"status_name\": \"echo_reply\", \"status_text\": \"~IP SUCCESS\", "
              "\"unreachable\": null}], "
              "\"options\": {\"flows\": 0, \"max_hops\": 30, \"port\": null, "
              "\"protocol\": \"icmp\", \"resolve\": true, \"timeout_ms\": 300}, "
              "\"outcome\": {\"end_hop\": 3, \"hops\": 3, \"result\": \"target_reached\", "
              "\"text\": \"Target Reached (3 Hops)\", \"unreachable\": null}, "
              "\"program\": \"hopwarden-trace\", \"source\": \"192.0.2.1\", "
              "\"started\": \"2026-03-01T12:34:56.789Z\", \"target\": \"target.lab\", "
              "\"version\": \"" +
                  std::string(kHopwardenVersion) + "\"}\n");
}

// The result and the text of the outcome always tell the same story.
TEST(TraceReportJson, TheOutcomesResultAndTextAgree) {
    // The hop count in the text is that of the hops recorded, 3, and not the limit of 30 in the
    // options, even when the hop limit ended the run. The raw strings need the delimiter j because
    // the text has a parenthesis followed by a quote, which would end a plain raw string.
    const struct {
        TTraceEnd end;
        const char* outcome;
    } cases[] = {
        {TTraceEnd::TargetReached, R"j({"end_hop": 3, "hops": 3, "result": "target_reached", )j"
                                   R"j("text": "Target Reached (3 Hops)", "unreachable": null})j"},
        {TTraceEnd::HopLimitReached,
         R"j({"end_hop": null, "hops": 3, "result": "hop_limit_reached", )j"
         R"j("text": "Target Not Reached (3 Hops)", "unreachable": null})j"},
        {TTraceEnd::Canceled,
         R"j({"end_hop": null, "hops": 3, "result": "canceled", "text": "Trace Route Canceled", )j"
         R"j("unreachable": null})j"},
    };
    for (const auto& c : cases) {
        TRunRecord run = SampleRun();
        run.end = c.end;
        // The sample's end hop of 3 belongs to a reached target; the other two cases expect
        // end_hop to be null.
        if (c.end != TTraceEnd::TargetReached)
            run.endHop.reset();
        EXPECT_EQ(RunPython(kJsonOutcomeScript, JsonReport(SampleOptions(), run)),
                  std::string(c.outcome) + "\n")
            << TraceEndName(c.end);
    }
}

TEST(TraceReportJson, AnErrorCarriesItsCodeAndMessageAndNoAddress) {
    const std::string canonical =
        RunPython(kJsonCanonicalScript, JsonReport(SampleOptions(), UnresolvedTargetRun()));
    // With sorted keys "address" comes first, so the opening brace in the searched text ties the
    // match to the start of the report object.
    EXPECT_NE(canonical.find("{\"address\": null, "), std::string::npos) << canonical;
    EXPECT_NE(canonical.find("\"family\": null, "), std::string::npos) << canonical;
    // No hops means an empty array, not null or a missing key, so a reader can loop over it
    // without a check.
    EXPECT_NE(canonical.find("\"hops\": [], "), std::string::npos) << canonical;
    // Code and message are separate members here; the outcome text joins them, as the CSV test of
    // the same run shows.
    EXPECT_NE(canonical.find("\"outcome\": {\"end_hop\": null, \"error\": {\"code\": 10110, "
                             "\"message\": \"Unable to resolve target system name\"}, \"hops\": 0, "
                             "\"result\": \"error\""),
              std::string::npos)
        << canonical;
}

// Valid UTF-8 comes through as the characters it encodes. A byte that is not part of a valid
// sequence becomes the code point of the same number, so FF reads as U+00FF. In a broken sequence
// this goes byte by byte: E2 82 followed by "a" gives U+00E2, U+0082 and "a".
TEST(TraceReportJson, HostTextsOfAnyBytesStayValidAndReadable) {
    const struct {
        const char* what;
        // A std::string and not a pointer, because one case holds a zero byte, at which a C string
        // would end. Where a letter that is also a hex digit follows a \x escape, the literal is
        // split, or the letter would be read as part of the escape.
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
    // All cases go into one report, a hop each, so Python runs once. A single host text that broke
    // the JSON would make the whole report unreadable and fail all the cases.
    TRunRecord run = SampleRun();
    run.hops.clear();
    std::string expected;
    for (const auto& test : cases) {
        run.hops.push_back(Hop(static_cast<int>(run.hops.size()) + 1, "10.0.0.1",
                               IP_TTL_EXPIRED_TRANSIT, 1000, test.host));
        expected += test.read + "\n";
    }
    // The target needs escaping too. The script prints just the hosts, so this is checked by the
    // report still parsing.
    run.target = cases[0].host;
    const std::string read = RunPython(kJsonHosts, JsonReport(SampleOptions(), run));
    // Compared line by line so that a failure names its case. Escaped output keeps each host on
    // one line. If Python printed too little, readLine comes back empty, which matches no expected
    // line.
    std::istringstream readLines(read), expectedLines(expected);
    std::string readLine, expectedLine;
    for (const auto& test : cases) {
        std::getline(readLines, readLine);
        std::getline(expectedLines, expectedLine);
        EXPECT_EQ(readLine, expectedLine) << test.what;
    }
}

TEST(TraceReportCsv, AHeaderThenARowPerHopThatPythonReadsBack) {
    TRunRecord run = SampleRun();
    // A comma, quotes and a CR LF, each of which forces quoting in CSV. The host name below adds a
    // bare line feed.
    run.target = "a,\"quoted\"\r\nname";
    run.hops[0].hostName = "x\ny";
    const std::string csv = CsvReport(SampleOptions(), run);
    // The last row ends in CR LF as well, like the rows before it.
    EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
    // The first nine of the 28 columns describe the run and its options, and are the same on each
    // row. Eight columns of the hop follow, then the eleven in outcome.
    const std::string trace = R"("a,\"quoted\"\r\nname", "192.0.2.9", "ipv4", )"
                              R"("2026-03-01T12:34:56.789Z", "2026-03-01T12:34:58.023Z", )"
                              R"("1234.567", "30", "300", "true", )";
    // After the end hop come seven empty fields: three for the run's unreachable answer, three for
    // the hop's, and one for mpls.
    const std::string outcome =
        R"j("target_reached", "", "Target Reached (3 Hops)", "3", "", "", "", "", "", "", ""])j";
    EXPECT_EQ(RunPython(kCsvRows, csv),
              R"(["target", "address", "family", "started", "ended", "duration_ms", )"
              R"("max_hops", "timeout_ms", "resolve", "hop", "hop_address", "host", )"
              R"("no_host_reason", "rtt_ms", "status", "status_name", "status_text", )"
              R"("outcome", "error_code", "outcome_text", "end_hop", "unreachable_kind", )"
              R"("unreachable_code", "unreachable_mark", "hop_unreachable_kind", )"
              R"("hop_unreachable_code", "hop_unreachable_mark", "mpls"])"
              "\n[" +
                  trace +
                  R"("1", "10.0.0.1", "x\ny", "", "1.048", "11013", "ttl_expired", )"
                  R"("~IP TTL EXPIRED TRANSIT", )" +
                  outcome + "\n[" + trace +
                  R"("2", "", "", "no answer", "", "11010", "timed_out", "~IP REQ TIMED OUT", )" +
                  outcome + "\n[" + trace +
                  R"("3", "192.0.2.9", "target.lab", "", "3.000", "0", "echo_reply", )"
                  R"("~IP SUCCESS", )" +
                  outcome + "\n");
    // RFC 4180: only fields that need it are quoted.
    EXPECT_NE(csv.find("\r\n\"a,\"\"quoted\"\"\r\nname\",192.0.2.9,"), std::string::npos) << csv;
}

TEST(TraceReportCsv, ARunWithoutHopsStillHasARow) {
    // Line breaks in fields are escaped, so the first one in this text ends the header. What
    // follows must be exactly one row: the nine run columns, eight empty hop columns, then the
    // outcome with its error code and text.
    const std::string rows = RunPython(kCsvRows, CsvReport(SampleOptions(), UnresolvedTargetRun()));
    EXPECT_EQ(
        rows.substr(rows.find('\n') + 1),
        R"(["target.lab", "", "", "2026-03-01T12:34:56.789Z", "2026-03-01T12:34:58.023Z", )"
        R"("1234.567", "30", "300", "true", "", "", "", "", "", "", "", "", "error", )"
        R"("10110", "Unable to resolve target system name, Error: 10110", "", "", "", "", "", )"
        R"("", "", ""])"
        "\n");
}

// Hop numbers are padded to three digits, and times are microseconds shown as milliseconds with
// three decimals: 37 gives 0.037 and 10,000,000 gives 10000.000, without grouping. With resolve
// off, the third column repeats the address.
TEST(TraceReportText, RowsShowAStarForAProbeWithoutAnswerAndTimesToTheMicrosecond) {
    const struct {
        const char* name;
        THopRecord hop;
        bool resolve;
        const char* row;
    } cases[] = {
        {"answered", Hop(1, "10.0.0.1", IP_TTL_EXPIRED_TRANSIT, 2048, std::nullopt), false,
         "001\t10.0.0.1\t10.0.0.1\t2.048 ms\n"},
        {"under a millisecond", Hop(2, "10.0.0.2", IP_TTL_EXPIRED_TRANSIT, 37, std::nullopt), false,
         "002\t10.0.0.2\t10.0.0.2\t0.037 ms\n"},
        {"silent", Hop(7, std::nullopt, IP_REQ_TIMED_OUT, std::nullopt, std::nullopt), false,
         "007\t*\t*\t*\n"},
        {"long", Hop(255, "10.0.0.3", IP_SUCCESS, 10'000'000, std::nullopt), false,
         "255\t10.0.0.3\t10.0.0.3\t10000.000 ms\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextReportRow(c.hop, c.resolve), c.row) << c.name;

    // With resolve on, the third column is the host column. By default a silent hop shows its
    // hostText there, even a "~" text, while its address and time stay stars.
    THopRecord named = Hop(3, "10.0.0.3", IP_TTL_EXPIRED_TRANSIT, 3000, "r3.lab");
    named.hostText = "r3.lab";
    EXPECT_EQ(TextReportRow(named, true), "003\t10.0.0.3\tr3.lab\t3.000 ms\n");
    THopRecord silent = Hop(4, std::nullopt, IP_REQ_TIMED_OUT, std::nullopt, std::nullopt);
    silent.hostText = "~IP REQ TIMED OUT";
    EXPECT_EQ(TextReportRow(silent, true), "004\t*\t~IP REQ TIMED OUT\t*\n");

    // hopwarden-trace's rows: a hop without a name shows its address, never a "~" text.
    THopRecord nameless =
        Hop(5, "10.0.0.5", IP_TTL_EXPIRED_TRANSIT, 5000, std::nullopt, TNoHostReason::NotFound);
    nameless.hostText = "~Authoritative Answer Host not found.";
    EXPECT_EQ(TextReportRow(nameless, true, TNoNameShown::Address),
              "005\t10.0.0.5\t10.0.0.5\t5.000 ms\n");
    EXPECT_EQ(TextReportRow(named, true, TNoNameShown::Address),
              "003\t10.0.0.3\tr3.lab\t3.000 ms\n");
    // A silent hop has no address to fall back on, so a star takes the place of its "~" text.
    EXPECT_EQ(TextReportRow(silent, true, TNoNameShown::Address), "004\t*\t*\t*\n");
}

TEST(TraceReportJsonLines, EachLineIsOneObjectOfItsType) {
    // Each line's type, and the hop and address a hop line has; the report line's outcome.
    const char* const script =
        "import json, sys\n"
        "for line in sys.stdin.buffer.read().decode('utf-8').split('\\n')[:-1]:\n"
        "    value = json.loads(line)\n"
        "    print(value['type'], value.get('hop'), value.get('address'), value.get('host'),\n"
        "          value.get('no_host_reason'), value.get('outcome', {}).get('result'))\n";
    const TRunRecord run = SampleRun();
    std::string lines;
    for (const THopRecord& hop : run.hops)
        lines += JsonLinesHop(hop);
    // The report line is made from the finished JSON report, so its fields are those of the plain
    // JSON view with a type added.
    lines += JsonLinesReport(JsonReport(SampleOptions(), run));
    std::string expected;
    // Python prints None for null and for a missing key alike, so this does not tell the two
    // apart. Hop 2 of the sample gives "hop 2 None None no answer None".
    for (const THopRecord& hop : run.hops)
        expected += "hop " + std::to_string(hop.hop) + " " + hop.address.value_or("None") + " " +
                    hop.hostName.value_or("None") + " " +
                    (hop.hostName ? "None" : NoHostReasonText(hop.noHostReason)) + " None\n";
    // The report line has no hop, host or reason at its top level. Its address is the run's, and
    // its result must be the word TraceEndName gives.
    expected += std::string("report None ") + run.address.value_or("None") + " None None " +
                TraceEndName(run.end) + "\n";
    EXPECT_EQ(RunPython(script, lines), expected);
}

// A router's label stack after the hop's time, one bracket per entry, and in JSON only on
// the hop that has one.
TEST(TraceReportMpls, TheLabelStackFollowsTheTimeInTextAndIsAnArrayInJson) {
    THopRecord labelled = Hop(2, "10.0.0.2", IP_TTL_EXPIRED_TRANSIT, 1500, std::nullopt);
    // Label, traffic class, bottom-of-stack flag and TTL, in that order. The flag reads as S 0 or
    // S 1, and both views keep the order of the entries.
    labelled.mpls = {{16004, 5, false, 254}, {24001, 0, true, 1}};
    EXPECT_EQ(TextReportRow(labelled, false),
              "002\t10.0.0.2\t10.0.0.2\t1.500 ms [MPLS: Lbl 16004 TC 5 S 0 TTL 254] "
              "[MPLS: Lbl 24001 TC 0 S 1 TTL 1]\n");
    TRunRecord run;
    run.target = "10.9.9.9";
    run.end = TTraceEnd::HopLimitReached;
    run.hops = {Hop(1, "10.0.0.1", IP_TTL_EXPIRED_TRANSIT, 1000, std::nullopt), labelled};
    // hop.get gives None for the hop without labels. Python prints a dict in the order its keys
    // were read, so the expected text also fixes the member order label, tc, s, ttl.
    const char* const script = "import json, sys\n"
                               "for hop in json.load(sys.stdin)['hops']:\n"
                               "    print(hop['hop'], hop.get('mpls'))\n";
    EXPECT_EQ(RunPython(script, JsonReport(TReportOptions{}, run)),
              "1 None\n"
              "2 [{'label': 16004, 'tc': 5, 's': 0, 'ttl': 254}, "
              "{'label': 24001, 'tc': 0, 's': 1, 'ttl': 1}]\n");
}

TEST(TraceReportTime, UtcTimeTextHasMillisecondsAndAZ) {
    // The leap day of 2000 checks the rule for years divisible by 400. The time of -1 ms has to
    // round down to the previous second and read .999; rounding toward zero would land in 1970.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1772368496789, "2026-03-01T12:34:56.789Z"},
        {951782400001, "2000-02-29T00:00:00.001Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& [milliseconds, text] : cases)
        EXPECT_EQ(UtcTimeText(std::chrono::system_clock::time_point(
                      std::chrono::milliseconds(milliseconds))),
                  text);
}

} // namespace

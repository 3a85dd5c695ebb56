// SPDX-License-Identifier: MIT
// The reports made from their field tables, read back by Python's csv and json modules: every
// CSV row as wide as the header, with or without hops, responders and flows, and no JSON
// object that names a key twice.

#include "ContinuousReport.h"
#include "IcmpStatus.h"
#include "PythonRun.h"
#include "TraceReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "ok" when every row has a field per column of the header, else the widths found.
const char* const kCsvWidths =
    "import csv, io, sys\n"
    "text = sys.stdin.buffer.read().decode('utf-8')\n"
    "rows = list(csv.reader(io.StringIO(text, newline=''), strict=True))\n"
    "assert len(set(rows[0])) == len(rows[0]), 'a column named twice'\n"
    "widths = sorted({len(row) for row in rows})\n"
    "print('ok' if len(rows) > 1 and widths == [len(rows[0])] else widths)\n";

// Fails on a key named twice in any object; prints "ok" otherwise.
const char* const kJsonKeysOnce =
    "import json, sys\n"
    "def once(pairs):\n"
    "    keys = [key for key, _ in pairs]\n"
    "    assert len(keys) == len(set(keys)), 'a key named twice: %r' % keys\n"
    "    return dict(pairs)\n"
    "json.loads(sys.stdin.buffer.read().decode('utf-8'), object_pairs_hook=once)\n"
    "print('ok')\n";

TRunRecord ClassicRun(bool withHops) {
    TRunRecord run;
    run.target = "192.0.2.9";
    run.address = "192.0.2.9";
    run.family = TTracedFamily::Ipv4;
    run.end = TTraceEnd::Unreachable;
    run.endHop = 3;
    run.unreachable = TUnreachable{TUnreachableKind::Host, 1};
    if (!withHops)
        return run;
    THopRecord router;
    router.hop = 1;
    router.address = "10.0.0.1";
    router.status = IP_TTL_EXPIRED_TRANSIT;
    router.roundTripUs = 1000;
    router.mpls = {{24001, 0, true, 1}};
    THopRecord silent;
    silent.hop = 2;
    silent.status = IP_REQ_TIMED_OUT;
    THopRecord refusing = router;
    refusing.hop = 3;
    refusing.mpls.clear();
    refusing.status = IP_DEST_HOST_UNREACHABLE;
    refusing.unreachable = run.unreachable;
    run.hops = {router, silent, refusing};
    return run;
}

// Hop 1 answered by two nodes over two flows, with names; hop 2 silent; hop 3 refused.
TContinuousReport ContinuousRun(bool withHops) {
    TContinuousReport report;
    report.run = ClassicRun(false);
    report.rounds = 2;
    if (!withHops)
        return report;
    std::vector<TContinuousHopState> states(3);
    for (std::size_t i = 0; i < states.size(); ++i)
        states[i].hop = static_cast<int>(i) + 1;
    states[0].flows.resize(2);
    states[0].statistics.AddAnswer("10.0.0.1", 1000);
    states[0].flows[0].AddAnswer("10.0.0.1", 1000);
    states[0].statistics.AddAnswer("10.0.0.2", 1200);
    states[0].flows[1].AddAnswer("10.0.0.2", 1200);
    states[0].mpls = {{24001, 0, true, 1}};
    states[1].flows.resize(2);
    states[1].statistics.AddLoss();
    states[1].flows[0].AddLoss();
    states[2].statistics.AddAnswer("10.0.2.1", 3000);
    states[2].unreachable = report.run.unreachable;
    TContinuousReport made = ContinuousReportOf(report.run, report.rounds, states, nullptr);
    made.hops[0].responders[0].hostName = "r1.lab";
    made.hops[0].responders[0].asn = TAsnRecord{"64500", "10.0.0.0/8"};
    return made;
}

TEST(ReportFieldTable, EveryCsvRowIsAsWideAsTheHeaderAndNoJsonKeyComesTwice) {
    TReportOptions options;
    options.resolve = true;
    options.asn = true;
    const struct {
        const char* name;
        std::string csv;
        std::string json;
    } cases[] = {
        {"classic", CsvReport(options, ClassicRun(true)), JsonReport(options, ClassicRun(true))},
        {"classic without hops", CsvReport(options, ClassicRun(false)),
         JsonReport(options, ClassicRun(false))},
        {"continuous", ContinuousCsvReport(options, ContinuousRun(true)),
         ContinuousJsonReport(options, ContinuousRun(true))},
        {"continuous without hops", ContinuousCsvReport(options, ContinuousRun(false)),
         ContinuousJsonReport(options, ContinuousRun(false))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunPython(kCsvWidths, c.csv), "ok\n") << c.csv;
        EXPECT_EQ(RunPython(kJsonKeysOnce, c.json), "ok\n") << c.json;
    }
}

// The engine's verdict on each hop, as the last member of its JSON object and the last CSV
// column, on every row of the hop (its flows' rows too), so that readers by position keep
// working.
TEST(ReportFieldTable, EachContinuousHopSaysWhatItsLatestAnswerSaidOfThePath) {
    const struct {
        THopVerdict verdict;
        const char* json;
        const char* csv;
    } cases[] = {
        {THopVerdict::PassedOn, R"(["verdict", "passed_on"])", "passed_on"},
        {THopVerdict::None, R"(["verdict", null])", ""},
        {THopVerdict::Unreachable, R"(["verdict", "unreachable"])", "unreachable"},
        {THopVerdict::Reached, R"(["verdict", "reached"])", "reached"},
    };
    std::vector<TContinuousHopState> states;
    std::string json;
    std::string csv = "verdict\n";
    for (const auto& c : cases) {
        TContinuousHopState state;
        state.hop = static_cast<int>(states.size()) + 1;
        state.verdict = c.verdict;
        state.statistics.AddLoss();
        state.flows.resize(2); // a row for the hop, then one per flow
        states.push_back(state);
        json += std::string(c.json) + "\n";
        for (int row = 0; row < 3; ++row)
            csv += std::to_string(state.hop) + " " + c.csv + "\n";
    }
    const TContinuousReport report = ContinuousReportOf(TRunRecord(), 1, states, nullptr);
    const TReportOptions options;
    EXPECT_EQ(RunPython("import json, sys\n"
                        "for hop in json.loads(sys.stdin.read())['hops']:\n"
                        "    print(json.dumps(list(hop.items())[-1]))\n",
                        ContinuousJsonReport(options, report)),
              json);
    EXPECT_EQ(RunPython("import csv, io, sys\n"
                        "rows = list(csv.reader(io.StringIO(sys.stdin.read(), newline='')))\n"
                        "print(rows[0][-1])\n"
                        "hop = rows[0].index('hop')\n"
                        "for row in rows[1:]: print(row[hop], row[-1])\n",
                        ContinuousCsvReport(options, report)),
              csv);
}

} // namespace

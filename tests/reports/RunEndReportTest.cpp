// SPDX-License-Identifier: MIT
// How each way a run ends reads in every report view, classic and continuous: the text's
// closing lines and marks, JSON's outcome and hop fields, CSV's last columns (the
// machine-readable ones read back by Python's json and csv modules).

#include "ContinuousReport.h"
#include "IcmpStatus.h"
#include "PythonRun.h"
#include "TraceReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// The outcome of a JSON report, keys sorted, and the "unreachable" of its last hop.
const char* const kJsonEnd =
    "import json, sys\n"
    "value = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
    "print(json.dumps(value['outcome'], sort_keys=True))\n"
    "print(json.dumps(value['hops'][-1]['unreachable'] if value['hops'] else 'no hops',"
    " sort_keys=True))\n";

// Ten columns of a CSV report's header and of its last row, from "outcome" on.
const char* const kCsvEnd = "import csv, io, json, sys\n"
                            "text = sys.stdin.buffer.read().decode('utf-8')\n"
                            "rows = list(csv.reader(io.StringIO(text, newline=''), strict=True))\n"
                            "at = rows[0].index('outcome')\n"
                            "print(json.dumps(rows[0][at:at + 10]))\n"
                            "print(json.dumps(rows[-1][at:at + 10]))\n";

const char* const kCsvEndHeader =
    R"j(["outcome", "error_code", "outcome_text", "end_hop", "unreachable_kind", )j"
    R"j("unreachable_code", "unreachable_mark", "hop_unreachable_kind", "hop_unreachable_code", )j"
    R"j("hop_unreachable_mark"])j";

const auto kStarted =
    std::chrono::system_clock::time_point(std::chrono::milliseconds(1772368496789));
const std::string kTarget = "192.0.2.9";

// How a run ended, and what each view says of it.
struct TEndCase {
    const char* name;
    TTraceEnd end;
    int hops; // hops 1..hops were delivered; the last is the one that ended the path
    std::optional<int> endHop;
    std::optional<TUnreachable> unreachable; // the run's, and its last hop's
    bool lastHopAnswered;                    // false: silent, or this host refused the send
    std::string lastRow;                     // the classic text's row of the last hop
    std::string lastResponder;               // the continuous table's last row's responder
    std::string textEnd;                     // the text views' lines after the hops
    std::string jsonOutcome;
    std::string jsonLastHop; // the last hop's "unreachable"
    std::string csvLastRow;  // the last row's last ten columns
};

const TEndCase kCases[] = {
    {"target reached", TTraceEnd::TargetReached, 3, 3, std::nullopt, true,
     "003\t192.0.2.9\t192.0.2.9\t3.000 ms\n", "  192.0.2.9", "Target Reached (3 Hops)\n",
     R"j({"end_hop": 3, "hops": 3, "result": "target_reached", "text": "Target Reached (3 Hops)", )j"
     R"j("unreachable": null})j",
     "null", R"j(["target_reached", "", "Target Reached (3 Hops)", "3", "", "", "", "", "", ""])j"},
    {"host unreachable from a router", TTraceEnd::Unreachable, 4, 4,
     TUnreachable{TUnreachableKind::Host, 1}, true, "004\t10.0.0.4\t10.0.0.4\t4.000 ms !H\n",
     "  10.0.0.4 !H", "hop 4 (10.0.0.4) answered: host unreachable\nTarget Not Reached (4 Hops)\n",
     R"j({"end_hop": 4, "hops": 4, "result": "unreachable", "text": "Target Not Reached (4 Hops)", )j"
     R"j("unreachable": {"code": 1, "kind": "host", "mark": "!H"}})j",
     R"j({"code": 1, "kind": "host", "mark": "!H"})j",
     R"j(["unreachable", "", "Target Not Reached (4 Hops)", "4", "host", "1", "!H", "host", "1", )j"
     R"j("!H"])j"},
    {"administratively prohibited", TTraceEnd::Unreachable, 2, 2,
     TUnreachable{TUnreachableKind::Prohibited, 13}, true, "002\t10.0.0.2\t10.0.0.2\t2.000 ms !X\n",
     "  10.0.0.2 !X",
     "hop 2 (10.0.0.2) answered: administratively prohibited\nTarget Not Reached (2 Hops)\n",
     R"j({"end_hop": 2, "hops": 2, "result": "unreachable", "text": "Target Not Reached (2 Hops)", )j"
     R"j("unreachable": {"code": 13, "kind": "prohibited", "mark": "!X"}})j",
     R"j({"code": 13, "kind": "prohibited", "mark": "!X"})j",
     R"j(["unreachable", "", "Target Not Reached (2 Hops)", "2", "prohibited", "13", "!X", )j"
     R"j("prohibited", "13", "!X"])j"},
    {"a code without a name of its own", TTraceEnd::Unreachable, 3, 3,
     TUnreachable{TUnreachableKind::Other, 14}, true, "003\t10.0.0.3\t10.0.0.3\t3.000 ms !V\n",
     "  10.0.0.3 !V",
     "hop 3 (10.0.0.3) answered: unreachable, code 14\nTarget Not Reached (3 Hops)\n",
     R"j({"end_hop": 3, "hops": 3, "result": "unreachable", "text": "Target Not Reached (3 Hops)", )j"
     R"j("unreachable": {"code": 14, "kind": "other", "mark": "!V"}})j",
     R"j({"code": 14, "kind": "other", "mark": "!V"})j",
     R"j(["unreachable", "", "Target Not Reached (3 Hops)", "3", "other", "14", "!V", "other", )j"
     R"j("14", "!V"])j"},
    {"no route, refused by this host", TTraceEnd::Unreachable, 1, 1,
     TUnreachable{TUnreachableKind::Net, 0}, false, "001\t*\t*\t* !N\n", "  * !N",
     "hop 1: net unreachable\nTarget Not Reached (1 Hops)\n",
     R"j({"end_hop": 1, "hops": 1, "result": "unreachable", "text": "Target Not Reached (1 Hops)", )j"
     R"j("unreachable": {"code": 0, "kind": "net", "mark": "!N"}})j",
     R"j({"code": 0, "kind": "net", "mark": "!N"})j",
     R"j(["unreachable", "", "Target Not Reached (1 Hops)", "1", "net", "0", "!N", "net", "0", )j"
     R"j("!N"])j"},
    {"hop limit reached", TTraceEnd::HopLimitReached, 5, std::nullopt, std::nullopt, false,
     "005\t*\t*\t*\n", "  *", "Target Not Reached (5 Hops)\n",
     R"j({"end_hop": null, "hops": 5, "result": "hop_limit_reached", )j"
     R"j("text": "Target Not Reached (5 Hops)", "unreachable": null})j",
     "null",
     R"j(["hop_limit_reached", "", "Target Not Reached (5 Hops)", "", "", "", "", "", "", ""])j"},
    // The error goes to standard error, not into the text.
    {"error", TTraceEnd::Error, 0, std::nullopt, std::nullopt, false, "", "", "",
     R"j({"end_hop": null, "error": {"code": 10110, "message": "Unable to resolve target system )j"
     R"j(name"}, "hops": 0, "result": "error", "text": "Unable to resolve target system name, )j"
     R"j(Error: 10110", "unreachable": null})j",
     "\"no hops\"",
     R"j(["error", "10110", "Unable to resolve target system name, Error: 10110", "", "", "", )j"
     R"j("", "", "", ""])j"},
    {"canceled", TTraceEnd::Canceled, 2, std::nullopt, std::nullopt, true,
     "002\t10.0.0.2\t10.0.0.2\t2.000 ms\n", "  10.0.0.2", "Trace Route Canceled\n",
     R"j({"end_hop": null, "hops": 2, "result": "canceled", "text": "Trace Route Canceled", )j"
     R"j("unreachable": null})j",
     "null", R"j(["canceled", "", "Trace Route Canceled", "", "", "", "", "", "", ""])j"},
};

// The address of hop n of a case: routers on the way, the target at the hop it answered.
std::optional<std::string> HopAddress(const TEndCase& c, int hop) {
    if (hop < c.hops || c.lastHopAnswered)
        return c.end == TTraceEnd::TargetReached && hop == c.hops ? kTarget
                                                                  : "10.0.0." + std::to_string(hop);
    return std::nullopt;
}

TRunRecord RunOf(const TEndCase& c) {
    TRunRecord run;
    run.target = kTarget;
    run.address = kTarget;
    run.family = TTracedFamily::Ipv4;
    run.started = kStarted;
    run.ended = kStarted + std::chrono::seconds(1);
    run.end = c.end;
    run.endHop = c.endHop;
    run.unreachable = c.unreachable;
    if (c.end == TTraceEnd::Error) {
        run.address.reset();
        run.family = TTracedFamily::None;
        run.errorCode = 10110;
        run.errorMessage = "Unable to resolve target system name";
    }
    return run;
}

TRunRecord ClassicRun(const TEndCase& c) {
    TRunRecord run = RunOf(c);
    for (int number = 1; number <= c.hops; ++number) {
        THopRecord hop;
        hop.hop = number;
        hop.address = HopAddress(c, number);
        hop.status = hop.address ? IP_TTL_EXPIRED_TRANSIT : IP_REQ_TIMED_OUT;
        if (hop.address)
            hop.roundTripUs = 1000 * static_cast<std::uint32_t>(number);
        if (number == c.hops) {
            hop.unreachable = c.unreachable;
            if (c.end == TTraceEnd::TargetReached)
                hop.status = IP_SUCCESS;
            if (c.unreachable)
                hop.status = IP_DEST_HOST_UNREACHABLE;
        }
        run.hops.push_back(hop);
    }
    return run;
}

TContinuousReport ContinuousRun(const TEndCase& c) {
    TContinuousReport report;
    report.run = RunOf(c);
    report.rounds = 3;
    for (int number = 1; number <= c.hops; ++number) {
        TContinuousHop hop;
        hop.hop = number;
        if (const auto address = HopAddress(c, number)) {
            for (int round = 0; round < report.rounds; ++round)
                hop.statistics.AddAnswer(*address, 1000);
            hop.responders.push_back(
                {*address, report.rounds, std::nullopt, std::nullopt, TNoHostReason::NotLookedUp});
        } else {
            for (int round = 0; round < report.rounds; ++round)
                hop.statistics.AddLoss();
        }
        if (number == c.hops)
            hop.unreachable = c.unreachable;
        report.hops.push_back(hop);
    }
    return report;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The JSON and CSV views' end of a report, read back, against the case's.
void ExpectMachineReadableEnd(const TEndCase& c, const std::string& json, const std::string& csv) {
    EXPECT_EQ(RunPython(kJsonEnd, json), c.jsonOutcome + "\n" + c.jsonLastHop + "\n");
    EXPECT_EQ(RunPython(kCsvEnd, csv), std::string(kCsvEndHeader) + "\n" + c.csvLastRow + "\n");
}

TEST(RunEndReport, TheClassicViewsSayHowEachRunEnded) {
    const TReportOptions options;
    for (const TEndCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const TRunRecord run = ClassicRun(c);
        std::string rows;
        for (const THopRecord& hop : run.hops)
            rows += TextReportRow(hop, false);
        EXPECT_TRUE(EndsWith(rows, c.lastRow)) << rows;
        // Only the hop that ended the path is marked.
        EXPECT_EQ(std::count(rows.begin(), rows.end(), '!'), c.unreachable ? 1 : 0) << rows;
        EXPECT_EQ(TextReportEnd(run), c.textEnd);
        ExpectMachineReadableEnd(c, JsonReport(options, run), CsvReport(options, run));
    }
}

TEST(RunEndReport, TheContinuousViewsSayHowEachRunEnded) {
    const TReportOptions options;
    for (const TEndCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const TContinuousReport report = ContinuousRun(c);
        std::string table;
        const std::vector<std::string> lines = ContinuousTableLines(options, report);
        for (const std::string& line : lines)
            table += line + "\n";
        // The responder (and its mark) right after the hop, the statistics after it.
        EXPECT_NE((lines.back() + " ").find(c.lastResponder + " "), std::string::npos) << table;
        // Only the hop that ended the path is marked.
        EXPECT_EQ(std::count(table.begin(), table.end(), '!'), c.unreachable ? 1 : 0) << table;
        const std::string text = ContinuousTextReport(options, report);
        EXPECT_EQ(text.substr(0, table.size()), table);
        EXPECT_EQ(text.substr(table.size()), c.textEnd);
        ExpectMachineReadableEnd(c, ContinuousJsonReport(options, report),
                                 ContinuousCsvReport(options, report));
    }
}

} // namespace

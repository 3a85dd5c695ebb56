// SPDX-License-Identifier: MIT
// hopwarden-trace --format=json and csv in a lab, read back by Python: host names with bytes
// that need escaping come from the source's hosts file. (A name server cannot deliver them
// here: dnsmasq turns non-ASCII names into their xn-- form, and the system resolver drops
// answers whose names hold quotes or backslashes.)

#include "LabTestSupport.h"
#include "PythonRun.h"

#include <gtest/gtest.h>

namespace {

// Each hop of a JSON report as "hop address host rtt-is-a-number status", the host dumped
// with ASCII escapes; then the outcome.
const char* const kHopsScript =
    "import json, sys\n"
    "report = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
    "for hop in report['hops']:\n"
    "    print(hop['hop'], hop['address'], json.dumps(hop['host']),\n"
    "          type(hop['rtt_ms']).__name__, hop['status'])\n"
    "print(report['address'], report['outcome']['result'], report['options']['resolve'])\n";

// The host column of each CSV row after the header, dumped with ASCII escapes.
const char* const kCsvHostsScript =
    "import csv, io, json, sys\n"
    "text = sys.stdin.buffer.read().decode('utf-8', 'surrogateescape')\n"
    "rows = list(csv.reader(io.StringIO(text, newline=''), strict=True))\n"
    "column = rows[0].index('host')\n"
    "for row in rows[1:]: print(json.dumps(row[column]))\n";

TEST(LabReport, HostNamesOfAnyBytesComeThroughBothFormats) {
    TLabScenario scenario = LabChain6(2);
    scenario.hostsFile = {{"we\"ird\\back.lab", "fd00:1::1"},
                          {"h\xC3\xA4st\xFF.lab", "fd00:2::1"},
                          {"target.lab", "fd00:9::9"}};
    TLabNetwork lab(scenario);
    const std::vector<std::string> argv{TraceProgram(), "-r", "-w", "300", "target.lab"};

    std::vector<std::string> json = argv;
    json.insert(json.end() - 1, "--format=json");
    const TLabCommandResult report = lab.Run(lab.SourceNamespace(), json);
    EXPECT_EQ(report.exitCode, 0) << report.errors;
    EXPECT_EQ(report.errors, "");
    EXPECT_EQ(RunPython(kHopsScript, report.output),
              "1 fd00:1::1 \"we\\\"ird\\\\back.lab\" float 11013\n"
              "2 fd00:2::1 \"h\\u00e4st\\u00ff.lab\" float 11013\n"
              "3 fd00:9::9 \"target.lab\" float 0\n"
              "fd00:9::9 target_reached True\n");

    std::vector<std::string> csv = argv;
    csv.insert(csv.end() - 1, "--format=csv");
    const TLabCommandResult rows = lab.Run(lab.SourceNamespace(), csv);
    EXPECT_EQ(rows.exitCode, 0) << rows.errors;
    // CSV keeps the bytes as they came; Python reads the stray one back as a surrogate.
    EXPECT_EQ(RunPython(kCsvHostsScript, rows.output), "\"we\\\"ird\\\\back.lab\"\n"
                                                       "\"h\\u00e4st\\udcff.lab\"\n"
                                                       "\"target.lab\"\n");
}

TEST(LabReport, AnUnresolvableTargetIsAReportToo) {
    TLabScenario scenario = LabChain(1);
    scenario.dns = true;
    TLabNetwork lab(scenario);
    const TLabCommandResult result =
        lab.Run(lab.SourceNamespace(), {TraceProgram(), "--format=json", "-6", "--", "10.9.9.9"});
    EXPECT_EQ(result.exitCode, 1);
    const std::string canonical = RunPython(kJsonCanonicalScript, result.output);
    EXPECT_NE(canonical.find("\"address\": null"), std::string::npos) << canonical;
    EXPECT_NE(canonical.find("\"error\": {\"code\": 10110, "), std::string::npos) << canonical;
}

} // namespace

// SPDX-License-Identifier: MIT
// Whatever a user types as the target gives a trace or the resolve error, in bounded time:
// never a crash and never a hang. Run through hopwarden-trace in a lab with a name server,
// so that no lookup leaves the lab.

#include "LabTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Stands for the one line that says why the target has no address.
constexpr const char* kUnresolvable = "no address";

TEST(LabBadTarget, EveryTargetTextGivesATraceOrTheResolveError) {
    TLabScenario scenario = LabChain(1);
    scenario.dns = true;
    TLabNetwork lab(scenario);
    const struct {
        const char* what;
        std::string target;
        int exitCode;
        std::string outcome;
        std::string lastAddress; // of the last row, for a trace
    } cases[] = {
        {"empty", "", 1, kUnresolvable, ""},
        {"blanks", "   ", 1, kUnresolvable, ""},
        {"10,000 characters", std::string(10000, 'a'), 1, kUnresolvable, ""},
        {"a long dotted name", std::string(300, 'b') + ".lab", 1, kUnresolvable, ""},
        {"non-ASCII", "h\xC3\xA4st.lab", 1, kUnresolvable, ""},
        {"control characters",
         "a\x01\x7F"
         "b",
         1, kUnresolvable, ""},
        {"a leading minus", "-1", 1, kUnresolvable, ""},
        {"an address with a trailing dot", "10.9.9.9.", 1, kUnresolvable, ""},
        {"too many parts", "10.9.9.9.9", 1, kUnresolvable, ""},
        // The system's address syntax takes short and hexadecimal forms.
        {"short form", "10.9.2313", 0, "Target Reached (2 Hops)", "10.9.9.9"},
        {"hexadecimal parts", "0xa.9.9.9", 0, "Target Reached (2 Hops)", "10.9.9.9"},
        {"loopback in hexadecimal", "0x7f.1", 0, "Target Reached (1 Hops)", "127.0.0.1"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const TLabCommandResult result = lab.Run(
            lab.SourceNamespace(), {TraceProgram(), "-m", "3", "-w", "100", "--", test.target});
        EXPECT_EQ(result.exitCode, test.exitCode) << result.errors;
        const TLabTraceOutput trace = ParseTraceOutput(result.output);
        // An error goes to standard error; the report of a trace to standard output.
        const bool failed = test.exitCode != 0;
        if (failed)
            EXPECT_TRUE(IsResolveFailureLine(result.errors, test.target)) << result.errors;
        else
            EXPECT_EQ(trace.outcome, test.outcome) << result.output;
        EXPECT_EQ(trace.unparsed, "");
        if (test.lastAddress.empty()) {
            EXPECT_TRUE(trace.hops.empty()) << result.output;
        } else {
            ASSERT_FALSE(trace.hops.empty()) << result.output;
            EXPECT_EQ(trace.hops.back().address, test.lastAddress);
        }
    }
}

} // namespace

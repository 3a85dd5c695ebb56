// SPDX-License-Identifier: MIT
#include "TraceTexts.h"
#include "TraceLimits.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Hop numbers are padded with zeros to at least three digits and longer ones are not cut: 9 gives
// "009", 1000 stays "1000". Times are not padded.
TEST(TraceTextsTest, HopNumbersAndTimes) {
    const std::pair<int, const char*> hops[] = {{1, "001"},    {9, "009"},   {10, "010"},
                                                {99, "099"},   {100, "100"}, {255, "255"},
                                                {1000, "1000"}};
    for (const auto& [hop, text] : hops)
        EXPECT_EQ(HopNumberText(hop), text);
    EXPECT_EQ(RoundTripText(0), "0 ms");
    EXPECT_EQ(RoundTripText(2500), "2500 ms");
}

// The leading blank belongs to each text, and the target goes in untrimmed: " host " keeps its own
// blanks, which leaves two on either side of it.
TEST(TraceTextsTest, StatusTexts) {
    EXPECT_EQ(TracingRouteText(" host "), " Tracing Route to  host  ...");
    EXPECT_EQ(ResolvingText(7, "10.0.0.7"), " Hop 7 -> Resolving 10.0.0.7 ...");
    EXPECT_EQ(TraceErrorText("Unable to resolve target system name", 10110),
              " Unable to resolve target system name, Error: 10110");
    EXPECT_EQ(TargetReachedText(1), " Target Reached (1 Hops)");
}

// With lookups off the host column repeats the address, even when a name is passed in. With
// lookups on it shows the given text as it is, a failure text included.
TEST(TraceTextsTest, HopRowsShowTheHostNameOnlyWhenNamesAreLookedUp) {
    const struct {
        const char* hostName;
        bool resolve;
        const char* host;
    } cases[] = {
        {"router.lab", true, "router.lab"},
        {"router.lab", false, "10.0.0.7"},
        {"~HOST NOT FOUND", true, "~HOST NOT FOUND"},
        {"", false, "10.0.0.7"},
    };
    for (const auto& c : cases) {
        const THopRowTexts row = HopRowTexts(7, 12, "10.0.0.7", c.hostName, c.resolve);
        EXPECT_EQ(row.hop, "007");
        EXPECT_EQ(row.address, "10.0.0.7");
        EXPECT_EQ(row.host, c.host) << c.hostName << " resolve " << c.resolve;
        EXPECT_EQ(row.roundTrip, "12 ms");
    }
}

// Timeouts are held to 100 through 10000. The bounds must be applied to the long long before it is
// narrowed to int, or LLONG_MAX could turn into some small or negative value instead of 10000.
TEST(TraceTextsTest, TimeoutsAreBroughtWithinTheirLimits) {
    const std::pair<long long, int> cases[] = {
        {LLONG_MIN, 100}, {-1, 100},      {0, 100},       {99, 100},         {100, 100},
        {2500, 2500},     {10000, 10000}, {10001, 10000}, {LLONG_MAX, 10000}};
    for (const auto& [given, bounded] : cases)
        EXPECT_EQ(BoundedTimeout(given), bounded) << given;
}

} // namespace

// SPDX-License-Identifier: MIT
// The continuous table fitted to a terminal's width: the hop and its whole address first,
// then as many statistics as fit, the least needed going first; long names shortened in the
// middle; nothing from the network that a terminal would take as a control sequence.

#include "ContinuousReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A path of hops routers, each answering every round, the last one the target; names when
// named, and every fifth hop with a second responder.
TContinuousReport Path(int hops, bool ipv6, bool named) {
    TContinuousReport report;
    report.run.target = "target.example";
    report.run.address = ipv6 ? "2001:db8:ffff:ffff:ffff:ffff:ffff:9" : "198.51.100.9";
    report.run.source = ipv6 ? "2001:db8::1" : "198.51.100.1";
    // Matches the two answers added to each hop below, so no hop shows a loss.
    report.rounds = 2;
    for (int number = 1; number <= hops; ++number) {
        TContinuousHop hop;
        // Counted from 1, while the hops vector starts at 0; the checks on rows therefore add 1 to
        // the index.
        hop.hop = number;
        const std::string address =
            ipv6 ? "2001:db8:ffff:ffff:ffff:ffff:ffff:" + std::to_string(number)
                 : "198.51.100." + std::to_string(number);
        hop.statistics.AddAnswer(address, 1500);
        hop.statistics.AddAnswer(address, 2500);
        TContinuousResponder responder{address, 2, std::nullopt, std::nullopt,
                                       TNoHostReason::NotLookedUp};
        if (named)
            responder.hostName = "core-router-" + std::to_string(number) +
                                 ".a-rather-long-backbone-name.example.net";
        hop.responders.push_back(responder);
        if (number % 5 == 0)
            hop.responders.push_back(
                {address + "0", 1, std::nullopt, std::nullopt, TNoHostReason::NotLookedUp});
        report.hops.push_back(hop);
    }
    return report;
}

bool HasColumn(const std::string& header, const std::string& title) {
    // The blanks added at both ends let a title match at the edge of the header too, and make sure
    // it matches only as a whole word.
    return (" " + header + " ").find(" " + title + " ") != std::string::npos;
}

TEST(ContinuousTable, EveryLineFitsAndEveryAddressIsWhole) {
    const struct {
        const char* name;
        int width;
        bool ipv6;
        bool named;
        // A title in neither list is left open, so a case pins down only the columns that matter
        // to it.
        std::vector<const char*> kept;    // statistics that must be there
        std::vector<const char*> dropped; // and that must have gone
    } cases[] = {
        {"wide, IPv4",
         199,
         false,
         false,
         {"LOSS%", "SENT", "RECV", "LAST", "AVG", "BEST", "WORST", "STDEV", "JITTER"},
         {}},
        {"80 columns, IPv4", 79, false, false, {"LOSS%", "SENT", "AVG", "WORST"}, {"JITTER"}},
        {"80 columns, IPv4 with names", 79, false, true, {"LOSS%", "SENT", "AVG"}, {"JITTER"}},
        {"80 columns, IPv6 with names",
         79,
         true,
         true,
         {"LOSS%", "SENT", "AVG"},
         {"JITTER", "STDEV", "WORST", "BEST"}},
        {"wide, IPv6 with names", 199, true, true, {"LOSS%", "JITTER"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TReportOptions options;
        options.resolve = c.named;
        const TContinuousReport report = Path(31, c.ipv6, c.named);
        // The braces give the width, whether long names may be shortened, a state for the title
        // and a line of key help; the last two are empty here.
        const TContinuousTable table = ContinuousTable(options, report, {c.width, true, "", ""});
        // The column titles are the last line of the head, however many lines come before them.
        const std::string& header = table.head.back();
        for (const char* title : c.kept)
            EXPECT_TRUE(HasColumn(header, title)) << title << " in " << header;
        for (const char* title : c.dropped)
            EXPECT_FALSE(HasColumn(header, title)) << title << " in " << header;
        // With 31 hops the numbers have one or two digits, so the rows also show that the padding
        // does not disturb the address.
        ASSERT_EQ(table.hops.size(), 31U);
        for (std::size_t i = 0; i < table.hops.size(); ++i) {
            const std::string& row = table.hops[i].front();
            // Taken from the report and not from the table, so an address cut short to fit would
            // not be found in the row.
            const std::string& address = report.hops[i].responders.front().address;
            // The hop, then its whole address.
            EXPECT_EQ(row.find(std::to_string(i + 1) + "  " + address), row.find_first_not_of(' '))
                << row;
            // Covers the further lines of a hop as well, not just the first one checked above.
            for (const std::string& line : table.hops[i])
                EXPECT_LE(line.size(), static_cast<std::size_t>(c.width)) << line;
        }
        EXPECT_LE(header.size(), static_cast<std::size_t>(c.width)) << header;
    }
}

TEST(ContinuousTable, LongNamesAreShortenedInTheMiddleOnlyWhereTheWidthIsShort) {
    TReportOptions options;
    options.resolve = true;
    const TContinuousReport report = Path(3, false, true);
    const std::string name = *report.hops[0].responders[0].hostName;
    const std::string narrow = ContinuousTable(options, report, {79, true, "", ""}).hops[0][0];
    const std::size_t dots = narrow.find("...");
    // Stops here if nothing was shortened, since the checks on both ends of the name would then
    // say nothing about the cut.
    ASSERT_NE(dots, std::string::npos) << narrow;
    EXPECT_NE(narrow.find("(core-"), std::string::npos) << "the name's start stays: " << narrow;
    EXPECT_NE(narrow.find(".net)"), std::string::npos) << "and its end: " << narrow;

    // Uncut, as after the live view: the whole name, whatever the width.
    const std::string whole = ContinuousTable(options, report, {79, false, "", ""}).hops[0][0];
    EXPECT_NE(whole.find("(" + name + ")"), std::string::npos) << whole;
    // Default settings set no narrow width, so the name stays whole here too.
    const std::string wide = ContinuousTable(options, report, {}).hops[0][0];
    EXPECT_NE(wide.find("(" + name + ")"), std::string::npos) << wide;
}

TEST(ContinuousTable, TextFromTheNetworkCannotSteerTheTerminal) {
    TReportOptions options;
    options.resolve = true;
    options.asn = true;
    TContinuousReport report = Path(1, false, false);
    // Holds the terminal sequences for setting the window title and for clearing the screen, both
    // of which begin with an escape character.
    report.hops[0].responders[0].hostName = "evil\x1b]0;owned\x07\x1b[2J.example";
    // The AS number and the prefix come from outside as well, so they get an escape character and
    // a carriage return of their own.
    report.hops[0].responders[0].asn = TAsnRecord{"64500\x1b[31m", "10.0.0.0/8\r"};
    for (const std::string& line : ContinuousTableLines(options, report)) {
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
        // negative and wrongly count as control characters.
        for (const char c : line)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << line;
    }
    const std::string row = ContinuousTable(options, report, {}).hops[0][0];
    // Each control character becomes one question mark and the rest stays: the two next to each
    // other stand for the bell and the second escape.
    EXPECT_NE(row.find("(evil?]0;owned??[2J.example)"), std::string::npos) << row;
}

TEST(ContinuousTable, TheTitleSaysTheSourceTheStartAndThePause) {
    TReportOptions options;
    const TContinuousReport report = Path(2, false, false);
    const TContinuousTable table =
        ContinuousTable(options, report, {0, true, "paused", "keys: q quit"});
    // Title, source line, key help and column titles, in this order; the checks below rely on
    // these positions.
    ASSERT_EQ(table.head.size(), 4U);
    EXPECT_EQ(table.head[0], "hopwarden-trace to target.example (198.51.100.9), 2 rounds, paused");
    // rfind with position 0 tests only the beginning of the line, so the start time that follows
    // is left unchecked.
    EXPECT_EQ(table.head[1].rfind("from 198.51.100.1, started ", 0), 0U) << table.head[1];
    EXPECT_EQ(table.head[2], "keys: q quit");
    EXPECT_EQ(table.head[3].rfind("HOP  ADDRESS", 0), 0U) << table.head[3];
}

} // namespace

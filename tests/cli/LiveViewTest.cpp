// SPDX-License-Identifier: MIT
// The live view's parts that need no terminal: which hops a short frame shows, the keys read
// from what a terminal sends, and the line that tells why a target has no address.

#include "LiveFrame.h"
#include "RunErrorText.h"
#include "TerminalKeys.h"
#include "TraceTexts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A table of hops hops, one line each but every seventh, which has a second responder.
TContinuousTable Table(int hops) {
    TContinuousTable table;
    table.head = {"title", "from", "HOP  ADDRESS"};
    for (int hop = 1; hop <= hops; ++hop) {
        std::vector<std::string> lines{"hop " + std::to_string(hop)};
        if (hop % 7 == 0)
            lines.push_back("     second responder of " + std::to_string(hop));
        table.hops.push_back(lines);
    }
    table.foot = {"? legend"};
    return table;
}

int HiddenCount(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        if (const auto at = line.find("... "); at != std::string::npos)
            return std::stoi(line.substr(at + 4));
    return 0;
}

int ShownHops(const std::vector<std::string>& lines) {
    int shown = 0;
    for (const std::string& line : lines)
        shown += line.rfind("hop ", 0) == 0 ? 1 : 0;
    return shown;
}

TEST(LiveFrame, AShortTerminalKeepsTheLastHopAndSaysHowManyAreHidden) {
    const struct {
        const char* name;
        int hops;
        int height;
        int scroll;
        const char* firstShown; // the first hop row in view
    } cases[] = {
        {"31 hops on 24 rows, at the top", 31, 24, 0, "hop 1"},
        {"scrolled", 31, 24, 5, "hop 6"},
        {"scrolled past the end: as far as it goes", 31, 24, 100, nullptr},
        {"scrolled before the start", 31, 24, -3, "hop 1"},
        {"31 hops on 50 rows: all", 31, 50, 7, "hop 1"},
        {"a tiny terminal", 31, 8, 0, "hop 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TContinuousTable table = Table(c.hops);
        int scroll = c.scroll;
        const std::vector<std::string> lines = LiveFrameLines(table, c.height, scroll);
        EXPECT_LE(static_cast<int>(lines.size()), c.height - 1);
        // The head and the legend stay, and the last hop is always in view.
        EXPECT_EQ(lines.front(), "title");
        EXPECT_EQ(lines.back(), "? legend");
        EXPECT_EQ(lines[lines.size() - 2], "hop " + std::to_string(c.hops));
        EXPECT_EQ(ShownHops(lines) + HiddenCount(lines), c.hops);
        if (c.firstShown) {
            EXPECT_EQ(lines[3], c.firstShown);
        }
        // The frame is full: no row is left empty while hops are hidden.
        if (HiddenCount(lines) > 0) {
            EXPECT_EQ(static_cast<int>(lines.size()), c.height - 1);
        }
        // A scroll kept within bounds shows the same frame again.
        int again = scroll;
        EXPECT_EQ(LiveFrameLines(table, c.height, again), lines);
        EXPECT_EQ(again, scroll);
    }
    int end = 100;
    const std::vector<std::string> last = LiveFrameLines(Table(31), 24, end);
    EXPECT_EQ(last[last.size() - 4], "hop 30") << "scrolled to the end, the hops run on to it";
}

TEST(TerminalKeys, KeysComeFromWhatTerminalsSend) {
    const struct {
        const char* name;
        std::string typed;
        std::vector<TLiveKey> keys;
        std::string left;
    } cases[] = {
        {"letters",
         "qprn",
         {TLiveKey::Quit, TLiveKey::Pause, TLiveKey::Reset, TLiveKey::Names},
         ""},
        {"arrows in both modes", "\x1b[A\x1bOB", {TLiveKey::Up, TLiveKey::Down}, ""},
        {"pages, home and end",
         "\x1b[5~\x1b[6~\x1b[H\x1b[F",
         {TLiveKey::PageUp, TLiveKey::PageDown, TLiveKey::Home, TLiveKey::End},
         ""},
        {"a sequence cut short waits for its rest", "q\x1b[", {TLiveKey::Quit}, "\x1b["},
        {"an unknown sequence is dropped, what follows read", "\x1b[Zq\x1bx", {TLiveKey::Quit}, ""},
        {"other bytes are no keys", "xyz\r\n", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string typed = c.typed;
        EXPECT_EQ(TakeLiveKeys(typed), c.keys);
        EXPECT_EQ(typed, c.left);
    }
    std::string split = "\x1b[";
    TakeLiveKeys(split);
    split += "6~";
    EXPECT_EQ(TakeLiveKeys(split), std::vector<TLiveKey>{TLiveKey::PageDown});
}

TEST(RunErrorText, EachResolverFailureInPlainWords) {
    const struct {
        std::int32_t resolverError;
        TTargetFamily family;
        const char* text;
    } cases[] = {
        {WSAHOST_NOT_FOUND, TTargetFamily::Any, "www.example.invalid: name not found"},
        {WSANO_DATA, TTargetFamily::Inet6, "www.example.invalid: no IPv6 address"},
        {WSANO_DATA, TTargetFamily::Inet, "www.example.invalid: no IPv4 address"},
        {WSANO_DATA, TTargetFamily::Any, "www.example.invalid: no address"},
        {WSATRY_AGAIN, TTargetFamily::Any, "www.example.invalid: the name server did not answer"},
        {0, TTargetFamily::Any, "www.example.invalid: no usable address"},
    };
    for (const auto& c : cases) {
        TRunRecord run;
        run.target = "www.example.invalid";
        run.end = TTraceEnd::Error;
        run.errorCode = kUnresolvedTargetCode;
        run.resolverError = c.resolverError;
        EXPECT_EQ(RunErrorText(run, c.family), c.text);
    }
    // Resolver codes come back from the texts the resolver functions give.
    EXPECT_EQ(ResolverErrorCodeOfText(WinsockErrorText(WSATRY_AGAIN)), WSATRY_AGAIN);
    EXPECT_EQ(ResolverErrorCodeOfText("192.0.2.1"), 0);
}

} // namespace

// SPDX-License-Identifier: MIT
// The exporter's watches over a simulated network with a clock of the test's: per-hop and
// end-to-end counters, the usual responder, a path change counted once and a rate-limiting
// hop not at all, reloads that keep unchanged targets' counters, and a name that does not
// resolve counted while the others go on.
#include "Exporter.h"

#include "ScriptedTraceServices.h"
#include "SimulatedNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using namespace std::chrono_literals;
using THop = TSimulatedNetwork::THop;
using TTime = TSimulatedNetwork::TTime;

// An hour past the clock's epoch, so a time left at its zero value can't pass for the start of the
// test.
const TTime kStart = TTime{} + 1h;

// A hop on the way to the target; the fields not set here keep the defaults of THop.
THop Router(const std::string& address, int roundTripMs) {
    THop hop;
    hop.responder = address;
    hop.roundTripMs = roundTripMs;
    return hop;
}
// Differs from a router in its answer: success as the status and ICMP type 0, the echo reply,
// which marks the end of the path.
THop Target(const std::string& address, int roundTripMs) {
    THop hop = Router(address, roundTripMs);
    hop.status = IP_SUCCESS;
    hop.icmpType = 0;
    return hop;
}

// Lookups that answer at once from a table; a host not in it is not found.
TAddressLookups TableLookups(std::map<std::string, std::string> table, int* asked) {
    // A lookup that is finished when it is made: Result never returns an empty optional, so the
    // exporter has no wait to sit through.
    class TAnswered final : public TAddressLookup {
    public:
        explicit TAnswered(std::string text) : FText(std::move(text)) {}
        std::optional<std::string> Result() override { return FText; }

    private:
        std::string FText;
    };
    // The table is copied into the function, but the counter is reached through the caller's
    // pointer and must outlive it.
    return [table, asked](const std::string& host, TTargetFamily) {
        // Counted before the table is searched, so failed lookups count as well.
        ++*asked;
        const auto found = table.find(host);
        // The leading ~ sets an error apart from an address; the exporter counts such a result as
        // a resolve error.
        return std::make_unique<TAnswered>(found != table.end() ? found->second
                                                                : "~host not found");
    };
}

// The tests build configurations by hand, without the parser, so the values a file would default
// are set here. With an interval of 1 s the number of rounds equals the seconds run.
TExporterTarget TargetConfig(const std::string& name, const std::string& host) {
    TExporterTarget target;
    target.name = name;
    target.host = host;
    target.interval = 1s;
    target.timeout = 1s;
    target.maxHops = 30;
    return target;
}

// Origin AS answers for the routers of 10.0.0.0/24 under the zone "asn.test"; none elsewhere.
std::string RouterOrigins(const std::string& address, const std::string& zone, const std::string&,
                          const TEvent&) {
    // The fields are parted by bars and the first, 64500, is the number the tests expect as a
    // hop's asn. An empty answer means no origin is known.
    return zone == "asn.test" && address.starts_with("10.0.0.")
               ? "64500 | 10.0.0.0/24 | ZZ | lab | 2024-01-01"
               : std::string();
}

// The order of the members matters: the exporter is built from the network, the services and the
// address of lookupsAsked, so those are declared before it and destroyed after it.
struct ExporterRun {
    TScriptedTraceServices services;
    TSimulatedNetwork network{kStart};
    int lookupsAsked = 0;
    TExporter exporter{network, services,
                       TableLookups({{"target.example", "192.0.2.9"}}, &lookupsAsked), "1.5",
                       RouterOrigins};
    TTime now = kStart;

    ExporterRun() {
        // The literal addresses map to themselves here and are not in the lookup table, so a
        // target given by address has to get by without a lookup.
        for (const char* address : {"192.0.2.9", "192.0.2.10"})
            services.addresses[address] = address;
        // The keys are hop numbers from 1, so network.hops[1] is hop 1. The hops in the figures
        // are a vector from 0, where hops[1] is hop 2.
        network.hops = {{1, Router("10.0.0.1", 1)},
                        {2, Router("10.0.0.2", 2)},
                        {4, Target("192.0.2.9", 4)}}; // hop 3 is silent
    }

    // Moves the clock on in steps of 100 ms, ticking the exporter as its scheduler would.
    void RunFor(std::chrono::milliseconds span) {
        const TTime end = now + span;
        // The end itself gets no tick, so the next call can start there without ticking twice. The
        // clock may pass the end: 9950 ms gives ticks at 0 to 9900 ms and leaves now at 10000 ms.
        while (now < end) {
            // The network goes first, so answers due by now have arrived when the exporter ticks.
            network.AdvanceTo(now);
            exporter.Tick(now);
            now += 100ms;
        }
        network.AdvanceTo(now);
    }
    // Lets the outcomes of the rounds sent come, starting none.
    void Settle() { network.AdvanceTo(now + 2s); }

    TTargetFigures Figures(const std::string& name) const {
        const TExporterFigures all = exporter.Figures();
        // A name not found gives empty figures, so expectations of counts fail instead of reading
        // past the end.
        const auto found = std::find_if(all.targets.begin(), all.targets.end(),
                                        [&](const TTargetFigures& t) { return t.name == name; });
        return found != all.targets.end() ? *found : TTargetFigures{};
    }
};

TEST(ExporterTest, CountsEveryHopAndTheTargetEndToEnd) {
    ExporterRun run;
    run.network.hops[1].lostInRounds = {2, 4, 6}; // limits its answers
    TExporterConfig config;
    // With answers at 4 ms the first two buckets stay empty and the third takes all ten. The 2.5 s
    // bucket can't tell anything apart under a 1 s timeout and is left out.
    config.buckets = {0.001, 0.0025, 0.005, 2.5};
    config.targets = {TargetConfig("lab", "192.0.2.9")};
    // The last argument is the time of the reload in seconds, which the figures give back as
    // lastReloadSuccessSeconds.
    run.exporter.Apply(config, run.now, 1000);
    run.RunFor(9950ms); // rounds at 0 to 9 s
    run.Settle();

    const TTargetFigures target = run.Figures("lab");
    EXPECT_EQ(target.sent, 10u);
    EXPECT_EQ(target.received, 10u);
    EXPECT_TRUE(target.reached);
    EXPECT_EQ(target.distance, 4);
    EXPECT_EQ(target.roundTrip.Count(), 10u);
    EXPECT_DOUBLE_EQ(target.roundTrip.Sum(), 10 * 0.004);
    EXPECT_EQ(target.roundTrip.Bounds(), (std::vector<double>{0.001, 0.0025, 0.005}))
        << "no bucket above the 1 s timeout";
    EXPECT_EQ(target.roundTrip.CumulativeCounts(), (std::vector<std::uint64_t>{0, 0, 10}));
    ASSERT_EQ(target.hops.size(), 4u) << "the hops up to the target's";
    // Hop 1 loses three of its ten answers and so has 7. Hop 3 never answers, yet it counts ten
    // probes sent and keeps an empty histogram.
    const struct {
        int hop;
        std::uint64_t received;
        const char* responder;
        double roundTripSum;
    } hops[] = {{1, 7, "10.0.0.1", 7 * 0.001},
                {2, 10, "10.0.0.2", 10 * 0.002},
                {3, 0, "", 0},
                {4, 10, "192.0.2.9", 10 * 0.004}};
    for (const auto& h : hops) {
        const THopFigures& hop = target.hops[static_cast<std::size_t>(h.hop - 1)];
        EXPECT_EQ(hop.hop, h.hop);
        EXPECT_EQ(hop.sent, 10u) << "hop " << h.hop;
        EXPECT_EQ(hop.received, h.received) << "hop " << h.hop;
        EXPECT_EQ(hop.responder, h.responder) << "hop " << h.hop;
        EXPECT_EQ(hop.responders, h.received > 0 ? 1 : 0) << "hop " << h.hop;
        ASSERT_TRUE(hop.roundTrip) << "hop " << h.hop;
        // The sum is built up one answer at a time, so it may be off from the product by rounding.
        EXPECT_NEAR(hop.roundTrip->Sum(), h.roundTripSum, 1e-9) << "hop " << h.hop;
    }
    EXPECT_NE(target.pathId, 0u) << "the path settled";
    EXPECT_EQ(target.pathChanges, 0u) << "a hop that skips rounds is no new path";
}

TEST(ExporterTest, APathChangeCountsOnceAfterItSettled) {
    ExporterRun run;
    // The keys are round and hop. The test runs 30 s at a round a second, so the new router stays
    // until the end and the path can't change back.
    for (int round = 5; round < 40; ++round)
        run.network.changes[{round, 2}] = Router("10.0.0.22", 2);
    TExporterConfig config;
    config.hopHistograms = false;
    config.targets = {TargetConfig("lab", "192.0.2.9")};
    run.exporter.Apply(config, run.now, 1000);
    run.RunFor(5s);
    // Taken as a copy while the old path holds, for comparison with the path after the change.
    const TTargetFigures before = run.Figures("lab");
    run.RunFor(25s);
    const TTargetFigures after = run.Figures("lab");
    EXPECT_NE(before.pathId, 0u);
    EXPECT_NE(after.pathId, before.pathId);
    EXPECT_EQ(after.pathChanges, 1u);
    EXPECT_EQ(after.hops[1].responder, "10.0.0.22");
    EXPECT_EQ(after.hops[1].responders, 1) << "the old node has left the recent answers";
    EXPECT_FALSE(after.hops[1].roundTrip) << "per-hop histograms switched off";
}

TEST(ExporterTest, AReloadKeepsUnchangedTargetsAndDropsRemovedOnes) {
    ExporterRun run;
    TExporterConfig first;
    // All three have the same address, so it is the name that tells them apart across the reload.
    first.targets = {TargetConfig("kept", "192.0.2.9"), TargetConfig("changed", "192.0.2.9"),
                     TargetConfig("removed", "192.0.2.9")};
    run.exporter.Apply(first, run.now, 1000);
    run.RunFor(5s);
    EXPECT_EQ(run.Figures("kept").sent, 4u) << "the fifth round's answers are under way";
    EXPECT_EQ(run.Figures("changed").sent, 4u);

    TExporterConfig second = first;
    // A changed setting makes this target start over, though its name and address stay.
    second.targets[1].maxHops = 20;
    // Takes "removed" off the end, so it must come before "added" is put there.
    second.targets.pop_back();
    second.targets.push_back(TargetConfig("added", "192.0.2.10"));
    run.exporter.Apply(second, run.now, 2000);
    run.RunFor(3s);

    const TExporterFigures figures = run.exporter.Figures();
    std::vector<std::string> names;
    for (const TTargetFigures& target : figures.targets)
        names.push_back(target.name);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "changed", "added"}));
    // Eight rounds have started, at 0 to 7 s, and the last is still under way, so 7 count. The
    // changed target started three, at 5 to 7 s, of which 2 count.
    EXPECT_EQ(run.Figures("kept").sent, 7u) << "counting on";
    EXPECT_EQ(run.Figures("changed").sent, 2u) << "counting afresh";
    EXPECT_EQ(run.Figures("added").address, "192.0.2.10");
    EXPECT_DOUBLE_EQ(figures.lastReloadSuccessSeconds, 2000);

    // A failed reload changes the flag and leaves the watches alone.
    run.exporter.ApplyFailed();
    EXPECT_FALSE(run.exporter.Figures().lastReloadSuccessful);
    EXPECT_EQ(run.exporter.Figures().targets.size(), 3u) << "the running targets stay";
}

TEST(ExporterTest, ANameThatDoesNotResolveIsCountedAndTriedAgainWhileTheOthersGoOn) {
    ExporterRun run;
    TExporterConfig config;
    config.targets = {TargetConfig("named", "target.example"),
                      TargetConfig("nowhere", "no-such-host.example"),
                      TargetConfig("literal", "192.0.2.9")};
    run.exporter.Apply(config, run.now, 1000);
    run.RunFor(25s);

    const TTargetFigures nowhere = run.Figures("nowhere");
    // A failed lookup is tried again after 10 s, not at the target's interval of 1 s.
    EXPECT_EQ(nowhere.resolveErrors, 3u) << "at 0, 10 and 20 s";
    EXPECT_EQ(nowhere.sent, 0u);
    EXPECT_TRUE(nowhere.hops.empty());
    for (const char* name : {"named", "literal"}) {
        const TTargetFigures other = run.Figures(name);
        EXPECT_EQ(other.address, "192.0.2.9") << name;
        EXPECT_EQ(other.resolveErrors, 0u) << name;
        // Of the 25 rounds started at 0 to 24 s the last may still be under way; 23 leaves one
        // more to spare.
        EXPECT_GE(other.received, 23u) << name;
    }
    EXPECT_EQ(run.lookupsAsked, 4) << "the name once, the failing one three times; "
                                      "never the address";
}

TEST(ExporterTest, TheRespondersOriginAsWhenAskedFor) {
    ExporterRun run;
    TExporterConfig config;
    config.targets = {TargetConfig("lab", "192.0.2.9")};
    run.exporter.Apply(config, run.now, 1000);
    run.RunFor(2s);
    for (const THopFigures& hop : run.Figures("lab").hops)
        EXPECT_EQ(hop.asn, "") << "not asked for: hop " << hop.hop;

    config.asnLookups = true;
    config.asnZone = "asn.test";
    // The target is unchanged, so it keeps the responders it learned in the first 2 s. The
    // simulated clock stands still from here on, so the lookups must work from those.
    run.exporter.Apply(config, run.now, 2000);
    // The lookups run on a thread of their own; this waits only for a hang.
    const auto end = std::chrono::steady_clock::now() + 30s;
    // Declared outside the loop so that the last reading is left for the comparison below, even
    // when the time runs out.
    std::vector<std::string> asns;
    while (std::chrono::steady_clock::now() < end) {
        asns.clear();
        for (const THopFigures& hop : run.Figures("lab").hops)
            asns.push_back(hop.asn);
        // The size is checked first, which keeps the indexes in range. The wait is for the routers
        // alone; the two empty entries are checked afterwards.
        if (asns.size() == 4 && asns[0] == "64500" && asns[1] == "64500")
            break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(asns, (std::vector<std::string>{"64500", "64500", "", ""}))
        << "routers by their origin; the silent hop and the target have none";
}

} // namespace

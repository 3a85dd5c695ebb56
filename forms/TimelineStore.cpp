// SPDX-License-Identifier: MIT
#include "TimelineStore.h"

#include <algorithm>

// Records the outcome of each probe by hop and time, and sums the outcomes up for any span asked
// for. An outcome goes both into a bounded, time-ordered run of single samples and into a bounded
// row of buckets that grow wider as time goes on. Columns reads the samples and turns to the
// buckets for times whose samples were dropped, while Statistics uses the samples alone. Hops
// count from 1, and a sample names its responder by position in its hop's list. Changes of the
// path are noted in a bounded list of their own.
void TTimelineColumn::Add(const TTimelineColumn& other) {
    // A column without answers has no real minimum, so the other's is taken over as it is: nothing
    // plus 20 to 30 gives 20 to 30, not 0 to 30.
    if (other.answered > 0) {
        minUs = answered > 0 ? std::min(minUs, other.minUs) : other.minUs;
        maxUs = answered > 0 ? std::max(maxUs, other.maxUs) : other.maxUs;
        answered += other.answered;
        sumUs += other.sumUs;
    }
    lost += other.lost;
}

namespace {

// Makes a single sample a column of its own, so that samples and buckets are summed by the same
// Add.
TTimelineColumn ColumnOf(const TTimelineSample& sample) {
    TTimelineColumn column;
    if (sample.lost) {
        column.lost = 1;
    } else {
        column.answered = 1;
        column.minUs = column.maxUs = sample.roundTripUs;
        column.sumUs = sample.roundTripUs;
    }
    return column;
}

const std::vector<std::string> kNoResponders;

} // namespace

TTimelineStore::THop& TTimelineStore::HopAt(int ttl) {
    // An outcome for hop 5 in an empty store creates hops 1 to 5. Growing can move the hops, so a
    // reference from here must not be kept across a later call.
    if (static_cast<int>(FHops.size()) < ttl)
        FHops.resize(static_cast<std::size_t>(ttl));
    return FHops[static_cast<std::size_t>(ttl - 1)];
}

void TTimelineStore::Add(int ttl, std::int64_t timeMs, bool answered, const std::string& responder,
                         std::uint32_t roundTripUs, bool reached, bool unreachable) {
    if (ttl < 1)
        return;
    THop& hop = HopAt(ttl);
    TTimelineSample sample{timeMs, roundTripUs, 0, !answered};
    bool newResponder = false;
    if (answered) {
        auto known = std::find(hop.responders.begin(), hop.responders.end(), responder);
        if (known == hop.responders.end()) {
            // The first address seen at a hop is no change, nor is a return to one already listed.
            newResponder = !hop.responders.empty();
            hop.responders.push_back(responder);
            known = hop.responders.end() - 1;
        }
        // The position stays valid because responders are only appended until Clear. A lost sample
        // keeps 0, which must not be read as a responder.
        sample.responder = static_cast<std::uint16_t>(known - hop.responders.begin());
    }
    // Outcomes come nearly in time order (a loss only once its timeout passed): look for the
    // place from the back.
    auto place = hop.raw.end();
    // Equal times keep their order of arrival. The order by time is what the binary search in
    // Samples relies on.
    while (place != hop.raw.begin() && (place - 1)->timeMs > timeMs)
        --place;
    hop.raw.insert(place, sample);
    if (hop.raw.size() > kRawSamples) {
        hop.raw.pop_front();
        // Tells Columns that older times may survive in the buckets alone.
        hop.rawTrimmed = true;
    }
    AddToBuckets(hop, sample);
    NotePathChange(ttl, timeMs, newResponder, responder, reached, unreachable);
}

void TTimelineStore::AddToBuckets(THop& hop, const TTimelineSample& sample) {
    if (hop.buckets.empty())
        hop.bucketStartMs = sample.timeMs;
    // The first sample fixes where the buckets start; one that arrives later with an earlier time
    // is counted in the first bucket.
    const std::int64_t offset = std::max<std::int64_t>(0, sample.timeMs - hop.bucketStartMs);
    // Repeats after a long gap, until the new time falls within the row.
    while (offset / hop.bucketMs >= static_cast<std::int64_t>(kBuckets)) {
        // Full: every two buckets become one twice as wide.
        for (std::size_t i = 0; i < hop.buckets.size(); ++i) {
            // Merging in place works because the target i / 2 never lies ahead of i: of five
            // buckets, 0 and 1 go to 0, 2 and 3 to 1, and 4 alone to 2, so three remain.
            TTimelineColumn merged = hop.buckets[i];
            if (i % 2 == 0) {
                hop.buckets[i / 2] = merged;
            } else {
                hop.buckets[i / 2].Add(merged);
            }
        }
        hop.buckets.resize((hop.buckets.size() + 1) / 2);
        hop.bucketMs *= 2;
    }
    const auto index = static_cast<std::size_t>(offset / hop.bucketMs);
    // Times without probes become empty buckets, which keeps a bucket's position tied to its time.
    if (hop.buckets.size() <= index)
        hop.buckets.resize(index + 1);
    hop.buckets[index].Add(ColumnOf(sample));
}

void TTimelineStore::NotePathChange(int ttl, std::int64_t timeMs, bool newResponder,
                                    const std::string& address, bool reached, bool unreachable) {
    const auto note = [&](std::string what) {
        FChanges.push_back({timeMs, std::move(what)});
        if (FChanges.size() > kChanges)
            FChanges.pop_front();
    };
    const std::string hop = "hop " + std::to_string(ttl);
    if (newResponder)
        note(hop + ": new responder " + address);
    if (reached) {
        // A first arrival at hop 8 notes nothing, a later one at hop 9 notes "target now at hop
        // 9". After an unreachable spell just the return is noted, even if the hop differs.
        if (FUnreachable)
            note("target reachable again at " + hop);
        else if (FTargetHop && *FTargetHop != ttl)
            note("target now at " + hop);
        FUnreachable = false;
        FTargetHop = ttl;
    } else if (unreachable && !FUnreachable) {
        // Noted once; further unreachable answers stay silent until the target is reached again.
        note("target unreachable at " + hop);
        FUnreachable = true;
    }
}

void TTimelineStore::Clear() {
    FHops.clear();
    FChanges.clear();
    // Otherwise the next trace's first arrival could be noted as a move of the target.
    FTargetHop.reset();
    FUnreachable = false;
}

std::optional<std::int64_t> TTimelineStore::FirstMs() const {
    std::optional<std::int64_t> first;
    for (const THop& hop : FHops)
        if (!hop.buckets.empty())
            first = std::min(first.value_or(hop.bucketStartMs), hop.bucketStartMs);
    return first;
}

std::optional<std::int64_t> TTimelineStore::LastMs() const {
    std::optional<std::int64_t> last;
    for (const THop& hop : FHops)
        if (!hop.raw.empty())
            last = std::max(last.value_or(hop.raw.back().timeMs), hop.raw.back().timeMs);
    return last;
}

const std::vector<std::string>& TTimelineStore::Responders(int ttl) const {
    // An unknown hop gets a lasting empty list, as the result is a reference.
    if (ttl < 1 || ttl > Hops())
        return kNoResponders;
    return FHops[static_cast<std::size_t>(ttl - 1)].responders;
}

std::vector<TTimelineSample> TTimelineStore::Samples(int ttl, std::int64_t fromMs,
                                                     std::int64_t toMs) const {
    if (ttl < 1 || ttl > Hops())
        return {};
    const std::deque<TTimelineSample>& raw = FHops[static_cast<std::size_t>(ttl - 1)].raw;
    const auto byTime = [](const TTimelineSample& sample, std::int64_t time) {
        return sample.timeMs < time;
    };
    // The span includes fromMs but not toMs, so adjoining spans share no sample. Searching on from
    // the first hit makes a reversed span come out empty.
    const auto from = std::lower_bound(raw.begin(), raw.end(), fromMs, byTime);
    const auto to = std::lower_bound(from, raw.end(), toMs, byTime);
    return {from, to};
}

std::vector<TTimelineColumn> TTimelineStore::Columns(int ttl, std::int64_t fromMs,
                                                     std::int64_t toMs, int columns) const {
    // The result has the requested number of columns even for an unknown hop or an empty span.
    std::vector<TTimelineColumn> result(static_cast<std::size_t>(std::max(columns, 0)));
    if (ttl < 1 || ttl > Hops() || columns <= 0 || toMs <= fromMs)
        return result;
    const THop& hop = FHops[static_cast<std::size_t>(ttl - 1)];
    const double span = static_cast<double>(toMs - fromMs);
    const auto columnOf = [&](double timeMs) {
        // For a span of 0 to 1000 in 10 columns, time 250 gives 2.5 and so column 2.
        return static_cast<long long>((timeMs - static_cast<double>(fromMs)) * columns / span);
    };
    // Where single probes are no longer kept, the buckets stand in for them.
    std::int64_t rawFrom = fromMs;
    if (hop.rawTrimmed && !hop.raw.empty() && hop.raw.front().timeMs > fromMs) {
        rawFrom = hop.raw.front().timeMs;
        for (std::size_t i = 0; i < hop.buckets.size(); ++i) {
            const std::int64_t start =
                hop.bucketStartMs + static_cast<std::int64_t>(i) * hop.bucketMs;
            // A bucket reaching past the first kept sample would count probes twice. With that
            // sample at 1000 and buckets of 300 from 0, those starting at 0, 300 and 600 are used;
            // the one at 900 ends at 1200 and stops the loop.
            if (start + hop.bucketMs > rawFrom)
                break;
            // A bucket cannot be divided, so all of it goes to the column of its middle: 600 to
            // 900 counts at 750.
            const long long column = columnOf(static_cast<double>(start) + hop.bucketMs / 2.0);
            if (column >= 0 && column < columns && !hop.buckets[i].Empty())
                result[static_cast<std::size_t>(column)].Add(hop.buckets[i]);
        }
    }
    for (const TTimelineSample& sample : Samples(ttl, rawFrom, toMs)) {
        const long long column = columnOf(static_cast<double>(sample.timeMs));
        if (column >= 0 && column < columns)
            result[static_cast<std::size_t>(column)].Add(ColumnOf(sample));
    }
    return result;
}

THopStatistics TTimelineStore::Statistics(int ttl, std::int64_t fromMs, std::int64_t toMs) const {
    THopStatistics statistics;
    const std::vector<std::string>& responders = Responders(ttl);
    // Reaches back only as far as single samples are kept; the buckets do not record who answered.
    for (const TTimelineSample& sample : Samples(ttl, fromMs, toMs)) {
        if (sample.lost)
            statistics.AddLoss();
        else
            statistics.AddAnswer(responders[sample.responder], sample.roundTripUs);
    }
    return statistics;
}

std::size_t TTimelineStore::MemoryBytes() const {
    std::size_t bytes = sizeof *this + FHops.capacity() * sizeof(THop);
    for (const THop& hop : FHops) {
        // An estimate: a deque does not tell its capacity, so its elements are counted instead.
        bytes += hop.raw.size() * sizeof(TTimelineSample);
        bytes += hop.buckets.capacity() * sizeof(TTimelineColumn);
        for (const std::string& responder : hop.responders)
            bytes += sizeof responder + responder.capacity();
    }
    for (const TPathChange& change : FChanges)
        bytes += sizeof change + change.what.capacity();
    return bytes;
}

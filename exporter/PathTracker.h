// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

// The usual responder of one hop: the most frequent among its recent answers, so that a
// router that limits its answers or skips a round does not change it, and how many nodes
// answered among them (more than one: a load-balanced hop).
class TResponderWindow {
public:
    static constexpr std::size_t kAnswers = 16;

    void Add(const std::string& address);
    // The most frequent recent responder (the latest of those tied); empty before any answer.
    const std::string& Usual() const { return FUsual; }
    int Distinct() const { return static_cast<int>(FCounts.size()); }

private:
    std::deque<std::string> FRecent;
    std::map<std::string, int> FCounts;
    std::string FUsual;
};

// Which path a target's probes take, as a number that changes when the sequence of usual
// responders does, debounced: a new sequence counts once it has held for kSettleRounds
// rounds in a row. The first sequence is no change.
class TPathTracker {
public:
    static constexpr int kSettleRounds = 3;

    // The usual responders by TTL at a round's end ("" for a hop that never answered).
    void RoundEnded(const std::vector<std::string>& responders);

    // 0 until a path has settled.
    std::uint32_t PathId() const { return FPathId; }
    std::uint64_t Changes() const { return FChanges; }

private:
    std::uint32_t FPathId = 0;
    std::uint32_t FCandidate = 0;
    int FCandidateRounds = 0;
    std::uint64_t FChanges = 0;
};

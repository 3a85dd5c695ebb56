// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The running statistics of one hop of a continuous trace: every probe sent to its TTL, the
// answers with their round-trip times (microseconds, from the kernel's stamps), and each
// node that answered. Pure arithmetic: the trace feeds it one outcome per round.

struct THopResponder {
    std::string address;
    int received = 0; // answers from this node
};

class THopStatistics {
public:
    // A probe that drew no answer.
    void AddLoss();
    // A probe answered by address after roundTripUs.
    void AddAnswer(const std::string& address, std::uint32_t roundTripUs);

    int Sent() const { return FSent; }
    int Received() const { return FReceived; }
    // Lost probes as a share of those sent, 0 to 100; 0 before any was sent.
    double LossPercent() const;
    // The nodes that answered, in the order they first did.
    const std::vector<THopResponder>& Responders() const { return FResponders; }

    // None until an answer has come.
    std::optional<std::uint32_t> LastUs() const;
    std::optional<std::uint32_t> BestUs() const;
    std::optional<std::uint32_t> WorstUs() const;
    std::optional<double> AverageUs() const;
    // The sample standard deviation of the round trips; 0 for a single answer.
    std::optional<double> StandardDeviationUs() const;
    // The mean absolute difference of consecutive round trips (in the order the answers
    // came, losses skipped); 0 for a single answer.
    std::optional<double> JitterUs() const;

private:
    int FSent = 0;
    int FReceived = 0;
    std::vector<THopResponder> FResponders;
    std::uint32_t FLastUs = 0;
    std::uint32_t FBestUs = 0;
    std::uint32_t FWorstUs = 0;
    // Welford's running mean and sum of squared differences: no loss of precision over a
    // long run, and nothing kept per probe.
    double FMeanUs = 0;
    double FSquaredDifferences = 0;
    double FJitterSumUs = 0;
};

// Which hops probably limit the rate of their own answers rather than drop traffic: those
// that lost some, but not all, of their probes while a later hop lost none. A hop that never
// answers is not marked: it is silent, not limiting.
std::vector<bool> ProbablyRateLimiting(const std::vector<THopStatistics>& hops);

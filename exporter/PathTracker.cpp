// SPDX-License-Identifier: MIT
#include "PathTracker.h"

namespace {

// FNV-1a over the responders, each ended by a separator; never 0 (0 means no path yet), and
// exact as a Prometheus sample (below 2^53).
std::uint32_t PathHash(const std::vector<std::string>& responders) {
    std::uint32_t hash = 2166136261u;
    const auto add = [&hash](unsigned char c) {
        hash ^= c;
        hash *= 16777619u;
    };
    for (const std::string& responder : responders) {
        for (const char c : responder)
            add(static_cast<unsigned char>(c));
        add('/');
    }
    return hash == 0 ? 1 : hash;
}

} // namespace

void TResponderWindow::Add(const std::string& address) {
    FRecent.push_back(address);
    ++FCounts[address];
    if (FRecent.size() > kAnswers) {
        const auto oldest = FCounts.find(FRecent.front());
        if (--oldest->second == 0)
            FCounts.erase(oldest);
        FRecent.pop_front();
    }
    // Ties go to the one that answered last, so a path that moved shows its new node first.
    int best = 0;
    for (auto it = FRecent.rbegin(); it != FRecent.rend(); ++it)
        if (const int count = FCounts[*it]; count > best) {
            best = count;
            FUsual = *it;
        }
}

void TPathTracker::RoundEnded(const std::vector<std::string>& responders) {
    const std::uint32_t hash = PathHash(responders);
    if (hash == FPathId) {
        FCandidateRounds = 0;
        return;
    }
    if (hash != FCandidate) {
        FCandidate = hash;
        FCandidateRounds = 0;
    }
    if (++FCandidateRounds < kSettleRounds)
        return;
    if (FPathId != 0)
        ++FChanges;
    FPathId = hash;
    FCandidateRounds = 0;
}

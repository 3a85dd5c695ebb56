// SPDX-License-Identifier: MIT
#pragma once

// The outcomes a probe engine hands over in a test, by the test's own number for each probe.

#include "ProbeRequest.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

struct TOutcome {
    TProbeResult result;
    TProbeClock::time_point at;
};

class TOutcomes {
public:
    // Far beyond anything a test's probes wait for, so that only a hang breaks a wait.
    static constexpr std::chrono::seconds kHangBound{20};

    TProbeDone For(int probe) {
        return [this, probe](const TProbeResult& result) {
            const std::lock_guard lock(FLock);
            FSeen[probe].push_back({result, TProbeClock::now()});
            FChanged.notify_all();
        };
    }
    // Waits until each of probes has an outcome; false when the bound passed first.
    bool AwaitEach(const std::vector<int>& probes) {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, kHangBound, [&] {
            for (int probe : probes)
                if (!FSeen.contains(probe))
                    return false;
            return true;
        });
    }
    std::vector<TOutcome> Of(int probe) const {
        const std::lock_guard lock(FLock);
        const auto found = FSeen.find(probe);
        return found == FSeen.end() ? std::vector<TOutcome>{} : found->second;
    }
    std::size_t Count() const {
        const std::lock_guard lock(FLock);
        std::size_t count = 0;
        for (const auto& [probe, outcomes] : FSeen)
            count += outcomes.size();
        return count;
    }

private:
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::map<int, std::vector<TOutcome>> FSeen;
};

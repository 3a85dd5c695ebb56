// SPDX-License-Identifier: MIT
#include "BackgroundLookups.h"

// Works through queued keys on one thread. Ask puts an entry without a value into FResults, which
// also marks the key as asked for, and Work fills it in later. FLock guards the queue, the results
// and FBusy, but is released during a lookup so that callers need not wait for it.
TBackgroundLookups::TBackgroundLookups(TLookup lookup)
    : FLookup(std::move(lookup)), FThread([this] { Work(); }) {}

TBackgroundLookups::~TBackgroundLookups() {
    {
        const std::lock_guard lock(FLock);
        FStop.Set();
    }
    FQueued.notify_all();
    FThread.join();
}

void TBackgroundLookups::Ask(const std::string& key) {
    {
        const std::lock_guard lock(FLock);
        if (!FResults.try_emplace(key).second)
            return;
        FQueue.push_back(key);
    }
    FQueued.notify_one();
}

std::optional<std::string> TBackgroundLookups::Result(const std::string& key) const {
    const std::lock_guard lock(FLock);
    const auto found = FResults.find(key);
    return found != FResults.end() ? found->second : std::nullopt;
}

bool TBackgroundLookups::Idle() const {
    const std::lock_guard lock(FLock);
    return FQueue.empty() && !FBusy;
}

void TBackgroundLookups::Work() {
    std::unique_lock lock(FLock);
    for (;;) {
        FQueued.wait(lock, [this] { return FStop.IsSet() || !FQueue.empty(); });
        if (FStop.IsSet())
            return;
        const std::string key = FQueue.front();
        FQueue.pop_front();
        // Set before the lock is released; otherwise Idle would see an empty queue and answer true
        // during the last lookup.
        FBusy = true;
        lock.unlock();
        std::string result = FLookup(key, FStop);
        lock.lock();
        FBusy = false;
        // A stop may have cut the lookup short, so its text is not kept as a result.
        if (!FStop.IsSet())
            FResults[key] = std::move(result);
    }
}

// SPDX-License-Identifier: MIT
#pragma once

#include "Event.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// Lookups that run beside a continuous trace on a thread of their own, one key at a time,
// each key once per run: a round never waits for them, and its display shows each result as
// soon as it is there. The lookup itself bounds its wait (an abandonable lookup with a
// deadline) and ends it at once when the stop event it is handed is set; that happens when
// this object goes away.
class TBackgroundLookups {
public:
    using TLookup = std::function<std::string(const std::string& key, const TEvent& stop)>;

    explicit TBackgroundLookups(TLookup lookup);
    ~TBackgroundLookups();
    TBackgroundLookups(const TBackgroundLookups&) = delete;
    TBackgroundLookups& operator=(const TBackgroundLookups&) = delete;

    // Queues key unless it was asked for before.
    void Ask(const std::string& key);
    // The result for key; none while its lookup is queued or under way.
    std::optional<std::string> Result(const std::string& key) const;
    // Whether every key asked for has its result.
    bool Idle() const;

private:
    void Work();

    const TLookup FLookup;
    TEvent FStop;
    mutable std::mutex FLock;
    std::condition_variable FQueued;
    std::deque<std::string> FQueue;
    std::map<std::string, std::optional<std::string>> FResults; // every key asked for
    bool FBusy = false;
    std::thread FThread;
};

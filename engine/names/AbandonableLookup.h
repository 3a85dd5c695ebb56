// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TEvent;

// A blocking name lookup run on a helper thread of its own, so that its caller can stop
// waiting for it: at a deadline, or when the caller's stop event is set. An abandoned lookup
// runs on to its end and then frees what it holds; nobody waits for it.
//
// Implementation notes: the system resolver offers no way to cancel a lookup, and keeping
// it (rather than a resolver library of our own choosing) keeps every name source the system
// is set up with: the hosts file, DNS, and any other name-service module. The price is a
// thread per lookup under way. A lookup that has been abandoned still holds its thread until
// the resolver gives up (ten seconds by the system's defaults), so the helpers are counted
// and bounded: past kMaxLookupHelpers a lookup waits for a helper within its own deadline.
// Behind a dead name server the short deadline abandons about four lookups a second, each
// held for some ten seconds: some forty at once. The bound leaves room above that, so that a
// name the hosts file gives at once still finds a helper on a long path.

inline constexpr int kMaxLookupHelpers = 64;

// What one lookup left behind; shared by the caller and the helper.
class TLookupTask;

enum class TLookupEnd {
    Answered, // the lookup returned in time: Text is its result
    TimedOut, // the deadline passed first (or no helper became free in time)
    Stopped,  // the stop event was set first
};

struct TLookupResult {
    TLookupEnd End;
    std::string Text;
    // The lookup itself, also once abandoned: whether it has answered since can be asked.
    std::shared_ptr<const TLookupTask> Task;
};

// Runs lookup on a helper and waits for it up to timeout (negative: no limit) or until stop
// is set. stop may be null. With every helper busy, a lookup without a limit runs on the
// calling thread instead, as a plain blocking call.
TLookupResult RunAbandonableLookup(std::function<std::string()> lookup,
                                   std::chrono::nanoseconds timeout, const TEvent* stop);

// The text an abandoned lookup returned in the end, once it has.
bool LookupFinished(const TLookupTask& task, std::string& text);

// Helpers running now, abandoned ones included.
int RunningLookupHelpers();

// Waits until no helper runs any more, up to limit; returns whether none does. For tests and
// benchmarks, which must not end while a helper still uses what they lent it.
bool WaitForLookupHelpers(std::chrono::milliseconds limit);

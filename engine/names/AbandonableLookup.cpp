// SPDX-License-Identifier: MIT
#include "AbandonableLookup.h"

#include "Event.h"

#include <condition_variable>
#include <mutex>
#include <thread>

class TLookupTask {
public:
    TEvent Done; // set once Text holds the lookup's result
    mutable std::mutex Mutex;
    std::string Text;
};

namespace {

// Counts the helpers. Deliberately never destroyed: a helper abandoned at exit may still
// finish while static destructors run.
struct THelperCount {
    std::mutex Mutex;
    std::condition_variable Changed;
    int Running = 0;
};

THelperCount& Helpers() {
    static THelperCount* const helpers = new THelperCount;
    return *helpers;
}

// Granularity of the wait for a free helper: that rare wait checks the stop event this often.
constexpr auto kHelperWaitSlice = std::chrono::milliseconds(10);

// Takes a helper slot before deadline (none: time_point::max), unless stop is set first.
TLookupEnd TakeHelperSlot(std::chrono::steady_clock::time_point deadline, const TEvent* stop) {
    THelperCount& helpers = Helpers();
    std::unique_lock lock(helpers.Mutex);
    for (;;) {
        // A free helper starts the lookup even once a stop is set: the lookup is made, and
        // only the wait for it is cut short.
        if (helpers.Running < kMaxLookupHelpers) {
            ++helpers.Running;
            return TLookupEnd::Answered;
        }
        if (stop != nullptr && stop->IsSet())
            return TLookupEnd::Stopped;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return TLookupEnd::TimedOut;
        helpers.Changed.wait_until(lock, std::min(deadline, now + kHelperWaitSlice));
    }
}

void ReleaseHelperSlot() {
    THelperCount& helpers = Helpers();
    {
        std::lock_guard lock(helpers.Mutex);
        --helpers.Running;
    }
    helpers.Changed.notify_all();
}

bool AllHelpersBusy() {
    THelperCount& helpers = Helpers();
    std::lock_guard lock(helpers.Mutex);
    return helpers.Running >= kMaxLookupHelpers;
}

} // namespace

TLookupResult RunAbandonableLookup(std::function<std::string()> lookup,
                                   std::chrono::nanoseconds timeout, const TEvent* stop) {
    const bool limited = timeout.count() >= 0;
    if (!limited && AllHelpersBusy()) {
        if (stop != nullptr && stop->IsSet())
            return {TLookupEnd::Stopped, {}, nullptr};
        return {TLookupEnd::Answered, lookup(), nullptr};
    }
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = limited ? start + timeout : std::chrono::steady_clock::time_point::max();
    if (const TLookupEnd taken = TakeHelperSlot(deadline, stop); taken != TLookupEnd::Answered)
        return {taken, {}, nullptr};

    auto task = std::make_shared<TLookupTask>();
    if (task->Done.Descriptor() < 0) {
        // Nothing to wait on (out of descriptors): the plain blocking call.
        ReleaseHelperSlot();
        return {TLookupEnd::Answered, lookup(), nullptr};
    }
    try {
        std::thread([task, lookup = std::move(lookup)]() mutable {
            std::string text;
            try {
                // Released before the helper counts as ended: whatever the lookup holds.
                const auto ownLookup = std::move(lookup);
                text = ownLookup();
            } catch (...) {
                // Lookups return failures as texts; anything else is no answer.
            }
            {
                std::lock_guard lock(task->Mutex);
                task->Text = std::move(text);
            }
            task->Done.Set();
            ReleaseHelperSlot();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the slot goes back, and the lookup is no answer.
        ReleaseHelperSlot();
        return {TLookupEnd::TimedOut, {}, nullptr};
    }

    std::int64_t remaining = -1;
    if (limited)
        remaining = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                  deadline - std::chrono::steady_clock::now())
                                                  .count());
    switch (WaitReadable(task->Done.Descriptor(), stop, remaining)) {
    case TWaitResult::Stopped:
        return {TLookupEnd::Stopped, {}, task};
    case TWaitResult::TimedOut:
        return {TLookupEnd::TimedOut, {}, task};
    case TWaitResult::Ready:
        break;
    }
    std::lock_guard lock(task->Mutex);
    return {TLookupEnd::Answered, task->Text, task};
}

bool LookupFinished(const TLookupTask& task, std::string& text) {
    if (!task.Done.IsSet())
        return false;
    std::lock_guard lock(task.Mutex);
    text = task.Text;
    return true;
}

int RunningLookupHelpers() {
    THelperCount& helpers = Helpers();
    std::lock_guard lock(helpers.Mutex);
    return helpers.Running;
}

bool WaitForLookupHelpers(std::chrono::milliseconds limit) {
    THelperCount& helpers = Helpers();
    std::unique_lock lock(helpers.Mutex);
    return helpers.Changed.wait_for(lock, limit, [&] { return helpers.Running == 0; });
}

// SPDX-License-Identifier: MIT
#include "Event.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far beyond any wait below, so that only a hang breaks it.
constexpr auto kHangBound = 10s;
// As a limit it means no timeout: a wait given this can end only through the stop event or the
// descriptor.
constexpr std::int64_t kForever = -1;

// Closes both ends when it goes out of scope. Nothing reads the byte that Write puts in, so
// ends[0] stays readable from then on.
struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(ends), 0); }
    ~Pipe() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    void Write() { EXPECT_EQ(::write(ends[1], "x", 1), 1); }
};

TEST(EventTest, SetOnceAndForEver) {
    TEvent event;
    EXPECT_GE(event.Descriptor(), 0);
    EXPECT_FALSE(event.IsSet());
    event.Set();
    EXPECT_TRUE(event.IsSet());
    event.Set();
    EXPECT_TRUE(event.IsSet());
    // Waiting does not consume it.
    EXPECT_EQ(WaitReadable(-1, &event, kForever), TWaitResult::Stopped);
    // Had the first wait reset the event, this one would hang, as it has neither a descriptor nor
    // a limit to end it.
    EXPECT_EQ(WaitReadable(-1, &event, kForever), TWaitResult::Stopped);
}

TEST(EventTest, WaitEndsForWhatHappensFirst) {
    struct Case {
        const char* name;
        std::int64_t timeoutNanoseconds;
        bool stopLater;     // set from another thread while the wait runs
        bool writeLater;    // the descriptor becomes readable while the wait runs
        bool stopBefore;    // set before the wait
        bool writtenBefore; // readable before the wait
        TWaitResult expected;
    };
    const Case cases[] = {
        {"stop while waiting without a limit", kForever, true, false, false, false,
         TWaitResult::Stopped},
        {"data while waiting", kForever, false, true, false, false, TWaitResult::Ready},
        {"nothing until the limit", 100'000'000, false, false, false, false, TWaitResult::TimedOut},
        {"a stop already set wins over ready data", kForever, false, false, true, true,
         TWaitResult::Stopped},
        {"data already there", kForever, false, false, false, true, TWaitResult::Ready},
        {"a zero limit with nothing there", 0, false, false, false, false, TWaitResult::TimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TEvent stop;
        Pipe pipe;
        if (c.stopBefore)
            stop.Set();
        if (c.writtenBefore)
            pipe.Write();
        // Started for every case, so that the join below needs no condition; with nothing to do
        // later it returns at once.
        std::thread later([&] {
            if (!c.stopLater && !c.writeLater)
                return;
            // Gives the wait time to begin. Should the wait start late all the same, the result is
            // unchanged, because a set event and an unread byte both last.
            std::this_thread::sleep_for(50ms);
            if (c.stopLater)
                stop.Set();
            if (c.writeLater)
                pipe.Write();
        });
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(WaitReadable(pipe.ends[0], &stop, c.timeoutNanoseconds), c.expected);
        // Taken before the join, so that the helper thread's own running time does not count as
        // waiting time.
        const Clock::duration elapsed = Clock::now() - start;
        later.join();
        // Only a timeout has a lower bound: the 100'000'000 case must take at least 100 ms, while
        // cases ended by a stop or by data may return at once.
        EXPECT_GE(elapsed, std::chrono::nanoseconds(std::max<std::int64_t>(
                               0, c.expected == TWaitResult::TimedOut ? c.timeoutNanoseconds : 0)));
        EXPECT_LT(elapsed, kHangBound);
    }
}

TEST(EventTest, WaitWithoutAStopEventWaitsForTheDescriptor) {
    Pipe pipe;
    std::thread later([&] {
        std::this_thread::sleep_for(50ms);
        pipe.Write();
    });
    EXPECT_EQ(WaitReadable(pipe.ends[0], nullptr, kForever), TWaitResult::Ready);
    later.join();
    // With neither descriptor nor event, the call is a plain pause of 1 ms that ends as a timeout.
    EXPECT_EQ(WaitReadable(-1, nullptr, 1'000'000), TWaitResult::TimedOut);
}

} // namespace

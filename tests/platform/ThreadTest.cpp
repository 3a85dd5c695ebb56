// SPDX-License-Identifier: MIT
#include "Thread.h"
#include "HandOverLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A worker whose body the test supplies; it reports its own deletion.
class TProbeThread : public TThread {
public:
    // Runs on the worker. Set it before Resume, since the worker reads it without a lock; when
    // empty, the thread ends right after starting.
    std::function<void(TProbeThread&)> body;
    // Not owned, and must outlive the worker. Tests wait for this flag because the thread pointer
    // may no longer be used once the object has freed itself.
    std::atomic<bool>* deleted = nullptr;
    std::atomic<bool> executed{false};

    // Runs before the TThread part is destroyed, so the flag tells that deletion has begun.
    ~TProbeThread() override {
        if (deleted)
            deleted->store(true);
    }

    using TThread::Synchronize;

protected:
    void Execute() override {
        executed = true;
        if (body)
            body(*this);
    }
};

TEST(ThreadTest, CreatedSuspendedAndStartedOnlyByResume) {
    std::atomic<bool> deleted{false};
    // Never deleted by the test: with FreeOnTerminate set, the object frees itself after its run.
    // The same pattern is used in the tests below.
    auto* thread = new TProbeThread;
    thread->deleted = &deleted;
    thread->FreeOnTerminate = true;
    bool terminated = false;
    thread->OnTerminate = [&](TThread*) { terminated = true; };

    // Time in which a thread that started without Resume would show itself by setting executed.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(thread->executed);
    thread->Resume();
    thread->Resume(); // a second start does nothing
    // The main thread has to keep serving hand-overs while it waits, as OnTerminate runs here and
    // comes before the deletion; a plain sleep would leave the worker stuck.
    ASSERT_TRUE(RunHandOversUntil([&] { return deleted.load(); }));
    EXPECT_TRUE(terminated);
}

TEST(ThreadTest, SynchronizeRunsOnTheMainThreadWhileTheWorkerWaits) {
    std::atomic<bool> deleted{false};
    std::atomic<int> step{0};
    bool ranOnMainThread = false;
    int stepSeenByWorkerAfterwards = -1;

    auto* thread = new TProbeThread;
    thread->deleted = &deleted;
    thread->FreeOnTerminate = true;
    thread->body = [&](TProbeThread& self) {
        self.Synchronize([&] {
            ranOnMainThread = IsMainThread();
            // The worker must still be inside Synchronize while this runs.
            std::this_thread::sleep_for(30ms);
            step = 1;
        });
        // Reads 1 only if Synchronize returned after the handed-over method had finished. An early
        // return would most likely find 0, because step is set only after 30 ms.
        stepSeenByWorkerAfterwards = step;
    };
    thread->Resume();
    ASSERT_TRUE(RunHandOversUntil([&] { return deleted.load(); }));
    EXPECT_TRUE(ranOnMainThread);
    EXPECT_EQ(stepSeenByWorkerAfterwards, 1);
}

TEST(ThreadTest, HandOversOfSeveralWorkersNeverOverlap) {
    constexpr int kWorkers = 4;
    constexpr int kCallsEach = 50;
    std::atomic<int> deletedCount{0};
    // These three are plain integers on purpose of the rule under test: they are touched only in
    // handed-over methods, which all run on the main thread.
    int running = 0;
    int maxRunning = 0;
    int calls = 0;
    // One flag for each worker, as they may end in any order and the wait below needs all four.
    std::atomic<bool> deletedFlags[kWorkers] = {};

    for (int i = 0; i < kWorkers; ++i) {
        auto* thread = new TProbeThread;
        thread->deleted = &deletedFlags[i];
        thread->FreeOnTerminate = true;
        thread->OnTerminate = [&](TThread*) { ++deletedCount; };
        thread->body = [&](TProbeThread& self) {
            for (int call = 0; call < kCallsEach; ++call)
                self.Synchronize([&] {
                    // A second method entering before the first has left would raise running to 2,
                    // and maxRunning would keep that value.
                    maxRunning = std::max(maxRunning, ++running);
                    ++calls;
                    // Offers the other workers a chance to run in the middle of the method, where
                    // an overlap would be seen.
                    std::this_thread::yield();
                    --running;
                });
        };
        thread->Resume();
    }
    ASSERT_TRUE(RunHandOversUntil([&] {
        for (auto& flag : deletedFlags)
            if (!flag)
                return false;
        return true;
    }));
    EXPECT_EQ(maxRunning, 1);
    // Four workers with 50 calls each make 200; a lost or repeated call would change the sum.
    EXPECT_EQ(calls, kWorkers * kCallsEach);
    EXPECT_EQ(deletedCount, kWorkers);
}

TEST(ThreadTest, ExceptionInHandedOverMethodIsRaisedAgainInTheWorker) {
    std::atomic<bool> deleted{false};
    std::string caught;
    bool continuedAfterThrow = false;
    int terminateCalls = 0;

    auto* thread = new TProbeThread;
    thread->deleted = &deleted;
    thread->FreeOnTerminate = true;
    thread->OnTerminate = [&](TThread*) { ++terminateCalls; };
    thread->body = [&](TProbeThread& self) {
        try {
            // Thrown on the main thread but caught below on the worker, so the exception has to be
            // carried across with its type and text.
            self.Synchronize([] { throw std::runtime_error("handler failed"); });
            continuedAfterThrow = true;
        } catch (const std::runtime_error& error) {
            caught = error.what();
        }
        // Escaping the body, it is kept by the thread class; OnTerminate still follows.
        self.Synchronize([] { throw std::logic_error("escapes Execute"); });
    };
    thread->Resume();
    ASSERT_TRUE(RunHandOversUntil([&] { return deleted.load(); }));
    EXPECT_EQ(caught, "handler failed");
    EXPECT_FALSE(continuedAfterThrow);
    EXPECT_EQ(terminateCalls, 1);
}

TEST(ThreadTest, OnTerminateRunsOnceOnTheMainThreadBeforeTheWorkerDeletesItself) {
    std::atomic<bool> deleted{false};
    int terminateCalls = 0;
    bool onMainThread = false;
    // Starts as true, so the check fails too if OnTerminate never runs.
    bool deletedBeforeOnTerminate = true;
    TThread* sender = nullptr;

    auto* thread = new TProbeThread;
    thread->deleted = &deleted;
    thread->FreeOnTerminate = true;
    thread->OnTerminate = [&](TThread* from) {
        ++terminateCalls;
        onMainThread = IsMainThread();
        deletedBeforeOnTerminate = deleted;
        sender = from;
    };
    thread->Resume();
    ASSERT_TRUE(RunHandOversUntil([&] { return deleted.load(); }));
    EXPECT_EQ(terminateCalls, 1);
    EXPECT_TRUE(onMainThread);
    EXPECT_FALSE(deletedBeforeOnTerminate);
    // Only the addresses are compared; the object itself is already gone.
    EXPECT_EQ(sender, thread);
}

TEST(ThreadTest, TerminateIsSeenByTheWorker) {
    std::atomic<bool> deleted{false};
    std::atomic<bool> sawTerminated{false};
    auto* thread = new TProbeThread;
    thread->deleted = &deleted;
    thread->FreeOnTerminate = true;
    thread->body = [&](TProbeThread& self) {
        // Keeps a missed Terminate from hanging the test: the loop gives up after 20 seconds and
        // sawTerminated stays false.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!self.Terminated() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        sawTerminated = self.Terminated();
    };
    thread->Resume();
    // Lets the worker reach its loop, so that the request arrives during the run and not before
    // it.
    std::this_thread::sleep_for(20ms);
    thread->Terminate();
    ASSERT_TRUE(RunHandOversUntil([&] { return deleted.load(); }));
    EXPECT_TRUE(sawTerminated);
}

TEST(ThreadTest, TerminateAndAbandonEndTheWorkersWaitOnItsStopEvent) {
    // The body waits without a limit: only the stop event can end it.
    for (const bool abandon : {false, true}) {
        SCOPED_TRACE(abandon ? "Abandon" : "Terminate");
        std::atomic<bool> deleted{false};
        std::atomic<bool> waiting{false};
        // Starts with a result the test does not expect, so a body that never finished its wait
        // cannot pass.
        TWaitResult waited = TWaitResult::TimedOut;
        auto* thread = new TProbeThread;
        thread->deleted = &deleted;
        thread->FreeOnTerminate = true;
        thread->body = [&](TProbeThread& self) {
            // Raised just before the wait, so the stop may come in between. That does no harm: the
            // event stays set, and the wait then ends at once.
            waiting = true;
            waited = WaitReadable(-1, &self.StopEvent(), -1);
        };
        thread->Resume();
        ASSERT_TRUE(RunHandOversUntil([&] { return waiting.load(); }));
        if (abandon)
            thread->Abandon();
        else
            thread->Terminate();
        ASSERT_TRUE(RunHandOversUntil([&] { return deleted.load(); }));
        EXPECT_EQ(waited, TWaitResult::Stopped);
    }
}

TEST(ThreadTest, AbandonedWorkerWithholdsOnTerminateAndStillFreesItself) {
    std::atomic<bool> deleted{false};
    std::atomic<bool> release{false};
    int terminateCalls = 0;
    auto* thread = new TProbeThread;
    thread->deleted = &deleted;
    thread->FreeOnTerminate = true;
    thread->OnTerminate = [&](TThread*) { ++terminateCalls; };
    thread->body = [&](TProbeThread&) {
        // Holds the worker in its body until Abandon has been called. Otherwise it could finish
        // first, call OnTerminate and free itself while the test still uses the pointer.
        while (!release)
            std::this_thread::sleep_for(1ms);
    };
    thread->Resume();
    thread->Abandon();
    release = true;
    ASSERT_TRUE(RunHandOversUntil([&] { return deleted.load(); }));
    EXPECT_EQ(terminateCalls, 0);
}

TEST(ThreadTest, WakeHookIsCalledForEveryQueuedCallAndCanBeRemoved) {
    std::atomic<int> wakes{0};
    // The hook is set for the whole process and refers to a local counter, so it has to be removed
    // before this test returns.
    SetSynchronizeWakeHook([&] { ++wakes; });
    std::atomic<bool> deleted{false};
    auto* thread = new TProbeThread;
    thread->deleted = &deleted;
    thread->FreeOnTerminate = true;
    // Does nothing, but being set it is handed over like the other calls and accounts for the
    // third wake.
    thread->OnTerminate = [](TThread*) {};
    thread->body = [](TProbeThread& self) {
        self.Synchronize([] {});
        self.Synchronize([] {});
    };
    thread->Resume();
    ASSERT_TRUE(RunHandOversUntil([&] { return deleted.load(); }));
    SetSynchronizeWakeHook({});
    EXPECT_EQ(wakes, 3); // two calls and OnTerminate
}

TEST(ThreadTest, NestedCheckSynchronizeRunsNothing) {
    std::atomic<bool> deleted{false};
    // Starts as true, so that only a real answer of false from the nested call passes.
    bool nestedRanSomething = true;
    auto* thread = new TProbeThread;
    thread->deleted = &deleted;
    thread->FreeOnTerminate = true;
    thread->OnTerminate = [](TThread*) {};
    thread->body = [&](TProbeThread& self) {
        // The method already runs inside a hand-over on the main thread. Were the nested call to
        // run queued methods, one could start in the middle of another.
        self.Synchronize([&] { nestedRanSomething = CheckSynchronize(0); });
    };
    thread->Resume();
    ASSERT_TRUE(RunHandOversUntil([&] { return deleted.load(); }));
    EXPECT_FALSE(nestedRanSomething);
}

} // namespace

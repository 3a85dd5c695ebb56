// SPDX-License-Identifier: MIT
#include "Thread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// One queued hand-over. It lives on the waiting worker's stack until done is set.
struct PendingCall {
    const std::function<void()>* method;
    std::exception_ptr failure;
    bool done = false;
};

// The queue between workers and the main thread. Deliberately never destroyed: a worker
// abandoned at program exit may still be waiting in it while static destructors run.
struct SyncQueue {
    std::mutex mutex;
    std::condition_variable queued;   // the main thread waits for work
    std::condition_variable finished; // workers wait for their call to be done
    std::deque<PendingCall*> calls;
    // Held while the hook runs, so that once SetSynchronizeWakeHook returns, the old hook
    // is not running and never runs again (the event loop behind it may go away next).
    std::mutex hookMutex;
    std::function<void()> wakeHook;
    bool dispatching = false; // main thread only
};

SyncQueue& Queue() {
    static SyncQueue* const queue = new SyncQueue;
    return *queue;
}

// Held by Terminate while it touches the worker. Never destroyed, like the queue.
std::mutex& TerminateMutex() {
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

} // namespace

bool IsMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

TThread::TThread() = default;

TThread::~TThread() = default;

void TThread::Resume() {
    if (FStarted)
        return;
    FStarted = true;
    std::thread([this] { Run(); }).detach();
}

void TThread::Terminate() {
    // A worker that frees itself waits for this to end before it goes (see Run).
    std::lock_guard lock(TerminateMutex());
    FStopEvent.Set();
}

void TThread::Abandon() {
    FAbandoned = true;
    Terminate();
}

void TThread::Run() {
    try {
        Execute();
    } catch (...) {
        // Reported nowhere: the worker's own notifications carry what went wrong.
    }
    try {
        DoTerminate();
    } catch (...) {
    }
    if (FreeOnTerminate) {
        // A stop request can wake the body before Terminate has returned; the worker goes
        // only once Terminate has let go of it.
        { std::lock_guard lock(TerminateMutex()); }
        delete this;
    }
}

void TThread::DoTerminate() {
    if (OnTerminate)
        Synchronize([this] { SyncTerminate(); });
}

void TThread::SyncTerminate() {
    if (!FAbandoned)
        OnTerminate(this);
}

void TThread::Synchronize(const std::function<void()>& method) {
    if (IsMainThread()) {
        method();
        return;
    }
    SyncQueue& queue = Queue();
    PendingCall call{&method, nullptr};
    {
        std::lock_guard lock(queue.mutex);
        queue.calls.push_back(&call);
    }
    queue.queued.notify_all();
    {
        std::lock_guard lock(queue.hookMutex);
        if (queue.wakeHook)
            queue.wakeHook();
    }
    {
        std::unique_lock lock(queue.mutex);
        queue.finished.wait(lock, [&] { return call.done; });
    }
    if (call.failure)
        std::rethrow_exception(call.failure);
}

bool CheckSynchronize(int timeoutMs) {
    SyncQueue& queue = Queue();
    std::unique_lock lock(queue.mutex);
    if (queue.dispatching)
        return false;
    if (queue.calls.empty() && timeoutMs > 0)
        queue.queued.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return !queue.calls.empty(); });
    bool ranAny = false;
    queue.dispatching = true;
    while (!queue.calls.empty()) {
        PendingCall* call = queue.calls.front();
        queue.calls.pop_front();
        lock.unlock();
        try {
            (*call->method)();
        } catch (...) {
            call->failure = std::current_exception();
        }
        lock.lock();
        call->done = true;
        queue.finished.notify_all();
        ranAny = true;
    }
    queue.dispatching = false;
    return ranAny;
}

void SetSynchronizeWakeHook(std::function<void()> hook) {
    SyncQueue& queue = Queue();
    std::lock_guard lock(queue.hookMutex);
    queue.wakeHook = std::move(hook);
}

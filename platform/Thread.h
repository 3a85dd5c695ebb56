// SPDX-License-Identifier: MIT
#pragma once

#include "Event.h"

#include <atomic>
#include <functional>

// A worker thread with the hand-over model the trace worker is written against:
// created suspended, started by Resume, asked to stop by Terminate, and able to run a
// method on the GUI thread with Synchronize while it waits.
//
// Implementation notes: the worker runs on a detached std::thread and deletes itself when
// FreeOnTerminate is set, so nothing ever joins it; the GUI thread is the process's main
// thread. Synchronize queues the call and blocks; the GUI thread runs queued calls in
// CheckSynchronize, one at a time. A toolkit wakes its event loop for that through
// SetSynchronizeWakeHook; command-line front ends and tests call CheckSynchronize themselves.
class TThread {
public:
    using TNotifyEvent = std::function<void(TThread* sender)>;

    // Always created suspended: starting from the base constructor would run Execute
    // before the derived object exists.
    TThread();
    virtual ~TThread();

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the body of a suspended thread; later calls do nothing.
    void Resume();
    // Sets Terminated, sets StopEvent and returns at once; the body decides when to notice
    // it, and a wait on StopEvent ends at once.
    void Terminate();
    bool Terminated() const { return FStopEvent.IsSet(); }
    // Set by Terminate: the body hands it to every wait that a stop should end.
    const TEvent& StopEvent() const { return FStopEvent; }

    // GUI thread only, for a window that goes away while its worker still runs: stops the
    // worker like Terminate and also withholds OnTerminate, so that nothing of this worker
    // reaches the caller any more. The worker still ends and frees itself.
    void Abandon();

    // Set before Resume, not changed afterwards.
    bool FreeOnTerminate = false;
    TNotifyEvent OnTerminate;

protected:
    virtual void Execute() = 0;
    // Raises OnTerminate on the GUI thread; runs once, after the body has returned.
    virtual void DoTerminate();
    // Whether Abandon was called: then nothing of this worker may reach its creator. GUI
    // thread only (inside a hand-over).
    bool Abandoned() const { return FAbandoned; }
    // Runs method on the GUI thread while this thread waits. An exception thrown by method
    // is thrown again here. Called on the GUI thread itself, it runs method directly.
    void Synchronize(const std::function<void()>& method);

private:
    void Run();
    void SyncTerminate();

    // Terminated itself: set once, read from both threads.
    TEvent FStopEvent;
    bool FStarted = false;
    bool FAbandoned = false; // read and written on the GUI thread only
};

// True on the thread that runs the program's event loop (the process's main thread).
bool IsMainThread();

// Runs every call that workers have queued, one at a time, on the calling (main) thread.
// Waits up to timeoutMs for a first call when none is queued. Returns whether any call ran.
// A call made while another is running (a handler that spins a nested event loop) returns
// false at once: hand-overs never overlap.
bool CheckSynchronize(int timeoutMs = 0);

// Called from a worker right after it has queued a call, so that an event loop can schedule
// CheckSynchronize on the main thread. Pass an empty hook to remove it (before the loop
// goes away).
void SetSynchronizeWakeHook(std::function<void()> hook);

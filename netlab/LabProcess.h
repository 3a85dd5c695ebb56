// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

// Child processes of the lab: helpers that live as long as a lab (forwarder, responder,
// dnsmasq) and commands whose output a test reads. Every child gets a pipe on its standard
// input that stays open while its TLabProcess lives, so that the lab's own helpers can end
// themselves when the test process dies without cleaning up.

struct TLabCommandResult {
    int exitCode = -1;  // the exit status, or 128 + signal number when a signal ended it
    std::string output; // standard output
    std::string errors; // standard error
};

class TLabProcess {
public:
    // Starts argv[0] (looked up in PATH) with the given arguments; throws TLabError when it
    // cannot be started.
    explicit TLabProcess(const std::vector<std::string>& argv);
    ~TLabProcess(); // stops the process if it still runs
    TLabProcess(TLabProcess&& other) noexcept;
    TLabProcess& operator=(TLabProcess&&) = delete;
    TLabProcess(const TLabProcess&) = delete;
    TLabProcess& operator=(const TLabProcess&) = delete;

    pid_t Pid() const { return FPid; }
    // Whether the process has ended (without waiting for it).
    bool HasEnded() { return Reap(false); }

    // Writes text to the child's standard input; CloseInput sends it end-of-file.
    void WriteInput(const std::string& text);
    void CloseInput();

    // Reads standard output up to the next line end (the line, without it). Throws TLabError
    // when the process closes its output or the time runs out first; the message carries what
    // the process wrote to standard error and, when it ended, its exit status or signal.
    std::string ReadLine(std::chrono::milliseconds timeout);

    // Waits for the process to end and collects its output. After the time given, the
    // process is killed and the result says so (exit code 128 + SIGKILL).
    TLabCommandResult Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // Asks the process to end (SIGTERM), kills it when it has not ended within a second, and
    // reaps it. Does nothing once the process has ended.
    void Stop();

private:
    void Drain(bool untilClosed, std::chrono::steady_clock::time_point deadline);
    void CloseFds();
    // Collects the child's exit status once it has ended; true when it has.
    bool Reap(bool block);

    pid_t FPid = -1;
    bool FEnded = false; // reaped: FPid no longer names our child
    int FExitCode = -1;
    std::string FEnd; // how it ended, in words
    int FInput = -1;  // write end of the child's standard input
    int FOutput = -1; // read end of its standard output
    int FErrors = -1; // read end of its standard error
    std::string FOutputText;
    std::string FErrorText;
    std::string FProgram;
};

// Runs a command to its end, with input as its whole standard input, and returns what it
// printed.
TLabCommandResult LabRun(const std::vector<std::string>& argv, const std::string& input = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Runs a command that must succeed; throws TLabError with its output otherwise.
std::string LabRunChecked(const std::vector<std::string>& argv, const std::string& input = {});

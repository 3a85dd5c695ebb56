// SPDX-License-Identifier: MIT
#include "LabProcess.h"

#include "LabError.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Runs child processes over pipes and records how they end. The constructor forks and turns a
// failed exec into an exception; ReadLine and Wait then pull output through Drain into two text
// buffers, while Reap alone calls waitpid and keeps the result. Wait moves the buffers out and
// closes the pipes, so it comes last; Stop, which the destructor also runs, ends a child that is
// still there.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// The -1 marks a closed descriptor, so a second call does nothing and cannot close a number that
// has since been given out again.
void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The exit code of a reaped child, signals as the shell reports them.
int ExitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // SIGKILL (9) becomes 137, SIGTERM (15) becomes 143.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// How a reaped child ended, in words.
std::string EndOf(int status) {
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char* name = ::sigabbrev_np(WTERMSIG(status));
        return "signal " + std::to_string(WTERMSIG(status)) + " (SIG" +
               (name != nullptr ? name : "?") + ")";
    }
    return "wait status " + std::to_string(status);
}

// Reads what is there; returns false at end of file (and closes fd).
bool ReadAvailable(int& fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            into.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // The pipe is non-blocking: EAGAIN means empty for now but still open, while end of file
        // or another error goes on to the close.
        if (count < 0 && errno == EAGAIN)
            return true;
        CloseFd(fd);
        return false;
    }
}

} // namespace

std::string LabSystemError(const std::string& what, int errorNumber) {
    return what + ": " + std::strerror(errorNumber);
}

TLabProcess::TLabProcess(const std::vector<std::string>& argv) {
    if (argv.empty())
        throw TLabError("no command to start");
    FProgram = argv[0];
    // A child that ends while we still write to it must not kill the test with SIGPIPE.
    static const bool sigpipeIgnored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)sigpipeIgnored;

    // The fourth pipe reports whether exec worked: O_CLOEXEC closes its write end when exec
    // succeeds, so the parent reads end of file, and after a failure the child writes errno into
    // it. The flag also keeps these ends out of other programs the test starts, which would
    // otherwise hold the pipes open.
    int input[2], output[2], errors[2], execFailure[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 ||
        ::pipe2(errors, O_CLOEXEC) != 0 || ::pipe2(execFailure, O_CLOEXEC) != 0)
        throw TLabError(LabSystemError("pipe", errno));

    // Built before the fork, because allocating in the child could hang on a lock that another
    // thread held. The pointers borrow argv's strings, and execvp needs the closing null.
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw TLabError(LabSystemError("fork", errno));
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec: the parent has other threads.
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(errors[1], STDERR_FILENO);
        // A blocked or ignored signal stays so across exec, so the child empties its mask and
        // undoes the ignored SIGPIPE it inherited.
        sigset_t all;
        sigemptyset(&all);
        ::sigprocmask(SIG_SETMASK, &all, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execvp(arguments[0], arguments.data());
        const int error = errno;
        (void)!::write(execFailure[1], &error, sizeof error);
        ::_exit(127);
    }

    ::close(input[0]);
    ::close(output[1]);
    ::close(errors[1]);
    ::close(execFailure[1]);
    FPid = pid;
    FInput = input[1];
    FOutput = output[0];
    FErrors = errors[0];
    ::fcntl(FOutput, F_SETFL, O_NONBLOCK);
    ::fcntl(FErrors, F_SETFL, O_NONBLOCK);

    // Blocks until exec has succeeded or failed. The parent's own write end must be closed by now,
    // or end of file would never come.
    int execError = 0;
    ssize_t count;
    do
        count = ::read(execFailure[0], &execError, sizeof execError);
    while (count < 0 && errno == EINTR);
    ::close(execFailure[0]);
    // A whole int arrived, so exec failed. Stop has to be called here, since no destructor runs
    // for an object whose constructor throws.
    if (count == sizeof execError) {
        Stop();
        throw TLabError(LabSystemError("cannot start " + FProgram, execError));
    }
}

TLabProcess::TLabProcess(TLabProcess&& other) noexcept
    : FPid(other.FPid), FEnded(other.FEnded), FExitCode(other.FExitCode), FInput(other.FInput),
      FOutput(other.FOutput), FErrors(other.FErrors), FOutputText(std::move(other.FOutputText)),
      FErrorText(std::move(other.FErrorText)), FProgram(std::move(other.FProgram)) {
    // Without pid and descriptors, the moved-from object's destructor leaves the child and its
    // pipes alone.
    other.FPid = -1;
    other.FInput = other.FOutput = other.FErrors = -1;
}

TLabProcess::~TLabProcess() { Stop(); }

void TLabProcess::WriteInput(const std::string& text) {
    std::size_t written = 0;
    // A write may take only part of the text, so the next goes on at written. After CloseInput the
    // text is dropped without an error.
    while (FInput >= 0 && written < text.size()) {
        const ssize_t count = ::write(FInput, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            throw TLabError(LabSystemError("writing to " + FProgram, errno));
        written += static_cast<std::size_t>(count);
    }
}

void TLabProcess::CloseInput() { CloseFd(FInput); }

// With untilClosed false, does one poll and one round of reads, so that ReadLine can look for a
// line in between. With true, repeats until both pipes are closed, the child is reaped or the
// deadline has passed. Serving both pipes in each round keeps the child from stalling on a full
// one.
void TLabProcess::Drain(bool untilClosed, Clock::time_point deadline) {
    do {
        pollfd fds[2];
        nfds_t count = 0;
        if (FOutput >= 0)
            fds[count++] = {FOutput, POLLIN, 0};
        if (FErrors >= 0)
            fds[count++] = {FErrors, POLLIN, 0};
        if (count == 0)
            return;
        // The 10 ms cap brings the loop back to Reap even while a grandchild holds the pipes open
        // in silence.
        const int ready = ::poll(fds, count,
                                 untilClosed ? std::min(MillisecondsLeft(deadline), 10)
                                             : MillisecondsLeft(deadline));
        if (ready < 0 && errno != EINTR)
            throw TLabError(LabSystemError("poll", errno));
        if (FOutput >= 0)
            ReadAvailable(FOutput, FOutputText);
        if (FErrors >= 0)
            ReadAvailable(FErrors, FErrorText);
        if (!untilClosed)
            return;
        // A grandchild may hold the pipes open: stop reading once the child itself is gone.
        if (Reap(false))
            return;
    } while (Clock::now() < deadline);
}

std::string TLabProcess::ReadLine(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        // One read can bring several lines: the rest stays buffered, so two lines read together
        // serve two calls without another poll.
        const std::size_t end = FOutputText.find('\n');
        if (end != std::string::npos) {
            std::string line = FOutputText.substr(0, end);
            FOutputText.erase(0, end + 1);
            return line;
        }
        if (FOutput < 0) {
            // Gone before the line: how it ended and everything it said on standard error.
            const Clock::time_point limit = Clock::now() + std::chrono::seconds(5);
            Drain(true, limit);
            // Its pipes close before it can be reaped (a core dump takes a while).
            while (!Reap(false) && Clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const std::string how = FEnded ? FEnd : "not reaped within 5 s";
            throw TLabError(FProgram + " ended before it printed a line, with " + how +
                            "; standard error: " + (FErrorText.empty() ? "(empty)" : FErrorText));
        }
        if (Clock::now() >= deadline) {
            Drain(false, Clock::now());
            throw TLabError(FProgram + " did not answer in time" +
                            (FErrorText.empty() ? "" : ": " + FErrorText));
        }
        Drain(false, deadline);
    }
}

bool TLabProcess::Reap(bool block) {
    // Once reaped, the pid may belong to another process, so the recorded answer is returned
    // without another waitpid.
    if (FPid <= 0 || FEnded)
        return FEnded;
    int status = 0;
    pid_t reaped;
    do
        reaped = ::waitpid(FPid, &status, block ? 0 : WNOHANG);
    while (reaped < 0 && errno == EINTR);
    if (reaped != FPid)
        return false;
    FEnded = true;
    FExitCode = ExitCodeOf(status);
    FEnd = EndOf(status);
    return true;
}

TLabCommandResult TLabProcess::Wait(std::chrono::milliseconds timeout) {
    // A child that reads its input to the end would otherwise wait for more until the timeout.
    CloseInput();
    const Clock::time_point deadline = Clock::now() + timeout;
    Drain(true, deadline);
    while (!Reap(false) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Out of time. The blocking Reap after SIGKILL makes sure that the exit code is set before it
    // is copied into the result.
    if (!Reap(false) && FPid > 0) {
        ::kill(FPid, SIGKILL);
        Reap(true);
    }
    // Picks up what the child wrote between the last drain and its end. These reads do not block,
    // even if a grandchild still holds the write ends.
    if (FOutput >= 0)
        ReadAvailable(FOutput, FOutputText);
    if (FErrors >= 0)
        ReadAvailable(FErrors, FErrorText);
    CloseFds();
    TLabCommandResult result;
    result.exitCode = FExitCode;
    result.output = std::move(FOutputText);
    result.errors = std::move(FErrorText);
    return result;
}

void TLabProcess::Stop() {
    if (FPid > 0 && !Reap(false)) {
        ::kill(FPid, SIGTERM);
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(1);
        // Polls because waitpid takes no timeout; a child that ends promptly costs a few
        // milliseconds, not the whole second.
        while (!Reap(false)) {
            if (Clock::now() >= deadline) {
                ::kill(FPid, SIGKILL);
                Reap(true);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    CloseFds();
}

void TLabProcess::CloseFds() {
    CloseFd(FInput);
    CloseFd(FOutput);
    CloseFd(FErrors);
}

TLabCommandResult LabRun(const std::vector<std::string>& argv, const std::string& input,
                         std::chrono::milliseconds timeout) {
    // Should WriteInput throw, the destructor still stops and reaps the child.
    TLabProcess process(argv);
    process.WriteInput(input);
    return process.Wait(timeout);
}

std::string LabRunChecked(const std::vector<std::string>& argv, const std::string& input) {
    const TLabCommandResult result = LabRun(argv, input);
    // A command killed after the default 60 s comes back with 137, so a timeout throws here too.
    if (result.exitCode != 0) {
        std::string command;
        for (const std::string& argument : argv)
            command += (command.empty() ? "" : " ") + argument;
        throw TLabError(command + " failed (exit " + std::to_string(result.exitCode) +
                        "): " + result.errors + result.output);
    }
    return result.output;
}

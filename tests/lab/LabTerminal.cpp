// SPDX-License-Identifier: MIT
#include "LabTerminal.h"

#include "LabError.h"
#include "LabNamespace.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

// Starts the program at once: the child joins the namespace and becomes argv, while the parent
// keeps FPid and FMaster, on which the other methods work. FStatus stays below 0 until Wait has
// reaped the child.
TLabTerminal::TLabTerminal(const std::string& ns, const std::vector<std::string>& argv, int columns,
                           int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    // Everything the child needs is prepared before the fork.
    const int nsFile = ::open(LabNamespacePath(ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFile < 0)
        throw TLabError("no namespace " + ns);
    // args holds pointers into copies, because execv takes writable, null-terminated strings;
    // copies must not change after this loop.
    std::vector<char*> args;
    std::vector<std::string> copies = argv;
    for (std::string& copy : copies)
        args.push_back(copy.data());
    args.push_back(nullptr);
    FPid = ::forkpty(&FMaster, nullptr, nullptr, &size);
    if (FPid == 0) {
        // Only the child switches namespace, so the test process stays in its own. A failure here
        // or in execv shows up as exit status 126 or 127 from Wait.
        if (::setns(nsFile, CLONE_NEWNET) != 0)
            ::_exit(126);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(nsFile);
    if (FPid < 0)
        throw TLabError("cannot start a program on a pseudo-terminal");
    ::fcntl(FMaster, F_SETFD, FD_CLOEXEC);
}

TLabTerminal::~TLabTerminal() {
    // Once Wait has reaped the child its pid may belong to another process, so a set FStatus rules
    // out the kill.
    if (FStatus < 0 && FPid > 0) {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
    }
    if (FMaster >= 0)
        ::close(FMaster);
}

void TLabTerminal::Type(const std::string& keys) {
    if (::write(FMaster, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw TLabError("cannot type on the pseudo-terminal");
}

bool TLabTerminal::ReadFor(std::chrono::milliseconds slice) {
    pollfd terminal{FMaster, POLLIN, 0};
    // A quiet slice also returns true: false is kept for a closed terminal, which ends WaitFor
    // early.
    if (::poll(&terminal, 1, static_cast<int>(slice.count())) <= 0)
        return true;
    char bytes[4096];
    const ssize_t got = ::read(FMaster, bytes, sizeof bytes);
    if (got <= 0)
        return false; // EIO: the program's side is closed
    FOutput.append(bytes, static_cast<std::size_t>(got));
    return true;
}

std::size_t TLabTerminal::WaitFor(const std::string& text, std::chrono::milliseconds timeout,
                                  std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Output already collected is searched before reading, so text that came during an earlier
        // call is found without waiting.
        if (const std::size_t at = FOutput.find(text, std::min(from, FOutput.size()));
            at != std::string::npos)
            return at;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadFor(std::min(left, std::chrono::milliseconds(50))))
            return FOutput.find(text, std::min(from, FOutput.size()));
    }
}

int TLabTerminal::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (FStatus < 0) {
        // Reading on every turn keeps the terminal's buffer from filling up, which would block the
        // program in a write and keep it from ending.
        const bool open = ReadFor(std::chrono::milliseconds(50));
        int status = 0;
        if (::waitpid(FPid, &status, WNOHANG) == FPid) {
            while (open && ReadFor(std::chrono::milliseconds(50)) &&
                   std::chrono::steady_clock::now() < deadline) {
                // what it wrote before it ended
                pollfd terminal{FMaster, POLLIN, 0};
                if (::poll(&terminal, 1, 0) <= 0)
                    break;
            }
            // A program ended by SIGINT (2) gives 130.
            FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
            // This call returns -1, but the stored 137 is what a later Wait returns, and it keeps
            // the destructor from signalling a reaped pid.
            FStatus = 128 + SIGKILL;
            return -1;
        }
    }
    return FStatus;
}

// Cursor movements are dropped, not carried out. "ab\rcd\r\n" gives "cd" and "": the first \r
// clears "ab", the second stands before \n and clears nothing. Empty output gives one empty line.
std::vector<std::string> VisibleLines(const std::string& output) {
    std::vector<std::string> lines{""};
    for (std::size_t i = 0; i < output.size(); ++i) {
        const char c = output[i];
        if (c == '\x1b') {
            // CSI: ESC [ parameters, then a final byte from @ to ~; others: ESC and one byte.
            if (i + 1 < output.size() && output[i + 1] == '[') {
                // Skips the '[' too, which would itself pass as a final byte. In "\x1b[31mred" the
                // scan stops at 'm' and the for loop's ++i steps over it.
                i += 2;
                while (i < output.size() && (output[i] < '@' || output[i] > '~'))
                    ++i;
            } else {
                ++i;
            }
        } else if (c == '\n') {
            lines.emplace_back();
        } else if (c == '\r') {
            if (i + 1 >= output.size() || output[i + 1] != '\n')
                lines.back().clear(); // the terminal's "\r\n" is a plain line end
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

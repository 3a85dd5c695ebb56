// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

// A program run as a user runs it at a terminal: on a pseudo-terminal of the given size, in
// a lab namespace, its own session with the terminal as its controlling one, so that Ctrl-C
// typed there interrupts it as it would at a real one.
class TLabTerminal {
public:
    TLabTerminal(const std::string& ns, const std::vector<std::string>& argv, int columns,
                 int rows);
    ~TLabTerminal(); // kills the program if it still runs
    TLabTerminal(const TLabTerminal&) = delete;
    TLabTerminal& operator=(const TLabTerminal&) = delete;

    // Types keys, as bytes a terminal sends ("\x03" is Ctrl-C).
    void Type(const std::string& keys);
    // Reads until text has appeared in the output after offset from (or the time is up);
    // returns where it starts, or std::string::npos.
    std::size_t WaitFor(const std::string& text, std::chrono::milliseconds timeout,
                        std::size_t from = 0);
    // Waits for the program's end, reading what it writes; its exit status (128 + N for a
    // signal), or -1 when the time ran out (then it is killed).
    int Wait(std::chrono::milliseconds timeout);
    // Everything written so far, escape sequences and all.
    const std::string& Output() const { return FOutput; }

private:
    // Reads what there is for up to slice; false once the program closed the terminal.
    bool ReadFor(std::chrono::milliseconds slice);

    pid_t FPid = -1;
    int FMaster = -1;
    int FStatus = -1;
    std::string FOutput;
};

// The lines of a terminal's output as they would show, escape sequences removed: for each
// line its text (the output is split at its line ends; a carriage return starts the line
// over).
std::vector<std::string> VisibleLines(const std::string& output);

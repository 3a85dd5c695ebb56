// SPDX-License-Identifier: MIT
#pragma once

#include <ostream>
#include <string>
#include <vector>

// The continuous mode's live table on a terminal: drawn again in place after each round with
// plain ANSI control sequences (no library), each line rewritten and cleared to its end rather
// than the screen cleared first, so nothing flickers; lines are cut at the terminal's width so
// that none wraps. A resize (SIGWINCH) draws the whole screen anew.
//
// Implementation notes: the size comes from TIOCGWINSZ; SIGWINCH only sets a flag, which the
// run looks at between its short waits. Only one may exist at a time: it owns the SIGWINCH
// handler while it lives, and shows the cursor again when it goes away.
class TTerminalScreen {
public:
    // Whether standard output is a terminal.
    static bool StandardOutputIsTerminal();

    explicit TTerminalScreen(std::ostream& out);
    ~TTerminalScreen();
    TTerminalScreen(const TTerminalScreen&) = delete;
    TTerminalScreen& operator=(const TTerminalScreen&) = delete;

    int Width() const;
    int Height() const;
    // Whether the terminal was resized since the last Draw.
    bool Resized() const;
    // Replaces what the last Draw showed with lines (cut to fit the screen).
    void Draw(const std::vector<std::string>& lines);
    // Writes text below the table, which stays on the screen.
    void Leave(const std::string& text);

private:
    std::ostream& FOut;
    int FDrawnLines = 0;
};

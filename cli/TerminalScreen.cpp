// SPDX-License-Identifier: MIT
#include "TerminalScreen.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>

namespace {

// Shared by the signal handler, Resized and Draw. It must be lock-free, because a handler that
// interrupts the holder of a lock would wait for ever.
std::atomic<bool> gResized{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");

extern "C" void NoteResize(int) { gResized.store(true); }

constexpr int kFallbackWidth = 80;
constexpr int kFallbackHeight = 24;

// Asked afresh on each call, so a resize needs no stored size updated. A failed call or a zero in
// either dimension replaces both with 80 by 24.
winsize WindowSize() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        size.ws_col = kFallbackWidth;
        size.ws_row = kFallbackHeight;
    }
    return size;
}

constexpr const char* kHideCursor = "\x1b[?25l";
constexpr const char* kShowCursor = "\x1b[?25h";
constexpr const char* kClearScreen = "\x1b[H\x1b[2J";
constexpr const char* kClearToLineEnd = "\x1b[K";
constexpr const char* kClearBelow = "\x1b[J";

} // namespace

bool TTerminalScreen::StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

TTerminalScreen::TTerminalScreen(std::ostream& out) : FOut(out) {
    struct sigaction action {};
    action.sa_handler = NoteResize;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets an interrupted write to the terminal carry on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &action, nullptr);
    FOut << kHideCursor << std::flush;
}

TTerminalScreen::~TTerminalScreen() {
    ::signal(SIGWINCH, SIG_DFL);
    FOut << kShowCursor << std::flush;
}

int TTerminalScreen::Width() const { return WindowSize().ws_col; }

int TTerminalScreen::Height() const { return WindowSize().ws_row; }

bool TTerminalScreen::Resized() const { return gResized.load(); }

void TTerminalScreen::Draw(const std::vector<std::string>& lines) {
    std::string text;
    // The flag is cleared before the size is read: a resize that comes during the drawing sets it
    // again and the next Draw starts over.
    if (gResized.exchange(false)) {
        text += kClearScreen; // the old lines may have been wrapped anew: start over
    } else if (FDrawnLines > 0) {
        // Each Draw leaves the cursor at the start of the line below its last one, so going up by
        // the number of lines drawn reaches the first.
        text += "\r\x1b[" + std::to_string(FDrawnLines) + "A";
    }
    // One line stays free below the table, so the screen never scrolls while it is drawn.
    const std::size_t shown =
        std::min<std::size_t>(lines.size(), static_cast<std::size_t>(std::max(1, Height() - 1)));
    // The last column stays free: at width 80 a line is cut to 79 bytes.
    const auto width = static_cast<std::size_t>(Width());
    for (std::size_t i = 0; i < shown; ++i)
        text += lines[i].substr(0, width > 1 ? width - 1 : width) + kClearToLineEnd + "\n";
    // Removes the rows left over when this frame is shorter than the one before.
    text += kClearBelow;
    FDrawnLines = static_cast<int>(shown);
    FOut << text << std::flush;
}

void TTerminalScreen::Leave(const std::string& text) {
    FOut << text << kShowCursor << std::flush;
    // With no lines counted, a later Draw starts at the cursor and does not overwrite the table
    // left on the screen.
    FDrawnLines = 0;
}

// SPDX-License-Identifier: MIT
#pragma once

#include <termios.h>

#include <string>
#include <vector>

// The keys of the live table, as mtr's users know them.
enum class TLiveKey { Quit, Pause, Reset, Names, Up, Down, PageUp, PageDown, Home, End };

// Takes the keys from the front of typed (bytes read from a terminal), leaving an escape
// sequence that is not complete yet; bytes that are no key are dropped.
std::vector<TLiveKey> TakeLiveKeys(std::string& typed);

// Standard input as single key presses while it lives: when it is the terminal of the
// foreground job, echo and line editing are off (Ctrl-C still interrupts) and come back when
// it goes away. Otherwise it reads nothing: a pipe's or a file's bytes are never taken as keys.
class TTerminalKeys {
public:
    TTerminalKeys();
    ~TTerminalKeys();
    TTerminalKeys(const TTerminalKeys&) = delete;
    TTerminalKeys& operator=(const TTerminalKeys&) = delete;

    bool Active() const { return FActive; }
    // The keys typed since the last call; never waits.
    std::vector<TLiveKey> Take();

private:
    bool FActive = false;
    termios FSaved{};
    std::string FTyped;
};

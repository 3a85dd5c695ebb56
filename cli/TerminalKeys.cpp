// SPDX-License-Identifier: MIT
#include "TerminalKeys.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <optional>

namespace {

constexpr char kEscape = '\x1b';

// No sequence in the table is the beginning of another, so the order of the rows does not matter.
// A new row should keep that true, since the first match wins.
struct TSequence {
    const char* bytes;
    TLiveKey key;
};
// What terminals send for the keys that move the view (both cursor-key modes).
constexpr TSequence kSequences[] = {
    {"\x1b[A", TLiveKey::Up},   {"\x1bOA", TLiveKey::Up},      {"\x1b[B", TLiveKey::Down},
    {"\x1bOB", TLiveKey::Down}, {"\x1b[5~", TLiveKey::PageUp}, {"\x1b[6~", TLiveKey::PageDown},
    {"\x1b[H", TLiveKey::Home}, {"\x1bOH", TLiveKey::Home},    {"\x1b[1~", TLiveKey::Home},
    {"\x1b[F", TLiveKey::End},  {"\x1bOF", TLiveKey::End},     {"\x1b[4~", TLiveKey::End},
};

std::optional<TLiveKey> LetterKey(char c) {
    switch (c) {
    case 'q':
    case 'Q':
        return TLiveKey::Quit;
    case 'p':
    case 'P':
    case ' ':
        return TLiveKey::Pause;
    case 'r':
    case 'R':
        return TLiveKey::Reset;
    case 'n':
    case 'N':
        return TLiveKey::Names;
    case 'k':
        return TLiveKey::Up;
    case 'j':
        return TLiveKey::Down;
    default:
        return std::nullopt;
    }
}

} // namespace

// Walks typed with at as the read position and erases what was consumed only at the end, so the
// views into typed stay valid during the loop.
std::vector<TLiveKey> TakeLiveKeys(std::string& typed) {
    std::vector<TLiveKey> keys;
    std::size_t at = 0;
    while (at < typed.size()) {
        if (typed[at] != kEscape) {
            if (const auto key = LetterKey(typed[at]))
                keys.push_back(*key);
            ++at;
            continue;
        }
        const std::string_view rest = std::string_view(typed).substr(at);
        bool matched = false;
        bool partial = false;
        for (const TSequence& sequence : kSequences) {
            const std::string_view bytes = sequence.bytes;
            if (rest.starts_with(bytes)) {
                keys.push_back(sequence.key);
                at += bytes.size();
                matched = true;
                break;
            }
            // True when rest is a beginning of a known sequence: "\x1b[5" waits for the "~" that
            // makes it PageUp. A lone escape waits too.
            partial = partial || bytes.starts_with(rest);
        }
        if (matched)
            continue;
        if (partial)
            break; // the rest of the sequence is still on its way
        // Only the escape byte goes: in "\x1bq" the q is then read as Quit.
        ++at;      // an escape that starts no known key: dropped, and what follows read anew
    }
    typed.erase(0, at);
    return keys;
}

TTerminalKeys::TTerminalKeys() {
    // Only the foreground job's terminal: changing it from the background would stop us.
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp() ||
        ::tcgetattr(STDIN_FILENO, &FSaved) != 0)
        return;
    // Changes a copy, so FSaved keeps the settings the destructor puts back.
    termios keys = FSaved;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With both at zero, read returns at once with whatever is there, even nothing.
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    // FActive is set only when the change took effect; Take and the destructor do nothing without
    // it.
    FActive = ::tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
}

TTerminalKeys::~TTerminalKeys() {
    if (FActive)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &FSaved);
}

std::vector<TLiveKey> TTerminalKeys::Take() {
    if (!FActive)
        return {};
    pollfd input{STDIN_FILENO, POLLIN, 0};
    char bytes[64];
    // A zero timeout makes poll a mere question, so the loop drains the input in pieces of up to
    // 64 bytes and ends when none is left.
    while (::poll(&input, 1, 0) == 1 && (input.revents & POLLIN) != 0) {
        const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
        // End of input or an error ends the loop; a closed terminal can stay readable and would
        // otherwise keep it spinning.
        if (got <= 0)
            break;
        FTyped.append(bytes, static_cast<std::size_t>(got));
    }
    // FTyped keeps an unfinished escape sequence for the next call, so a key split over two reads
    // is still recognised.
    return TakeLiveKeys(FTyped);
}

// SPDX-License-Identifier: MIT
#include "HopwardenCommandLine.h"

#include "HopwardenVersion.h"

#include <string_view>

// RunHopwarden prints this as it stands, so the text must end with its own newline.
const char* const kHopwardenHelpText =
    "usage: hopwarden [--help] [--version]\n"
    "\n"
    "Traces the route to a host, hop by hop, in a window. The window needs a display: the\n"
    "X display that DISPLAY names or, where Qt uses Wayland (QT_QPA_PLATFORM=wayland, or a\n"
    "Wayland session), the Wayland display that WAYLAND_DISPLAY names in XDG_RUNTIME_DIR.\n"
    "Where there is none, hopwarden says so and exits with status 1; hopwarden-trace traces\n"
    "in a terminal without one (hopwarden-trace --help).\n"
    "\n"
    "Options:\n"
    "    -h, --help   show this text\n"
    "    --version    show the program's version\n"
    "Qt's own options (-platform NAME, -display NAME, ...) apply as in every Qt program.\n";

// Carries no newline: RunHopwarden adds it when printing.
std::string HopwardenVersionText() { return std::string("hopwarden ") + kHopwardenVersion; }

// Matches whole arguments without knowing which options take a value, so "-platform --help" also
// asks for help.
THopwardenRequest ParseHopwardenCommandLine(int argc, char** argv) {
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Help wins wherever it stands: "--version -h" returns Help, since a version request is
        // only noted until the loop ends.
        if (argument == "-h" || argument == "--help")
            return THopwardenRequest::Help;
        version = version || argument == "--version";
    }
    return version ? THopwardenRequest::Version : THopwardenRequest::Window;
}

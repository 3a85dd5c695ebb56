#pragma once
// Runs hopwarden-icmp-helper by hand, the way the engine does, and collects what it did.

#include <string>
#include <vector>

struct THelperRun {
    int exitCode = -1;
    std::string errors;
    int received = -1; // the descriptor it handed over, if any
};

// What the child's descriptor 3 is, set up before the helper starts.
enum class TChannel { UnixSocket, UdpSocket, Pipe, Closed };

// Runs the helper with arguments, its descriptor 3 being channel; when unprivileged is set
// and this process is root, as the user nobody, from a copy in a folder anyone may enter.
THelperRun RunHelper(const std::vector<std::string>& arguments, TChannel channel,
                     bool unprivileged = false);

// The value of a SOL_SOCKET option of fd, or -1.
int SocketOption(int fd, int name);

// The helper's refusal: one line, naming the program, holding reason.
void ExpectOneLineReason(const std::string& errors, const char* reason);

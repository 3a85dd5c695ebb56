// SPDX-License-Identifier: MIT
#pragma once
// Runs hopwarden-icmp-helper by hand, the way the engine does, and collects what it did.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct THelperRun {
    int exitCode = -1;
    std::string errors;
    int firstRecordKind = 0;     // the THelperReplyKind of its first record; 0: none came
    int firstRecordError = 0;    // that record's Error
    int descriptorsReceived = 0; // descriptors that came over the channel (must stay 0)
};

// What the child's descriptor 3 is, set up before the helper starts.
enum class TChannel { UnixSocket, UnixStreamSocket, UdpSocket, Pipe, Closed };

// While the helper runs, after its first record: its pid and this side of its channel.
using THelperWhileRunning = std::function<void(pid_t helper, int channel)>;

// Runs the helper with arguments, its descriptor 3 being channel; when unprivileged is set
// and this process is root, as the user nobody, from a copy in a folder anyone may enter.
// With a Unix socket channel (of either kind), waits for the first record, calls whileRunning (if
// any), then closes the channel, which ends a helper that serves, and collects its exit.
THelperRun RunHelper(const std::vector<std::string>& arguments, TChannel channel,
                     bool unprivileged = false, const THelperWhileRunning& whileRunning = {});

// The helper's refusal: one line, naming the program, holding reason.
void ExpectOneLineReason(const std::string& errors, const char* reason);

// The lines of /proc/PID/status.
std::string ProcessStatus(pid_t pid);

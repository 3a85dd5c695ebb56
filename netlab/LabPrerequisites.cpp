// SPDX-License-Identifier: MIT
#include "LabPrerequisites.h"

#include "LabProcess.h"

#include <atomic>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Finds the first thing that keeps a lab from being built, with the simple checks ahead of really
// creating and deleting a namespace. A tool counts as present when its version call exits with 0;
// LabRun throws when a program cannot be started, which CanRun turns into false.
bool CanRun(const std::vector<std::string>& argv) {
    try {
        return LabRun(argv).exitCode == 0;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::string LabPrerequisitesMissing() {
    if (::geteuid() != 0)
        return "the network lab needs root (it builds network namespaces)";
    if (!CanRun({"ip", "-V"}))
        return "the network lab needs the `ip` command (iproute2)";
    if (!CanRun({"setpriv", "--version"}))
        return "the network lab needs setpriv (util-linux)";
    if (!CanRun({"dnsmasq", "--version"}))
        return "the network lab needs dnsmasq (dnsmasq-base)";
    const int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun < 0)
        return "the network lab needs TAP devices (/dev/net/tun)";
    ::close(tun);

    // The pid separates probe names between processes and the atomic counter between threads of
    // one: hwlab-4711-probe1, then hwlab-4711-probe2.
    static std::atomic<int> probes{0};
    const std::string probe =
        "hwlab-" + std::to_string(::getpid()) + "-probe" + std::to_string(++probes);
    const TLabCommandResult added = LabRun({"ip", "netns", "add", probe});
    if (added.exitCode != 0)
        return "network namespaces are not permitted here: " + added.errors;
    LabRun({"ip", "netns", "del", probe});
    return {};
}

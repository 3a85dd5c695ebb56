// SPDX-License-Identifier: MIT
#include "LabTestSupport.h"

#include "IcmpHelper.h"

#include "TraceThrd.h"

#include <chrono>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

// Shapes lab scenarios, runs traces and child processes in the networks built from them, and turns
// the results into values a test can compare. LabTrace drives the engine's worker in this process
// and gathers its callbacks into one record. LabRunInChildAs forks instead, so that a change of
// namespace and user ends with the child, and brings the result back through a pipe. Other
// functions reformat or check what hopwarden-trace printed.
TLabScenario WithSocketKind(TLabScenario scenario, TIcmpSocketKind kind) {
    // Raw leaves both flags false.
    scenario.datagramSockets = kind == TIcmpSocketKind::Datagram;
    scenario.probesThroughHelper = kind == TIcmpSocketKind::Helper;
    if (scenario.probesThroughHelper)
        SetIcmpHelperPathForTests(HOPWARDEN_ICMP_HELPER); // the build's, beside no test program
    return scenario;
}

TLabScenario LabFamilyChain(const TLabFamily& family, int routers,
                            std::chrono::microseconds linkDelay) {
    return family.ipv6 ? LabChain6(routers, linkDelay) : LabChain(routers, linkDelay);
}

const char* NoAnswerAddress(const TLabFamily& family) { return family.ipv6 ? "::" : "0.0.0.0"; }

TTargetFamily TraceFamily(const TLabFamily& family) {
    return family.ipv6 ? TTargetFamily::Inet6 : TTargetFamily::AsTyped;
}

// Raw and Ipv6 give "RawIpv6"; gtest wants names that are unique and made of letters, digits or
// underscores.
std::string LabPathTestName(const ::testing::TestParamInfo<TLabPath>& info) {
    return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
}

std::string SocketKindTestName(const ::testing::TestParamInfo<TLabSocketKind>& info) {
    return info.param.name;
}

TLabScenario ClosedPingRangeChain() {
    TLabScenario scenario = LabChain(2);
    scenario.datagramSockets = false;
    return scenario;
}

::testing::AssertionResult TracedClosedPingRangeChain(const TLabCommandResult& result) {
    const TLabTraceOutput trace = ParseTraceOutput(result.output);
    std::string rows;
    for (const TLabHopRow& row : trace.hops)
        rows += std::to_string(row.hop) + " " + row.address + "; ";
    // Comparing the joined rows as one string also catches a missing, extra or misplaced hop.
    if (result.exitCode != 0 || !result.errors.empty() ||
        rows != "1 10.0.1.1; 2 10.0.2.1; 3 10.9.9.9; " ||
        trace.outcome != "Target Reached (3 Hops)")
        return ::testing::AssertionFailure() << "exit " << result.exitCode << ", output:\n"
                                             << result.output << "errors:\n"
                                             << result.errors;
    return ::testing::AssertionSuccess();
}

TLabTraceRecord LabTrace(const TLabNetwork& lab, const std::string& target, int maxHops,
                         int timeoutMs, TTargetFamily family) {
    TLabTraceRecord record;
    auto* worker =
        new TTraceRTThread(target, maxHops, timeoutMs, false, SystemTraceServices(), family);
    worker->OnHop = [&](int hop, int roundTrip, const std::string& address,
                        const std::string& hostName) {
        // The callback brings nothing for the last two fields, so they get fixed values.
        record.hops.push_back({hop, roundTrip, address, hostName, -1, ""});
    };
    worker->OnError = [&](const std::string& message, int code) {
        record.failed = true;
        record.errorMessage = message;
        record.errorCode = code;
    };
    worker->OnTerminate = [&](TThread*) { record.finished = true; };
    // Started only once all three callbacks are set, as the first hop may come at once.
    lab.InNamespace(lab.SourceNamespace(), [&] { worker->Resume(); });

    // Far beyond any run's own bound; only a hang reaches it.
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(std::max(maxHops, 1) * timeoutMs) +
                       std::chrono::seconds(30);
    // CheckSynchronize runs the queued callbacks on this thread, so without it finished would
    // never turn true. For 5 hops of 200 ms the limit is 1 s + 30 s = 31 s.
    while (!record.finished && std::chrono::steady_clock::now() < limit)
        CheckSynchronize(50);
    if (!record.finished)
        worker->Abandon(); // nothing of it may reach the record once we return
    return record;
}

std::vector<std::string> LabHopRows(const TLabTraceOutput& trace) {
    std::vector<std::string> rows;
    for (const TLabHopRow& row : trace.hops)
        rows.push_back(std::to_string(row.hop) + " " + row.address + " " + row.hostName);
    return rows;
}

const char* TraceProgram() { return HOPWARDEN_TRACE_PROGRAM; }

void LabRunInChildAs(const std::string& ns, const std::string& user, void* record, std::size_t size,
                     const std::function<void(void*)>& body) {
    uid_t uid = 0;
    gid_t gid = 0;
    // Looked up before anything is opened, so an unknown user throws with no descriptor to close.
    if (!user.empty()) {
        const passwd* account = ::getpwnam(user.c_str());
        if (account == nullptr)
            throw TLabError("no user " + user);
        uid = account->pw_uid;
        gid = account->pw_gid;
    }
    const int nsFd = ::open(LabNamespacePath(ns).c_str(), O_RDONLY | O_CLOEXEC);
    int channel[2];
    if (nsFd < 0 || ::pipe2(channel, O_CLOEXEC) != 0)
        throw TLabError(LabSystemError("preparing the child", errno));
    const pid_t child = ::fork();
    if (child == 0) {
        // The namespace comes first, because entering it takes privileges that setuid gives up.
        bool ready = ::setns(nsFd, CLONE_NEWNET) == 0;
        // Groups go before the user for the same reason: after setuid the child could no longer
        // change them.
        if (ready && uid != 0)
            ready = ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
        if (ready)
            body(record);
        // Sent even when the setup failed; exit status 1 then tells the parent to reject it. _exit
        // keeps the child from running the parent's exit handlers or flushing its copied buffers.
        const bool written = ::write(channel[1], record, size) == static_cast<ssize_t>(size);
        ::_exit(ready && written ? 0 : 1);
    }
    ::close(nsFd);
    ::close(channel[1]);
    // With the parent's write end closed, a child that dies early gives end of file instead of a
    // hang. Reading precedes waitpid, since a child blocked on a full pipe would never exit.
    const ssize_t got = child < 0 ? -1 : ::read(channel[0], record, size);
    ::close(channel[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(size) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw TLabError("the child could not enter " + ns + " as \"" + user + "\"");
}

bool IsResolveFailureLine(const std::string& errors, const std::string& target) {
    std::string shown = target;
    // The cast keeps UTF-8 bytes from 0x80 up from counting as negative where char is signed;
    // "a\tb" becomes "a?b".
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    // The whole text must match, so any further output makes the check fail.
    for (const char* reason : {"name not found", "no IPv4 address", "no IPv6 address", "no address",
                               "no usable address", "the name server did not answer"})
        if (errors == "hopwarden-trace: " + shown + ": " + reason + "\n")
            return true;
    return false;
}

#pragma once

#include "LabNetwork.h"

#include <string>
#include <vector>

// One trace by the engine's worker, in this process, from the lab's source namespace: the
// worker is started from a thread inside the namespace (so its probe socket is made there)
// and its hand-overs run on this, the main, thread. Without reverse lookups: in this process
// the machine's resolver would answer them, not the lab's (use hopwarden-trace -r through
// TLabNetwork::Run for names).

struct TLabHopRow {
    int hop;
    int roundTrip;
    std::string address;
    std::string hostName;
};

struct TLabTraceRecord {
    std::vector<TLabHopRow> hops;
    bool failed = false;        // OnError came
    std::string errorMessage;
    int errorCode = 0;
    bool finished = false;      // OnTerminate came within the time allowed
};

TLabTraceRecord LabTrace(const TLabNetwork& lab, const std::string& target, int maxHops,
                         int timeoutMs);

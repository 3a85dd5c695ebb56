// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <vector>

// Moves the calling thread into the network namespace NAME (one made with `ip netns add`)
// for the scope's lifetime, and back to where it was at the end. Sockets the thread makes
// meanwhile, and threads it starts, belong to that namespace. Throws TLabError when the
// namespace cannot be entered.
class TLabNamespaceScope {
public:
    explicit TLabNamespaceScope(const std::string& name);
    ~TLabNamespaceScope();
    TLabNamespaceScope(const TLabNamespaceScope&) = delete;
    TLabNamespaceScope& operator=(const TLabNamespaceScope&) = delete;

private:
    int FPrevious = -1; // the thread's namespace before the scope
};

// Runs body on a thread of its own that has entered the namespace NAME, and waits for it.
// An exception thrown by body is thrown again here. Threads that body starts stay in NAME.
void LabInNamespace(const std::string& name, const std::function<void()>& body);

// Writes values under /proc/sys/net of the namespace NAME, in order: {"ipv4/ip_forward", "1"}.
struct TLabSysctl {
    std::string key;
    std::string value;
};
void LabWriteNetSysctls(const std::string& name, const std::vector<TLabSysctl>& settings);

// The file `ip netns` keeps for the namespace NAME.
std::string LabNamespacePath(const std::string& name);

// SPDX-License-Identifier: MIT
#pragma once

// What the benchmarks read of a running process from /proc: its CPU time, resident memory
// and threads.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// CPU time (user + system) of a process in milliseconds, and its resident memory in KB.
inline bool ProcessFigures(pid_t pid, double& cpuMs, long& rssKb) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    // Fields after the command name in parentheses: state is field 3, utime 14, stime 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            user = std::stoull(field);
        if (index == 15) {
            system = std::stoull(field);
            break;
        }
    }
    cpuMs =
        1000.0 * static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    rssKb = -1;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            rssKb = std::stol(line.substr(6));
    return rssKb >= 0;
}

inline int ThreadCount(pid_t pid) {
    std::error_code error;
    int threads = 0;
    for (std::filesystem::directory_iterator task("/proc/" + std::to_string(pid) + "/task", error);
         !error && task != std::filesystem::directory_iterator(); task.increment(error))
        ++threads;
    return threads;
}

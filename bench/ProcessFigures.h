// SPDX-License-Identifier: MIT
#pragma once

// What the benchmarks that run long measure of their own process: resident memory, heap in
// use, open descriptors and threads.

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

struct TProcessFigures {
    long residentKb = 0;
    long heapInUseKb = 0;
    int descriptors = 0;
    int threads = 0;
};

inline long StatusField(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(name);
    while (std::getline(status, line))
        if (line.compare(0, length, name) == 0)
            return std::atol(line.c_str() + length);
    return -1;
}

inline TProcessFigures MeasureProcess() {
    TProcessFigures figures;
    figures.residentKb = StatusField("VmRSS:");
    figures.threads = static_cast<int>(StatusField("Threads:"));
    figures.heapInUseKb = static_cast<long>(::mallinfo2().uordblks / 1024);
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++figures.descriptors;
    return figures;
}

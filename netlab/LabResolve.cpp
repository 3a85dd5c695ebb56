// SPDX-License-Identifier: MIT
// lab_resolve: prints what the engine's resolver makes of names and addresses, one line per
// argument, for tests that run it inside a lab namespace (where the lab's hosts file and
// name server apply).
//
//   lab_resolve forward:NAME reverse:ADDRESS ...
//
// forward:NAME prints HostToIP(NAME), reverse:ADDRESS prints IPToHost(ADDRESS).

#include "DnsTools.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::string forward = "forward:";
        const std::string reverse = "reverse:";
        if (argument.rfind(forward, 0) == 0) {
            std::printf("%s\n", HostToIP(argument.substr(forward.size())).c_str());
        } else if (argument.rfind(reverse, 0) == 0) {
            std::printf("%s\n", IPToHost(argument.substr(reverse.size())).c_str());
        } else {
            std::fprintf(stderr, "usage: lab_resolve forward:NAME reverse:ADDRESS ...\n");
            return 2;
        }
    }
    return 0;
}

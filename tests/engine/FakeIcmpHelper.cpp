// Stands in for hopwarden-icmp-helper in tests of the engine's side of the hand-over. The
// engine starts it, through a symbolic link named for the behaviour asked for, as it starts
// the helper:
//
//     .../helper-MODE FD FAMILY
//
// MODE: "exit" ends without sending; "hang" never ends on its own; "nothing" sends a byte
// without a descriptor; "udp" sends a UDP socket; "two" sends two UDP sockets. Every mode
// first writes to the file ".../helper-MODE.report" its pid, its arguments, the number of its
// environment entries and its open descriptors, one per line.

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

void Report(const char* path, int argc, char** argv) {
    FILE* file = std::fopen(path, "w");
    if (file == nullptr)
        std::exit(10);
    std::fprintf(file, "pid %d\n", static_cast<int>(::getpid()));
    std::string arguments;
    for (int i = 1; i < argc; ++i)
        arguments += std::string(i > 1 ? " " : "") + argv[i];
    std::fprintf(file, "arguments %s\n", arguments.c_str());
    int entries = 0;
    for (char** entry = environ; *entry != nullptr; ++entry)
        ++entries;
    std::fprintf(file, "environment %d\n", entries);
    std::string fds;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(folder);
        while (const dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own ||
                std::atoi(entry->d_name) == ::fileno(file))
                continue;
            fds += std::string(fds.empty() ? "" : " ") + entry->d_name;
        }
        ::closedir(folder);
    }
    std::fprintf(file, "descriptors %s\n", fds.c_str());
    std::fclose(file);
}

void Send(int channel, const int* fds, int count) {
    char byte = 'S';
    iovec vector{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 2)]{};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    if (count > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * count);
        std::memcpy(CMSG_DATA(header), fds, sizeof(int) * count);
    }
    if (::sendmsg(channel, &message, 0) != 1)
        std::exit(11);
}

} // namespace

int main(int argc, char** argv) {
    const std::string self = argv[0];
    const std::string mode = self.substr(self.rfind('-') + 1);
    Report((self + ".report").c_str(), argc, argv);
    const int channel = argc > 1 ? std::atoi(argv[1]) : -1;
    const int udp[2] = {::socket(AF_INET, SOCK_DGRAM, 0), ::socket(AF_INET, SOCK_DGRAM, 0)};
    if (mode == "exit")
        return 1;
    if (mode == "hang") {
        for (;;)
            ::pause();
    }
    if (mode == "nothing")
        Send(channel, udp, 0);
    else if (mode == "udp")
        Send(channel, udp, 1);
    else if (mode == "two")
        Send(channel, udp, 2);
    else
        return 13;
    return 0;
}

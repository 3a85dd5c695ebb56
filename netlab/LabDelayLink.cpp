// SPDX-License-Identifier: MIT
// lab_delay_link: links with a fixed delay, for a kernel without netem.
//
//   lab_delay_link NS_A:DEV_A:NS_B:DEV_B:DELAY_US ...
//
// For each argument, creates the TAP device DEV_A in network namespace NS_A and DEV_B in NS_B
// and passes every frame from one to the other after DELAY_US microseconds, both ways. One
// process serves all links. Prints "ready" once every device exists; ends on SIGTERM or when
// its standard input closes (its parent is gone), and the devices go with it.
//
// A frame's delay starts when it reaches its TAP device, which the kernel stamps
// (TTapArrivals), not when the forwarder gets round to reading it: a frame read late still
// goes out on time when its delay has room for the wait, and otherwise as soon as it is read.
// The forwarder keeps count of its own lateness: how long after its due time (arrival plus
// delay) each frame was written, so a read that came too late is counted too. The line
// "lateness" on standard input asks for what was counted since the last such line:
//
//     frames COUNT MEDIAN_NS P95_NS MAX_NS     every frame on every link
//     reads COUNT MEDIAN_NS P95_NS MAX_NS UNSTAMPED
//                                              how long after reaching its device each frame
//                                              was read (lateness only where that passed its
//                                              due time); UNSTAMPED frames had no arrival
//                                              stamp, so their delays started at the read
//     probe ID SEQUENCE TOTAL_NS               per ICMP echo (identifier and sequence): the
//     ...                                      lateness summed over its request's and its
//     end                                      answer's frames (an echo reply, or an error
//                                              quoting the request), on every link crossed
//
// Implementation notes: timer wake-ups on the VMs this runs on come ~60 us late on average
// and now and then 2-3 ms late. So the loop sleeps only until kBusyWindow before the next
// frame is due and busy-polls from there; and after any frame it keeps polling for
// kLinger, since a frame released into a router usually comes straight back on the router's
// next link and is best read at once. The machine is shared with builds: under the
// ordinary scheduler a woken forwarder can wait milliseconds for a core, so it runs under
// SCHED_FIFO (kRealTimePriority: above every ordinary task, below the kernel's interrupt
// threads); where that is refused it says so once on standard error and on standard output
// ("warning TEXT" before "ready", which the lab passes on) and runs at the highest ordinary
// priority instead. The kernel stops a real-time task that runs for more than 95% of a
// second for the rest of it (stalls of ~50 ms), so busy polling has a budget: once the
// forwarder has used kBusyBudget of CPU time within a kBudgetWindow, it only sleeps (until a
// frame comes or is due) for the rest of that window. Any second then holds at most 51
// windows' budgets, 765 ms, with room for the frames' own work; short windows keep each
// stretch without polling short (5 ms). While polling it yields to other real-time tasks of
// its priority (another lab's forwarder), which SCHED_FIFO would keep waiting until it
// sleeps. On short links the busy window is half the link's delay, so that a frame's whole
// delay is never spent polling.

#include "LabTapArrivals.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <map>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Nanoseconds = std::int64_t;

constexpr Nanoseconds kBusyWindow = 2'000'000;
constexpr Nanoseconds kLinger = 300'000;
constexpr Nanoseconds kBudgetWindow = 20'000'000;
constexpr Nanoseconds kBusyBudget = 15'000'000; // CPU time per window that allows busy polling
constexpr int kRealTimePriority = 10;
constexpr std::size_t kMaxQueuedFrames = 4096; // per direction; a full link drops frames
constexpr std::size_t kMaxFrame = 65536;
constexpr std::size_t kMaxCountedFrames = 1 << 20;

volatile std::sig_atomic_t gStop = 0;
extern "C" void RequestStop(int) { gStop = 1; }

Nanoseconds Clock(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return Nanoseconds(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

Nanoseconds Now() { return Clock(CLOCK_MONOTONIC); }

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "lab_delay_link: %s\n", what.c_str());
    std::exit(1);
}

struct Frame {
    Nanoseconds due;
    std::vector<unsigned char> bytes;
};

// One direction of a link: frames read from `from` are written to `to` once due.
struct Direction {
    int from;
    int to;
    Nanoseconds delay;
    Nanoseconds busyWindow; // how long before a frame is due polling starts
    std::deque<Frame> queue;
    TTapArrivals arrivals; // of frames on `from`
};

// Whether the loop may busy-poll: not once it has used kBusyBudget of CPU time in the
// current kBudgetWindow (see the top of this file).
struct BusyBudget {
    Nanoseconds windowStart = 0;
    Nanoseconds usedAtStart = 0; // the process's CPU time when the window started

    bool Allows(Nanoseconds now) {
        const Nanoseconds used = Clock(CLOCK_PROCESS_CPUTIME_ID);
        if (now - windowStart >= kBudgetWindow) {
            windowStart = now;
            usedAtStart = used;
        }
        return used - usedAtStart < kBusyBudget;
    }
    Nanoseconds WindowEnd() const { return windowStart + kBudgetWindow; }
};

// Asks for the real-time priority; where it is refused, takes the highest ordinary one and
// returns what to tell (empty when the real-time priority was granted).
std::string TakeRealTimePriority() {
    sched_param priority{};
    priority.sched_priority = kRealTimePriority;
    if (::sched_setscheduler(0, SCHED_FIFO, &priority) == 0)
        return {};
    std::string refusal = "no real-time priority (SCHED_FIFO " + std::to_string(kRealTimePriority) +
                          ": " + std::strerror(errno) + ")";
    if (::setpriority(PRIO_PROCESS, 0, -20) == 0)
        refusal += ", nice -20 instead";
    return refusal + "; frames may be read and written late";
}

// The lateness counted since it was last reported.
struct Lateness {
    std::vector<Nanoseconds> frames;
    std::vector<Nanoseconds> reads; // from arrival to read
    std::size_t unstamped = 0;
    std::map<std::pair<std::uint16_t, std::uint16_t>, Nanoseconds> probes;
};

std::uint16_t Read16(const unsigned char* bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// The echo identifier and sequence an Ethernet frame is about: those of an ICMP or ICMPv6
// echo request or reply, or of the request an error quotes. Other frames: none.
std::optional<std::pair<std::uint16_t, std::uint16_t>>
EchoOf(const std::vector<unsigned char>& frame) {
    constexpr std::size_t kEthernet = 14;
    if (frame.size() < kEthernet + 1)
        return std::nullopt;
    const std::uint16_t etherType = Read16(frame.data() + 12);
    const unsigned char* ip = frame.data() + kEthernet;
    const std::size_t size = frame.size() - kEthernet;
    // The ICMP message behind an IP header, and the types that echo or quote.
    auto echo = [&](std::size_t at,
                    bool ipv6) -> std::optional<std::pair<std::uint16_t, std::uint16_t>> {
        if (at + 8 > size)
            return std::nullopt;
        const unsigned type = ip[at];
        const bool isEcho = ipv6 ? (type == 128 || type == 129) : (type == 8 || type == 0);
        if (isEcho)
            return std::pair{Read16(ip + at + 4), Read16(ip + at + 6)};
        const bool isError =
            ipv6 ? (type >= 1 && type <= 4) : (type == 3 || type == 11 || type == 12);
        if (!isError)
            return std::nullopt;
        const std::size_t quoted = at + 8;
        std::size_t inner = 0;
        if (ipv6) {
            inner = quoted + 40;
            if (inner + 8 > size || ip[quoted + 6] != 58)
                return std::nullopt;
        } else {
            if (quoted + 20 > size || ip[quoted + 9] != 1)
                return std::nullopt;
            inner = quoted + static_cast<std::size_t>(ip[quoted] & 0x0f) * 4;
        }
        if (inner + 8 > size)
            return std::nullopt;
        return std::pair{Read16(ip + inner + 4), Read16(ip + inner + 6)};
    };
    if (etherType == 0x0800 && size >= 20 && ip[9] == 1)
        return echo(static_cast<std::size_t>(ip[0] & 0x0f) * 4, false);
    if (etherType == 0x86dd && size >= 40 && ip[6] == 58)
        return echo(40, true);
    return std::nullopt;
}

// Writes "COUNT MEDIAN P95 MAX" of times (sorting them).
void PrintSpread(std::vector<Nanoseconds>& times) {
    std::sort(times.begin(), times.end());
    const auto at = [&](double share) {
        return times.empty() ? 0
                             : times[static_cast<std::size_t>(share * double(times.size() - 1))];
    };
    std::printf("%zu %lld %lld %lld", times.size(), static_cast<long long>(at(0.5)),
                static_cast<long long>(at(0.95)), static_cast<long long>(at(1.0)));
}

// Writes what lateness holds (see the top of this file) and starts it again.
void ReportLateness(Lateness& lateness) {
    std::printf("frames ");
    PrintSpread(lateness.frames);
    std::printf("\nreads ");
    PrintSpread(lateness.reads);
    std::printf(" %zu\n", lateness.unstamped);
    for (const auto& [echo, total] : lateness.probes)
        std::printf("probe %u %u %lld\n", echo.first, echo.second, static_cast<long long>(total));
    std::printf("end\n");
    std::fflush(stdout);
    lateness = {};
}

// A TAP device this process made, and when frames reached it.
struct Tap {
    int fd;
    TTapArrivals arrivals;
};

// Creates TAP device `device` in namespace `ns`.
Tap OpenTap(const std::string& ns, const std::string& device) {
    const int home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int there = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (home < 0 || there < 0)
        Fail("no network namespace " + ns);
    // The device is made in the namespace the process is in when it opens the clone device.
    if (::setns(there, CLONE_NEWNET) != 0)
        Fail("cannot enter " + ns + ": " + std::strerror(errno));
    const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        Fail(std::string("/dev/net/tun: ") + std::strerror(errno));
    ifreq request{};
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    if (device.size() >= sizeof request.ifr_name)
        Fail("device name too long: " + device);
    std::memcpy(request.ifr_name, device.c_str(), device.size());
    if (::ioctl(fd, TUNSETIFF, &request) != 0)
        Fail("cannot create " + device + " in " + ns + ": " + std::strerror(errno));
    TTapArrivals arrivals(device);
    if (::setns(home, CLONE_NEWNET) != 0)
        Fail(std::string("cannot return to the home namespace: ") + std::strerror(errno));
    ::close(home);
    ::close(there);
    return {fd, std::move(arrivals)};
}

// Tells what makes the links less true than they could be, where a person running this
// sees it and on standard output for the lab to pass on.
void Warn(const std::string& text) {
    std::fprintf(stderr, "lab_delay_link: %s\n", text.c_str());
    std::printf("warning %s\n", text.c_str());
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (char c : text)
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    return parts;
}

// Moves everything readable on `direction.from` into its queue, each frame due its delay
// after it reached the device.
void Receive(Direction& direction, unsigned char* buffer, Lateness& lateness) {
    for (;;) {
        const ssize_t size = ::read(direction.from, buffer, kMaxFrame);
        if (size <= 0)
            return;
        const Nanoseconds read = Now();
        const std::optional<Nanoseconds> stamp =
            direction.arrivals.ArrivalOf(buffer, static_cast<std::size_t>(size));
        const Nanoseconds arrived = std::min(stamp.value_or(read), read);
        if (lateness.reads.size() < kMaxCountedFrames) {
            lateness.reads.push_back(read - arrived);
            lateness.unstamped += stamp ? 0 : 1;
        }
        if (direction.queue.size() < kMaxQueuedFrames)
            direction.queue.push_back(
                {arrived + direction.delay,
                 std::vector<unsigned char>(buffer, buffer + static_cast<std::size_t>(size))});
    }
}

// Writes every frame that is due; returns whether any was.
bool Release(Direction& direction, Nanoseconds now, Lateness& lateness) {
    bool released = false;
    while (!direction.queue.empty() && direction.queue.front().due <= now) {
        const std::vector<unsigned char>& bytes = direction.queue.front().bytes;
        (void)!::write(direction.to, bytes.data(), bytes.size()); // a full device drops it
        const Nanoseconds late = Now() - direction.queue.front().due;
        // Bounded, for a lab that lives long and is never asked.
        if (lateness.frames.size() < kMaxCountedFrames) {
            lateness.frames.push_back(late);
            if (const auto echo = EchoOf(bytes))
                lateness.probes[*echo] += late;
        }
        direction.queue.pop_front();
        released = true;
    }
    return released;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        Fail("usage: lab_delay_link NS_A:DEV_A:NS_B:DEV_B:DELAY_US ...");
    std::signal(SIGTERM, RequestStop);
    std::signal(SIGINT, RequestStop);
    ::prctl(PR_SET_TIMERSLACK, 1UL); // wake-ups as close to the asked time as the kernel can
    if (const std::string refusal = TakeRealTimePriority(); !refusal.empty())
        Warn(refusal);

    std::vector<Direction> directions;
    bool warnedOfArrivals = false;
    for (int i = 1; i < argc; ++i) {
        const std::vector<std::string> parts = Split(argv[i], ':');
        if (parts.size() != 5)
            Fail(std::string("bad link: ") + argv[i]);
        char* end = nullptr;
        const long long delayUs = std::strtoll(parts[4].c_str(), &end, 10);
        if (*end != '\0' || delayUs < 0)
            Fail("bad delay: " + parts[4]);
        Tap a = OpenTap(parts[0], parts[1]);
        Tap b = OpenTap(parts[2], parts[3]);
        for (const Tap* tap : {&a, &b})
            if (!tap->arrivals.Refusal().empty() && !warnedOfArrivals) {
                Warn(tap->arrivals.Refusal() + "; frames read late start their delays late");
                warnedOfArrivals = true;
            }
        const Nanoseconds delay = delayUs * 1000;
        const Nanoseconds busyWindow = std::min(kBusyWindow, delay / 2);
        directions.push_back({a.fd, b.fd, delay, busyWindow, {}, std::move(a.arrivals)});
        directions.push_back({b.fd, a.fd, delay, busyWindow, {}, std::move(b.arrivals)});
    }

    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < directions.size(); ++i) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, directions[i].from, &event);
    }
    epoll_event stdinEvent{};
    stdinEvent.events = EPOLLIN;
    stdinEvent.data.u64 = UINT64_MAX;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, STDIN_FILENO, &stdinEvent);

    std::printf("ready\n");
    std::fflush(stdout);

    std::vector<unsigned char> buffer(kMaxFrame);
    std::vector<epoll_event> events(directions.size() + 1);
    Nanoseconds lastActivity = 0;
    BusyBudget budget;
    Lateness lateness;
    std::string command; // standard input's line so far
    while (!gStop) {
        const Nanoseconds now = Now();
        Nanoseconds nextDue = INT64_MAX;
        Nanoseconds pollFrom = INT64_MAX; // when the next due frame needs polling
        for (Direction& direction : directions) {
            if (Release(direction, now, lateness))
                lastActivity = now;
            if (!direction.queue.empty()) {
                nextDue = std::min(nextDue, direction.queue.front().due);
                pollFrom = std::min(pollFrom, direction.queue.front().due - direction.busyWindow);
            }
        }

        const bool wantsPolling = pollFrom <= now || now - lastActivity <= kLinger;
        const bool busy = wantsPolling && budget.Allows(now);
        // Not busy: asleep until polling should start, or with the budget spent, until the
        // next frame is due or the budget comes back; with nothing queued, until a frame comes.
        const Nanoseconds wakeAt =
            busy ? now : (wantsPolling ? std::min(nextDue, budget.WindowEnd()) : pollFrom);
        timespec wait{};
        const timespec* timeout = &wait; // zero: poll
        if (wakeAt == INT64_MAX) {
            timeout = nullptr;
        } else if (wakeAt > now) {
            const Nanoseconds sleep = wakeAt - now;
            wait.tv_sec = sleep / 1'000'000'000;
            wait.tv_nsec = sleep % 1'000'000'000;
        }
        const int ready = ::epoll_pwait2(poller, events.data(), static_cast<int>(events.size()),
                                         timeout, nullptr);
        if (ready < 0 && errno != EINTR)
            Fail(std::string("epoll: ") + std::strerror(errno));
        if (busy && ready == 0)
            ::sched_yield(); // to another forwarder of the same priority, if any
        for (int i = 0; i < ready; ++i) {
            if (events[static_cast<std::size_t>(i)].data.u64 == UINT64_MAX) {
                char byte;
                if (::read(STDIN_FILENO, &byte, 1) <= 0) {
                    gStop = 1; // the parent is gone
                } else if (byte != '\n') {
                    command += byte;
                } else {
                    if (command == "lateness")
                        ReportLateness(lateness);
                    command.clear();
                }
                continue;
            }
            Receive(directions[events[static_cast<std::size_t>(i)].data.u64], buffer.data(),
                    lateness);
            lastActivity = Now();
        }
    }
    return 0;
}

// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

// When frames reached a TAP device, for lab_delay_link, whose delays start there. A read from
// /dev/net/tun carries no time, and one that comes late (the forwarder busy or not
// scheduled) would start the frame's delay late without anyone seeing it. But a packet socket
// bound to the device gets a copy of every frame the kernel hands to the device, stamped by
// the kernel as it does (just before the frame joins the device's queue). The copies come in
// the order of that queue, so a frame read from the device is the next copy with its length
// and its first kCompared bytes.
class TTapArrivals {
public:
    // A packet socket on `device` in the calling thread's network namespace. Without one
    // (Refusal() says why) no arrival is ever known.
    explicit TTapArrivals(const std::string& device);
    ~TTapArrivals();
    TTapArrivals(TTapArrivals&& other) noexcept;
    TTapArrivals& operator=(TTapArrivals&&) = delete;
    TTapArrivals(const TTapArrivals&) = delete;
    TTapArrivals& operator=(const TTapArrivals&) = delete;

    const std::string& Refusal() const { return FRefusal; }

    // When (CLOCK_MONOTONIC, in nanoseconds) the frame just read from the device reached it;
    // none when its copy is missing (the socket's buffer overflowed, or there is no socket).
    std::optional<std::int64_t> ArrivalOf(const unsigned char* frame, std::size_t size);

private:
    static constexpr std::size_t kCompared = 96;
    static constexpr std::size_t kMaxCopies = 4096;

    struct TCopy {
        std::int64_t arrived; // CLOCK_MONOTONIC
        std::size_t size;
        std::array<unsigned char, kCompared> head;
    };

    // Moves every copy waiting on the socket into FCopies.
    void Collect();

    std::string FRefusal; // before FSocket: opening the socket sets it
    int FSocket = -1;
    std::deque<TCopy> FCopies; // oldest first
};

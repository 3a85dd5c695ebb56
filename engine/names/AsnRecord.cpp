// SPDX-License-Identifier: MIT
#include "AsnRecord.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string_view>
#include <vector>

namespace {

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // Text of blanks alone ends here; substr would throw if given npos as its start.
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Splits at each bar and keeps empty fields, so there is at least one entry: "a||b" gives "a", ""
// and "b". The entries are views into the caller's text, which must outlive them.
std::vector<std::string_view> Fields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto bar = text.find('|');
        fields.push_back(Trimmed(text.substr(0, bar)));
        if (bar == std::string_view::npos)
            return fields;
        text.remove_prefix(bar + 1);
    }
}

bool IsDecimal(std::string_view text) {
    // Ten digits are enough for 4294967295, the largest 32-bit AS number.
    return !text.empty() && text.size() <= 10 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool IsPrefix(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos || !IsDecimal(text.substr(slash + 1)))
        return false;
    const std::string address(text.substr(0, slash));
    // Sixteen bytes have room for an address of either family; only whether the parse succeeds
    // matters.
    in6_addr bytes{};
    return ::inet_pton(AF_INET, address.c_str(), &bytes) == 1 ||
           ::inet_pton(AF_INET6, address.c_str(), &bytes) == 1;
}

} // namespace

std::string AsnQueryName(const std::string& address, const std::string& zone,
                         const std::string& zone6) {
    in_addr ipv4{};
    if (::inet_pton(AF_INET, address.c_str(), &ipv4) == 1) {
        const auto* octets = reinterpret_cast<const unsigned char*>(&ipv4.s_addr);
        std::string name;
        for (int i = 3; i >= 0; --i)
            name += std::to_string(octets[i]) + ".";
        return name + zone;
    }
    in6_addr ipv6{};
    if (::inet_pton(AF_INET6, address.c_str(), &ipv6) != 1)
        return {};
    constexpr char kHexDigits[] = "0123456789abcdef";
    std::string name;
    for (int i = 15; i >= 0; --i) {
        // The low nibble goes first because the order of all 32 nibbles is reversed, not just that
        // of the bytes: 0x1f gives "f.1.".
        name += kHexDigits[ipv6.s6_addr[i] & 0x0f];
        name += '.';
        name += kHexDigits[ipv6.s6_addr[i] >> 4];
        name += '.';
    }
    return name + zone6;
}

std::optional<TAsnRecord> ParseAsnAnswer(const std::string& text) {
    const std::vector<std::string_view> fields = Fields(text);
    if (fields.size() < 2)
        return std::nullopt;
    // Several origins are listed with blanks between them: the first stands for them.
    std::string_view asn = fields[0];
    // "64500 64501" becomes "64500"; without a blank, npos keeps the whole field.
    asn = asn.substr(0, asn.find_first_of(" \t"));
    if (!IsDecimal(asn) || !IsPrefix(fields[1]))
        return std::nullopt;
    // Copied into strings, because the views are only good as long as text is.
    return TAsnRecord{std::string(asn), std::string(fields[1])};
}

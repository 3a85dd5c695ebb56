// SPDX-License-Identifier: MIT
// The MPLS label stack that routers append to ICMP errors, read from untrusted bytes.
#include "IcmpExtensions.h"
#include "IcmpPacket.h"
#include "IcmpPacketBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A Time Exceeded of either family with a 128-byte quote, then extension.
Bytes ErrorMessage(bool ipv6, const Bytes& extension, std::uint8_t lengthField) {
    // Time Exceeded is type 3 in ICMPv6 and 11 in ICMPv4. The header takes 8 bytes in both.
    Bytes message{static_cast<std::uint8_t>(ipv6 ? 3 : 11), 0, 0, 0, 0, 0, 0, 0};
    // The length field sits at byte 4 in ICMPv6 and at byte 5 in ICMPv4. It is set apart from the
    // real quote size, so a test can make it wrong.
    message[ipv6 ? 4 : 5] = lengthField;
    message.resize(8 + 128, 0);
    message.insert(message.end(), extension.begin(), extension.end());
    return message;
}

// The flag marks the last entry of a stack, so the inner label carries it and the outer one does
// not.
const TMplsLabel kInner{24001, 0, true, 1};
const TMplsLabel kOuter{16004, 5, false, 254};

TEST(IcmpExtensions, TheLabelStackIsReadOnlyFromAWellFormedStructure) {
    const Bytes stack = MplsObject({kOuter, kInner});
    Bytes oddObject = MplsObject({kInner});
    // The object has 4 bytes of header and 4 for its one entry, 8 in all; a length of 6 leaves
    // half an entry.
    oddObject[1] = 6; // a length that cuts an entry
    Bytes longObject = MplsObject({kInner});
    longObject[1] = 40; // longer than what is there
    // Length 8, with a class other than the MPLS object's 1: the reader has to step over it by its
    // length to reach the stack behind.
    const Bytes otherObject{0, 8, 2, 1, 0, 0, 0, 0};
    Bytes wrongSum = Extension({stack});
    // Changed after the checksum was computed, so the sum no longer fits.
    wrongSum[3] ^= 0x5a;
    const struct {
        const char* what;
        Bytes extension;
        std::vector<TMplsLabel> labels;
    } cases[] = {
        {"one label", Extension({MplsObject({kInner})}), {kInner}},
        {"a stack, outermost first", Extension({stack}), {kOuter, kInner}},
        {"a checksum of 0 is not checked", Extension({stack}, false), {kOuter, kInner}},
        {"after another object", Extension({otherObject, stack}), {kOuter, kInner}},
        {"no MPLS object", Extension({otherObject}), {}},
        {"a wrong checksum", wrongSum, {}},
        {"another version", Extension({stack}, true, 1), {}},
        {"an object cutting an entry", Extension({oddObject}), {}},
        {"an object longer than the structure", Extension({longObject}), {}},
        {"an empty MPLS object", Extension({Bytes{0, 4, 1, 1}}), {}},
        {"only a header", Bytes{0x20, 0, 0, 0}, {}},
        {"nothing", Bytes{}, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(MplsLabelsOf(test.extension), test.labels);
    }
    // A stack deeper than the bound is read to the bound.
    const std::vector<TMplsLabel> deep(kMostMplsLabels + 4, kOuter);
    // Four entries too many are dropped; they do not cost the rest of the stack.
    EXPECT_EQ(MplsLabelsOf(Extension({MplsObject(deep)})).size(), kMostMplsLabels);
}

TEST(IcmpExtensions, TheStructureIsFoundWhereTheLengthFieldSays) {
    const Bytes extension = Extension({MplsObject({kInner})});
    // The quote is 128 bytes: 32 words of 4 in IPv4, 16 words of 8 in IPv6. A field of 8 in IPv4
    // means 32 bytes, below the 128 required; 40 means 160, more than the message holds. In IPv6,
    // 32 would mean 256 bytes, also past the end.
    const struct {
        const char* what;
        bool ipv6;
        std::uint8_t lengthField;
        bool found;
    } cases[] = {
        {"IPv4: 32 words", false, 32, true},
        {"IPv4: no length field, the 128 bytes assumed", false, 0, true},
        {"IPv4: shorter than RFC 4884 allows", false, 8, false},
        {"IPv4: beyond the message", false, 40, false},
        {"IPv6: 16 words of 8 bytes", true, 16, true},
        {"IPv6: no length field", true, 0, true},
        {"IPv6: counted in 4-byte words is wrong", true, 32, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const Bytes message = ErrorMessage(test.ipv6, extension, test.lengthField);
        const std::vector<TMplsLabel> labels = MplsLabelsOf(IcmpExtensionOf(message, test.ipv6));
        EXPECT_EQ(labels, test.found ? std::vector<TMplsLabel>{kInner} : std::vector<TMplsLabel>{});
    }
    // The message ends with the quote at byte 136, so nothing is left to be an extension.
    EXPECT_TRUE(IcmpExtensionOf(Bytes(8 + 128, 0), false).empty()) << "a quote alone";
}

} // namespace

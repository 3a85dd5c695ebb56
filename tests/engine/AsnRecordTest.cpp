// SPDX-License-Identifier: MIT
#include "AsnRecord.h"

#include <gtest/gtest.h>

namespace {

// Checks both ends of an AS lookup: AsnQueryName turns an address into the name to ask for, and
// ParseAsnAnswer turns the answer's text into an origin and a prefix. IPv4 names reverse the four
// octets, while IPv6 names first expand the address to 32 nibbles, so the "::" becomes a run of
// zeros. Text that is no address gives an empty name.
TEST(AsnRecordTest, QueryNamesReverseOctetsAndNibbles) {
    const struct {
        const char* address;
        const char* name;
    } cases[] = {
        {"10.0.1.1", "1.1.0.10.v4.zone"},
        {"192.0.2.254", "254.2.0.192.v4.zone"},
        {"2001:db8::1", "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.v6.zone"},
        {"not an address", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AsnQueryName(c.address, "v4.zone", "v6.zone"), c.name) << c.address;
}

// Two fields are enough for an answer, and blanks around the bar are optional. Of several origins
// the first is kept, so "64509 64510" gives 64509.
TEST(AsnRecordTest, AnswersGiveTheFirstOriginAndThePrefix) {
    const struct {
        const char* name;
        const char* text;
        const char* asn; // nullptr: not an answer
        const char* prefix;
    } cases[] = {
        {"plain", "64500 | 192.0.2.0/24 | ZZ | lab | 2024-01-01", "64500", "192.0.2.0/24"},
        {"several origins", "64509 64510 | 10.9.0.0/16 | ZZ | lab | 2024-01-02", "64509",
         "10.9.0.0/16"},
        {"IPv6", "64496 | 2001:db8::/32 | ZZ | lab | 2024-01-01", "64496", "2001:db8::/32"},
        {"no blanks", "64500|192.0.2.0/24", "64500", "192.0.2.0/24"},
        {"empty", "", nullptr, nullptr},
        {"no prefix", "64500", nullptr, nullptr},
        {"AS not a number", "AS64500 | 192.0.2.0/24 | ZZ", nullptr, nullptr},
        {"prefix without length", "64500 | 192.0.2.0 | ZZ", nullptr, nullptr},
        {"prefix not an address", "64500 | host/24 | ZZ", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<TAsnRecord> record = ParseAsnAnswer(c.text);
        ASSERT_EQ(record.has_value(), c.asn != nullptr) << c.name;
        // Refused rows hold null pointers for the expected texts, so they must not reach the
        // comparisons below.
        if (!record)
            continue;
        EXPECT_EQ(record->asn, c.asn) << c.name;
        EXPECT_EQ(record->prefix, c.prefix) << c.name;
    }
}

} // namespace

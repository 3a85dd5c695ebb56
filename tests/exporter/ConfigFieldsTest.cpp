// SPDX-License-Identifier: MIT
// The configuration's table of fields against hopwarden-exporter(8), and the bounds it sets
// refusing what lies beyond them.
#include "ConfigFields.h"
#include "ExporterConfig.h"
#include "ManualPage.h"
#include "TraceLimits.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The manual names every field of a table in the entries of its subsection, with the
// table's bounds and default, and no field the table lacks.
TEST(ConfigFieldsTest, TheManualStatesEveryFieldWithItsBoundsAndDefault) {
    // HOPWARDEN_EXPORTER_MANUAL comes from the build and names the manual page, so the test reads
    // the page itself and not a copy of its text.
    const std::string manual = ManualText(HOPWARDEN_EXPORTER_MANUAL);
    const struct {
        const char* subsection;
        const std::vector<TConfigField>& fields;
    } tables[] = {
        {".SS Fields of the file", ExporterConfigFields()},
        {".SS Fields of a target", ExporterTargetFields()},
    };
    for (const auto& table : tables) {
        const std::vector<TManualEntry> entries =
            ManualEntries(Section(manual, table.subsection, ".S"));
        std::set<std::string> named;
        // A tag such as ".B max_hops" has its space at index 2, so the name starts at 3. A tag
        // without a space is kept whole, because npos + 1 wraps to 0, and it then shows up as a
        // difference between the sets.
        for (const TManualEntry& entry : entries)
            named.insert(entry.tag.substr(entry.tag.find(' ') + 1));
        std::set<std::string> expected;
        for (const TConfigField& field : table.fields)
            expected.insert(field.name);
        // Comparing sets catches a field missing on either side and leaves the order of the
        // manual's entries free.
        EXPECT_EQ(named, expected) << table.subsection;

        // A field with no entry passes through this loop without a check; the comparison of the
        // sets above is what reports it.
        for (const TConfigField& field : table.fields)
            for (const TManualEntry& entry : entries) {
                if (entry.tag != std::string(".B ") + field.name)
                    continue;
                // The expected words are made from the table itself, so a changed bound fails here
                // until the manual follows. An empty text would pass, since find of an empty
                // string returns 0.
                const std::string bounds = ConfigBoundsText(field);
                EXPECT_NE(entry.text.find(bounds), std::string::npos)
                    << table.subsection << " " << field.name << ": no \"" << bounds
                    << "\" in: " << entry.text;
                // An empty defaultText means there is no default for the manual to state.
                if (!field.defaultText.empty()) {
                    EXPECT_TRUE(StatesDefault(entry.text, field.defaultText))
                        << table.subsection << " " << field.name << ": no default \""
                        << field.defaultText << "\" in: " << entry.text;
                }
            }
    }
}

// Settings beyond the trace's limits are refused, each with one line that names the file,
// the line and the field.
TEST(ConfigFieldsTest, SettingsOutOfBoundsAreRefusedWithFileLineAndField) {
    const std::string hops =
        "must be from " + std::to_string(kMinMaxHops) + " to " + std::to_string(kMaxMaxHops);
    // A target may not exceed the file's max_hops. Where the file gives none, that limit is
    // kDefaultMaxHops, so the upper bound in the message differs from the one for the file's own
    // field.
    const std::string targetHops =
        "must be from " + std::to_string(kMinMaxHops) + " to " + std::to_string(kDefaultMaxHops);
    const std::string timeout = "must be from " + std::to_string(kMinTimeoutMs) + "ms to " +
                                std::to_string(kMaxTimeoutMs) + "ms";
    // The constants are in microseconds and the message is in milliseconds, hence the division.
    const std::string interval = "must be from " + std::to_string(kMinIntervalUs / 1000) +
                                 "ms to " + std::to_string(kMaxIntervalUs / 1000) + "ms";
    const std::string target = "targets:\n  - host: a\n";
    // One term is 3.6e15 ms, which fits a signed 64-bit count. The 3000 terms add up to 1.08e19
    // ms, past its maximum of about 9.22e18, so it is the sum that overflows and not a single
    // number.
    std::string endless = "interval: ";
    for (int i = 0; i < 3000; ++i)
        endless += "1000000000h";
    const struct {
        std::string name;
        std::string text;
        std::string error;
    } cases[] = {
        {"file's hops 0", "max_hops: 0\n", "f.yml:1: max_hops: " + hops},
        {"file's hops -1", "max_hops: -1\n", "f.yml:1: max_hops: " + hops},
        {"file's hops 256", "max_hops: 256\n", "f.yml:1: max_hops: " + hops},
        {"target's hops 0", target + "    max_hops: 0\n",
         "f.yml:3: targets[0].max_hops: " + targetHops},
        {"target's hops -1", target + "    max_hops: -1\n",
         "f.yml:3: targets[0].max_hops: " + targetHops},
        {"target's hops 256", "max_hops: 255\n" + target + "    max_hops: 256\n",
         "f.yml:4: targets[0].max_hops: " + hops},
        {"zero timeout", target + "    timeout: 0s\n", "f.yml:3: targets[0].timeout: " + timeout},
        {"zero timeout in ms", target + "    timeout: 0ms\n",
         "f.yml:3: targets[0].timeout: " + timeout},
        {"zero timeout without a unit", target + "    timeout: 0\n",
         "f.yml:3: targets[0].timeout: not a duration (such as 1s or 500ms): 0"},
        {"zero interval", target + "    interval: 0s\n",
         "f.yml:3: targets[0].interval: " + interval},
        {"zero interval without a unit", target + "    interval: 0\n",
         "f.yml:3: targets[0].interval: not a duration (such as 1s or 500ms): 0"},
        {"interval past any clock", target + "    " + endless + "\n",
         "f.yml:3: targets[0].interval: not a duration (such as 1s or 500ms): " +
             endless.substr(std::string("interval: ").size())},
        {"no targets at all", "max_targets: 0\n", "f.yml:1: max_targets: must be from 1 to 10000"},
    };
    for (const auto& c : cases) {
        // The second argument is just the name put in front of the errors; the text parsed is the
        // first.
        const TExporterConfigParse parse = ParseExporterConfig(c.text, "f.yml");
        EXPECT_FALSE(parse.config) << c.name;
        EXPECT_EQ(parse.error, c.error) << c.name;
        // Checked apart from the wording, so a line break that found its way into an expected text
        // as well would still fail.
        EXPECT_EQ(parse.error.find('\n'), std::string::npos) << c.name;
    }
}

} // namespace

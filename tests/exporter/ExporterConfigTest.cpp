// SPDX-License-Identifier: MIT
// The exporter's configuration file: every field read, the defaults, and one line naming
// the file, the line and the field for each kind of mistake.
#include "ExporterConfig.h"
#include "ExporterCommandLine.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The first text gives values that differ from the defaults, such as 40 hops against 30 and three
// buckets against twelve, so a field that was skipped would show. The second and third targets
// leave fields out to bring the defaults to light.
TEST(ExporterConfigTest, ReadsEveryFieldAndFillsTheDefaults) {
    const TExporterConfigParse parse = ParseExporterConfig("max_targets: 3\n"
                                                           "max_hops: 40\n"
                                                           "hop_histograms: false\n"
                                                           "buckets: [0.001, 0.01, 2]\n"
                                                           "asn_lookups: true\n"
                                                           "asn_zone: origin.example\n"
                                                           "asn_zone6: origin6.example\n"
                                                           "targets:\n"
                                                           "  - name: lab-dst\n"
                                                           "    host: 10.78.0.1\n"
                                                           "    interval: 2s\n"
                                                           "    timeout: 500ms\n"
                                                           "    max_hops: 12\n"
                                                           "    family: ipv6\n"
                                                           "    protocol: icmp\n"
                                                           "  - host: example.org\n"
                                                           "    protocol: udp\n"
                                                           "  - host: example.net\n"
                                                           "    protocol: tcp\n"
                                                           "    port: 443\n",
                                                           "exporter.yml");
    // Stops the test here on a failed parse, since the next line dereferences the config.
    ASSERT_TRUE(parse.config) << parse.error;
    const TExporterConfig& config = *parse.config;
    EXPECT_EQ(config.maxTargets, 3);
    EXPECT_EQ(config.maxHops, 40);
    EXPECT_FALSE(config.hopHistograms);
    // The list in the file replaces the default buckets and is not added to them.
    EXPECT_EQ(config.buckets, (std::vector<double>{0.001, 0.01, 2}));
    EXPECT_TRUE(config.asnLookups);
    EXPECT_EQ(config.asnZone, "origin.example");
    EXPECT_EQ(config.asnZone6, "origin6.example");
    // The references and indexes below need three targets, so a wrong count must end the test.
    ASSERT_EQ(config.targets.size(), 3u);
    const TExporterTarget& first = config.targets[0];
    EXPECT_EQ(first.name, "lab-dst");
    EXPECT_EQ(first.host, "10.78.0.1");
    EXPECT_EQ(first.interval, 2s);
    EXPECT_EQ(first.timeout, 500ms);
    // The target's own 12 wins over the file's 40, which acts both as the default for targets and
    // as their upper limit.
    EXPECT_EQ(first.maxHops, 12);
    EXPECT_EQ(first.family, TTargetFamily::Inet6);
    const TExporterTarget& second = config.targets[1];
    EXPECT_EQ(second.name, "example.org") << "the name defaults to the host";
    // The second target gives neither an interval nor a timeout, so both of these are defaults.
    EXPECT_EQ(second.interval, 1s);
    EXPECT_EQ(second.timeout, 1s);
    EXPECT_EQ(second.maxHops, 40) << "the file's own limit is the default";
    EXPECT_EQ(second.family, TTargetFamily::Any);
    // The protocol, and the port given or the protocol's own.
    EXPECT_EQ(first.protocol, TProbeProtocol::Icmp);
    // ICMP has no ports, and 0 stands for that.
    EXPECT_EQ(first.port, 0);
    EXPECT_EQ(second.protocol, TProbeProtocol::Udp);
    // No port is given for this target; 33434 is the default for UDP, the port where traceroute
    // traditionally starts.
    EXPECT_EQ(second.port, 33434);
    EXPECT_EQ(config.targets[2].protocol, TProbeProtocol::Tcp);
    EXPECT_EQ(config.targets[2].port, 443);

    // An empty file is a valid configuration with no targets, not an error. It shows the file-wide
    // defaults with nothing set.
    const TExporterConfigParse empty = ParseExporterConfig("", "empty.yml");
    ASSERT_TRUE(empty.config) << empty.error;
    EXPECT_TRUE(empty.config->targets.empty());
    EXPECT_EQ(empty.config->buckets.size(), 12u);
    EXPECT_EQ(empty.config->maxHops, 30);
    EXPECT_FALSE(empty.config->asnLookups);
}

TEST(ExporterConfigTest, TheShippedExampleReads) {
    // HOPWARDEN_EXAMPLE_CONFIG comes from the build and names the example file. This goes through
    // LoadExporterConfig, which takes a path, where the other tests hand their text to
    // ParseExporterConfig.
    const TExporterConfigParse parse = LoadExporterConfig(HOPWARDEN_EXAMPLE_CONFIG);
    ASSERT_TRUE(parse.config) << parse.error;
    // The count must hold before index 2 is read.
    ASSERT_EQ(parse.config->targets.size(), 3u);
    EXPECT_EQ(parse.config->targets[2].protocol, TProbeProtocol::Tcp);
    EXPECT_EQ(parse.config->targets[2].port, 443);
}

TEST(ExporterConfigTest, EachMistakeIsOneLineWithFileLineAndField) {
    const struct {
        const char* name;
        // The same name arises without being written twice: the first target takes the name a from
        // its host. The port case gives no protocol, so it meets the default, ICMP. In the control
        // character case the text holds a backslash and a t, which YAML turns into a tab inside
        // double quotes.
        const char* text;
        // The whole message is compared, with its bounds in milliseconds whatever unit the file
        // used: 1m is 60000 ms, beyond the 10000 ms allowed for a timeout.
        const char* error;
    } cases[] = {
        {"syntax", "targets: [\n", "f.yml:2: end of sequence flow not found"},
        {"unknown top field", "target: []\n", "f.yml:1: target: unknown field"},
        {"unknown target field", "targets:\n  - host: a\n    ports: 1\n",
         "f.yml:3: targets[0].ports: unknown field"},
        {"no host", "targets:\n  - name: a\n", "f.yml:2: targets[0].host: missing"},
        {"bad duration", "targets:\n  - host: a\n    interval: 1x\n",
         "f.yml:3: targets[0].interval: not a duration (such as 1s or 500ms): 1x"},
        {"interval too short", "targets:\n  - host: a\n    interval: 10ms\n",
         "f.yml:3: targets[0].interval: must be from 100ms to 3600000ms"},
        {"timeout too long", "targets:\n  - host: a\n    timeout: 1m\n",
         "f.yml:3: targets[0].timeout: must be from 100ms to 10000ms"},
        {"hops beyond the limit", "max_hops: 10\ntargets:\n  - host: a\n    max_hops: 11\n",
         "f.yml:4: targets[0].max_hops: must be from 1 to 10"},
        {"family", "targets:\n  - host: a\n    family: ipx\n",
         "f.yml:3: targets[0].family: expected any, ipv4 or ipv6: ipx"},
        {"protocol", "targets:\n  - host: a\n    protocol: sctp\n",
         "f.yml:3: targets[0].protocol: not icmp, udp or tcp: sctp"},
        {"port without a protocol that has one", "targets:\n  - host: a\n    port: 53\n",
         "f.yml:3: targets[0].port: ICMP has no ports: give protocol udp or tcp"},
        {"same name twice", "targets:\n  - host: a\n  - host: b\n    name: a\n",
         "f.yml:3: targets[1].name: another target has the name a"},
        {"too many targets", "max_targets: 1\ntargets:\n  - host: a\n  - host: b\n",
         "f.yml:3: targets: more than max_targets (1)"},
        {"buckets falling", "buckets: [0.1, 0.01]\n", "f.yml:1: buckets[1]: buckets must rise"},
        {"bucket not a number", "buckets: [x]\n",
         "f.yml:1: buckets[0]: not a positive number of seconds: x"},
        {"host with a control character", "targets:\n  - host: \"a\\tb\"\n",
         "f.yml:2: targets[0].host: has a control character"},
        {"targets not a list", "targets: 3\n", "f.yml:1: targets: expected a list"},
        {"boolean", "hop_histograms: maybe\n",
         "f.yml:1: hop_histograms: expected true or false: maybe"},
    };
    for (const auto& c : cases) {
        const TExporterConfigParse parse = ParseExporterConfig(c.text, "f.yml");
        // A mistake leaves no config at all, so a caller can't go on with half of one.
        EXPECT_FALSE(parse.config) << c.name;
        EXPECT_EQ(parse.error, c.error) << c.name;
    }
}

TEST(ExporterConfigTest, DurationsInTheUnitsOfPrometheus) {
    // Terms add up, so 1m30s is 60 s and 30 s, or 90 s. The ms in 500ms must be read as one unit
    // and not as minutes with an s left over. A number needs a unit and a unit a number, and
    // signs, fractions and trailing characters are refused.
    const struct {
        const char* text;
        // Empty where the text is not a duration. The fields' bounds play no part here: 2m is a
        // good duration although a timeout may not be that long.
        std::optional<std::chrono::milliseconds> value;
    } cases[] = {
        {"1s", 1s},
        {"500ms", 500ms},
        {"2m", 2min},
        {"1h", 1h},
        {"1m30s", 90s},
        {"", std::nullopt},
        {"1", std::nullopt},
        {"s", std::nullopt},
        {"1.5s", std::nullopt},
        {"-1s", std::nullopt},
        {"1sx", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDuration(c.text), c.value) << c.text;
}

TEST(ExporterConfigTest, CommandLine) {
    // The arguments come without the program's name. A value may follow its option as the next
    // argument or after an equals sign, and both forms are mixed in the second case.
    const struct {
        std::vector<std::string> arguments;
        // These are expected even beside an error: what was read before the mistake stays, as with
        // the config a before the unknown -x, and listen keeps its default of the loopback
        // address.
        std::string config, listen, web, error;
    } cases[] = {
        {{"--config", "a.yml"}, "a.yml", "127.0.0.1:9474", "", ""},
        {{"--config=a.yml", "--listen", "[::]:9000", "--web-config=w.yml"},
         "a.yml",
         "[::]:9000",
         "w.yml",
         ""},
        {{}, "", "127.0.0.1:9474", "", "--config FILE is required"},
        {{"--config"}, "", "127.0.0.1:9474", "", "--config needs a value"},
        {{"--config", "a", "-x"}, "a", "127.0.0.1:9474", "", "unknown argument: -x"},
    };
    for (const auto& c : cases) {
        const TExporterCommandParse parse = ParseExporterCommandLine(c.arguments);
        EXPECT_EQ(parse.error, c.error) << c.error;
        EXPECT_EQ(parse.command.configFile, c.config) << c.error;
        EXPECT_EQ(parse.command.listen, c.listen) << c.error;
        EXPECT_EQ(parse.command.webConfigFile, c.web) << c.error;
    }
}

} // namespace

// SPDX-License-Identifier: MIT
// The scrape's text in both formats: families grouped, counters, histograms and the info
// series as each format names them, label values escaped.
#include "MetricsText.h"

#include <gtest/gtest.h>

namespace {

// Figures made by hand for the renderer, which prints what it is given. They need not agree with
// one another: nine answers are received, but the histogram holds three.
TExporterFigures SmallFigures() {
    TExporterFigures figures;
    figures.version = "1.5";
    figures.lastReloadSuccessful = true;
    // A large number with a fraction, which must be printed in full as 1700000000.5 and not
    // rounded or given an exponent.
    figures.lastReloadSuccessSeconds = 1700000000.5;
    TTargetFigures target;
    // Holds the three characters a label value must escape: the double quote, the backslash and
    // the line feed. An unescaped line feed would break the sample in two.
    target.name = "lab \"dst\"\\\n";
    target.sent = 10;
    target.received = 9;
    // The three values fall in the first bucket, in the second and beyond both. Buckets are
    // cumulative in the text, so they read 1, 2 and 3, with +Inf equal to the count, and the sum
    // is 0.0225.
    target.roundTrip = THistogram({0.001, 0.01});
    target.roundTrip.Observe(0.0005);
    target.roundTrip.Observe(0.002);
    target.roundTrip.Observe(0.02);
    target.reached = true;
    target.distance = 2;
    target.pathId = 123456;
    target.pathChanges = 1;
    // Differs from the local failures below, so the two error counters can't be swapped unseen.
    target.resolveErrors = 2;
    target.localFailures = 3;
    // The values go by position: hop, sent, received, histogram, responder, number of responders
    // and asn. A field added in the middle of THopFigures would shift them.
    THopFigures hop1{1, 10, 10, THistogram({0.001}), "10.0.1.1", 1, "64500"};
    hop1.roundTrip->Observe(0.00025);
    target.hops.push_back(hop1);
    // A hop that never answered still gets its counters and a histogram full of zeros, so its
    // series exist from the start. It has no address, so it gets no responder info line.
    target.hops.push_back({2, 10, 0, THistogram({0.001}), "", 0, ""}); // silent
    figures.targets.push_back(target);
    return figures;
}

// In a raw string the backslashes stand as they are, so \n in a label is the two escaped
// characters and not a line break. The text starts right after the parenthesis, as a line break
// there would be part of it, and ends with the line feed of the last sample. A family's samples
// stand together under its HELP and TYPE, with the hops side by side inside the family.
const char* const kPrometheusText =
    R"(# HELP hopwarden_exporter_build_info The exporter's version, as a label of a constant 1.
# TYPE hopwarden_exporter_build_info gauge
hopwarden_exporter_build_info{version="1.5"} 1
# HELP hopwarden_exporter_config_last_reload_successful Whether the last reading of the configuration file succeeded.
# TYPE hopwarden_exporter_config_last_reload_successful gauge
hopwarden_exporter_config_last_reload_successful 1
# HELP hopwarden_exporter_config_last_reload_success_timestamp_seconds When the configuration file was last read successfully.
# TYPE hopwarden_exporter_config_last_reload_success_timestamp_seconds gauge
hopwarden_exporter_config_last_reload_success_timestamp_seconds 1700000000.5
# HELP hopwarden_exporter_send_errors_total Probes that failed in this machine: not sent, or their channel broke.
# TYPE hopwarden_exporter_send_errors_total counter
hopwarden_exporter_send_errors_total{target="lab \"dst\"\\\n"} 3
# HELP hopwarden_exporter_resolve_errors_total Lookups of the target's name that found no address.
# TYPE hopwarden_exporter_resolve_errors_total counter
hopwarden_exporter_resolve_errors_total{target="lab \"dst\"\\\n"} 2
# HELP hopwarden_target_probes_sent_total Rounds sent towards the target, each one end-to-end probe.
# TYPE hopwarden_target_probes_sent_total counter
hopwarden_target_probes_sent_total{target="lab \"dst\"\\\n"} 10
# HELP hopwarden_target_probes_received_total Rounds the target answered.
# TYPE hopwarden_target_probes_received_total counter
hopwarden_target_probes_received_total{target="lab \"dst\"\\\n"} 9
# HELP hopwarden_target_rtt_seconds Round-trip times of the target's answers.
# TYPE hopwarden_target_rtt_seconds histogram
hopwarden_target_rtt_seconds_bucket{target="lab \"dst\"\\\n",le="0.001"} 1
hopwarden_target_rtt_seconds_bucket{target="lab \"dst\"\\\n",le="0.01"} 2
hopwarden_target_rtt_seconds_bucket{target="lab \"dst\"\\\n",le="+Inf"} 3
hopwarden_target_rtt_seconds_sum{target="lab \"dst\"\\\n"} 0.0225
hopwarden_target_rtt_seconds_count{target="lab \"dst\"\\\n"} 3
# HELP hopwarden_target_reached Whether the target answered in one of the last three rounds.
# TYPE hopwarden_target_reached gauge
hopwarden_target_reached{target="lab \"dst\"\\\n"} 1
# HELP hopwarden_target_hops The hop at which the target answered; 0 before it did.
# TYPE hopwarden_target_hops gauge
hopwarden_target_hops{target="lab \"dst\"\\\n"} 2
# HELP hopwarden_path_id A number that changes when the sequence of responders does; 0 before the path settled.
# TYPE hopwarden_path_id gauge
hopwarden_path_id{target="lab \"dst\"\\\n"} 123456
# HELP hopwarden_path_changes_total Changes of the path's sequence of responders, once each had settled.
# TYPE hopwarden_path_changes_total counter
hopwarden_path_changes_total{target="lab \"dst\"\\\n"} 1
# HELP hopwarden_probes_sent_total Probes sent with the hop's TTL.
# TYPE hopwarden_probes_sent_total counter
hopwarden_probes_sent_total{target="lab \"dst\"\\\n",hop="1"} 10
hopwarden_probes_sent_total{target="lab \"dst\"\\\n",hop="2"} 10
# HELP hopwarden_probes_received_total Probes with the hop's TTL that drew an answer.
# TYPE hopwarden_probes_received_total counter
hopwarden_probes_received_total{target="lab \"dst\"\\\n",hop="1"} 10
hopwarden_probes_received_total{target="lab \"dst\"\\\n",hop="2"} 0
# HELP hopwarden_rtt_seconds Round-trip times of the answers at the hop.
# TYPE hopwarden_rtt_seconds histogram
hopwarden_rtt_seconds_bucket{target="lab \"dst\"\\\n",hop="1",le="0.001"} 1
hopwarden_rtt_seconds_bucket{target="lab \"dst\"\\\n",hop="1",le="+Inf"} 1
hopwarden_rtt_seconds_sum{target="lab \"dst\"\\\n",hop="1"} 0.00025
hopwarden_rtt_seconds_count{target="lab \"dst\"\\\n",hop="1"} 1
hopwarden_rtt_seconds_bucket{target="lab \"dst\"\\\n",hop="2",le="0.001"} 0
hopwarden_rtt_seconds_bucket{target="lab \"dst\"\\\n",hop="2",le="+Inf"} 0
hopwarden_rtt_seconds_sum{target="lab \"dst\"\\\n",hop="2"} 0
hopwarden_rtt_seconds_count{target="lab \"dst\"\\\n",hop="2"} 0
# HELP hopwarden_hop_responder_info The hop's usual responder among its recent answers.
# TYPE hopwarden_hop_responder_info gauge
hopwarden_hop_responder_info{target="lab \"dst\"\\\n",hop="1",address="10.0.1.1",asn="64500"} 1
# HELP hopwarden_hop_responders Distinct nodes among the hop's recent answers.
# TYPE hopwarden_hop_responders gauge
hopwarden_hop_responders{target="lab \"dst\"\\\n",hop="1"} 1
hopwarden_hop_responders{target="lab \"dst\"\\\n",hop="2"} 0
)";

TEST(MetricsTextTest, PrometheusTextFormat) {
    // The whole text is compared, so the order of families and labels and the form of the numbers
    // are fixed too.
    EXPECT_EQ(RenderMetrics(SmallFigures(), TMetricsFormat::Prometheus), kPrometheusText);
}

TEST(MetricsTextTest, OpenMetricsNamesFamiliesItsOwnWayAndEnds) {
    const std::string text = RenderMetrics(SmallFigures(), TMetricsFormat::OpenMetrics);
    // The same samples; only the families' metadata and the end differ.
    std::string expected = kPrometheusText;
    // OpenMetrics has a type of its own for info series and names the family without _info, while
    // the samples keep the suffix. Starting with TYPE or HELP keeps the replacement to the
    // metadata lines.
    const std::pair<std::string, std::string> renamed[] = {
        {"TYPE hopwarden_exporter_build_info gauge", "TYPE hopwarden_exporter_build info"},
        {"HELP hopwarden_exporter_build_info", "HELP hopwarden_exporter_build"},
        {"TYPE hopwarden_hop_responder_info gauge", "TYPE hopwarden_hop_responder info"},
        {"HELP hopwarden_hop_responder_info", "HELP hopwarden_hop_responder"},
    };
    for (const auto& [from, to] : renamed)
        expected.replace(expected.find(from), from.size(), to);
    // In OpenMetrics a counter's family is named without _total and its samples with it, so the
    // samples are left as they are.
    for (const char* counter :
         {"hopwarden_exporter_send_errors", "hopwarden_exporter_resolve_errors",
          "hopwarden_target_probes_sent", "hopwarden_target_probes_received",
          "hopwarden_path_changes", "hopwarden_probes_sent", "hopwarden_probes_received"})
        for (const char* kind : {"HELP ", "TYPE "}) {
            // The word in front also keeps similar names apart: "HELP hopwarden_probes_sent_total"
            // does not match inside the line for hopwarden_target_probes_sent_total.
            const std::string from = std::string(kind) + counter + "_total";
            expected.replace(expected.find(from), from.size(), std::string(kind) + counter);
        }
    // OpenMetrics requires this closing line, by which a reader can tell a complete scrape from
    // one cut short.
    expected += "# EOF\n";
    EXPECT_EQ(text, expected);
}

TEST(MetricsTextTest, FormatFromTheAcceptHeader) {
    // The first header offers several formats with weights, and OpenMetrics comes first with the
    // full weight of 1. An empty header or a bare wildcard does not ask for OpenMetrics by name
    // and gets the Prometheus format, which older readers understand too.
    const struct {
        const char* accept;
        TMetricsFormat format;
    } cases[] = {
        {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;"
         "version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
         TMetricsFormat::OpenMetrics},
        {"text/plain;version=0.0.4", TMetricsFormat::Prometheus},
        {"", TMetricsFormat::Prometheus},
        {"*/*", TMetricsFormat::Prometheus},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatForAccept(c.accept), c.format) << c.accept;
    // The type must name the format that was rendered, with its version, since the reader picks
    // its parser by it. STREQ compares the characters, where EXPECT_EQ on C strings would compare
    // pointers.
    EXPECT_STREQ(ContentTypeOf(TMetricsFormat::Prometheus),
                 "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_STREQ(ContentTypeOf(TMetricsFormat::OpenMetrics),
                 "application/openmetrics-text; version=1.0.0; charset=utf-8");
}

} // namespace

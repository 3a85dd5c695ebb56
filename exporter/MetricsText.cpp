// SPDX-License-Identifier: MIT
#include "MetricsText.h"

#include <array>
#include <charconv>
#include <functional>
#include <utility>

namespace {

using TLabels = std::vector<std::pair<const char*, std::string>>;

// Picks the TYPE line and the suffix handling in Family. Info has no type of its own in the
// Prometheus text format and goes out there as a gauge.
enum class TKind { Counter, Gauge, Histogram, Info };

// Whole values go out as plain integers, since to_chars picks the shorter notation and would write
// 100000 as 1e+05.
std::string Number(double value) {
    if (value == static_cast<double>(static_cast<long long>(value)) && value < 1e15 &&
        value > -1e15)
        return std::to_string(static_cast<long long>(value));
    // to_chars gives the shortest text that reads back as the same double, whatever the locale:
    // 0.25 stays 0.25, 0.00001 becomes 1e-05. That fits in 32 characters.
    std::array<char, 32> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() ? std::string(text.data(), end) : std::string("NaN");
}

// Writes metric families in either format: the names of the Prometheus text format
// throughout, the family names and types OpenMetrics wants (a counter's family without
// "_total", an info family without "_info").
class TExposition {
public:
    explicit TExposition(TMetricsFormat format) : FFormat(format) {}

    // Starts a family: writes its HELP and TYPE lines and keeps name for the samples that follow.
    // Sample uses that name, so Family must come first, and a family's samples must all be written
    // before the next Family call.
    void Family(const std::string& name, TKind kind, const std::string& help) {
        FName = name;
        std::string family = name;
        const char* type = "gauge";
        const bool openMetrics = FFormat == TMetricsFormat::OpenMetrics;
        switch (kind) {
        case TKind::Counter:
            type = "counter";
            // Only the family name is cut, FName keeps the suffix: hopwarden_probes_sent_total is
            // announced as hopwarden_probes_sent but sampled in full. The cut goes by length
            // alone, so a Counter's name must end in _total.
            if (openMetrics)
                family.resize(family.size() - std::string_view("_total").size());
            break;
        case TKind::Gauge:
            break;
        case TKind::Histogram:
            type = "histogram";
            break;
        case TKind::Info:
            // The same holds for _info: hopwarden_exporter_build_info is announced as
            // hopwarden_exporter_build. The Prometheus format keeps the full name and the type
            // gauge.
            if (openMetrics) {
                type = "info";
                family.resize(family.size() - std::string_view("_info").size());
            }
            break;
        }
        FText += "# HELP " + family + " " + help + "\n";
        FText += "# TYPE " + family + " " + type + "\n";
    }

    // Writes one line, such as hopwarden_target_hops{target="a"} 4. With no labels the braces are
    // left out; suffix serves the _bucket, _sum and _count series of a histogram.
    void Sample(const TLabels& labels, double value, const char* suffix = "") {
        FText += FName;
        FText += suffix;
        if (!labels.empty()) {
            FText += '{';
            for (std::size_t i = 0; i < labels.size(); ++i) {
                if (i > 0)
                    FText += ',';
                FText += labels[i].first;
                FText += "=\"";
                AppendEscaped(labels[i].second);
                FText += '"';
            }
            FText += '}';
        }
        FText += ' ';
        FText += Number(value);
        FText += '\n';
    }

    // Writes one _bucket line per bound, the +Inf bucket, then _sum and _count. With bounds 0.5
    // and 1 and the observations 0.25, 0.75 and 2, the buckets read 1, 2 and 3, the sum 3 and the
    // count 3.
    void Histogram(TLabels labels, const THistogram& histogram) {
        const std::vector<std::uint64_t> counts = histogram.CumulativeCounts();
        // le goes last so that back() reaches it for each bound and pop_back removes it before
        // _sum and _count, which carry no le.
        labels.emplace_back("le", "");
        for (std::size_t i = 0; i < counts.size(); ++i) {
            labels.back().second = Number(histogram.Bounds()[i]);
            Sample(labels, static_cast<double>(counts[i]), "_bucket");
        }
        // This bucket takes the total count, not the last of counts: observations above the
        // largest bound are in no stored bucket.
        labels.back().second = "+Inf";
        Sample(labels, static_cast<double>(histogram.Count()), "_bucket");
        labels.pop_back();
        Sample(labels, histogram.Sum(), "_sum");
        Sample(labels, static_cast<double>(histogram.Count()), "_count");
    }

    // Call once, at the end: it moves the text out. OpenMetrics needs the closing EOF line to tell
    // a complete scrape from a cut one.
    std::string Finish() {
        if (FFormat == TMetricsFormat::OpenMetrics)
            FText += "# EOF\n";
        return std::move(FText);
    }

private:
    // Goes character by character, so a backslash it has added is not escaped again: a"b becomes
    // a\"b.
    void AppendEscaped(const std::string& value) {
        for (const char c : value) {
            if (c == '\\')
                FText += "\\\\";
            else if (c == '"')
                FText += "\\\"";
            else if (c == '\n')
                FText += "\\n";
            else
                FText += c;
        }
    }

    const TMetricsFormat FFormat;
    std::string FText;
    std::string FName;
};

// The name alone tells the targets' series apart, so it has to be unique within figures.targets.
TLabels TargetLabels(const TTargetFigures& target) { return {{"target", target.name}}; }
TLabels HopLabels(const TTargetFigures& target, const THopFigures& hop) {
    return {{"target", target.name}, {"hop", std::to_string(hop.hop)}};
}

using TTargetValue = std::function<double(const TTargetFigures&)>;
using THopValue = std::function<double(const THopFigures&)>;

// One family with one sample per target; value picks the figure. Family runs even with no targets,
// leaving HELP and TYPE without samples.
void TargetFamily(TExposition& out, const TExporterFigures& figures, const std::string& name,
                  TKind kind, const std::string& help, const TTargetValue& value) {
    out.Family(name, kind, help);
    for (const TTargetFigures& target : figures.targets)
        out.Sample(TargetLabels(target), value(target));
}

// Both loops sit inside one family, because the formats want a family's lines together; writing
// target by target would scatter them.
void HopFamily(TExposition& out, const TExporterFigures& figures, const std::string& name,
               TKind kind, const std::string& help, const THopValue& value) {
    out.Family(name, kind, help);
    for (const TTargetFigures& target : figures.targets)
        for (const THopFigures& hop : target.hops)
            out.Sample(HopLabels(target, hop), value(hop));
}

void ExporterFamilies(TExposition& out, const TExporterFigures& figures) {
    out.Family("hopwarden_exporter_build_info", TKind::Info,
               "The exporter's version, as a label of a constant 1.");
    out.Sample({{"version", figures.version}}, 1);
    out.Family("hopwarden_exporter_config_last_reload_successful", TKind::Gauge,
               "Whether the last reading of the configuration file succeeded.");
    out.Sample({}, figures.lastReloadSuccessful ? 1 : 0);
    out.Family("hopwarden_exporter_config_last_reload_success_timestamp_seconds", TKind::Gauge,
               "When the configuration file was last read successfully.");
    out.Sample({}, figures.lastReloadSuccessSeconds);
    TargetFamily(out, figures, "hopwarden_exporter_send_errors_total", TKind::Counter,
                 "Probes that failed in this machine: not sent, or their channel broke.",
                 [](const TTargetFigures& t) { return static_cast<double>(t.localFailures); });
    TargetFamily(out, figures, "hopwarden_exporter_resolve_errors_total", TKind::Counter,
                 "Lookups of the target's name that found no address.",
                 [](const TTargetFigures& t) { return static_cast<double>(t.resolveErrors); });
}

void TargetFamilies(TExposition& out, const TExporterFigures& figures) {
    TargetFamily(out, figures, "hopwarden_target_probes_sent_total", TKind::Counter,
                 "Rounds sent towards the target, each one end-to-end probe.",
                 [](const TTargetFigures& t) { return static_cast<double>(t.sent); });
    TargetFamily(out, figures, "hopwarden_target_probes_received_total", TKind::Counter,
                 "Rounds the target answered.",
                 [](const TTargetFigures& t) { return static_cast<double>(t.received); });
    out.Family("hopwarden_target_rtt_seconds", TKind::Histogram,
               "Round-trip times of the target's answers.");
    for (const TTargetFigures& target : figures.targets)
        out.Histogram(TargetLabels(target), target.roundTrip);
    TargetFamily(out, figures, "hopwarden_target_reached", TKind::Gauge,
                 "Whether the target answered in one of the last three rounds.",
                 [](const TTargetFigures& t) { return t.reached ? 1.0 : 0.0; });
    TargetFamily(out, figures, "hopwarden_target_hops", TKind::Gauge,
                 "The hop at which the target answered; 0 before it did.",
                 [](const TTargetFigures& t) { return static_cast<double>(t.distance); });
    // Path ids from TPathTracker reach at most 4294967295, below the 1e15 limit in Number, so they
    // print with all their digits.
    TargetFamily(out, figures, "hopwarden_path_id", TKind::Gauge,
                 "A number that changes when the sequence of responders does; 0 before the "
                 "path settled.",
                 [](const TTargetFigures& t) { return static_cast<double>(t.pathId); });
    TargetFamily(out, figures, "hopwarden_path_changes_total", TKind::Counter,
                 "Changes of the path's sequence of responders, once each had settled.",
                 [](const TTargetFigures& t) { return static_cast<double>(t.pathChanges); });
}

void HopFamilies(TExposition& out, const TExporterFigures& figures) {
    HopFamily(out, figures, "hopwarden_probes_sent_total", TKind::Counter,
              "Probes sent with the hop's TTL.",
              [](const THopFigures& h) { return static_cast<double>(h.sent); });
    HopFamily(out, figures, "hopwarden_probes_received_total", TKind::Counter,
              "Probes with the hop's TTL that drew an answer.",
              [](const THopFigures& h) { return static_cast<double>(h.received); });
    // A first pass looks for a histogram, so that HELP and TYPE are left out when no hop keeps
    // one.
    bool anyHistogram = false;
    for (const TTargetFigures& target : figures.targets)
        for (const THopFigures& hop : target.hops)
            anyHistogram = anyHistogram || hop.roundTrip.has_value();
    if (anyHistogram) {
        out.Family("hopwarden_rtt_seconds", TKind::Histogram,
                   "Round-trip times of the answers at the hop.");
        for (const TTargetFigures& target : figures.targets)
            for (const THopFigures& hop : target.hops)
                if (hop.roundTrip)
                    out.Histogram(HopLabels(target, hop), *hop.roundTrip);
    }
    out.Family("hopwarden_hop_responder_info", TKind::Info,
               "The hop's usual responder among its recent answers.");
    for (const TTargetFigures& target : figures.targets)
        for (const THopFigures& hop : target.hops)
            if (!hop.responder.empty()) {
                // The data is in the labels and the value is a constant 1. asn may be empty, which
                // Prometheus treats like a missing label.
                TLabels labels = HopLabels(target, hop);
                labels.emplace_back("address", hop.responder);
                labels.emplace_back("asn", hop.asn);
                out.Sample(labels, 1);
            }
    HopFamily(out, figures, "hopwarden_hop_responders", TKind::Gauge,
              "Distinct nodes among the hop's recent answers.",
              [](const THopFigures& h) { return static_cast<double>(h.responders); });
}

} // namespace

TMetricsFormat FormatForAccept(const std::string& accept) {
    return accept.find("application/openmetrics-text") != std::string::npos
               ? TMetricsFormat::OpenMetrics
               : TMetricsFormat::Prometheus;
}

// Must be given the same format as RenderMetrics, since the scraper picks its parser by this
// header.
const char* ContentTypeOf(TMetricsFormat format) {
    return format == TMetricsFormat::OpenMetrics
               ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
               : "text/plain; version=0.0.4; charset=utf-8";
}

std::string RenderMetrics(const TExporterFigures& figures, TMetricsFormat format) {
    TExposition out(format);
    ExporterFamilies(out, figures);
    TargetFamilies(out, figures);
    HopFamilies(out, figures);
    return out.Finish();
}

// SPDX-License-Identifier: MIT
// hopwarden-exporter in the lab's source, watching the target of a path with a silent hop,
// and a real Prometheus (Debian's) scraping it every second: PromQL through its HTTP API
// gives the loss at each hop, the mean round trip against the lab's truth, the responder per
// hop and the target reached. promtool checks a scrape; reloads with good and bad files, an
// unresolvable target, and basic auth over TLS from a web configuration.
//
// Needs Prometheus and promtool (Debian package prometheus) and openssl; elsewhere the
// program says so and is skipped.

#include "LabPrerequisites.h"
#include "LabTestSupport.h"
#include "ScratchFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The macro must be defined by the build. The three tools below have fixed absolute paths, and
// main looks for each of them before any test runs, so a further tool belongs in its list too.
constexpr const char* kExporter = HOPWARDEN_EXPORTER_PROGRAM;
constexpr const char* kPrometheus = "/usr/bin/prometheus";
constexpr const char* kPromtool = "/usr/bin/promtool";
constexpr const char* kOpenssl = "/usr/bin/openssl";
// Both are loopback addresses inside the source's namespace, where the exporter, Prometheus and
// the HTTP scripts all run. The exporter's address is also Prometheus's scrape target and part of
// every URL here, and its IP must stay the one named in the TLS test's certificate.
constexpr const char* kExporterAddress = "127.0.0.1:9474";
constexpr const char* kPrometheusAddress = "127.0.0.1:9090";
// Waits that only a hang runs out.
constexpr auto kPatience = 60s;

// bcrypt (cost 5) of "s3cret".
constexpr const char* kHash = "$2b$05$srK.TjadAULW.0rU8Y1EYe915rn2avd6dEANpwl3eyS067IW1Rp/u";

// One HTTP request from inside the lab: "METHOD URL [USER:PASSWORD|-] [CA_FILE]"; prints the
// status on the first line, then the body.
const char* const kHttpScript =
    "import base64, ssl, sys, urllib.error, urllib.request\n"
    "method, url = sys.argv[1], sys.argv[2]\n"
    "request = urllib.request.Request(url, method=method,\n"
    "                                 data=b'' if method == 'POST' else None)\n"
    "if len(sys.argv) > 3 and sys.argv[3] != '-':\n"
    "    request.add_header('Authorization',\n"
    "                       'Basic ' + base64.b64encode(sys.argv[3].encode()).decode())\n"
    "context = ssl.create_default_context(cafile=sys.argv[4]) if len(sys.argv) > 4 else None\n"
    "try:\n"
    "    answer = urllib.request.urlopen(request, timeout=10, context=context)\n"
    "    status, body = answer.status, answer.read()\n"
    "except urllib.error.HTTPError as error:\n"
    "    status, body = error.code, error.read()\n"
    "print(status)\n"
    "sys.stdout.write(body.decode())\n";

// One PromQL query: each series as its labels (sorted, job and instance left out) and value.
const char* const kQueryScript =
    "import json, sys, urllib.parse, urllib.request\n"
    "url = 'http://%s/api/v1/query?' % sys.argv[1]\n"
    "answer = json.load(urllib.request.urlopen(url + urllib.parse.urlencode(\n"
    "    {'query': sys.argv[2]}), timeout=10))\n"
    "for series in answer['data']['result']:\n"
    "    labels = series['metric']\n"
    "    print(' '.join('%s=%s' % (k, labels[k]) for k in sorted(labels)\n"
    "                   if k not in ('__name__', 'job', 'instance')), series['value'][1])\n";

// A status of 0 means that no HTTP answer was read at all; Scrape takes it as the sign to try
// again.
struct THttpAnswer {
    int status = 0;
    std::string body;
};

// Replaces what the file held. The temporary stream is closed at the end of the statement, so the
// text is in the file before the next statement starts a process or asks for a reload.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Helpers in layers: Http makes one request from the source's namespace, Scrape repeats it until
// something answers, and ScrapeUntil repeats Scrape until Sample finds a large enough value. Query
// goes to Prometheus instead, so it sees only what has been scraped. GoogleTest builds a new
// fixture for each test, so no test sees another's files.
class LabExporterTest : public ::testing::Test {
protected:
    // The source's exporter with config (and web, when not empty).
    TLabProcess StartExporter(const TLabNetwork& lab, const std::string& config,
                              const std::string& web = {}) {
        // The name is the same each time, so a test can write a new exporter.yml over this one and
        // have the running exporter read it again on SIGHUP or POST.
        WriteFile(FScratch / "exporter.yml", config);
        std::vector<std::string> argv{kExporter, "--config", (FScratch / "exporter.yml").string(),
                                      "--listen", kExporterAddress};
        if (!web.empty()) {
            WriteFile(FScratch / "web.yml", web);
            argv.insert(argv.end(), {"--web-config", (FScratch / "web.yml").string()});
        }
        // Returns without waiting for the exporter to listen; the first request of a test
        // therefore goes through Scrape or ScrapeUntil, not through Http.
        TLabProcess exporter = lab.Start(lab.SourceNamespace(), argv);
        return exporter;
    }

    THttpAnswer Http(const TLabNetwork& lab, const std::string& method, const std::string& url,
                     const std::string& credentials = "-", const std::string& caFile = {}) {
        // The credentials are passed even when there are none, as "-", because the script finds
        // its arguments by position: a CA file must be the fourth.
        std::vector<std::string> argv{"python3", "-c", kHttpScript, method, url, credentials};
        if (!caFile.empty())
            argv.push_back(caFile);
        // The exit code is left unchecked on purpose of the retry: on a refused connection the
        // script ends with an exception before it prints, the output is empty and the status stays
        // 0. An HTTP error such as 401 or 500 is caught by the script and arrives as a normal
        // answer.
        const TLabCommandResult result = lab.Run(lab.SourceNamespace(), argv);
        THttpAnswer answer;
        std::istringstream lines(result.output);
        lines >> answer.status;
        // Drops just the newline after the status. The rest is copied character by character,
        // whitespace included, so an empty body compares equal to "".
        lines.ignore(1);
        answer.body.assign(std::istreambuf_iterator<char>(lines), {});
        return answer;
    }

    // Scrapes until the exporter answers (it may be starting).
    THttpAnswer Scrape(const TLabNetwork& lab, const std::string& scheme = "http",
                       const std::string& credentials = "-", const std::string& caFile = {}) {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            const THttpAnswer answer = Http(
                lab, "GET", scheme + "://" + kExporterAddress + "/metrics", credentials, caFile);
            // Any status ends the wait, a 401 or 500 too; only silence is retried. The deadline is
            // looked at after a request, so there is at least one, and when time runs out the
            // caller gets status 0 and fails on its own check.
            if (answer.status != 0 || std::chrono::steady_clock::now() > end)
                return answer;
            std::this_thread::sleep_for(100ms);
        }
    }

    // The value of the series of a scrape whose line starts with series (name and labels).
    static double Sample(const std::string& scrape, const std::string& series) {
        // The space added to the series makes the whole name and label set match, not just a
        // beginning: "x_total" does not find "x_total_more 3". Labels must be written exactly as
        // the exporter prints them, in the same order.
        std::istringstream lines(scrape);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with(series + " "))
                return std::stod(line.substr(series.size() + 1));
        // Below any counter or gauge value the tests expect, so a missing series is not mistaken
        // for one that stands at 0, and ScrapeUntil goes on waiting for it.
        return -1;
    }

    // Scrapes until the series reaches at least value.
    double ScrapeUntil(const TLabNetwork& lab, const std::string& series, double value) {
        // Scrape has its own deadline, always later than this one, so an exporter that never
        // answers costs about one kPatience and not one for each try.
        const auto end = std::chrono::steady_clock::now() + kPatience;
        double seen = -1;
        while (std::chrono::steady_clock::now() < end) {
            seen = Sample(Scrape(lab).body, series);
            if (seen >= value)
                break;
            std::this_thread::sleep_for(200ms);
        }
        // The last value seen, which is less than asked for when time ran out: callers must check
        // it.
        return seen;
    }

    // Each series of a PromQL query: labels -> value.
    std::map<std::string, double> Query(const TLabNetwork& lab, const std::string& promql) {
        const TLabCommandResult result = lab.Run(
            lab.SourceNamespace(), {"python3", "-c", kQueryScript, kPrometheusAddress, promql});
        // Not fatal, since GoogleTest's ASSERT macros need a function that returns void. A failed
        // query fails the test and gives an empty map, also when it is made inside a waiting loop.
        EXPECT_EQ(result.exitCode, 0) << promql << "\n" << result.errors;
        std::map<std::string, double> series;
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);) {
            // The value follows the last space, as the labels are themselves separated by spaces:
            // "hop=2 target=lab 1" becomes the key "hop=2 target=lab" with the value 1.
            const std::size_t space = line.rfind(' ');
            series[line.substr(0, space)] = std::stod(line.substr(space + 1));
        }
        return series;
    }

    // Ends the exporter with SIGTERM and requires exit code 0, so each test that calls it also
    // checks an orderly shutdown. Returns what the exporter wrote to standard error during its
    // whole run.
    static std::string Stopped(TLabProcess& process) {
        ::kill(process.Pid(), SIGTERM);
        const TLabCommandResult result = process.Wait(kPatience);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        return result.errors;
    }

    // A member, so it outlives the processes that a test holds as local variables and their files
    // stay in place while they run.
    ScratchDir FScratch;
};

TEST_F(LabExporterTest, PrometheusSeesLossRoundTripsAndResponderOfEveryHop) {
    // Four routers put the target at hop 5, well within the max_hops of 10 below.
    TLabScenario scenario = LabChain(4, 2ms);
    scenario.routers[1].mode = TLabRouterMode::Silent; // hop 2
    const TLabNetwork lab(scenario);
    TLabProcess exporter = StartExporter(lab, "targets:\n"
                                              "  - name: lab\n"
                                              "    host: 10.9.9.9\n"
                                              "    interval: 1s\n"
                                              "    timeout: 1s\n"
                                              "    max_hops: 10\n");
    const std::filesystem::path storage = FScratch / "tsdb";
    WriteFile(FScratch / "prometheus.yml", std::string("global:\n"
                                                       "  scrape_interval: 1s\n"
                                                       "  evaluation_interval: 1s\n"
                                                       "scrape_configs:\n"
                                                       "  - job_name: hopwarden\n"
                                                       "    static_configs:\n"
                                                       "      - targets: ['") +
                                               kExporterAddress + "']\n");
    TLabProcess prometheus =
        lab.Start(lab.SourceNamespace(),
                  {kPrometheus, "--config.file=" + (FScratch / "prometheus.yml").string(),
                   "--storage.tsdb.path=" + storage.string(),
                   std::string("--web.listen-address=") + kPrometheusAddress, "--log.level=warn"});
    lab.DelayLinkLateness(); // counted afresh from here

    // A scrape in the Prometheus text format passes promtool.
    ASSERT_GE(ScrapeUntil(lab, "hopwarden_target_probes_sent_total{target=\"lab\"}", 1), 1);
    // promtool reads the metrics from its standard input, so it needs no way into the lab's
    // network.
    const TLabCommandResult check =
        LabRun({kPromtool, "check", "metrics"}, Scrape(lab).body, kPatience);
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;

    // Prometheus has several scrapes of several rounds.
    const auto end = std::chrono::steady_clock::now() + kPatience;
    // A PromQL comparison drops the series that do not satisfy it, so an empty result means "not
    // yet". Both halves are needed: six samples within the window give increase() and rate()
    // something to work on, and a counter of six shows that they span several rounds. If time runs
    // out, the checks below fail.
    while (std::chrono::steady_clock::now() < end &&
           Query(lab, "count_over_time(hopwarden_target_probes_sent_total[1m]) >= 6 and "
                      "hopwarden_target_probes_sent_total >= 6")
               .empty())
        std::this_thread::sleep_for(500ms);
    const TLabLateness lateness = lab.DelayLinkLateness();

    // Whole maps are compared here and below, so an unexpected extra series fails the test just as
    // a missing one does.
    EXPECT_EQ(Query(lab, "hopwarden_target_reached"),
              (std::map<std::string, double>{{"target=lab", 1}}));
    EXPECT_EQ(Query(lab, "hopwarden_target_hops"),
              (std::map<std::string, double>{{"target=lab", 5}}));
    EXPECT_EQ(Query(lab, "1 - increase(hopwarden_target_probes_received_total[1m]) / "
                         "increase(hopwarden_target_probes_sent_total[1m])"),
              (std::map<std::string, double>{{"target=lab", 0}}));
    // Loss is one minus received over sent: a hop that answers everything gives 1 - n/n = 0, the
    // silent hop 2 gives 1 - 0/n = 1. PromQL divides only series present on both sides, so hop 2
    // appears here only if the exporter publishes its received counter at 0.
    EXPECT_EQ(Query(lab, "1 - increase(hopwarden_probes_received_total[1m]) / "
                         "increase(hopwarden_probes_sent_total[1m])"),
              (std::map<std::string, double>{{"hop=1 target=lab", 0},
                                             {"hop=2 target=lab", 1},
                                             {"hop=3 target=lab", 0},
                                             {"hop=4 target=lab", 0},
                                             {"hop=5 target=lab", 0}}));
    // Hop 2 is missing because nobody answered there, so there is no address to report.
    EXPECT_EQ(Query(lab, "hopwarden_hop_responder_info"),
              (std::map<std::string, double>{{"address=10.0.1.1 hop=1 target=lab", 1},
                                             {"address=10.0.3.1 hop=3 target=lab", 1},
                                             {"address=10.0.4.1 hop=4 target=lab", 1},
                                             {"address=10.9.9.9 hop=5 target=lab", 1}}));
    const std::map<std::string, double> meanRoundTrips =
        Query(lab, "rate(hopwarden_rtt_seconds_sum[1m]) / rate(hopwarden_rtt_seconds_count[1m])");
    // In seconds, like the metric: 1 ms plus the most the lab's own forwarder was late since the
    // count was reset. A lateness of 0.4 ms allows a difference of 0.0014.
    const double slackSeconds = 1e-3 + std::chrono::duration<double>(lateness.max).count();
    // Hop 2 is left out: without an answer it has no mean round trip.
    for (const int hop : {1, 3, 4, 5}) {
        const std::string key = "hop=" + std::to_string(hop) + " target=lab";
        ASSERT_TRUE(meanRoundTrips.count(key)) << key;
        const double truth = std::chrono::duration<double>(lab.RoundTripTo(hop)).count();
        EXPECT_NEAR(meanRoundTrips.at(key), truth, slackSeconds) << key;
    }
    prometheus.Stop();
    Stopped(exporter);
}

// Three targets with the same host differ in their protocol alone, so a different result can only
// come from how the path treats each kind of probe.
TEST_F(LabExporterTest, UdpAndTcpTargetsSeeAPathThatEchoProbesCannot) {
    TLabScenario scenario = LabChain(2);
    scenario.routers[0].dropsEcho = true;
    // Must stay the port that the tcp target in the configuration below probes.
    scenario.targetTcpPorts = {80};
    const TLabNetwork lab(scenario);
    TLabProcess exporter = StartExporter(lab, "targets:\n"
                                              "  - {name: icmp, host: 10.9.9.9, interval: 200ms}\n"
                                              "  - {name: udp, host: 10.9.9.9, interval: 200ms,\n"
                                              "     protocol: udp}\n"
                                              "  - {name: tcp, host: 10.9.9.9, interval: 200ms,\n"
                                              "     protocol: tcp, port: 80}\n");
    // Waits on probes sent, not received: the icmp target gets no answer from the host, so a wait
    // for received ones would run to its deadline.
    for (const char* target : {"icmp", "udp", "tcp"})
        ASSERT_GE(ScrapeUntil(lab,
                              "hopwarden_target_probes_sent_total{target=\"" + std::string(target) +
                                  "\"}",
                              5),
                  5)
            << target;
    const std::string scrape = Scrape(lab).body;
    const struct {
        const char* target;
        double reached;
    } cases[] = {{"icmp", 0}, {"udp", 1}, {"tcp", 1}};
    for (const auto& test : cases) {
        const std::string label = "{target=\"" + std::string(test.target) + "\"}";
        EXPECT_EQ(Sample(scrape, "hopwarden_target_reached" + label), test.reached) << scrape;
        // Two routers and the target make 3 hops. For a target that was not reached no hop count
        // is expected either way.
        if (test.reached == 1) {
            EXPECT_EQ(Sample(scrape, "hopwarden_target_hops" + label), 3) << scrape;
        }
    }
    Stopped(exporter);
}

TEST_F(LabExporterTest, ReloadsKeepTheRunningFileOnAMistakeAndCountAnUnresolvableTarget) {
    const TLabNetwork lab(LabChain(2));
    const std::string first = "targets:\n  - name: a\n    host: 10.9.9.9\n";
    TLabProcess exporter = StartExporter(lab, first);
    const std::string aSent = "hopwarden_target_probes_sent_total{target=\"a\"}";
    ASSERT_GE(ScrapeUntil(lab, aSent, 2), 2);

    // A bad file on SIGHUP: the running targets go on.
    WriteFile(FScratch / "exporter.yml", first + "    interval: soon\n");
    ::kill(exporter.Pid(), SIGHUP);
    // A signal brings no reply, so its outcome is read from the gauge. The assignment in the
    // condition keeps the last scrape for the checks after the loop, and a missing series gives
    // -1, which is not taken for the 0 of a refused file.
    const auto end = std::chrono::steady_clock::now() + kPatience;
    std::string scrape;
    while (std::chrono::steady_clock::now() < end &&
           Sample(scrape = Scrape(lab).body, "hopwarden_exporter_config_last_reload_successful") !=
               0)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Sample(scrape, "hopwarden_exporter_config_last_reload_successful"), 0);
    const double before = Sample(scrape, aSent);
    EXPECT_GT(ScrapeUntil(lab, aSent, before + 1), before) << "a goes on";

    // The same bad file through POST: 500 and why.
    const std::string reload = std::string("http://") + kExporterAddress + "/-/reload";
    // Unlike the signal, the POST reports the outcome in its own answer, so there is nothing to
    // poll for.
    const THttpAnswer refused = Http(lab, "POST", reload);
    EXPECT_EQ(refused.status, 500);
    EXPECT_THAT(refused.body, ::testing::HasSubstr("exporter.yml:4: targets[0].interval: not a "
                                                   "duration"));

    // A good file through POST: a keeps its counters, the unresolvable name is counted, and
    // the other new target counts from the start.
    WriteFile(FScratch / "exporter.yml", first + "  - name: nowhere\n    host: nowhere.invalid\n"
                                                 "  - name: b\n    host: 10.9.9.9\n");
    // Read just before the reload. The waits above have brought the counter to at least 3, so a
    // target that was created anew, counting from 0, would show up as a fall.
    const double beforeReload = Sample(Scrape(lab).body, aSent);
    const THttpAnswer accepted = Http(lab, "POST", reload);
    // The file is accepted although one of its hosts cannot be resolved: that is counted against
    // the one target and does not refuse the others.
    EXPECT_EQ(accepted.status, 200) << accepted.body;
    scrape = Scrape(lab).body;
    EXPECT_EQ(Sample(scrape, "hopwarden_exporter_config_last_reload_successful"), 1);
    EXPECT_GE(Sample(scrape, aSent), beforeReload) << "a kept its counters";
    // The .invalid top-level domain is reserved and never resolves, so this error does not depend
    // on the machine's name server.
    EXPECT_GE(ScrapeUntil(lab, "hopwarden_exporter_resolve_errors_total{target=\"nowhere\"}", 1),
              1);
    EXPECT_GE(ScrapeUntil(lab, "hopwarden_target_probes_received_total{target=\"b\"}", 2), 2);
    // Exactly 0, not the -1 of a missing series: the target is listed even though nothing could be
    // sent to it.
    EXPECT_EQ(Sample(Scrape(lab).body, "hopwarden_target_probes_sent_total{target=\"nowhere\"}"),
              0);

    const std::string errors = Stopped(exporter);
    EXPECT_THAT(errors, ::testing::HasSubstr("keeping the running configuration: " +
                                             (FScratch / "exporter.yml").string() +
                                             ":4: targets[0].interval"));
}

TEST_F(LabExporterTest, AWebConfigurationAsksForCredentialsOverTls) {
    const TLabNetwork lab(LabChain(1));
    const std::string certificate = (FScratch / "exporter.crt").string();
    const std::string key = (FScratch / "exporter.key").string();
    // Python compares the address in the URL with the certificate's subjectAltName, so the IP
    // entry is required; the common name would not do. The certificate is self-signed and so
    // serves as the client's CA file as well, and -nodes leaves the key without a passphrase,
    // which the exporter could not be asked for.
    const TLabCommandResult made =
        LabRun({kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out",
                certificate});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    TLabProcess exporter =
        StartExporter(lab, "targets:\n  - host: 10.9.9.9\n",
                      "tls_server_config:\n  cert_file: " + certificate + "\n  key_file: " + key +
                          "\nbasic_auth_users:\n  prometheus: " + kHash + "\n");
    // The admitted request comes first: it waits for the exporter to start and shows that TLS
    // works. A failed handshake would give status 0, so the 401s below can only come from the
    // credentials.
    const THttpAnswer admitted = Scrape(lab, "https", "prometheus:s3cret", certificate);
    EXPECT_EQ(admitted.status, 200);
    EXPECT_THAT(admitted.body, ::testing::HasSubstr("hopwarden_exporter_build_info{version="));
    const struct {
        const char* name;
        const char* credentials;
        const char* path;
    } refusals[] = {
        {"no credentials", "-", "/metrics"},
        {"wrong password", "prometheus:secret", "/metrics"},
        {"unknown user", "grafana:s3cret", "/metrics"},
        {"the status page too", "-", "/"},
        {"the reload too", "-", "/-/reload"},
    };
    for (const auto& c : refusals) {
        // The reload is asked for by POST, as in the reload test, so that the refusal is that of
        // the real request.
        const std::string method = std::string(c.path) == "/-/reload" ? "POST" : "GET";
        const THttpAnswer refused =
            Http(lab, method, std::string("https://") + kExporterAddress + c.path, c.credentials,
                 certificate);
        EXPECT_EQ(refused.status, 401) << c.name;
        // A refusal must carry nothing of the page that was asked for.
        EXPECT_EQ(refused.body, "") << c.name;
    }
    Stopped(exporter);
}

} // namespace

// Has its own main so that missing tools are found before any test runs, and reported as a skip
// instead of a row of failures.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string missing = LabPrerequisitesMissing();
    // Keeps the first thing found missing: the lab's own prerequisites come before the tools, and
    // later tools do not replace the message.
    for (const char* tool : {kPrometheus, kPromtool, kOpenssl})
        if (missing.empty() && ::access(tool, X_OK) != 0)
            missing = std::string(tool) + " is missing (Debian packages prometheus, openssl)";
    if (!missing.empty()) {
        std::printf("SKIPPED: %s\n", missing.c_str());
        // Differs from the 0 and 1 that RUN_ALL_TESTS returns, so whoever starts the program can
        // tell a skip from a pass or a failure.
        return 77;
    }
    return RUN_ALL_TESTS();
}

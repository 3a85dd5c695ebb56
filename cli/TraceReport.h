#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// One trace as hopwarden-trace reports it to scripts: what was asked, each hop, and how the
// run ended. Filled while the run goes on; written out once it is over.

struct TTraceReportHop {
    int hop = 0;
    std::optional<std::string> address; // none when no node answered
    std::optional<std::string> host;    // the lookup's text (-r), for a probe that was answered
    std::optional<int> roundTripMs;     // none when no node answered
    std::uint32_t status = 0;           // IP status code of the probe
    std::string statusText;             // its text, as IcmpStatusText gives it
};

enum class TTraceOutcome { TargetReached, HopLimitReached, Error, Interrupted };

struct TTraceReport {
    std::string target;                 // as given
    std::optional<std::string> address; // the address traced; none when it did not resolve
    std::string startedUtc;             // ISO 8601, milliseconds, "Z"
    int maxHops = 0;
    int timeoutMs = 0;
    bool resolve = false;
    std::vector<TTraceReportHop> hops;
    TTraceOutcome outcome = TTraceOutcome::HopLimitReached;
    int errorCode = 0;        // for TTraceOutcome::Error
    std::string errorMessage; // for TTraceOutcome::Error
    std::string outcomeText;  // the outcome line of the text report
};

// "2026-03-01T12:34:56.789Z" for a time in milliseconds since the epoch.
std::string UtcTimeText(std::int64_t millisecondsSinceEpoch);

// The name of an outcome in the machine-readable reports: "target_reached", ...
const char* OutcomeName(TTraceOutcome outcome);

// One JSON object on one line, then a newline. Host texts are bytes from the network: valid
// UTF-8 passes through, any other byte is read as Latin-1, so the output is always UTF-8.
void WriteJsonReport(const TTraceReport& report, std::ostream& out);

// RFC 4180: a header row, then one row per hop (one row with empty hop fields when there
// were none); every row repeats the trace's fields. CRLF line ends; fields holding a comma,
// a quote or a line break are quoted, quotes doubled.
void WriteCsvReport(const TTraceReport& report, std::ostream& out);

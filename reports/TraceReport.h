// SPDX-License-Identifier: MIT
#pragma once

#include "ReportOptions.h"
#include "TraceRecord.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The reports of a run, hopwarden-trace's and the window's: views of the engine's record of a
// run (TraceRecord.h), one file each. The text view is written a row at a time as hops come;
// JSON and CSV once the run is over. The options are what a report repeats of what the run
// was asked.

// "2026-03-01T12:34:56.789Z".
std::string UtcTimeText(std::chrono::system_clock::time_point time);
// Microseconds as milliseconds with three decimals: "2.048".
std::string MillisecondsText(std::uint64_t microseconds);
// The run's length in microseconds (0 if the wall clock went back meanwhile).
std::uint64_t RunDurationUs(const TRunRecord& run);
// The outcome line: the window's outcome or error text without its leading blank.
std::string OutcomeLine(const TRunRecord& run);
// The same for a run whose hops are counted elsewhere (the continuous mode's).
std::string OutcomeLine(const TRunRecord& run, int hops);

// What a Destination Unreachable said, in plain words: "host unreachable",
// "administratively prohibited", "unreachable, code 14".
std::string UnreachableText(const TUnreachable& unreachable);
// The line that names the hop that ended the path and why, for a run that ended unreachable:
// "hop 4 (10.0.3.1) answered: host unreachable", with the address of the hop's answer when
// there is one; none for any other end.
std::optional<std::string> UnreachableEndLine(const TRunRecord& run,
                                              const std::optional<std::string>& address);

// Text: "HOP\tADDRESS\tHOST\tTIME ms\n", with "*" for the address, host and time of a probe
// that drew no answer; the host is, with -r, the host text (the window's) or the host's name
// falling back on the address (hopwarden-trace's), else the address. A hop that
// answered with a Destination Unreachable has traceroute's mark after its time ("1.000 ms !H").
enum class TNoNameShown { HostText, Address };
std::string TextReportRow(const THopRecord& hop, bool resolve,
                          TNoNameShown noName = TNoNameShown::HostText);
// The first line of hopwarden-trace's text: "hopwarden-trace to NAME (ADDRESS), 30 hops max".
std::string TextReportTitle(const TReportOptions& options, const TRunRecord& run);
// A label stack as the text shows it after a hop's time: " [MPLS: Lbl 24001 TC 0 S 1 TTL 1]"
// for each entry, outermost first; empty for none.
std::string MplsText(const std::vector<TMplsLabel>& labels);
// The same as a CSV field of its own (no leading space); empty without a stack.
std::string MplsCsvField(const std::vector<TMplsLabel>& labels);
// The outcome line and a newline, after the line that names the hop that ended the path when
// it was unreachable; nothing for an error, which goes to standard error.
std::string TextReportEnd(const TRunRecord& run);

// One JSON object on one line, then a newline. Host texts are bytes from the network: valid
// UTF-8 passes through, any other byte is read as Latin-1, so the output is always UTF-8.
inline constexpr int kJsonReportFormatVersion = 2;
std::string JsonReport(const TReportOptions& options, const TRunRecord& run);
// The report's fields of the run, from "format_version" into "options", which is left open
// for more; and its "outcome" member with the hops counted, the hop that ended the path, the
// Destination Unreachable that ended it and the outcome text.
std::string JsonRunFields(const TReportOptions& options, const TRunRecord& run);
std::string JsonOutcome(const TRunRecord& run, std::size_t hops, const std::string& text);
// A Destination Unreachable: {"kind":"host","code":1,"mark":"!H"}, or null.
std::string JsonUnreachable(const std::optional<TUnreachable>& unreachable);
// [{"label", "tc", "s", "ttl"}, ...] for a hop whose router reported a label stack, outermost
// first; none for the others.
std::optional<std::string> JsonMpls(const std::vector<TMplsLabel>& labels);

// JSON lines, one object a line with its "type": a hop as it comes ("hop", the fields of the
// JSON report's hops), and a whole JSON report ("report") as the last line.
std::string JsonLinesHop(const THopRecord& hop);
std::string JsonLinesReport(const std::string& report);

// RFC 4180: a header row, then one row per hop (one row with empty hop fields when there
// were none); every row repeats the trace's fields. CRLF line ends; fields holding a comma,
// a quote or a line break are quoted, quotes doubled.
std::string CsvReport(const TReportOptions& options, const TRunRecord& run);
// The columns both modes' CSV reports begin their rows with: the run's and its options'.
inline constexpr const char* kCsvRunHeader =
    "target,address,family,started,ended,duration_ms,max_hops,timeout_ms,resolve";
std::string CsvRunFields(const TReportOptions& options, const TRunRecord& run);
// The columns of the run's end, after the hop's: how it ended, the error code, the outcome
// text, the hop that ended the path and the run's Destination Unreachable, each empty when
// there is none.
inline constexpr const char* kCsvRunEndHeader =
    "outcome,error_code,outcome_text,end_hop,unreachable_kind,unreachable_code,unreachable_mark";
std::string CsvRunEndFields(const TRunRecord& run, const std::string& outcomeText);
// A Destination Unreachable as three CSV fields: kind, code, mark; all empty for none.
std::string CsvUnreachableFields(const std::optional<TUnreachable>& unreachable);

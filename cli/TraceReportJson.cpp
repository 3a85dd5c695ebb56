#include "TraceReport.h"

#include <cstdio>
#include <string_view>

namespace {

// The length of the well-formed UTF-8 sequence at the start of text, or 0 when it is none
// (stray continuation bytes, overlong forms, surrogates, code points beyond U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

void AppendCodePointEscape(std::string& out, unsigned value) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", value);
    out += escape;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = Utf8SequenceLength(text.substr(i));
            if (length > 0) {
                out.append(text.substr(i, length));
                i += length;
            } else {
                AppendCodePointEscape(out, c); // the byte as a Latin-1 character
                ++i;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                AppendCodePointEscape(out, c);
            else
                out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

std::string JsonStringOrNull(const std::optional<std::string>& text) {
    return text ? JsonString(*text) : "null";
}

std::string JsonNumber(const std::optional<int>& number) {
    return number ? std::to_string(*number) : "null";
}

const char* JsonBool(bool value) { return value ? "true" : "false"; }

} // namespace

void WriteJsonReport(const TTraceReport& report, std::ostream& out) {
    std::string json = "{\"target\":" + JsonString(report.target) +
                       ",\"address\":" + JsonStringOrNull(report.address) +
                       ",\"started\":" + JsonString(report.startedUtc) +
                       ",\"options\":{\"max_hops\":" + std::to_string(report.maxHops) +
                       ",\"timeout_ms\":" + std::to_string(report.timeoutMs) +
                       ",\"resolve\":" + JsonBool(report.resolve) + "},\"hops\":[";
    for (std::size_t i = 0; i < report.hops.size(); ++i) {
        const TTraceReportHop& hop = report.hops[i];
        json += (i == 0 ? "{" : ",{");
        json += "\"hop\":" + std::to_string(hop.hop) +
                ",\"address\":" + JsonStringOrNull(hop.address) +
                ",\"host\":" + JsonStringOrNull(hop.host) +
                ",\"rtt_ms\":" + JsonNumber(hop.roundTripMs) +
                ",\"status\":" + std::to_string(hop.status) +
                ",\"status_text\":" + JsonString(hop.statusText) + "}";
    }
    json += "],\"outcome\":{\"result\":" + JsonString(OutcomeName(report.outcome));
    if (report.outcome == TTraceOutcome::Error)
        json += ",\"error\":{\"code\":" + std::to_string(report.errorCode) +
                ",\"message\":" + JsonString(report.errorMessage) + "}";
    json += ",\"hops\":" + std::to_string(report.hops.size()) +
            ",\"text\":" + JsonString(report.outcomeText) + "}}\n";
    out << json << std::flush;
}

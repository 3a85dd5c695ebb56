/*
 * Turns a command's options and the record of its run into one JSON object on a single line,
 * returned as a string for the caller to write. JsonReport joins the fields in a fixed order and
 * has JsonHop add one object per hop. Text values go through JsonString, which checks bytes from
 * 0x80 up with Utf8SequenceLength, so its result is valid UTF-8 whatever bytes came in. Absent
 * optional values become null, so their keys stay present.
 */
#include "TraceReport.h"

#include "HopwardenVersion.h"
#include "TraceThrd.h"

#include <cstdio>
#include <string_view>

namespace {

// The length of the well-formed UTF-8 sequence at the start of text, or 0 when it is none
// (stray continuation bytes, overlong forms, surrogates, code points beyond U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text) {
    // char may be signed, so bytes are compared as unsigned. The text must not be empty, as byte 0
    // is read before any size check.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
        // encode a surrogate.
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
        // exceed U+10FFFF.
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
            // JSON requires the escape below 0x20; DEL is escaped as well to keep control
            // characters out of the output.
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

const char* JsonBool(bool value) { return value ? "true" : "false"; }

// The round trip is written without quotes, as a JSON number. no_host_reason is filled just when
// there is no host name, so one of the two is null.
std::string JsonHop(const THopRecord& hop) {
    return "{\"hop\":" + std::to_string(hop.hop) + ",\"address\":" + JsonStringOrNull(hop.address) +
           ",\"host\":" + JsonStringOrNull(hop.hostName) + ",\"no_host_reason\":" +
           (hop.hostName ? "null" : JsonString(NoHostReasonText(hop.noHostReason))) +
           ",\"rtt_ms\":" + (hop.roundTripUs ? MillisecondsText(*hop.roundTripUs) : "null") +
           ",\"status\":" + std::to_string(hop.status) +
           ",\"status_name\":" + JsonString(IcmpStatusName(hop.status)) +
           ",\"status_text\":" + JsonString(IcmpStatusText(static_cast<std::int32_t>(hop.status))) +
           "}";
}

} // namespace

std::string JsonReport(const TTraceCommand& command, const TRunRecord& run) {
    std::string json =
        "{\"format_version\":" + std::to_string(kJsonReportFormatVersion) +
        ",\"program\":\"hopwarden-trace\",\"version\":" + JsonString(kHopwardenVersion) +
        ",\"target\":" + JsonString(run.target) + ",\"address\":" + JsonStringOrNull(run.address) +
        ",\"family\":" +
        (run.family == TTracedFamily::None ? "null" : JsonString(TracedFamilyName(run.family))) +
        ",\"started\":" + JsonString(UtcTimeText(run.started)) +
        ",\"ended\":" + JsonString(UtcTimeText(run.ended)) +
        ",\"duration_ms\":" + MillisecondsText(RunDurationUs(run)) +
        ",\"options\":{\"max_hops\":" + std::to_string(command.maxHops) +
        ",\"timeout_ms\":" + std::to_string(command.timeout) +
        ",\"resolve\":" + JsonBool(command.resolve) + "},\"hops\":[";
    for (std::size_t i = 0; i < run.hops.size(); ++i)
        json += (i == 0 ? "" : ",") + JsonHop(run.hops[i]);
    json += "],\"outcome\":{\"result\":" + JsonString(TraceEndName(run.end));
    // The error object is present only for a run that ended in an error; readers must not expect
    // the key otherwise.
    if (run.end == TTraceEnd::Error)
        json += ",\"error\":{\"code\":" + std::to_string(run.errorCode) +
                ",\"message\":" + JsonString(run.errorMessage) + "}";
    // This "hops" is the number of hops, inside outcome; the top-level "hops" is the array.
    json += ",\"hops\":" + std::to_string(run.hops.size()) +
            ",\"text\":" + JsonString(OutcomeLine(run)) + "}}\n";
    return json;
}

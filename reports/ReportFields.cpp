// SPDX-License-Identifier: MIT
#include "ReportFields.h"

#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence at the start of text, or 0 when it is none
// (stray continuation bytes, overlong forms, surrogates, code points beyond U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text) {
    // Bytes are compared as unsigned, since a signed char would make those from 0x80 up negative.
    // The first byte is read unchecked, so text must not be empty.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
    // C0 and C1 are left out as leads because they could only encode code points below U+0080,
    // which take one byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 9F BF would spell U+07FF, which fits in two bytes, so the second byte must be at
        // least A0. After ED, A0 would begin the surrogates at U+D800.
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 8F BF BF would spell U+FFFF, which fits in three bytes; F4 90 80 80 would be
        // U+110000, past the last code point.
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The size test must come first: it keeps byte(1) from reading past the end of a cut-off
    // sequence.
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

void AppendCodePointEscape(std::string& out, unsigned value) {
    // Callers pass a single byte's value, so the six characters and the terminator fit.
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", value);
    out += escape;
}

} // namespace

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

const char* JsonBool(bool value) { return value ? "true" : "false"; }

std::string CsvField(std::string_view text) {
    // Text without a special character goes out as it is; a,"b" becomes "a,""b""".
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CsvFieldOrEmpty(const std::optional<std::string>& text) {
    // None and an empty text both give an empty field, so CSV can't tell them apart as JSON does.
    return text ? CsvField(*text) : std::string();
}

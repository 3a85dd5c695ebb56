// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Private-profile (INI) files: "[Section]" lines and "key=value" lines in 8-bit text.
//
// Reading matches section and key names without regard to ASCII letter case, drops blanks
// around the value and one pair of quotation marks (single or double) enclosing the whole
// value, and gives back at most kIniMaxValueLength bytes. Writing replaces the value of an
// existing key in place, adds a missing key after the last key of its section and a missing
// section at the end of the file, and keeps every other line byte for byte.
//
// Implementation notes: every write rewrites the whole file into a temporary file beside it
// and renames that over the old one, so a crash or a full disk leaves either the old or the
// new file, never a torn or empty one. Each read and each write loads the file afresh, so two
// TIniFile objects on one path never see stale text.

// The longest value text a read gives back; longer values are cut to this many bytes (never
// inside a UTF-8 sequence).
inline constexpr std::size_t kIniMaxValueLength = 2047;

// The pure text rules, kept apart from file access so that they can be tested and fuzzed on
// any input.

// The value of key in section, as read, or nothing when the section or the key is missing.
std::optional<std::string> IniFindValue(std::string_view text, std::string_view section,
                                        std::string_view key);

// text with key in section set to value. section and key must be names that fit on a line
// (see IniValidName); line breaks in value become blanks so that a value never adds lines.
std::string IniSetValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value);

// Whether name can be written as a section or key name: not empty, no line break, no "=",
// "[" or "]", no blank at either end.
bool IniValidName(std::string_view name);

// The integer rule: optional leading blanks, an optional sign, then decimal digits or, after
// "$", "x", "X", "0x" or "0X", one to eight hexadecimal digits (eight give the full 32-bit
// pattern, so "$FFFFFFFF" is -1). Anything else, including trailing characters and decimals
// outside the signed 32-bit range, gives defaultValue.
std::int32_t IniParseInteger(std::string_view text, std::int32_t defaultValue);

// A write that could not be completed. Its message is "Unable to write to <full path>".
class EIniFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TIniFile {
public:
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return FFileName; }

    // A missing key gives defaultValue; a key present with an empty value gives "".
    std::string ReadString(std::string_view section, std::string_view key,
                           const std::string& defaultValue) const;
    std::int32_t ReadInteger(std::string_view section, std::string_view key,
                             std::int32_t defaultValue) const;
    // Read as an integer with the default 1 or 0; any integer other than 0 is true.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // Each write updates the file at once and throws EIniFileException when it cannot. A file
    // that exists but cannot be read is never overwritten, since its lines would be lost.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

private:
    std::string FFileName;
};

// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The fields of hopwarden-trace's machine-readable reports, shared by the classic and the
// continuous reports.

// A JSON string. Text is bytes from the network: valid UTF-8 passes through, any other byte
// is read as Latin-1, so the output is always UTF-8.
std::string JsonString(std::string_view text);
std::string JsonStringOrNull(const std::optional<std::string>& text);
const char* JsonBool(bool value);

// An RFC 4180 field: quoted when it holds a comma, a quote or a line break, quotes doubled.
std::string CsvField(std::string_view text);
std::string CsvFieldOrEmpty(const std::optional<std::string>& text);

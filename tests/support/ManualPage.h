// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// Reading the documents that tests hold to the programs' tables: a manual page's source
// (man/*.in) and the README, as plain text.

// The file's text; empty when it cannot be read.
std::string ReadTextOf(const std::string& path);

// The part of text from the line that starts with from up to the next that starts with to.
std::string Section(const std::string& text, const std::string& from, const std::string& to);

// The manual page source at path, its minus signs ("\-") and font changes ("\fB") as plain
// text.
std::string ManualText(const std::string& path);

// A tagged paragraph (.TP) of a manual: its tag line as written, and its whole text (tag
// included) on one line, without request words (.B, .BR, ...) and quotes.
struct TManualEntry {
    std::string tag;
    std::string text;
};
std::vector<TManualEntry> ManualEntries(const std::string& section);

// text with every run of white space as one space.
std::string OneLine(const std::string& text);

// Whether text states value as a default: "(default 30)", "(default and least: value)",
// "(default: the host)", "icmp (the default: ...)".
bool StatesDefault(const std::string& text, const std::string& value);

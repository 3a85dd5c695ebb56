// SPDX-License-Identifier: MIT
#include "ManualPage.h"

#include <fstream>
#include <regex>
#include <sstream>

namespace {

// Turns manual source into plain strings that tests can search. ManualText drops escapes, Section
// cuts out one part, ManualEntries splits that into tagged paragraphs, and StatesDefault looks in
// an entry's text for a value, which is escaped here so that its punctuation matches literally.
std::string Escaped(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

} // namespace

std::string ReadTextOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string Section(const std::string& text, const std::string& from, const std::string& to) {
    // The newline ties the match to the start of a line, and the returned part begins with it.
    const std::size_t start = text.find("\n" + from);
    if (start == std::string::npos)
        return "";
    // Without a later match find gives npos, and npos - start still exceeds what is left, so
    // substr runs to the end.
    return text.substr(start, text.find("\n" + to, start + 1) - start);
}

std::string ManualText(const std::string& path) {
    std::string manual = ReadTextOf(path);
    manual = std::regex_replace(manual, std::regex(R"(\\-)"), "-");
    return std::regex_replace(manual, std::regex(R"(\\f[BIRP])"), "");
}

std::vector<TManualEntry> ManualEntries(const std::string& section) {
    std::vector<TManualEntry> entries;
    std::istringstream lines(section);
    std::string line;
    bool tag = false;
    bool inEntry = false; // a plain paragraph (.PP) or a heading is no entry's
    while (std::getline(lines, line)) {
        if (line == ".TP" || line == ".PP" || line.starts_with(".SS") || line.starts_with(".SH")) {
            tag = inEntry = line == ".TP";
            continue;
        }
        const std::string text = std::regex_replace(
            std::regex_replace(line, std::regex(R"(^\.[A-Z]+ ?)"), ""), std::regex("\""), "");
        if (tag)
            entries.push_back({line, ""});
        // back() is valid here: inEntry turns true only at .TP, and the line after that pushes an
        // entry first.
        if (inEntry)
            entries.back().text += text + "\n";
        tag = false;
    }
    for (TManualEntry& entry : entries)
        entry.text = OneLine(entry.text);
    return entries;
}

std::string OneLine(const std::string& text) {
    return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

bool StatesDefault(const std::string& text, const std::string& value) {
    // The lookahead keeps 30 from matching in 300 or 30.5, yet accepts "30." at the end of a
    // sentence.
    const std::string shown = Escaped(value) + R"((?![\w]|\.\d))";
    return std::regex_search(text, std::regex(R"(\bdefault\b[^.;()]{0,16}?)" + shown)) ||
           std::regex_search(text, std::regex(R"((^|[^\w.]))" + shown + R"( \(the default)"));
}

// SPDX-License-Identifier: MIT
#pragma once

#include "TraceCommandLine.h"

#include <string>
#include <vector>

// hopwarden-trace's options, one row each: the command line's parser, its getopt tables and
// the OPTIONS part of --help are made from these rows, and a test holds the manual page and
// the README to them. A new option is a row here, plus its lines in those two documents.

// How an option's value is read before the row applies it.
enum class TOptionValueKind {
    None,    // a switch: takes no value
    Number,  // a whole decimal number from low to high
    Seconds, // seconds with up to six decimals, from low to high microseconds
    Choice,  // one of the row's choices, by name
    Text,    // text that the row's apply checks itself
};

// What the options write: the command, and what the checks after them need to know.
struct TTraceCommandDraft {
    TTraceCommand command;
    bool flowsGiven = false;
};

// An option's value as read: the text, and for Number and Seconds the number (microseconds
// for Seconds), for Choice the index of the choice named.
struct TTraceOptionValue {
    const std::string& text;
    long long number = 0;
};

struct TTraceOption {
    char shortName;        // 0: long form only
    const char* longName;  // without "--"
    const char* valueName; // nullptr: takes no value
    TOptionValueKind kind = TOptionValueKind::None;
    // Number and Seconds: the range enforced. Where a check after the options narrows it to
    // another option's value, highName names that value for the documents ("MAX_HOPS").
    long long low = 0;
    long long high = 0;
    const char* highName = nullptr;
    std::vector<std::string> choices{}; // Choice: the names, in the order the texts give them
    std::string defaultText{};          // empty: no default worth stating
    std::string textRequirement{};      // Text: what a refused value should be
    // The help's paragraphs; "{range}" and "{default}" stand for the row's own.
    std::vector<std::string> help{};
    // Writes the value into the draft; false refuses a Text value.
    bool (*apply)(TTraceCommandDraft& draft, const TTraceOptionValue& value) = nullptr;
};

// Every option, in the order --help lists them.
const std::vector<TTraceOption>& TraceOptions();

// "-m/--max-hops", or "--format" for a long-only option.
std::string OptionLabel(const TTraceOption& option);
// The range the documents state: "1 to 255", "0.1 to 3600", "1 to MAX_HOPS"; empty for an
// option without one.
std::string OptionRangeText(const TTraceOption& option);
// What a refused value should be: "give a number from 1 to 255", "give icmp, udp or tcp".
std::string OptionRequirement(const TTraceOption& option);
// A help paragraph with the row's range and default in place of "{range}" and "{default}",
// the spaces within them and before the default written as space.
std::string OptionHelpText(const TTraceOption& option, const std::string& paragraph,
                           const std::string& space = " ");

// SPDX-License-Identifier: MIT
#include "TraceReport.h"

#include "TraceTexts.h"

#include <cstdio>
#include <ctime>

// Turns a run's clock values and its end into text that several of the reports share. Durations
// pass from RunDurationUs to MillisecondsText as whole microseconds, so no floating-point rounding
// creeps in. OutcomeLine picks one wording for each way a run can end.
std::string UtcTimeText(std::chrono::system_clock::time_point time) {
    const std::int64_t millisecondsSinceEpoch =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    std::int64_t seconds = millisecondsSinceEpoch / 1000;
    std::int64_t milliseconds = millisecondsSinceEpoch % 1000;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 ms
    // gives second 0 and -1 ms, which become second -1 and 999 ms.
    if (milliseconds < 0) {
        milliseconds += 1000;
        --seconds;
    }
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    ::gmtime_r(&when, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(milliseconds));
    return text;
}

std::string MillisecondsText(std::uint64_t microseconds) {
    char text[32];
    // The remainder is padded to three digits: 2048 gives 2 and 048; without the padding it would
    // read 2.48.
    std::snprintf(text, sizeof text, "%llu.%03llu",
                  static_cast<unsigned long long>(microseconds / 1000),
                  static_cast<unsigned long long>(microseconds % 1000));
    return text;
}

std::uint64_t RunDurationUs(const TRunRecord& run) {
    const auto length =
        std::chrono::duration_cast<std::chrono::microseconds>(run.ended - run.started).count();
    return length > 0 ? static_cast<std::uint64_t>(length) : 0;
}

std::string OutcomeLine(const TRunRecord& run) { return OutcomeLine(run, HopsGone(run)); }

std::string OutcomeLine(const TRunRecord& run, int hops) {
    std::string text;
    // A completion text comes first; only without one does the end choose between the error's text
    // and the canceled text.
    if (const auto completion = CompletionText(run.end, hops))
        text = *completion;
    else if (run.end == TTraceEnd::Error)
        text = TraceErrorText(run.errorMessage, run.errorCode);
    else
        text = kTraceCanceledText;
    return text.rfind(' ', 0) == 0 ? text.substr(1) : text;
}

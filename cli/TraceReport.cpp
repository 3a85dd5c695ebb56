/*
 * Turns a millisecond clock value into the UTC text of the reports, and an outcome into its
 * machine-readable name, keeping no state between calls.
 */
#include "TraceReport.h"

#include <cstdio>
#include <ctime>

std::string UtcTimeText(std::int64_t millisecondsSinceEpoch) {
    std::int64_t seconds = millisecondsSinceEpoch / 1000;
    std::int64_t milliseconds = millisecondsSinceEpoch % 1000;
    // Division truncates toward zero, so a time before the epoch leaves a negative remainder: -1
    // gives 0 s and -1 ms, corrected here to -1 s and 999 ms, printed as 1969-12-31T23:59:59.999Z.
    if (milliseconds < 0) {
        milliseconds += 1000;
        --seconds;
    }
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(milliseconds));
    return text;
}

const char* OutcomeName(TTraceOutcome outcome) {
    switch (outcome) {
    case TTraceOutcome::TargetReached:
        return "target_reached";
    case TTraceOutcome::HopLimitReached:
        return "hop_limit_reached";
    case TTraceOutcome::Error:
        return "error";
    case TTraceOutcome::Interrupted:
        return "interrupted";
    }
    return "error";
}

// The kinds of finding gc1log gives: those of a log's report, and the one it gives only while it
// follows a stream (--follow), for a stall the watchdog did not answer.
#pragma once

#include <string>
#include <vector>

namespace gc1log {

constexpr char kMissedStall[] = "missed-stall";

// Every kind a report of a log can hold.
inline const std::vector<std::string>& ReportKinds() {
    static const std::vector<std::string> kinds = {
        "recovery",           "several-watchdogs",      "registration-timeout",   "left-gc1-armed",
        "missing-asic-table", "missing-platform-table", "frame-longer-than-wait", "near-miss",
        "process-restart"};
    return kinds;
}

// The report's kinds and the live one: what --exit-on accepts.
inline std::vector<std::string> AllKinds() {
    std::vector<std::string> kinds = ReportKinds();
    kinds.insert(kinds.begin() + 1, kMissedStall);
    return kinds;
}

}  // namespace gc1log

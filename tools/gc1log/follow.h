// gc1log --follow: reads one stream as it comes (a pipe, or a file that grows, read as tail -F
// reads it) and says each finding when it becomes known, with the phone's and the host's time.
// At the stream's end, on SIGINT or SIGTERM, or at the first finding of a kind --exit-on names,
// it prints the report a reading of the same bytes gives, with that reading's exit status.
//
// Beside the report's findings it says what only a live stream shows: a process armed whose
// library lines stopped while the rest of the log goes on, past the wait time and a margin
// (missed-stall: the watchdog did not answer), and a stream that stopped altogether (a note).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis.h"

namespace gc1log {

struct FollowOptions {
    AnalysisOptions analysis;
    std::string input;          // "-" or a file
    std::string jsonPath;       // the report at the end, as without --follow; "-" stdout
    std::string jsonLinesPath;  // one JSON object per finding and note as it comes; "-" stdout
    int64_t silenceMs = 10000;  // no line for this long: the stream stopped
    std::vector<std::string> exitOn;  // kinds
    std::string onFinding;            // a program run for each finding
};

// The margin past the wait time after which a silence while armed is a missed stall.
constexpr int64_t kStallMarginMs = 1000;

// Follows the stream; returns the exit status.
int Follow(const FollowOptions& options);

}  // namespace gc1log

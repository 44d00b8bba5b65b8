// The morning's answer from a lab's readings: figures per build fingerprint and per device
// within it, the reports to open first, the gaps between signs of life as fractions of each
// report's wait time, and what other wait times would have given.
//
//   gc1fleet::Summary summary = gc1fleet::Summarize(readings, {3000, 5000});
//   gc1fleet::WriteText(std::cout, summary);
//   gc1fleet::WriteJson(file, summary);
//
// Reports with the same content hash count once, under the first of their paths.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "reading.h"

namespace gc1fleet {

// gc1log's finding kinds in the order the reports to open first take them.
extern const std::vector<std::string> kKindOrder;

struct Figures {
    uint64_t reports = 0;
    uint64_t unreadable = 0;
    uint64_t noLibraryLines = 0;
    int64_t armedMs = 0;
    uint64_t recoveries = 0;                // the processes' recoveries
    std::map<std::string, uint64_t> kinds;  // findings per kind
};

struct Build {
    std::string fingerprint;
    Figures figures;
    std::map<std::string, Figures> devices;  // by model
};

struct OpenFirst {
    std::string path;
    uint64_t line = 0;
    std::string kind;
    uint64_t count = 0;  // findings of that kind in the report
};

struct Percentile {
    double p = 0;  // 50, 90, ..., 100
    int64_t gapMs = 0;
    int64_t waitMs = 0;
};

struct WhatIf {
    int64_t waitMs = 0;
    uint64_t inForce = 0;     // reports read with this wait time
    uint64_t recoveries = 0;  // gaps known in full at or over it
    uint64_t nearMisses = 0;  // gaps known in full of 75 % to below 100 % of it
    // Gaps that ended in a recovery: still at least this wait (a recovery again), or shorter,
    // when what it would have given is not known.
    uint64_t recoveryGapsAtLeast = 0;
    uint64_t recoveryGapsShorter = 0;
};

struct Summary {
    uint64_t paths = 0;       // every report path of the run
    uint64_t duplicates = 0;  // paths whose content another path holds too
    uint64_t readNow = 0;
    Figures total;
    std::map<std::string, uint64_t> verdicts;
    std::vector<Build> builds;
    std::vector<OpenFirst> openFirst;
    std::vector<std::pair<std::string, std::string>> unreadable;  // path, error
    uint64_t gaps = 0;
    uint64_t recoveryGaps = 0;
    std::vector<Percentile> percentiles;
    std::vector<WhatIf> whatIf;
};

Summary Summarize(const std::vector<Reading>& readings, const std::vector<int64_t>& whatIf);

void WriteText(std::ostream& out, const Summary& summary);
void WriteJson(std::ostream& out, const Summary& summary);

}  // namespace gc1fleet

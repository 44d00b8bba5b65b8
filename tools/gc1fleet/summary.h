// The morning's answer from a lab's readings: figures per build fingerprint and per device
// within it, the reports to open first, the gaps between signs of life as fractions of each
// report's wait time, and what other wait times would have given.
//
//   gc1fleet::Summary summary = gc1fleet::Summarize(readings, {3000, 5000});
//   gc1fleet::WriteText(std::cout, summary);
//   gc1fleet::WriteJson(file, summary);
//
// Reports with the same content hash count once, under the first of their paths; each unreadable
// one counts as its own. Compare
// (compare.h) sets a summary against another night's; WritePage (page.h) draws it as a page.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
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

// One report as the tests against the baseline weigh it: the unit of chance (compare.h).
struct Unit {
    std::string fingerprint, model, verdict;
    int64_t armedMs = 0;
    uint64_t recoveries = 0;
    std::set<std::string> kinds;  // the finding kinds it has one or more of
};

// A share of reports, tonight's and the baseline's, as a test weighed it: over the builds both
// nights have, for the fleet.
struct Share {
    uint64_t now = 0, nowOf = 0, before = 0, beforeOf = 0;
};

// Figures against the same build's or device's in the baseline, when there is one.
struct Against {
    bool known = false;  // the baseline has this build or device
    Figures before;
    std::vector<std::string> worse;  // the JSON keys of the figures that got worse
    // Each tested figure's one-sided p-value of a rise, Holm-adjusted across the comparison.
    std::map<std::string, double> p;
    std::map<std::string, Share> shares;  // the shares of reports tested, by key
    bool rateUntested = false;            // no armed hours on either night
};

struct Build {
    std::string fingerprint;
    Figures figures;
    std::map<std::string, Figures> devices;  // by model
    Against against;
    std::map<std::string, Against> devicesAgainst;  // by model, as devices
    std::map<std::string, Figures> goneDevices;     // in the baseline's build only
};

// A night as the store keeps it (--night): the figures its last run gave, the fleet's, each
// build's and each device's (builds hold only their fingerprint, figures and devices).
struct Night {
    std::string label;
    std::string recorded;  // when its last run began, local time
    Figures total;
    std::vector<Build> builds;  // in Summarize's order
};

struct OpenFirst {
    std::string path;
    std::string fingerprint;  // of the report's build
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

// Gaps counted by their fraction of the wait: kGapBins bins of equal width below the wait, and
// one more of the gaps at or over it (known in full: those that ended in a recovery are apart).
constexpr int kGapBins = 40;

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
    std::vector<uint64_t> gapHistogram;  // kGapBins + 1 counts
    std::vector<WhatIf> whatIf;          // the wait times in force and those asked for
    std::vector<WhatIf> whatIfCurve;     // the same over a range of wait times, for a chart
    std::vector<Unit> units;             // each report counted, in the order of their paths

    std::string night;           // the label tonight is recorded under
    std::vector<Night> history;  // --history: the last nights, oldest first, tonight's last

    // Set by Compare: the baseline store as the user named it, its summary's report count and
    // total, and the builds it has that tonight has not; and the night of it, when the baseline
    // is one of the store's nights (--baseline-night).
    std::string baseline;
    std::string baselineNight;
    std::vector<std::string> baselineNights;  // --baseline-last: the nights pooled, oldest first
    std::vector<std::string> strata;          // the builds on both nights: the fleet's tests'
    uint64_t baselineReports = 0;
    Against totalAgainst;
    std::vector<Build> goneBuilds;
    // The reports without a fingerprint are no build: when only the baseline has them, they are
    // here, not among the builds gone since.
    Figures noFingerprintBefore;
    double significance = 0.05;  // the family-wise level a rise is held to
    size_t figuresTested = 0;    // over the total, every build and every device
    uint64_t permutations = 0;   // the most each rate's permutation test drew
};

// The figures as the text and the page write them.
size_t KindRank(const std::string& kind);              // its place in kKindOrder
std::string Printf(const char* format, double value);  // one number, snprintf's way
double Hours(int64_t ms);                              // ms in hours
double PerArmedHour(const Figures& f);                 // recoveries per hour; needs armed time
std::string PerHour(const Figures& f);                 // "392.75", "-" with no armed time
uint64_t KindCount(const Figures& f, const std::string& kind);  // 0 for a kind not found
// The kinds found in a (and in b), in kKindOrder's order, the others after them by name.
std::vector<std::string> OrderedKinds(const Figures& a, const Figures* b = nullptr);
std::string PercentileName(double p);  // "p50", "p99.9", "max"
double Fraction(const Percentile& p);  // the gap as a fraction of its wait

// An unreadable report's error, the report named as the user would type it.
std::string DisplayError(const std::string& path, const std::string& error);

// A finding kind as the JSON names its count: gc1log's name with '-' turned to '_'.
std::string FigureKey(const std::string& kind);

// A build or a device as the summary names it, "(no fingerprint)" and "(no model)" for none.
std::string BuildName(const std::string& fingerprint);
std::string DeviceName(const std::string& model);

Summary Summarize(const std::vector<Reading>& readings, const std::vector<int64_t>& whatIf);

// The figures as JSON members ("reports": 3, ...), each line starting with indent.
void JsonFigures(std::ostream& out, const Figures& f, const std::string& indent);

void WriteText(std::ostream& out, const Summary& summary);
void WriteJson(std::ostream& out, const Summary& summary);

}  // namespace gc1fleet

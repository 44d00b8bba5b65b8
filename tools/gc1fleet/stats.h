// The tests that judge whether a figure rose from one night to the next, beyond what chance
// gives two nights of the same lab. The unit of chance is the report: a report's recoveries and
// findings come together (one stalled phone may bring dozens), so each test moves or counts
// whole reports. Each p-value is one-sided, for a rise; each test may be stratified, within the
// builds both nights have, so that a changed mix of builds is no change.
//
//   // Shares: 1 of 4 reports with a recovery before, 3 of 4 now, in one build.
//   double p = gc1fleet::ShareRoseP({{1, 4, 3, 4}});
//   // Rates: each report's armed hours and recoveries, and which night it is of.
//   double q = gc1fleet::RateRoseP({{{0.5, 0, false}, {0.4, 2, true}}}, 1999, seed);
//   std::vector<double> adjusted = gc1fleet::Holm({p, q});
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gc1fleet {

// One stratum's 2x2 table: k1 of n1 reports before, k2 of n2 tonight.
struct ShareTable {
    uint64_t k1 = 0, n1 = 0, k2 = 0, n2 = 0;
};

// The exact conditional test of a common odds ratio of 1 against one above it (Fisher's exact
// test for one table; the exact form of the Mantel-Haenszel test for several): with every
// table's margins fixed, the chance that tonight's counts sum to their sum or more. 1 when
// there is nothing to weigh.
double ShareRoseP(const std::vector<ShareTable>& tables);
// Tonight's count over what the tables' margins lead one to expect: above 0 for a rise.
double ShareExcess(const std::vector<ShareTable>& tables);

// One report as a rate test weighs it.
struct RateUnit {
    double armedHours = 0;
    uint64_t recoveries = 0;
    bool tonight = false;
};

// A permutation test of recoveries per armed hour that moves whole reports between the nights,
// within each stratum (a build), keeping each night's number of reports there. Its statistic is
// tonight's recoveries over what each stratum's pooled rate gives tonight's armed hours
// (RateExcess). At most `permutations` draws from a generator seeded by seed, stopped early once
// 50 draws reach the statistic (Besag and Clifford's sequential p-value, valid at every stop):
// the p-value is at least 1 / (permutations + 1). 1 when there is nothing to weigh.
double RateRoseP(const std::vector<std::vector<RateUnit>>& strata, uint64_t permutations,
                 uint64_t seed);
double RateExcess(const std::vector<std::vector<RateUnit>>& strata);

// The number of draws a permutation test needs for its smallest p-value to pass Holm's first
// threshold, significance / tests, with a tenfold margin: never fewer than 999, nor more than
// 200,000 (a level below tests / 200,000 is past a rate's reach).
uint64_t PermutationsFor(size_t tests, double significance);

// Holm's step-down adjustment: p-values that may be held to a family-wise level, in the order
// given.
std::vector<double> Holm(const std::vector<double>& p);

}  // namespace gc1fleet

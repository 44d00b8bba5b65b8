// The tests that judge whether a figure rose from one night to the next, beyond what chance
// gives two nights of the same lab: one-sided p-values for a rate per armed hour and for a share
// of the reports, and Holm's correction across the figures of a comparison.
//
//   double p = gc1fleet::RateRoseP(/*before*/ 12, 30.5, /*now*/ 40, 31.0);
//   double q = gc1fleet::ShareRoseP(/*before*/ 1, 80, /*now*/ 9, 80);
//   std::vector<double> adjusted = gc1fleet::Holm({p, q});
#pragma once

#include <cstdint>
#include <vector>

namespace gc1fleet {

// Events as counts of a Poisson process over hours: given k1 events in t1 hours and k2 in t2,
// k2 is binomial with n = k1 + k2 and p = t2 / (t1 + t2). The chance of k2 or more; 1 when
// there is nothing to weigh (no events, or no hours tonight).
double RateRoseP(uint64_t k1, double t1, uint64_t k2, double t2);

// Fisher's exact test of k1 of n1 reports against k2 of n2: the chance, with the margins fixed,
// of k2 or more of the k1 + k2 among tonight's n2.
double ShareRoseP(uint64_t k1, uint64_t n1, uint64_t k2, uint64_t n2);

// Holm's step-down adjustment: p-values that may be held to a family-wise level, in the order
// given.
std::vector<double> Holm(const std::vector<double>& p);

}  // namespace gc1fleet

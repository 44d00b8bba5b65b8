// gc1fleet's tests of a rise against the baseline, held to values published elsewhere, summed
// exactly from their definitions, or enumerated over every way the reports could have fallen.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "stats.h"

namespace {

using gc1fleet::RateRoseP;
using gc1fleet::RateUnit;
using gc1fleet::ShareRoseP;
using gc1fleet::ShareTable;

struct ShareCase {
    std::vector<ShareTable> tables;  // before k of n, tonight k of n
    double p;
    const char* source;
};

TEST(Gc1fleetStats, ShareRoseIsFishersOneSidedTest) {
    const ShareCase cases[] = {
        // R's ?fisher.test, the lady tasting tea: fisher.test(TeaTasting, alternative =
        // "greater") gives p-value = 0.2429 (17/70 exactly); the two-sided test, which gc1fleet
        // does not use (it asks only whether a figure rose), gives 0.4857.
        {{{1, 4, 3, 4}}, 17.0 / 70, "TeaTasting"},
        // The hypergeometric tail summed exactly from its binomial coefficients.
        {{{2, 80, 9, 80}}, 0.028216988910404445, "2 of 80 against 9 of 80"},
        {{{40, 500, 70, 500}}, 0.0016166125270154915, "40 of 500 against 70 of 500"},
        // A count that did not change, and one that fell, give no evidence of a rise.
        {{{1, 80, 1, 80}}, 1 - 80.0 / 160 * 79 / 159, "1 of 80 against 1 of 80"},
        {{{0, 80, 0, 80}}, 1, "none on either night"},
        {{{5, 80, 0, 80}}, 1, "none tonight"},
        {{{4, 4, 3, 4}}, 1, "as few as the margins allow"},
        // R's ?mantelhaen.test, penicillin and rabbits (Agresti 2002): the exact conditional
        // test for a higher cure rate of immediate injection, mantelhaen.test(Rabbits, exact =
        // TRUE, alternative = "greater"), "p = 0.020"; 29/1452 exactly, by convolving the five
        // tables' hypergeometric distributions. Tonight is the immediate injection.
        {{{0, 5, 0, 6}, {0, 6, 3, 6}, {2, 6, 6, 6}, {6, 6, 5, 6}, {5, 5, 2, 2}},
         29.0 / 1452,
         "Rabbits"},
        // Two builds, each with the same share on both nights: no rise, though pooled into one
        // table tonight's shift to the build with more findings is 20 of 140 against 37 of 160
        // (p 0.035). Summed exactly as the rabbits were.
        {{{10, 100, 2, 20}, {10, 40, 35, 140}}, 0.5758648136852149, "a changed mix of builds"},
    };
    for (const ShareCase& c : cases) {
        EXPECT_NEAR(ShareRoseP(c.tables), c.p, 1e-9 * c.p + 1e-12) << c.source;
    }
    EXPECT_LT(ShareRoseP({{20, 140, 37, 160}}), 0.05) << "the same reports in one table";
}

// Every way tonight's reports could have been drawn from each stratum's, enumerated: the exact
// p-value the permutation test estimates.
double EnumeratedP(const std::vector<std::vector<RateUnit>>& strata) {
    const double observed = gc1fleet::RateExcess(strata);
    std::vector<std::vector<std::vector<bool>>> ways;
    for (const auto& units : strata) {
        std::vector<bool> mask;
        for (const RateUnit& u : units) mask.push_back(u.tonight);
        std::sort(mask.begin(), mask.end());
        std::vector<std::vector<bool>>& all = ways.emplace_back();
        do {
            all.push_back(mask);
        } while (std::next_permutation(mask.begin(), mask.end()));
    }
    uint64_t reached = 0, total = 0;
    std::vector<size_t> at(strata.size(), 0);
    while (true) {
        std::vector<std::vector<RateUnit>> drawn = strata;
        for (size_t s = 0; s < strata.size(); ++s) {
            for (size_t i = 0; i < drawn[s].size(); ++i) drawn[s][i].tonight = ways[s][at[s]][i];
        }
        ++total;
        reached += gc1fleet::RateExcess(drawn) >= observed - 1e-9;
        size_t s = 0;
        while (s < at.size() && ++at[s] == ways[s].size()) at[s++] = 0;
        if (s == at.size()) break;
    }
    return static_cast<double>(reached) / static_cast<double>(total);
}

std::vector<RateUnit> Night(const std::vector<std::pair<double, uint64_t>>& before,
                            const std::vector<std::pair<double, uint64_t>>& tonight) {
    std::vector<RateUnit> units;
    for (auto [hours, n] : before) units.push_back({hours, n, false});
    for (auto [hours, n] : tonight) units.push_back({hours, n, true});
    return units;
}

TEST(Gc1fleetStats, RateRoseIsAPermutationTestOfWholeReports) {
    struct Case {
        std::vector<std::vector<RateUnit>> strata;
        const char* what;
    };
    const Case cases[] = {
        {{Night({{1, 0}, {0.5, 1}, {2, 1}, {1, 0}, {0.7, 0}},
                {{1, 3}, {0.5, 2}, {1.5, 4}, {1, 1}, {0.8, 2}})},
         "a rise in every report: the most extreme of the 252 ways"},
        {{Night({{1, 0}, {0.5, 1}, {2, 1}, {1, 0}, {0.7, 2}},
                {{1, 1}, {0.5, 0}, {1.5, 2}, {1, 1}, {0.8, 0}})},
         "no change"},
        {{Night({{1, 0}, {0.5, 1}, {2, 1}, {1, 0}}, {{1, 1}, {0.5, 2}, {1.5, 2}, {1, 0}}),
          Night({{0.2, 0}, {0.3, 1}, {0.4, 0}}, {{0.2, 1}, {0.1, 1}, {0.6, 3}})},
         "two strata"},
    };
    for (const Case& c : cases) {
        const double exact = EnumeratedP(c.strata);
        const double p = RateRoseP(c.strata, 999999, 7);
        // Stopped after 50 draws reached the statistic, the estimate is within a third of the
        // p-value or so; the seed makes it the same at every run.
        EXPECT_NEAR(p, exact, 0.35 * exact + 1e-12) << c.what;
        EXPECT_EQ(p, RateRoseP(c.strata, 999999, 7)) << c.what << ": seeded";
    }
    // Nothing to weigh: no recoveries, no armed time, or one night only.
    EXPECT_EQ(RateRoseP({Night({{1, 0}}, {{1, 0}})}, 999, 1), 1);
    EXPECT_EQ(RateRoseP({Night({{0, 0}}, {{0, 0}})}, 999, 1), 1);
    EXPECT_EQ(RateRoseP({Night({}, {{1, 4}, {1, 2}})}, 999, 1), 1);
    // The smallest p-value is one over the draws and one.
    EXPECT_NEAR(RateRoseP({Night({{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}},
                                 {{1, 5}, {1, 6}, {1, 4}, {1, 7}, {1, 5}, {1, 6}, {1, 9}})},
                          999, 3),
                1.0 / 1000, 1e-12);
}

TEST(Gc1fleetStats, OneReportsRecoveriesAreOneUnit) {
    // One report with an 8 ms wait carried 82 of a build's 85 recoveries: which night it fell
    // on is a matter of chance about even; counted as 85 independent events, the test of two
    // Poisson counts gave p of about 1e-70.
    std::vector<std::pair<double, uint64_t>> before, tonight;
    for (int i = 0; i < 35; ++i) before.push_back({0.5, i == 3 ? 1u : 0u});
    for (int i = 0; i < 35; ++i) tonight.push_back({0.5, i == 5 ? 82u : i == 9 ? 2u : 0u});
    const double p = RateRoseP({Night(before, tonight)}, 99999, 11);
    EXPECT_GT(p, 0.1);
}

TEST(Gc1fleetStats, FalseAlarmsOfThePermutationTestAreAtMostTheLevel) {
    // 2000 nights of the same heavy-tailed draws: p at or below 0.05 in at most 5 % of them
    // (binomially 100 expected of 2000 at most; 130 is 3 standard deviations over).
    std::mt19937_64 random(2027);
    auto unit = [&](bool tonight) {
        const double hours = 0.1 + static_cast<double>(random() % 1000) / 1000;
        const uint64_t roll = random() % 100;
        const uint64_t recoveries = roll < 60 ? 0 : roll < 95 ? 1 + random() % 3 : random() % 80;
        return RateUnit{hours, recoveries, tonight};
    };
    int alarms = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<RateUnit> units;
        for (int i = 0; i < 60; ++i) units.push_back(unit(i < 30));
        alarms += RateRoseP({units}, 9999, static_cast<uint64_t>(trial)) <= 0.05;
    }
    EXPECT_LE(alarms, 130);
    RecordProperty("false_alarms_of_2000", alarms);
}

TEST(Gc1fleetStats, PermutationsReachHolmsFirstThreshold) {
    for (size_t tests : {1, 40, 100, 1829}) {
        for (double level : {0.05, 0.01}) {
            const uint64_t n = gc1fleet::PermutationsFor(tests, level);
            EXPECT_GE(n, 999u);
            EXPECT_LE(n, 200000u);
            // A tenfold margin below the threshold while the draws are below their most.
            const double threshold = level / static_cast<double>(tests);
            EXPECT_LT(1.0 / static_cast<double>(n + 1), threshold / (n < 200000 ? 9 : 1));
        }
    }
}

TEST(Gc1fleetStats, HolmAdjustsInTheOrderGiven) {
    // R: p.adjust(c(0.01, 0.02, 0.03, 0.04, 0.05), "holm") gives 0.05 0.08 0.09 0.09 0.09.
    const std::vector<double> adjusted = gc1fleet::Holm({0.03, 0.01, 0.05, 0.02, 0.04});
    const std::vector<double> expected = {0.09, 0.05, 0.09, 0.08, 0.09};
    ASSERT_EQ(adjusted.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(adjusted[i], expected[i], 1e-12);
    // Never above 1.
    EXPECT_EQ(gc1fleet::Holm({0.6, 0.9}), (std::vector<double>{1, 1}));
}

}  // namespace

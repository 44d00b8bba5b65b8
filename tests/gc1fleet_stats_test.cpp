// gc1fleet's tests of a rise against the baseline, held to values published elsewhere or
// summed exactly from their definitions.

#include <gtest/gtest.h>

#include <vector>

#include "stats.h"

namespace {

struct ShareCase {
    uint64_t k1, n1, k2, n2;
    double p;
    const char* source;
};

TEST(Gc1fleetStats, ShareRoseIsFishersOneSidedTest) {
    const ShareCase cases[] = {
        // R's ?fisher.test, the lady tasting tea: fisher.test(TeaTasting, alternative =
        // "greater") gives p-value = 0.2429 (17/70 exactly).
        {1, 4, 3, 4, 17.0 / 70, "TeaTasting"},
        // The hypergeometric tail summed exactly from its binomial coefficients.
        {2, 80, 9, 80, 0.028216988910404445, "2 of 80 against 9 of 80"},
        {40, 500, 70, 500, 0.0016166125270154915, "40 of 500 against 70 of 500"},
        // A count that did not change, and one that fell, give no evidence of a rise.
        {1, 80, 1, 80, 1 - 80.0 / 160 * 79 / 159, "1 of 80 against 1 of 80"},
        {0, 80, 0, 80, 1, "none on either night"},
        {5, 80, 0, 80, 1, "none tonight"},
        {4, 4, 3, 4, 1, "as few as the margins allow"},
    };
    for (const ShareCase& c : cases) {
        EXPECT_NEAR(gc1fleet::ShareRoseP(c.k1, c.n1, c.k2, c.n2), c.p, 1e-9 * c.p + 1e-12)
            << c.source;
    }
}

struct RateCase {
    uint64_t k1;
    double t1;
    uint64_t k2;
    double t2;
    double p;
    const char* source;
};

TEST(Gc1fleetStats, RateRoseIsTheConditionalPoissonTest) {
    const RateCase cases[] = {
        // Equal hours: k2 of n is binomial with p = 1/2. R's binom.test(8, 10, alternative =
        // "greater") gives p-value = 0.05469 (56/1024 exactly).
        {2, 7.5, 8, 7.5, 0.0546875, "8 of 10 at p 1/2"},
        // 12 of 15 at p = 5 / (10 + 5), the binomial tail summed exactly.
        {3, 10, 12, 5, 0.0002851088239682646, "3 in 10 h against 12 in 5 h"},
        {400, 1, 500, 1, 0.00047822206845947305, "400 against 500 in an hour each"},
        {7, 3, 0, 3, 1, "none tonight"},
        {0, 0, 4, 2, 1, "no hours before"},
    };
    for (const RateCase& c : cases) {
        EXPECT_NEAR(gc1fleet::RateRoseP(c.k1, c.t1, c.k2, c.t2), c.p, 1e-9 * c.p + 1e-12)
            << c.source;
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

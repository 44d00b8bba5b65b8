// One-sided tests of a rise with the report as the unit: the exact conditional test of
// stratified 2x2 tables on Boost.Math's hypergeometric distribution, a seeded stratified
// permutation test of a rate, and Holm's correction.

#include "stats.h"

#include <algorithm>
#include <boost/math/distributions/hypergeometric.hpp>
#include <cmath>
#include <numeric>
#include <random>

namespace gc1fleet {
namespace {

// The draws after which a permutation test stops once this many reached the statistic.
constexpr uint64_t kEnoughExceedances = 50;
constexpr uint64_t kMostPermutations = 200000;

// The distribution of tonight's count in one table, margins fixed: pmf[i] is the chance of
// low + i.
struct Hypergeometric {
    uint64_t low = 0;
    std::vector<double> pmf;
};

Hypergeometric TonightsCount(const ShareTable& t) {
    const uint64_t r = t.k1 + t.k2;
    Hypergeometric h;
    h.low = r > t.n1 ? r - t.n1 : 0;
    const uint64_t high = std::min(r, t.n2);
    const boost::math::hypergeometric_distribution<double> d(r, t.n2, t.n1 + t.n2);
    for (uint64_t x = h.low; x <= high; ++x) h.pmf.push_back(boost::math::pdf(d, x));
    return h;
}

std::vector<double> Convolve(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out(a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == 0) continue;
        for (size_t j = 0; j < b.size(); ++j) out[i + j] += a[i] * b[j];
    }
    return out;
}

bool Weighable(const ShareTable& t) {
    return t.k1 <= t.n1 && t.k2 <= t.n2 && t.k1 + t.k2 > 0 && t.n1 > 0 && t.n2 > 0;
}

// A stratum as the permutation test draws from it.
struct Stratum {
    std::vector<double> hours;
    std::vector<uint64_t> recoveries;
    size_t tonight = 0;   // reports of tonight in it
    size_t drawn = 0;     // the side drawn each time: the fewer of tonight's and the baseline's
    double allHours = 0;  // of both nights
    uint64_t allRecoveries = 0;
    double rate = 0;  // pooled over both nights
};

// Tonight's recoveries over what the pooled rate gives its armed hours, for one stratum whose
// `drawn` side has these sums.
double Excess(const Stratum& s, double hours, uint64_t recoveries) {
    if (s.drawn != s.tonight) {
        hours = s.allHours - hours;
        recoveries = s.allRecoveries - recoveries;
    }
    return static_cast<double>(recoveries) - hours * s.rate;
}

std::vector<Stratum> Strata(const std::vector<std::vector<RateUnit>>& strata) {
    std::vector<Stratum> out;
    for (const std::vector<RateUnit>& units : strata) {
        Stratum s;
        for (const RateUnit& u : units) s.tonight += u.tonight;
        if (s.tonight == 0 || s.tonight == units.size()) continue;
        // Tonight's first, so that the first `tonight` are the observed draw.
        for (bool night : {true, false}) {
            for (const RateUnit& u : units) {
                if (u.tonight != night) continue;
                s.hours.push_back(u.armedHours);
                s.recoveries.push_back(u.recoveries);
                s.allHours += u.armedHours;
                s.allRecoveries += u.recoveries;
            }
        }
        // A stratum with no recoveries or no armed time moves nothing.
        if (s.allRecoveries == 0 || s.allHours <= 0) continue;
        s.rate = static_cast<double>(s.allRecoveries) / s.allHours;
        s.drawn = std::min(s.tonight, units.size() - s.tonight);
        if (s.drawn != s.tonight) {
            // The baseline's side is the one drawn: put it first.
            std::rotate(s.hours.begin(), s.hours.begin() + static_cast<long>(s.tonight),
                        s.hours.end());
            std::rotate(s.recoveries.begin(), s.recoveries.begin() + static_cast<long>(s.tonight),
                        s.recoveries.end());
        }
        out.push_back(std::move(s));
    }
    return out;
}

double ObservedExcess(const std::vector<Stratum>& strata) {
    double excess = 0;
    for (const Stratum& s : strata) {
        excess += Excess(
            s, std::accumulate(s.hours.begin(), s.hours.begin() + s.drawn, 0.0),
            std::accumulate(s.recoveries.begin(), s.recoveries.begin() + s.drawn, uint64_t{0}));
    }
    return excess;
}

// A whole number below n from the generator, by multiplying rather than by a remainder.
uint64_t Below(std::mt19937_64& random, uint64_t n) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(random()) * n) >> 64);
}

}  // namespace

double ShareRoseP(const std::vector<ShareTable>& tables) {
    std::vector<double> pmf = {1.0};
    uint64_t low = 0, observed = 0;
    for (const ShareTable& t : tables) {
        if (!Weighable(t)) continue;
        const Hypergeometric h = TonightsCount(t);
        pmf = Convolve(pmf, h.pmf);
        low += h.low;
        observed += t.k2;
    }
    if (observed <= low) return 1;
    double p = 0;
    for (size_t i = observed - low; i < pmf.size(); ++i) p += pmf[i];
    return std::min(1.0, p);
}

double ShareExcess(const std::vector<ShareTable>& tables) {
    double excess = 0;
    for (const ShareTable& t : tables) {
        if (!Weighable(t)) continue;
        excess += static_cast<double>(t.k2) - static_cast<double>(t.k1 + t.k2) *
                                                  static_cast<double>(t.n2) /
                                                  static_cast<double>(t.n1 + t.n2);
    }
    return excess;
}

double RateExcess(const std::vector<std::vector<RateUnit>>& strata) {
    return ObservedExcess(Strata(strata));
}

double RateRoseP(const std::vector<std::vector<RateUnit>>& units, uint64_t permutations,
                 uint64_t seed) {
    std::vector<Stratum> strata = Strata(units);
    if (strata.empty()) return 1;
    const double observed = ObservedExcess(strata);
    uint64_t recoveries = 0;
    for (const Stratum& s : strata) recoveries += s.allRecoveries;
    // Sums in another order may differ in their last bits: a draw within this of the statistic
    // reaches it.
    const double slack = 1e-9 * static_cast<double>(recoveries);
    std::mt19937_64 random(seed);
    uint64_t reached = 0;
    for (uint64_t draw = 1; draw <= permutations; ++draw) {
        double excess = 0;
        for (Stratum& s : strata) {
            const size_t n = s.hours.size();
            double hours = 0;
            uint64_t count = 0;
            for (size_t i = 0; i < s.drawn; ++i) {
                const size_t j = i + Below(random, n - i);
                std::swap(s.hours[i], s.hours[j]);
                std::swap(s.recoveries[i], s.recoveries[j]);
                hours += s.hours[i];
                count += s.recoveries[i];
            }
            excess += Excess(s, hours, count);
        }
        if (excess >= observed - slack && ++reached == kEnoughExceedances) {
            return static_cast<double>(reached) / static_cast<double>(draw);
        }
    }
    return static_cast<double>(reached + 1) / static_cast<double>(permutations + 1);
}

uint64_t PermutationsFor(size_t tests, double significance) {
    const double needed = std::ceil(10.0 * static_cast<double>(tests) / significance);
    if (!(needed < static_cast<double>(kMostPermutations))) return kMostPermutations;
    return std::max<uint64_t>(999, static_cast<uint64_t>(needed));
}

std::vector<double> Holm(const std::vector<double>& p) {
    std::vector<size_t> order(p.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return p[a] < p[b]; });
    std::vector<double> adjusted(p.size());
    double running = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        running = std::max(running, std::min(1.0, static_cast<double>(p.size() - i) * p[order[i]]));
        adjusted[order[i]] = running;
    }
    return adjusted;
}

}  // namespace gc1fleet

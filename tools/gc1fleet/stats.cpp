// One-sided tests of a rise, on Boost.Math's binomial and hypergeometric distributions.

#include "stats.h"

#include <algorithm>
#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/hypergeometric.hpp>
#include <numeric>

namespace gc1fleet {

double RateRoseP(uint64_t k1, double t1, uint64_t k2, double t2) {
    if (k2 == 0 || t2 <= 0) return 1;
    if (t1 <= 0) return 1;  // nothing to hold tonight's rate against
    const boost::math::binomial_distribution<double> d(static_cast<double>(k1 + k2),
                                                       t2 / (t1 + t2));
    return boost::math::cdf(boost::math::complement(d, static_cast<double>(k2 - 1)));
}

double ShareRoseP(uint64_t k1, uint64_t n1, uint64_t k2, uint64_t n2) {
    const uint64_t r = k1 + k2;
    const uint64_t total = n1 + n2;
    // The fewest of the r that tonight's n2 can hold; at or below it there is no rise to see.
    const uint64_t least = r + n2 > total ? r + n2 - total : 0;
    if (k2 <= least || k1 > n1 || k2 > n2) return 1;
    const boost::math::hypergeometric_distribution<double> d(r, n2, total);
    return boost::math::cdf(boost::math::complement(d, k2 - 1));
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

// Tonight against the baseline: figures side by side and what got worse.

#include "compare.h"

#include <algorithm>
#include <map>

#include "stats.h"

namespace gc1fleet {
namespace {

// The figures of now and before to test, by JSON key, with their raw one-sided p-values: the
// rate first, then the reports' verdicts, then the finding kinds in kKindOrder. The verdicts
// are shares of the reports; a report may hold many findings of a kind, so a kind is a count
// over the reports, tested as recoveries are over hours. A figure with no count on either night
// has nothing to test.
std::vector<std::pair<std::string, double>> Tests(const Figures& now, const Figures& before,
                                                  bool* rateUntested) {
    std::vector<std::pair<std::string, double>> tests;
    *rateUntested = now.armedMs == 0 && before.armedMs == 0;
    // Armed time without a recovery on either night adds no test either, but leaves rateUntested
    // false, so the two cases stay apart.
    if (!*rateUntested && now.recoveries + before.recoveries > 0) {
        tests.emplace_back("recoveries_per_armed_hour",
                           RateRoseP(before.recoveries, Hours(before.armedMs), now.recoveries,
                                     Hours(now.armedMs)));
    }
    // n is tonight's count and b the baseline's; the test functions take the baseline first.
    auto share = [&](const std::string& key, uint64_t n, uint64_t b) {
        if (n + b > 0) tests.emplace_back(key, ShareRoseP(b, before.reports, n, now.reports));
    };
    share("unreadable", now.unreadable, before.unreadable);
    share("no_library_lines", now.noLibraryLines, before.noLibraryLines);
    for (const std::string& kind : OrderedKinds(now, &before)) {
        const uint64_t n = KindCount(now, kind), b = KindCount(before, kind);
        if (n + b > 0) {
            tests.emplace_back(FigureKey(kind), RateRoseP(b, static_cast<double>(before.reports), n,
                                                          static_cast<double>(now.reports)));
        }
    }
    return tests;
}

// Whether tonight's rate or share is higher, by cross-multiplying instead of dividing, which
// avoids rounding and a zero divisor. Three recoveries in 2 armed hours against two in 1 hour
// compare as 3 * 1 > 2 * 2, so no rise. Without baseline armed time, one recovery is enough.
bool Rose(const Figures& now, const Figures& before, const std::string& key) {
    if (key == "recoveries_per_armed_hour") {
        return before.armedMs == 0 ? now.recoveries > 0
                                   : static_cast<__int128>(now.recoveries) * before.armedMs >
                                         static_cast<__int128>(before.recoveries) * now.armedMs;
    }
    // The key is a JSON key, so a finding kind is matched through FigureKey and not by its own
    // name.
    auto count = [&](const Figures& f) {
        if (key == "unreadable") return f.unreadable;
        if (key == "no_library_lines") return f.noLibraryLines;
        for (const auto& [kind, n] : f.kinds) {
            if (FigureKey(kind) == key) return n;
        }
        return uint64_t{0};
    };
    return static_cast<__int128>(count(now)) * before.reports >
           static_cast<__int128>(count(before)) * now.reports;
}

// One test awaiting adjustment. It only borrows its pointers, so tonight's builds and their
// devicesAgainst entries must keep their addresses until Compare's last loop is done.
struct Pending {
    Against* against;
    const Figures* now;
    std::string key;
    double p;
};

}  // namespace

// Works in two passes: the first pairs up the figures and gathers raw p-values, the second adjusts
// them together and marks what got worse. They can't be merged, because Holm's adjustment depends
// on how many tests there are in all.
void Compare(Summary* tonight, const Summary& baseline, const std::string& baselineName,
             double significance) {
    tonight->baseline = baselineName;
    tonight->baselineReports = baseline.total.reports;
    tonight->significance = significance;
    std::vector<Pending> pending;
    auto of = [&](Against* against, const Figures& now, const Figures& before) {
        against->known = true;
        against->before = before;
        for (const auto& [key, p] : Tests(now, before, &against->rateUntested)) {
            pending.push_back({against, &now, key, p});
        }
    };
    of(&tonight->totalAgainst, tonight->total, baseline.total);
    std::map<std::string, const Build*> before;
    for (const Build& b : baseline.builds) before[b.fingerprint] = &b;
    for (Build& build : tonight->builds) {
        auto found = before.find(build.fingerprint);
        // A build new tonight is not passed to of, so known is not set for it; NewBuildCount
        // relies on that.
        if (found == before.end()) continue;
        const Build& then = *found->second;
        of(&build.against, build.figures, then.figures);
        for (const auto& [model, figures] : build.devices) {
            auto device = then.devices.find(model);
            // Each device of a matched build gets an entry, even one the baseline lacks, whose
            // entry then holds no comparison.
            build.devicesAgainst[model] = Against();
            if (device != then.devices.end()) {
                of(&build.devicesAgainst[model], figures, device->second);
            }
        }
        for (const auto& [model, figures] : then.devices) {
            if (build.devices.count(model) == 0) build.goneDevices[model] = figures;
        }
        // What stays in the map after the loop are the baseline's builds that tonight lacks.
        before.erase(found);
    }
    // Walks the baseline's list and not the map, so gone builds keep the baseline's order.
    for (const Build& b : baseline.builds) {
        if (before.count(b.fingerprint) == 0) continue;
        if (b.fingerprint.empty()) {
            tonight->noFingerprintBefore = b.figures;
        } else {
            tonight->goneBuilds.push_back(b);
        }
    }

    std::vector<double> raw;
    for (const Pending& t : pending) raw.push_back(t.p);
    // The result must be in the order of raw, as the loop below pairs them by index. Raw values
    // 0.01, 0.02 and 0.04 adjust to 0.03, 0.04 and 0.04.
    const std::vector<double> adjusted = Holm(raw);
    tonight->figuresTested = pending.size();
    for (size_t i = 0; i < pending.size(); ++i) {
        const Pending& t = pending[i];
        t.against->p[t.key] = adjusted[i];
        // Significance alone is not enough: the figure must also be higher than before.
        if (adjusted[i] < significance && Rose(*t.now, t.against->before, t.key)) {
            t.against->worse.push_back(t.key);
        }
    }
}

// Counts figures, not builds: one key that got worse in the total, a build and a device counts
// three times.
size_t WorseCount(const Summary& summary) {
    size_t count = summary.totalAgainst.worse.size();
    for (const Build& build : summary.builds) {
        count += build.against.worse.size();
        for (const auto& [model, against] : build.devicesAgainst) count += against.worse.size();
    }
    return count;
}

// Meaningful only after Compare, which sets known on the builds it matched.
size_t NewBuildCount(const Summary& summary) {
    size_t count = 0;
    for (const Build& build : summary.builds) {
        count += !build.against.known && !build.fingerprint.empty();
    }
    return count;
}

}  // namespace gc1fleet

// Tonight against the baseline: figures side by side and what got worse, report by report.

#include "compare.h"

#include <algorithm>
#include <map>

#include "stats.h"

namespace gc1fleet {
namespace {

using Units = std::vector<const Unit*>;

// A figure set's reports on both nights, by stratum: one for a build or a device, a build each
// for the fleet.
struct Scope {
    std::string name;  // for the seed of its permutations
    // Points into the summary being compared: the total's, a build's or a device's record. Those
    // records must stay in place until Compare has written the adjusted p-values through this
    // pointer.
    Against* against;
    std::vector<std::pair<Units, Units>> strata;  // tonight's, the baseline's
};

// One test waiting for its adjusted p-value. A rate enters with p at 1 as a placeholder, which
// Compare replaces before it runs Holm; a share enters with its final raw p-value.
struct Pending {
    Against* against;
    std::string key;
    double p = 1;
    double excess = 0;
};

// Decides the denominator of the recovery and finding-kind shares. Reports that are unreadable or
// have no library lines are left out, so a rise in those cannot dilute the other shares.
bool Judged(const Unit& u) { return u.verdict == kFindings || u.verdict == kNoFindings; }

// A report counts once however many recoveries it has: three recoveries and one recovery both add
// 1 to the share. The rate test is where the number of recoveries matters.
bool HasKind(const Unit& u, const std::string& kind) {
    if (kind == "recovery" && u.recoveries > 0) return true;
    return u.kinds.count(kind) != 0;
}

// FNV-1a: a seed that depends on the figure alone, so that a rerun gives the same p-values.
uint64_t Seed(const std::string& text) {
    // The loop takes unsigned chars so that a byte above 0x7F is not sign-extended into the upper
    // bits of the hash. The multiplication wraps modulo 2^64, which is well defined for uint64_t.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// The tables of a share: of the reports `in` takes, those `has` takes.
template <typename In, typename Has>
std::vector<ShareTable> Tables(const Scope& scope, In in, Has has, Share* share) {
    // In each table the suffix 2 means tonight and 1 the baseline. With one stratum where 16 of 70
    // reports match tonight and 3 of 68 did before, the table has k2 = 16, n2 = 70, k1 = 3, n1 =
    // 68.
    std::vector<ShareTable> tables;
    for (const auto& [now, before] : scope.strata) {
        ShareTable& t = tables.emplace_back();
        for (const Unit* u : now) {
            if (!in(*u)) continue;
            ++t.n2;
            t.k2 += has(*u);
        }
        for (const Unit* u : before) {
            if (!in(*u)) continue;
            ++t.n1;
            t.k1 += has(*u);
        }
        // The share sums the strata for display only. The tests get the separate tables, so a
        // different mix of builds does not pass for a change.
        share->now += t.k2;
        share->nowOf += t.n2;
        share->before += t.k1;
        share->beforeOf += t.n1;
    }
    return tables;
}

// The kinds any report of the scope has, in kKindOrder's order, the others after them by name,
// "recovery" first: it is the recoveries' share.
std::vector<std::string> Kinds(const Scope& scope) {
    // The Figures object serves as a set here: the value 1 only marks a kind as present, so that
    // OrderedKinds can supply the order.
    Figures seen;
    seen.kinds["recovery"] = 1;
    for (const auto& [now, before] : scope.strata) {
        for (const Units* units : {&now, &before}) {
            for (const Unit* u : *units) {
                for (const std::string& kind : u->kinds) seen.kinds[kind] = 1;
            }
        }
    }
    return OrderedKinds(seen);
}

// The figures of the scope to test, with their raw one-sided p-values but for the rate's,
// whose number of permutations waits for the number of tests. A figure with no count on either
// night has nothing to test.
void Tests(const Scope& scope, std::vector<Pending>* pending,
           std::vector<std::vector<std::vector<RateUnit>>>* rates) {
    // The tests are queued in a fixed order: the rate, unreadable, no library lines, then the
    // kinds. Each against's list of worse figures inherits that order.
    Against& a = *scope.against;
    std::vector<std::vector<RateUnit>> strata;
    bool armed = false;
    uint64_t recoveries = 0;
    for (const auto& [now, before] : scope.strata) {
        std::vector<RateUnit>& units = strata.emplace_back();
        for (const Units* side : {&now, &before}) {
            for (const Unit* u : *side) {
                // The last field says whether the report is tonight's; it is the label that the
                // permutations move between the nights within a stratum.
                units.push_back({Hours(u->armedMs), u->recoveries, side == &now});
                armed = armed || u->armedMs > 0;
                recoveries += u->recoveries;
            }
        }
    }
    // Untested means that neither night has armed time in this scope. Armed time without a single
    // recovery is not flagged, though it queues no test either.
    a.rateUntested = !armed;
    if (armed && recoveries > 0) {
        pending->push_back({&a, "recoveries_per_armed_hour", 1, RateExcess(strata)});
        // This push must stay paired with the one above: Compare matches the nth rate in pending
        // with the nth entry of rates. The move is allowed because strata is not read again.
        rates->push_back(std::move(strata));
    }
    auto share = [&](const std::string& key, auto in, auto has) {
        Share counts;
        const std::vector<ShareTable> tables = Tables(scope, in, has, &counts);
        // With no matching report on either night the key is not added to the shares, and the
        // figure does not use up a place in Holm's correction.
        if (counts.now + counts.before == 0) return;
        a.shares[key] = counts;
        pending->push_back({&a, key, ShareRoseP(tables), ShareExcess(tables)});
    };
    auto all = [](const Unit&) { return true; };
    share("unreadable", all, [](const Unit& u) { return u.verdict == kUnreadable; });
    share("no_library_lines", all, [](const Unit& u) { return u.verdict == kNoLibraryLines; });
    for (const std::string& kind : Kinds(scope)) {
        share(ShareKey(kind), Judged, [&](const Unit& u) { return HasKind(u, kind); });
    }
}

// The reports of each build, and of each device within it.
struct NightUnits {
    std::map<std::string, Units> builds;
    std::map<std::pair<std::string, std::string>, Units> devices;
};

NightUnits ByBuild(const Summary& s) {
    NightUnits night;
    for (const Unit& u : s.units) {
        // The lists hold pointers into s.units, so the summary must outlive the result and its
        // units must not be added to or moved meanwhile.
        night.builds[u.fingerprint].push_back(&u);
        night.devices[{u.fingerprint, u.model}].push_back(&u);
    }
    return night;
}

}  // namespace

// Four decimals would show 0.00004 as 0.0000, so smaller values are given as a bound.
std::string PValueText(double p) { return p < 0.0001 ? "p < 0.0001" : Printf("p %.4f", p); }

std::string ShareKey(const std::string& kind) { return "reports_with_" + FigureKey(kind); }

std::vector<std::string> SharesInOrder(const Against& against) {
    auto rank = [](const std::string& key) {
        // Known kinds rank by their position, kinds outside kKindOrder share the next rank, and
        // these two follow. The stable sort leaves kinds of equal rank in the order the shares
        // list them.
        if (key == "no_library_lines") return kKindOrder.size() + 1;
        if (key == "unreadable") return kKindOrder.size() + 2;
        for (size_t i = 0; i < kKindOrder.size(); ++i) {
            if (key == ShareKey(kKindOrder[i])) return i;
        }
        return kKindOrder.size();
    };
    std::vector<std::string> keys;
    for (const auto& [key, share] : against.shares) keys.push_back(key);
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
    return keys;
}

// A tested share's name in the text and on the page: "judged reports with a recovery".
std::string ShareName(const std::string& key) {
    if (key == "unreadable") return "unreadable reports";
    if (key == "no_library_lines") return "reports with no library lines";
    if (key == ShareKey("recovery")) return "judged reports with a recovery";
    // The remaining keys must start with this prefix, as ShareKey builds them.
    // "reports_with_near_miss" becomes "judged reports with near-miss".
    std::string kind = key.substr(std::string("reports_with_").size());
    std::replace(kind.begin(), kind.end(), '_', '-');
    return "judged reports with " + kind;
}

std::string ShareFigure(const Share& s) {
    return std::to_string(s.now) + " of " + std::to_string(s.nowOf) + ", was " +
           std::to_string(s.before) + " of " + std::to_string(s.beforeOf);
}

void Compare(Summary* tonight, const Summary& baseline, const std::string& baselineName,
             double significance) {
    tonight->baseline = baselineName;
    tonight->baselineReports = baseline.total.reports;
    tonight->significance = significance;
    const NightUnits now = ByBuild(*tonight), then = ByBuild(baseline);
    std::vector<Scope> scopes;
    Scope fleet{"", &tonight->totalAgainst, {}};
    for (const auto& [fingerprint, units] : now.builds) {
        auto found = then.builds.find(fingerprint);
        // A build that only tonight has joins no stratum, so it cannot influence the fleet's
        // tests. The strata recorded in the summary name the builds that did take part.
        if (found == then.builds.end()) continue;
        fleet.strata.emplace_back(units, found->second);
        tonight->strata.push_back(fingerprint);
    }
    tonight->totalAgainst.known = true;
    // The displayed earlier total covers the whole baseline, including builds that are left out of
    // the fleet's strata.
    tonight->totalAgainst.before = baseline.total;
    scopes.push_back(std::move(fleet));

    std::map<std::string, const Build*> before;
    // Matched builds are erased from this map as the loop below goes on, so what is left at the
    // end is what tonight no longer has.
    for (const Build& b : baseline.builds) before[b.fingerprint] = &b;
    for (Build& build : tonight->builds) {
        auto found = before.find(build.fingerprint);
        if (found == before.end()) continue;
        const Build& was = *found->second;
        build.against.known = true;
        build.against.before = was.figures;
        // The lookups by at() throw if a build has no units, so a summary's builds and units must
        // agree on the fingerprints.
        scopes.push_back({"build " + build.fingerprint,
                          &build.against,
                          {{now.builds.at(build.fingerprint), then.builds.at(build.fingerprint)}}});
        for (const auto& [model, figures] : build.devices) {
            // The entry is created even when the baseline lacks the device; known is then not set,
            // and no test is queued for it.
            Against& against = build.devicesAgainst[model];
            auto device = was.devices.find(model);
            if (device == was.devices.end()) continue;
            against.known = true;
            against.before = device->second;
            const std::pair key(build.fingerprint, model);
            // The newline keeps fingerprint and model apart in the seed text, so that "ab" with
            // "c" and "a" with "bc" give different texts.
            scopes.push_back({"device " + build.fingerprint + "\n" + model,
                              &against,
                              {{now.devices.at(key), then.devices.at(key)}}});
        }
        for (const auto& [model, figures] : was.devices) {
            if (build.devices.count(model) == 0) build.goneDevices[model] = figures;
        }
        before.erase(found);
    }
    for (const Build& b : baseline.builds) {
        if (before.count(b.fingerprint) == 0) continue;
        if (b.fingerprint.empty()) {
            tonight->noFingerprintBefore = b.figures;
        } else {
            tonight->goneBuilds.push_back(b);
        }
    }

    // This runs in two phases because the permutation count depends on how many tests there are.
    // With 100 tests at 0.05, Holm's first threshold is 0.0005, which too few permutations could
    // never reach.
    std::vector<Pending> pending;
    std::vector<std::vector<std::vector<RateUnit>>> rates;
    std::vector<std::string> rateScopes;
    for (const Scope& scope : scopes) {
        // Tests adds at most one rate for a scope, so comparing sizes is enough to keep rateScopes
        // aligned with rates. A scope without a rate test leaves no gap in either.
        const size_t had = rates.size();
        Tests(scope, &pending, &rates);
        if (rates.size() > had) rateScopes.push_back(scope.name);
    }
    // Enough permutations for a rate's smallest p-value to pass Holm's first threshold.
    const uint64_t permutations = PermutationsFor(pending.size(), significance);
    size_t rate = 0;
    for (Pending& t : pending) {
        if (t.key != "recoveries_per_armed_hour") continue;
        t.p = RateRoseP(rates[rate], permutations, Seed(rateScopes[rate]));
        ++rate;
    }
    std::vector<double> raw;
    for (const Pending& t : pending) raw.push_back(t.p);
    const std::vector<double> adjusted = Holm(raw);
    tonight->figuresTested = pending.size();
    tonight->permutations = permutations;
    for (size_t i = 0; i < pending.size(); ++i) {
        const Pending& t = pending[i];
        t.against->p[t.key] = adjusted[i];
        // Both conditions are needed: a small adjusted p-value and a rise over the baseline. A
        // p-value equal to the significance level does not count as worse.
        if (adjusted[i] < significance && t.excess > 0) t.against->worse.push_back(t.key);
    }
}

// The same figure counts once per scope: a kind that got worse for the fleet, one build and one
// device adds 3.
size_t WorseCount(const Summary& summary) {
    size_t count = summary.totalAgainst.worse.size();
    for (const Build& build : summary.builds) {
        count += build.against.worse.size();
        for (const auto& [model, against] : build.devicesAgainst) count += against.worse.size();
    }
    return count;
}

size_t NewBuildCount(const Summary& summary) {
    size_t count = 0;
    for (const Build& build : summary.builds) {
        // Meaningful only after Compare, which sets known for the builds it finds in the baseline.
        // The condition is a bool and adds 0 or 1.
        count += !build.against.known && !build.fingerprint.empty();
    }
    return count;
}

}  // namespace gc1fleet

// gc1fleet's comparison of two nights on a seeded simulation of a lab: pairs of nights drawn
// from the same generator mark nothing worse more often than the family-wise level allows, a
// real rise spread over a build's reports is caught, and neither one report's many recoveries
// nor another mix of builds is taken for a rise.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "compare.h"
#include "summary.h"

namespace {

using gc1fleet::Reading;

// A lab's night in the manner of gc1fleet_gen_lab: three builds of two devices, the last of the
// library's first design (each stall a recovery from two watchdog threads); reports unreadable
// or with no library lines now and then; waits of 2 s, 5 s, and now and then 8 ms, whose
// stalled report carries dozens of recoveries at once.
class Lab {
public:
    // fastWaits: the share of judged reports with a wait of 8 ms.
    explicit Lab(uint64_t seed, double fastWaits = 0.04) : mFastWaits(fastWaits), mRandom(seed) {}

    std::vector<Reading> Night(const std::string& name, const std::vector<int>& perBuild) {
        std::vector<Reading> night;
        for (size_t b = 0; b < perBuild.size(); ++b) {
            for (int i = 0; i < perBuild[b]; ++i) night.push_back(Report(name, b, night.size()));
        }
        return night;
    }

    double Uniform() { return static_cast<double>(mRandom() >> 11) * 0x1.0p-53; }

private:
    Reading Report(const std::string& night, size_t build, size_t index) {
        Reading r;
        r.path = night + "/" + std::to_string(index) + ".zip";
        r.hash = r.path;
        r.fingerprint = "tesk/build" + std::to_string(build);
        r.model = "TK-" + std::to_string(build) + (Uniform() < 0.5 ? "A" : "B");
        const double roll = Uniform();
        if (roll < 0.03) return r;  // unreadable
        r.verdict = roll < 0.08 ? gc1fleet::kNoLibraryLines : gc1fleet::kNoFindings;
        if (r.verdict == gc1fleet::kNoLibraryLines) return r;
        const double wait = Uniform();
        r.waitMs = wait < mFastWaits ? 8 : wait < 0.7 ? 2000 : 5000;
        gc1fleet::ProcessReading p;
        p.armedMs = static_cast<int64_t>(60000 + Uniform() * 1800000);
        const int sessions = 1 + static_cast<int>(Uniform() * 3);
        for (int s = 0; s < sessions; ++s) {
            if (r.waitMs == 8 && Uniform() < 0.5) {
                p.recoveries += 20 + static_cast<uint64_t>(Uniform() * 70);
            } else if (Uniform() < 0.08) {
                p.recoveries += build == 2 ? 2 : 1;
                p.armedMs += r.waitMs;
            }
            if (Uniform() < 0.1) Find(&r, "near-miss");
            if (Uniform() < 0.03) Find(&r, "frame-longer-than-wait");
            if (Uniform() < 0.02) Find(&r, "left-gc1-armed");
        }
        if (Uniform() < 0.05) Find(&r, "process-restart");
        for (uint64_t i = 0; i < p.recoveries; ++i) Find(&r, "recovery");
        r.processes.push_back(p);
        if (!r.findings.empty()) r.verdict = gc1fleet::kFindings;
        return r;
    }

    static void Find(Reading* r, const char* kind) {
        gc1fleet::FindingReading f;
        f.kind = kind;
        f.line = r->findings.size() + 1;
        r->findings.push_back(f);
    }

    double mFastWaits;
    std::mt19937_64 mRandom;
};

gc1fleet::Summary Compared(const std::vector<Reading>& tonight,
                           const std::vector<Reading>& baseline) {
    gc1fleet::Summary summary = gc1fleet::Summarize(tonight, {});
    gc1fleet::Compare(&summary, gc1fleet::Summarize(baseline, {}), "baseline.db", 0.05);
    return summary;
}

const gc1fleet::Build& BuildOf(const gc1fleet::Summary& s, const std::string& fingerprint) {
    for (const gc1fleet::Build& b : s.builds) {
        if (b.fingerprint == fingerprint) return b;
    }
    static const gc1fleet::Build none;
    return none;
}

std::vector<std::string> Worse(const gc1fleet::Summary& s) {
    std::vector<std::string> worse;
    auto add = [&](const std::string& what, const gc1fleet::Against& a) {
        for (const std::string& key : a.worse) worse.push_back(what + " " + key);
    };
    add("fleet", s.totalAgainst);
    for (const gc1fleet::Build& b : s.builds) {
        add(b.fingerprint, b.against);
        for (const auto& [model, a] : b.devicesAgainst) add(b.fingerprint + " " + model, a);
    }
    return worse;
}

// 100 pairs of nights of about 240 reports each, every pair from the same generator: at a
// family-wise level of 0.05 about 5 would have a figure marked worse if every test were at its
// level; the report-level tests are at or below it. The bound, 9, is the issue's; the
// simulation gives the same count at every run (its draws are seeded and the generator's
// arithmetic is its own).
TEST(Gc1fleetCompare, SameGeneratorPairsRarelyMarkAnythingWorse) {
    int pairs = 0, tested = 0;
    std::string seen;
    for (uint64_t seed = 1; seed <= 100; ++seed) {
        Lab lab(seed);
        const std::vector<Reading> before = lab.Night("before", {80, 80, 80});
        const std::vector<Reading> tonight = lab.Night("tonight", {80, 80, 80});
        const gc1fleet::Summary s = Compared(tonight, before);
        tested += static_cast<int>(s.figuresTested);
        const std::vector<std::string> worse = Worse(s);
        if (worse.empty()) continue;
        ++pairs;
        seen += "pair " + std::to_string(seed) + ": " + worse[0] + "\n";
    }
    printf("same-generator pairs with a figure marked worse: %d of 100 (%d figures tested)\n",
           pairs, tested);
    RecordProperty("pairs_with_worse", pairs);
    EXPECT_LE(pairs, 9) << seen;
    EXPECT_GT(tested, 100 * 40) << "too few figures tested for the bound to mean much";
}

// The rise of the trial: a build of 70 reports gets +21 recoveries in 16 more reports
// with one (each stall with its own armed time). The share of its judged reports with a
// recovery, Holm-adjusted over the comparison's 80 or so figures, flags it in about 2 pairs of
// 5 here (the share of reports with a recovery before is about one in six); the bound leaves a
// margin below what the seeded draws give.
TEST(Gc1fleetCompare, ARiseSpreadOverReportsIsCaught) {
    int caught = 0;
    const int trials = 50;
    for (uint64_t seed = 1001; seed < 1001 + trials; ++seed) {
        Lab lab(seed);
        const std::vector<Reading> before = lab.Night("before", {70, 70, 70});
        std::vector<Reading> tonight = lab.Night("tonight", {70, 70, 70});
        int planted = 0, recoveries = 0;
        for (Reading& r : tonight) {
            if (r.fingerprint != "tesk/build0" || r.processes.empty() || planted == 16) continue;
            if (r.processes[0].recoveries > 0) continue;
            const uint64_t n = planted < 5 ? 2 : 1;
            r.processes[0].recoveries = n;
            r.processes[0].armedMs += 2000 * static_cast<int64_t>(n);
            for (uint64_t i = 0; i < n; ++i) {
                gc1fleet::FindingReading f;
                f.kind = "recovery";
                r.findings.push_back(f);
            }
            r.verdict = gc1fleet::kFindings;
            ++planted;
            recoveries += static_cast<int>(n);
        }
        ASSERT_EQ(planted, 16);
        ASSERT_EQ(recoveries, 21);
        const gc1fleet::Summary s = Compared(tonight, before);
        const gc1fleet::Against& a = BuildOf(s, "tesk/build0").against;
        caught += std::count(a.worse.begin(), a.worse.end(), gc1fleet::ShareKey("recovery")) != 0;
    }
    printf("a build's +16 reports with a recovery (+21 recoveries) caught: %d of %d pairs\n",
           caught, trials);
    RecordProperty("rise_caught", caught);
    EXPECT_GE(caught, trials * 3 / 10);
}

// One report with an 8 ms wait that carried 82 recoveries, in a lab of no other such wait: the
// test of two Poisson counts took its build's recoveries for independent events and the build
// for worse at p of about 1e-70.
TEST(Gc1fleetCompare, OneReportsRecoveriesAreNotABuildGettingWorse) {
    Lab lab(7, 0);
    const std::vector<Reading> before = lab.Night("before", {70, 70, 70});
    std::vector<Reading> tonight = lab.Night("tonight", {70, 70, 70});
    for (Reading& r : tonight) {
        if (r.fingerprint == "tesk/build1" && !r.processes.empty()) {
            r.waitMs = 8;
            r.processes[0].recoveries += 82;
            r.verdict = gc1fleet::kFindings;
            break;
        }
    }
    const gc1fleet::Summary s = Compared(tonight, before);
    const gc1fleet::Build& build = BuildOf(s, "tesk/build1");
    EXPECT_EQ(Worse(s), std::vector<std::string>());
    EXPECT_GT(build.figures.recoveries, 2 * build.against.before.recoveries);
    EXPECT_GT(build.against.p.at("recoveries_per_armed_hour"), 0.05);
}

// Tonight most reports are of the first design's build, whose stalls bring two recoveries, and
// a new build recovers in every report: the fleet's figures are compared within the builds
// both nights have, so neither is a rise; the new build is listed, and kept out.
TEST(Gc1fleetCompare, AnotherMixOfBuildsIsNoChange) {
    int worse = 0;
    for (uint64_t seed = 50; seed < 60; ++seed) {
        Lab lab(seed, 0);
        const std::vector<Reading> before = lab.Night("before", {200, 40, 40});
        std::vector<Reading> tonight = lab.Night("tonight", {40, 40, 200, 60});
        for (Reading& r : tonight) {
            if (r.fingerprint != "tesk/build3" || r.processes.empty()) continue;
            r.processes[0].recoveries += 5;
        }
        const gc1fleet::Summary s = Compared(tonight, before);
        EXPECT_EQ(s.strata,
                  (std::vector<std::string>{"tesk/build0", "tesk/build1", "tesk/build2"}));
        EXPECT_EQ(gc1fleet::NewBuildCount(s), 1u);
        EXPECT_FALSE(BuildOf(s, "tesk/build3").against.known);
        worse += !s.totalAgainst.worse.empty();
        // Pooled over every report, the fleet's recoveries per armed hour did rise.
        EXPECT_GT(gc1fleet::PerArmedHour(s.total), gc1fleet::PerArmedHour(s.totalAgainst.before));
    }
    EXPECT_LE(worse, 1);
}

}  // namespace

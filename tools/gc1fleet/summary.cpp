// The summary's figures and its text and JSON forms.

#include "summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "command_line.h"
#include "compare.h"
#include "history.h"
#include "inputs.h"
#include "report.h"
#include "version.h"

namespace gc1fleet {

// missed-stall is gc1log --follow's live kind: a stall the watchdog did not answer.
const std::vector<std::string> kKindOrder = {
    "recovery",       "missed-stall",       "several-watchdogs",      "registration-timeout",
    "left-gc1-armed", "missing-asic-table", "missing-platform-table", "frame-longer-than-wait",
    "near-miss",      "process-restart"};

// A kind not in kKindOrder gets the list's size, 10, as its rank, so it sorts after every listed
// kind and ties with every other unlisted one. Callers that need a fixed order among those must
// settle the tie themselves.
size_t KindRank(const std::string& kind) {
    return static_cast<size_t>(std::find(kKindOrder.begin(), kKindOrder.end(), kind) -
                               kKindOrder.begin());
}

// The format must take exactly one double. snprintf cuts the text at 63 characters, so this suits
// single figures, not sentences.
std::string Printf(const char* format, double value) {
    char buffer[64];
    snprintf(buffer, sizeof(buffer), format, value);
    return buffer;
}

// There are 3.6e6 ms in an hour: 5400000 ms is 1.5.
double Hours(int64_t ms) { return static_cast<double>(ms) / 3.6e6; }

// Divides without a check, so armedMs must not be 0; PerHour, Changes and JsonFigures each test it
// first. 3 recoveries in 5400000 ms are 2 per armed hour.
double PerArmedHour(const Figures& f) {
    return static_cast<double>(f.recoveries) / Hours(f.armedMs);
}

std::string PerHour(const Figures& f) {
    return f.armedMs == 0 ? "-" : Printf("%.2f", PerArmedHour(f));
}

// Looks the kind up with find, so a kind the figures never met counts 0 and the map is left as it
// is.
uint64_t KindCount(const Figures& f, const std::string& kind) {
    auto found = f.kinds.find(kind);
    return found == f.kinds.end() ? 0 : found->second;
}

// The kinds found in a, and in b when it is given, each once. Taking both nights' kinds lets a
// comparison show a kind that has since vanished, not just those still there.
std::vector<std::string> OrderedKinds(const Figures& a, const Figures* b) {
    std::set<std::string> kinds;
    for (const auto& [kind, n] : a.kinds) kinds.insert(kind);
    if (b != nullptr) {
        for (const auto& [kind, n] : b->kinds) kinds.insert(kind);
    }
    std::vector<std::string> ordered(kinds.begin(), kinds.end());
    // The set has put the names in alphabetical order, and the stable sort keeps that order among
    // equal ranks. Kinds missing from kKindOrder thus come last, alphabetically, and the output is
    // the same from run to run.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& x, const auto& y) { return KindRank(x) < KindRank(y); });
    return ordered;
}

// Whole percentiles print without decimals and others with one: 50 is "p50", 99.9 is "p99.9", and
// 100 is "max".
std::string PercentileName(double p) {
    return p >= 100 ? "max" : "p" + Printf(p == static_cast<int>(p) ? "%.0f" : "%.1f", p);
}

// A gap against a wait of 0 has no finite fraction. The infinity returned matches GapFigures,
// which sorts such gaps last; WriteJson has to test waitMs itself, since JSON has no infinity.
double Fraction(const Percentile& p) {
    if (p.waitMs == 0) return HUGE_VAL;
    return static_cast<double>(p.gapMs) / static_cast<double>(p.waitMs);
}

namespace {

constexpr size_t kTextListed = 25;  // reports listed in the text; the JSON has them all

// Adds one report to one set of figures. CountReports calls it three times for each report it
// counts, for the fleet, the build and the device, so a figure added here reaches all three levels
// alike. Recoveries come from the processes' own counts, not from the findings of kind "recovery".
void Add(Figures& figures, const Reading& r) {
    ++figures.reports;
    if (r.verdict == kUnreadable) ++figures.unreadable;
    if (r.verdict == kNoLibraryLines) ++figures.noLibraryLines;
    for (const ProcessReading& p : r.processes) {
        figures.armedMs += p.armedMs;
        figures.recoveries += p.recoveries;
    }
    for (const FindingReading& f : r.findings) ++figures.kinds[f.kind];
}

// One report reduced to what it alone contributes: the sums over its processes, and the names of
// the kinds it has without how often each occurred. The sums must be taken as in Add, or the units
// would disagree with the figures.
Unit UnitOf(const Reading& r) {
    Unit u;
    u.fingerprint = r.fingerprint;
    u.model = r.model;
    u.verdict = r.verdict;
    for (const ProcessReading& p : r.processes) {
        u.armedMs += p.armedMs;
        u.recoveries += p.recoveries;
    }
    for (const FindingReading& f : r.findings) u.kinds.insert(f.kind);
    return u;
}

// The report's worst finding: of the first kind in kKindOrder it has, the longest gap, then
// the first line.
OpenFirst Worst(const Reading& r) {
    OpenFirst worst;
    worst.path = r.path;
    worst.fingerprint = r.fingerprint;
    // Stays null only if the report has no findings, and it is dereferenced after the loop. So
    // r.findings must not be empty, which CountReports checks before calling.
    const FindingReading* chosen = nullptr;
    for (const FindingReading& f : r.findings) {
        // A strictly lower rank wins whatever its gap; gap and line are weighed only within the
        // same kind. Of near-misses with gaps of 900 ms and 950 ms the second is chosen, but any
        // recovery beats both. Two different unlisted kinds tie in rank, and the earlier finding
        // stays.
        if (chosen == nullptr || KindRank(f.kind) < KindRank(chosen->kind)) {
            chosen = &f;
        } else if (f.kind == chosen->kind &&
                   (f.gapMs > chosen->gapMs ||
                    (f.gapMs == chosen->gapMs && f.line < chosen->line))) {
            chosen = &f;
        }
    }
    worst.kind = chosen->kind;
    worst.line = chosen->line;
    // Each comparison adds 0 or 1, so this counts the findings of the chosen kind only, not all
    // the report has.
    for (const FindingReading& f : r.findings) worst.count += f.kind == worst.kind;
    return worst;
}

std::string Kinds(const Figures& f) {
    std::string text;
    for (const std::string& kind : OrderedKinds(f)) {
        text += (text.empty() ? "" : ", ") + kind + " " + std::to_string(KindCount(f, kind));
    }
    return text.empty() ? "none" : text;
}

// Writes no indent of its own but does end the line, so the caller writes what comes before it,
// such as "device ...: ", and starts afresh after it.
void TextFigures(std::ostream& out, const Figures& f) {
    out << f.reports << (f.reports == 1 ? " report, " : " reports, ") << f.noLibraryLines
        << " with no library lines, " << f.unreadable << " unreadable, "
        << Printf("%.2f", Hours(f.armedMs)) << " armed hours, " << f.recoveries
        << (f.recoveries == 1 ? " recovery (" : " recoveries (") << PerHour(f)
        << " per armed hour)\n";
}

// Only a rise needs its sign added: std::to_string already writes the minus, and no change stays a
// bare "0".
std::string Signed(int64_t d) { return (d > 0 ? "+" : "") + std::to_string(d); }

// Converts before subtracting, because the counts are unsigned and a fall would wrap round: 3 now
// against 5 before must give -2.
int64_t Diff(uint64_t now, uint64_t before) {
    return static_cast<int64_t>(now) - static_cast<int64_t>(before);
}

bool Has(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// "reports +1, ..., per armed hour +20.50 WORSE (p 0.0012), near-miss +2; judged reports with a
// recovery 16 of 70, was 3 of 68 WORSE (p 0.0004), ...": each figure's change, then each share
// of reports tested, with its p-value when it got worse.
std::string Changes(const Figures& now, const Against& a) {
    const Figures& was = a.before;
    // Every key in a.worse must also have its p-value in a.p, as at() throws for a missing key.
    auto worse = [&](const std::string& key) {
        return Has(a.worse, key) ? " WORSE (" + PValueText(a.p.at(key)) + ")" : std::string();
    };
    std::string text = "reports " + Signed(Diff(now.reports, was.reports)) + ", no library lines " +
                       Signed(Diff(now.noLibraryLines, was.noLibraryLines)) + ", unreadable " +
                       Signed(Diff(now.unreadable, was.unreadable)) + ", armed hours " +
                       Printf("%+.2f", Hours(now.armedMs) - Hours(was.armedMs)) + ", recoveries " +
                       Signed(Diff(now.recoveries, was.recoveries)) + ", per armed hour ";
    // A change in rate needs armed time on both nights, since PerArmedHour divides by it.
    // Otherwise the text gives the reason in place of a number.
    if (now.armedMs > 0 && was.armedMs > 0) {
        text += Printf("%+.2f", PerArmedHour(now) - PerArmedHour(was));
    } else if (a.rateUntested) {
        text += "(none armed on either night: not tested)";
    } else {
        text += was.armedMs == 0 ? "(none armed before)" : "(none armed tonight)";
    }
    text += worse("recoveries_per_armed_hour");
    // Goes over the kinds of both nights, so one that had 4 findings before and none now still
    // shows, as "near-miss -4".
    for (const std::string& kind : OrderedKinds(now, &was)) {
        text += ", " + kind + " " + Signed(Diff(KindCount(now, kind), KindCount(was, kind)));
    }
    return text;
}

// "16 of 70 judged reports with a recovery, was 3 of 68 WORSE (p 0.0004), ...": the shares of
// reports tested.
std::string Shares(const Against& a) {
    std::string text;
    // SharesInOrder settles the order, and each key it returns must be in a.shares, because at()
    // throws otherwise.
    for (const std::string& key : SharesInOrder(a)) {
        text += (text.empty() ? "" : ", ") + ShareName(key) + " " + ShareFigure(a.shares.at(key));
        if (Has(a.worse, key)) text += " WORSE (" + PValueText(a.p.at(key)) + ")";
    }
    return text;
}

// The reports without a fingerprint form a group, not a build, so when the baseline has none of
// them they must not be announced as new tonight. WriteText passes fingerprinted as false for that
// group alone.
void TextAgainst(std::ostream& out, const std::string& indent, const Figures& now,
                 const Against& against, bool fingerprinted = true) {
    if (against.known) {
        out << indent << "against the baseline: " << Changes(now, against) << "\n";
        if (!against.shares.empty()) out << indent << "  shares: " << Shares(against) << "\n";
    } else if (!fingerprinted) {
        out << indent << "none in the baseline\n";
    } else {
        out << indent << "new tonight: not in the baseline\n";
    }
}

// The baseline's figures, with the keys of those that got worse: ",\n  "baseline": {...}".
void JsonAgainst(std::ostream& out, const Against& against, const std::string& indent) {
    // Begins with a comma, so it has to follow a member already written in the same open object,
    // as it does after JsonFigures. A build or device without a counterpart in the baseline gets
    // null, which keeps the key present whenever nights are compared.
    out << ",\n" << indent << "\"baseline\": ";
    if (!against.known) {
        out << "null";
        return;
    }
    out << "{\n";
    JsonFigures(out, against.before, indent + "  ");
    out << ",\n" << indent << "  \"worse\": [";
    for (size_t i = 0; i < against.worse.size(); ++i) {
        out << (i ? ", " : "") << gc1log::JsonString(against.worse[i]);
    }
    out << "],\n" << indent << "  \"p_values\": {";
    size_t i = 0;
    for (const auto& [key, p] : against.p) {
        // Six significant digits, not six decimals, so a very small p-value is not written as 0:
        // 0.0000123456 comes out as 1.23456e-05, which is still a JSON number.
        out << (i++ ? ", " : "") << gc1log::JsonString(key) << ": " << Printf("%.6g", p);
    }
    out << "},\n" << indent << "  \"shares\": {";
    i = 0;
    for (const auto& [key, share] : against.shares) {
        out << (i++ ? ", " : "") << gc1log::JsonString(key) << ": {\"reports\": " << share.now
            << ", \"of\": " << share.nowOf << ", \"baseline_reports\": " << share.before
            << ", \"baseline_of\": " << share.beforeOf << "}";
    }
    // A list, empty or with this one key, so that a reader can tell a rate that was not tested
    // from one that was tested and did not get worse.
    out << "},\n"
        << indent << "  \"untested\": ["
        << (against.rateUntested ? "\"recoveries_per_armed_hour\"" : "") << "]\n"
        << indent << "}";
}

void JsonStrings(std::ostream& out, const std::vector<std::string>& strings) {
    out << "[";
    for (size_t i = 0; i < strings.size(); ++i) {
        out << (i ? ", " : "") << gc1log::JsonString(strings[i]);
    }
    out << "]";
}

void JsonDevices(std::ostream& out, const char* key, const std::map<std::string, Figures>& devices,
                 const Build* compared) {
    // Starts with a comma, like JsonAgainst, and so must follow another member. The devices come
    // out sorted by model, the map's own order.
    out << ",\n      \"" << key << "\": [";
    size_t j = 0;
    for (const auto& [model, figures] : devices) {
        out << (j++ ? "," : "") << "\n        {\n          \"model\": " << gc1log::JsonString(model)
            << ",\n          \"name\": " << gc1log::JsonString(DeviceName(model)) << ",\n";
        JsonFigures(out, figures, "          ");
        // With compared null the devices carry no "baseline" key at all, as for gone builds and
        // gone devices, which have nothing tonight to compare.
        if (compared != nullptr) {
            // Looks the model up with find, so a device without a comparison gets a default
            // Against here instead of an exception.
            auto found = compared->devicesAgainst.find(model);
            JsonAgainst(out, found == compared->devicesAgainst.end() ? Against() : found->second,
                        "          ");
        }
        out << "\n        }";
    }
    out << "\n      ]";
}

// Writes only the rows; the caller writes the brackets round them. The table and the curve share
// it, so their rows have the same keys.
void JsonWhatIf(std::ostream& out, const std::vector<WhatIf>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
        const WhatIf& w = rows[i];
        out << (i ? "," : "") << "\n    {\"wait_ms\": " << w.waitMs
            << ", \"reports_in_force\": " << w.inForce << ", \"recoveries\": " << w.recoveries
            << ", \"near_misses\": " << w.nearMisses
            << ", \"recovery_gaps_at_least_wait\": " << w.recoveryGapsAtLeast
            << ", \"recovery_gaps_shorter\": " << w.recoveryGapsShorter << "}";
    }
}

// v to two significant figures: 1234 is 1200, 87 stays 87.
int64_t Round2(double v) {
    // The scale is the power of ten that leaves two digits before the point: for 1234 it is 100,
    // and 12.34 rounds to 12, giving 1200. The lower bound of 0 on the exponent keeps the scale at
    // 1 for values under 100, which are rounded to whole numbers only. v must be above 0 for the
    // logarithm.
    const double scale = std::pow(10.0, std::max(0.0, std::floor(std::log10(v)) - 1));
    return static_cast<int64_t>(std::llround(v / scale) * scale);
}

}  // namespace

// Writes members without braces and without a comma or line end after the last, so callers can put
// it inside any object and go on with either a further member or the closing brace.
void JsonFigures(std::ostream& out, const Figures& f, const std::string& indent) {
    out << indent << "\"reports\": " << f.reports << ",\n"
        << indent << "\"unreadable\": " << f.unreadable << ",\n"
        << indent << "\"no_library_lines\": " << f.noLibraryLines << ",\n"
        << indent << "\"armed_ms\": " << f.armedMs << ",\n"
        << indent << "\"armed_hours\": " << Printf("%.6f", Hours(f.armedMs)) << ",\n"
        << indent << "\"recoveries\": " << f.recoveries << ",\n"
        << indent << "\"recoveries_per_armed_hour\": "
        << (f.armedMs == 0 ? std::string("null") : Printf("%.6f", PerArmedHour(f)));
    // Starts from every listed kind, so each has its key even at 0 and readers need not test for
    // it; kinds found beyond the list are added. The set makes the order alphabetical, unlike the
    // text's order by rank.
    std::set<std::string> kinds(kKindOrder.begin(), kKindOrder.end());
    for (const auto& [kind, count] : f.kinds) kinds.insert(kind);
    for (const std::string& kind : kinds) {
        out << ",\n" << indent << gc1log::JsonString(FigureKey(kind)) << ": " << KindCount(f, kind);
    }
}

std::string BuildName(const std::string& fingerprint) {
    return fingerprint.empty() ? "(no fingerprint)" : fingerprint;
}

std::string DeviceName(const std::string& model) { return model.empty() ? "(no model)" : model; }

// An error may already begin with the raw path. That prefix is then swapped for its display form,
// so the path is not said twice: for path "a.log", "a.log: cannot open" keeps its wording, while a
// bare "cut short" gets the path and a colon in front.
std::string DisplayError(const std::string& path, const std::string& error) {
    if (error.compare(0, path.size(), path) == 0) {
        return DisplayPath(path) + error.substr(path.size());
    }
    return DisplayPath(path) + ": " + error;
}

// JSON keys use underscores where kinds have hyphens: "near-miss" becomes "near_miss".
std::string FigureKey(const std::string& kind) {
    std::string key = kind;
    std::replace(key.begin(), key.end(), '-', '_');
    return key;
}

namespace {

// A gap between signs of life, against the wait of its report, and how many of that length it had.
struct Gap {
    int64_t gapMs, waitMs;
    uint64_t count;
};

// What the gap figures and the what-if tables are drawn from: the counted reports' gaps, and
// the wait times in force with how many judged reports had each.
struct Gaps {
    std::vector<Gap> known;     // ended by a sign of life
    std::vector<Gap> recovery;  // ended in a recovery: at least their wait
    std::map<int64_t, uint64_t> waits;
};

// Counts each content once (each unreadable file on its own) into the summary's figures, its
// builds, the reports to open first and the unreadable list; gathers the gaps.
void CountReports(const std::vector<Reading>& readings, Summary* summary, Gaps* gaps) {
    // Holds the key of each report counted so far: its hash, or "path:" and its path when it
    // stands for itself. The prefix keeps the two sorts of key apart.
    std::set<std::string> contents;
    std::map<std::string, Build> builds;
    for (const Reading& r : readings) {
        // An unreadable file is a report of its own: empty or cut-short uploads that happen to
        // hold the same bytes are each a failed upload.
        const bool ownPath = r.hash.empty() || r.verdict == kUnreadable;
        // insert reports false when the key was there already. The first reading of a content is
        // the one counted; a later one adds only to duplicates, and its path appears in none of
        // the lists.
        if (!contents.insert(ownPath ? "path:" + r.path : r.hash).second) {
            ++summary->duplicates;
            continue;
        }
        Add(summary->total, r);
        ++summary->verdicts[r.verdict];
        summary->units.push_back(UnitOf(r));
        Build& build = builds[r.fingerprint];
        build.fingerprint = r.fingerprint;
        Add(build.figures, r);
        Add(build.devices[r.model], r);
        if (r.verdict == kUnreadable) summary->unreadable.emplace_back(r.path, r.error);
        if (!r.findings.empty()) summary->openFirst.push_back(Worst(r));
        // A wait below 1 ms is 0: the library times out at once, and every gap is at or over it.
        const int64_t wait = std::max<int64_t>(0, r.waitMs);
        // Only judged reports count towards a wait in force. The gaps below are gathered from
        // every counted report whatever its verdict.
        if (r.verdict == kFindings || r.verdict == kNoFindings) ++gaps->waits[wait];
        for (const auto& [ms, count] : r.gaps) gaps->known.push_back({ms, wait, count});
        for (const auto& [ms, count] : r.recoveryGaps) gaps->recovery.push_back({ms, wait, count});
    }
    // The map yields the builds sorted by fingerprint, with the empty one first. It is skipped
    // here and moved in afterwards, so that the reports without a fingerprint come last.
    for (auto& [fingerprint, build] : builds) {
        if (!fingerprint.empty()) summary->builds.push_back(std::move(build));
    }
    // Asks count first, because builds[""] on its own would create an empty build when every
    // report has a fingerprint.
    if (builds.count("") != 0) summary->builds.push_back(std::move(builds[""]));
    // Worst kind first, then the report with more findings of that kind, then the path, which
    // makes the order independent of the order of the readings.
    std::sort(summary->openFirst.begin(), summary->openFirst.end(),
              [](const OpenFirst& a, const OpenFirst& b) {
                  if (KindRank(a.kind) != KindRank(b.kind)) {
                      return KindRank(a.kind) < KindRank(b.kind);
                  }
                  if (a.count != b.count) return a.count > b.count;
                  return a.path < b.path;
              });
}

// The gaps' count, percentiles (nearest rank) and histogram, as fractions of their wait; sorts
// gaps->known by that fraction.
void GapFigures(Gaps* gaps, Summary* summary) {
    // Fractions compared exactly: a/b < c/d as a*d < c*b. A gap against a wait of 0 is past
    // every fraction; among those, the shorter first.
    std::sort(gaps->known.begin(), gaps->known.end(), [](const Gap& a, const Gap& b) {
        if (a.waitMs == 0 || b.waitMs == 0) {
            return a.waitMs != b.waitMs ? b.waitMs == 0 : a.gapMs < b.gapMs;
        }
        // The product of two 64-bit values can exceed 64 bits, hence the wider type. 300 of 1000
        // against 250 of 500 compares 300*500 = 150000 with 250*1000 = 250000, so the first is
        // smaller.
        const __int128 left = static_cast<__int128>(a.gapMs) * b.waitMs;
        const __int128 right = static_cast<__int128>(b.gapMs) * a.waitMs;
        // Equal fractions, such as 50 of 100 and 500 of 1000, go by the shorter wait, so which gap
        // stands for a percentile does not depend on the input's order.
        return left != right ? left < right : a.waitMs < b.waitMs;
    });
    for (const Gap& g : gaps->known) summary->gaps += g.count;
    for (const Gap& g : gaps->recovery) summary->recoveryGaps += g.count;
    if (summary->gaps > 0) {
        // Nearest rank: the smallest gap with at least p % of the gaps at or below it.
        for (uint64_t perMille : {500, 900, 990, 999, 1000}) {
            // Adding 999 before the division rounds up. With 7 gaps the median's rank is (500*7 +
            // 999) / 1000 = 4, and the 90th percentile's is 7299 / 1000 = 7.
            const uint64_t rank = std::max<uint64_t>(1, (perMille * summary->gaps + 999) / 1000);
            uint64_t seen = 0;
            // Relies on the sort above: it adds up counts from the smallest fraction and stops at
            // the entry that holds the wanted rank, as one entry can stand for many gaps.
            for (const Gap& g : gaps->known) {
                seen += g.count;
                if (seen >= rank) {
                    summary->percentiles.push_back(
                        {static_cast<double>(perMille) / 10, g.gapMs, g.waitMs});
                    break;
                }
            }
        }
    }

    // Set even when there are no gaps, so the histogram has the same length every time. The extra
    // bin at the end takes the gaps as long as their wait or longer.
    summary->gapHistogram.assign(kGapBins + 1, 0);
    for (const Gap& g : gaps->known) {
        // Multiplies before dividing, because in whole numbers gapMs / waitMs is 0 for every gap
        // shorter than its wait. A gap of exactly its wait gives kGapBins, the extra bin; the min
        // below brings longer ones back to it.
        const int64_t bin = g.waitMs == 0 ? kGapBins : g.gapMs * kGapBins / g.waitMs;
        summary->gapHistogram[static_cast<size_t>(std::min<int64_t>(kGapBins, bin))] += g.count;
    }
}

// What the gaps would have been against one wait time, which inForce judged reports had.
WhatIf WhatIfAt(const Gaps& gaps, int64_t wait, uint64_t inForce) {
    WhatIf w;
    w.waitMs = wait;
    w.inForce = inForce;
    // With a wait of 1000 ms, a gap of 1000 counts as a recovery, one of 750 as a near miss and
    // one of 749 as neither. Three quarters is tested by multiplying both sides, which avoids
    // rounding. With a wait of 0 every gap is a recovery.
    for (const Gap& g : gaps.known) {
        if (g.gapMs >= wait) {
            w.recoveries += g.count;
        } else if (g.gapMs * 4 >= wait * 3) {
            w.nearMisses += g.count;
        }
    }
    // A gap that ended in a recovery was cut off there, so how long it would have lasted is not
    // known. These are therefore counted apart and never added to w.recoveries.
    for (const Gap& g : gaps.recovery) {
        (g.gapMs >= wait ? w.recoveryGapsAtLeast : w.recoveryGapsShorter) += g.count;
    }
    return w;
}

// The what-if table (each wait in force, and each asked for) and the curve the page draws.
void WhatIfs(const Gaps& gaps, const std::vector<int64_t>& whatIf, Summary* summary) {
    std::map<int64_t, uint64_t> waits = gaps.waits;
    // emplace leaves an existing entry alone, so a wait that is both asked for and in force keeps
    // its count of reports; one only asked for has 0.
    for (int64_t wait : whatIf) waits.emplace(wait, 0);
    for (const auto& [wait, inForce] : waits) {
        summary->whatIf.push_back(WhatIfAt(gaps, wait, inForce));
    }
    // Without any wait there is no range to draw, and rbegin below must not be read on an empty
    // map.
    if (waits.empty()) return;

    // The curve: from half the shortest of those wait times to past the longest gap (at most
    // four times the longest wait time), in about 50 steps even on a log scale, each rounded to
    // two figures, through the table's own. A wait that dwarfs the others leaves the short
    // ones their detail.
    int64_t longestGap = 0;
    for (const Gap& g : gaps.known) longestGap = std::max(longestGap, g.gapMs);
    for (const Gap& g : gaps.recovery) longestGap = std::max(longestGap, g.gapMs);
    // A wait of 0 is a point of its own: the range runs from the shortest wait above it.
    auto shortest = waits.upper_bound(0);
    // Half of a 1 ms wait is also 0 in whole numbers, so low can be 0 even when a wait above 0
    // exists; it is replaced once high is known.
    int64_t low = shortest == waits.end() ? 0 : shortest->first / 2;
    const int64_t longestWait = waits.rbegin()->first;
    // With 4000 ms as the longest wait and 3000 ms as the longest gap, high is max(6000, 3300) =
    // 6000. A gap of 60000 ms would ask for 66000 and is held to 16000.
    const int64_t high =
        longestWait == 0
            ? longestGap * 11 / 10
            : std::min(longestWait * 4, std::max(longestWait * 3 / 2, longestGap * 11 / 10));
    // The curve multiplies up from low and divides by it, so it must be at least 1.
    if (low == 0) low = std::max<int64_t>(1, high / 100);
    std::map<int64_t, uint64_t> points = waits;
    // When nothing lies above low, as with a wait of 0 and no gaps, the curve is just the table's
    // own points.
    if (high > low) {
        for (int i = 0; i <= 50; ++i) {
            // Each step multiplies by the same factor. From 500 to 6000 the middle step, i = 25,
            // is the square root of 500*6000, about 1732, and Round2 makes it 1700.
            const double v = low * std::pow(static_cast<double>(high) / low, i / 50.0);
            // Steps that round to the same wait fall together, and one that meets a wait of the
            // table keeps that entry's count in force.
            points.emplace(std::max<int64_t>(1, Round2(v)), 0);
        }
    }
    for (const auto& [wait, inForce] : points) {
        summary->whatIfCurve.push_back(WhatIfAt(gaps, wait, inForce));
    }
}

}  // namespace

// The order matters: CountReports fills gaps, and the other two only draw on it. The baseline, the
// night, the history and readNow are not set here; the writers take them from the summary as the
// caller completed it.
Summary Summarize(const std::vector<Reading>& readings, const std::vector<int64_t>& whatIf) {
    Summary summary;
    // Counts every reading, duplicates too, so paths is total.reports plus duplicates.
    summary.paths = readings.size();
    Gaps gaps;
    CountReports(readings, &summary, &gaps);
    GapFigures(&gaps, &summary);
    WhatIfs(gaps, whatIf, &summary);
    return summary;
}

void WriteText(std::ostream& out, const Summary& s) {
    out << "gc1fleet: " << s.paths << (s.paths == 1 ? " report" : " reports");
    if (s.duplicates > 0) {
        out << " (" << s.duplicates << " with the content of another, counted once)";
    }
    out << ", " << s.readNow << " read now, " << s.paths - s.readNow << " unchanged in the store\n";
    // An empty baseline name means no comparison was asked for, and then none of the comparison's
    // lines appear. WriteJson decides by the same test.
    const bool compared = !s.baseline.empty();
    if (compared) {
        const size_t added = NewBuildCount(s);
        const size_t worse = WorseCount(s);
        out << "  against " << s.baseline;
        if (!s.baselineNight.empty()) out << ", night " << s.baselineNight;
        if (!s.baselineNights.empty()) {
            out << ", the last " << s.baselineNights.size()
                << (s.baselineNights.size() == 1 ? " night" : " nights") << " before tonight (";
            for (size_t i = 0; i < s.baselineNights.size(); ++i) {
                out << (i ? ", " : "") << s.baselineNights[i];
            }
            out << ")";
        }
        out << " (" << s.baselineReports << (s.baselineReports == 1 ? " report): " : " reports): ")
            << worse << (worse == 1 ? " figure" : " figures") << " worse of " << s.figuresTested
            << " tested (a rise whose one-sided p-value, Holm-adjusted, is below "
            << Printf("%g", s.significance) << "), " << added << (added == 1 ? " build" : " builds")
            << " new tonight, " << s.goneBuilds.size() << " gone since; the fleet's figures "
            << "tested within the " << s.strata.size()
            << (s.strata.size() == 1 ? " build" : " builds") << " on both nights, the report "
            << "the unit\n";
    }
    out << "  ";
    TextFigures(out, s.total);
    out << "  findings: " << Kinds(s.total) << "\n";
    if (compared) TextAgainst(out, "  ", s.total, s.totalAgainst);
    for (const Build& build : s.builds) {
        out << "\nbuild " << BuildName(build.fingerprint) << "\n  ";
        TextFigures(out, build.figures);
        out << "  findings: " << Kinds(build.figures) << "\n";
        if (compared) {
            TextAgainst(out, "  ", build.figures, build.against, !build.fingerprint.empty());
        }
        for (const auto& [model, figures] : build.devices) {
            out << "  device " << DeviceName(model) << ": ";
            TextFigures(out, figures);
            out << "    findings: " << Kinds(figures) << "\n";
            // For a build the baseline lacks, its own "new tonight" line says enough. For a known
            // build devicesAgainst must have an entry for each of its devices, since at() throws.
            if (compared && build.against.known) {
                TextAgainst(out, "    ", figures, build.devicesAgainst.at(model));
            }
        }
        for (const auto& [model, figures] : build.goneDevices) {
            out << "  device " << DeviceName(model) << ": gone since the baseline ("
                << figures.reports << (figures.reports == 1 ? " report" : " reports")
                << " there)\n";
        }
    }
    for (const Build& build : s.goneBuilds) {
        out << "\nbuild " << BuildName(build.fingerprint) << "\n  gone since the baseline: ";
        TextFigures(out, build.figures);
    }
    // The reports without a fingerprint are not listed among the gone builds, so a group of them
    // that only the baseline has gets a paragraph of its own.
    if (s.noFingerprintBefore.reports > 0) {
        out << "\nbuild " << BuildName("") << "\n  none tonight; in the baseline: ";
        TextFigures(out, s.noFingerprintBefore);
    }

    out << "\nopen first (" << s.openFirst.size()
        << (s.openFirst.size() == 1 ? " report" : " reports") << " with findings):\n";
    // Only the listing stops at kTextListed; the heading's count covers all the reports with
    // findings.
    for (size_t i = 0; i < s.openFirst.size() && i < kTextListed; ++i) {
        const OpenFirst& o = s.openFirst[i];
        out << "  " << DisplayPath(o.path) << ":" << o.line << ": " << o.kind;
        if (o.count > 1) out << " (" << o.count << " in the report)";
        out << "\n";
    }
    if (s.openFirst.size() > kTextListed) {
        out << "  ... " << s.openFirst.size() - kTextListed << " more (--json lists them all)\n";
    }
    if (!s.unreadable.empty()) {
        out << "\nunreadable (" << s.unreadable.size() << "):\n";
        for (size_t i = 0; i < s.unreadable.size() && i < kTextListed; ++i) {
            out << "  " << DisplayError(s.unreadable[i].first, s.unreadable[i].second) << "\n";
        }
        if (s.unreadable.size() > kTextListed) {
            out << "  ... " << s.unreadable.size() - kTextListed << " more\n";
        }
    }

    out << "\ngaps between signs of life while armed, as fractions of each report's wait time ("
        << gc1tools::Plural(s.gaps, "gap", "gaps") << "):\n ";
    for (const Percentile& p : s.percentiles) {
        out << " " << PercentileName(p.p) << " " << Printf("%.3f", Fraction(p));
    }
    if (s.percentiles.empty()) out << " none";
    out << "\n  and " << gc1tools::Plural(s.recoveryGaps, "gap", "gaps")
        << " that ended in a recovery, known only to be at least "
        << (s.recoveryGaps == 1 ? "its" : "their") << " wait\n";

    out << "\nwhat if every report had had one wait time (gaps in whole ms):\n"
        << "  wait ms  in force  recoveries  near misses  recovery gaps: >= wait  shorter\n";
    for (const WhatIf& w : s.whatIf) {
        char line[160];
        // The widths match the headings above, so a change to either needs the other. Six numbers
        // of 20 characters still fit the buffer. The casts give %lld and %llu the exact types they
        // require, whatever int64_t and uint64_t are on the platform.
        snprintf(line, sizeof(line), "  %7lld  %8llu  %10llu  %11llu  %22llu  %7llu\n",
                 static_cast<long long>(w.waitMs), static_cast<unsigned long long>(w.inForce),
                 static_cast<unsigned long long>(w.recoveries),
                 static_cast<unsigned long long>(w.nearMisses),
                 static_cast<unsigned long long>(w.recoveryGapsAtLeast),
                 static_cast<unsigned long long>(w.recoveryGapsShorter));
        out << line;
    }
    WriteHistoryText(out, s);
}

void WriteJson(std::ostream& out, const Summary& s) {
    // A verdict no report had is missing from the map and must be written as 0.
    auto count = [&](const char* verdict) {
        auto found = s.verdicts.find(verdict);
        return found == s.verdicts.end() ? 0 : found->second;
    };
    out << "{\n  \"version\": 3,\n  \"reader_version\": " << gc1log::JsonString(gc1tools::kVersion)
        << ",\n  \"paths\": " << s.paths << ",\n  \"duplicates\": " << s.duplicates
        << ",\n  \"read_now\": " << s.readNow << ",\n  \"reports\": " << s.total.reports
        << ",\n  \"unreadable\": " << s.total.unreadable
        << ",\n  \"no_library_lines\": " << s.total.noLibraryLines
        << ",\n  \"with_findings\": " << count(kFindings)
        << ",\n  \"no_findings\": " << count(kNoFindings) << ",\n  \"baseline\": ";
    const bool compared = !s.baseline.empty();
    if (compared) {
        out << "{\n    \"db\": " << gc1log::JsonString(s.baseline) << ",\n    \"night\": "
            << (s.baselineNight.empty() ? "null" : gc1log::JsonString(s.baselineNight))
            << ",\n    \"reports\": " << s.baselineReports
            << ",\n    \"worse_count\": " << WorseCount(s)
            << ",\n    \"figures_tested\": " << s.figuresTested
            << ",\n    \"significance\": " << Printf("%g", s.significance)
            << ",\n    \"permutations\": " << s.permutations << ",\n    \"nights\": ";
        JsonStrings(out, s.baselineNights);
        out << ",\n    \"builds_compared\": ";
        JsonStrings(out, s.strata);
        out << ",\n    \"total\": {\n";
        JsonFigures(out, s.total, "      ");
        JsonAgainst(out, s.totalAgainst, "      ");
        out << "\n    },\n    \"gone_builds\": [";
        for (size_t i = 0; i < s.goneBuilds.size(); ++i) {
            const Build& b = s.goneBuilds[i];
            out << (i ? "," : "")
                << "\n    {\n      \"fingerprint\": " << gc1log::JsonString(b.fingerprint)
                << ",\n      \"name\": " << gc1log::JsonString(BuildName(b.fingerprint)) << ",\n";
            JsonFigures(out, b.figures, "      ");
            JsonDevices(out, "devices", b.devices, nullptr);
            out << "\n    }";
        }
        out << "\n    ],\n    \"no_fingerprint_before\": ";
        if (s.noFingerprintBefore.reports > 0) {
            out << "{\n";
            JsonFigures(out, s.noFingerprintBefore, "      ");
            out << "\n    }";
        } else {
            out << "null";
        }
        out << "\n  }";
    } else {
        out << "null";
    }
    out << ",\n  \"builds\": [";
    for (size_t i = 0; i < s.builds.size(); ++i) {
        const Build& b = s.builds[i];
        out << (i ? "," : "")
            << "\n    {\n      \"fingerprint\": " << gc1log::JsonString(b.fingerprint)
            << ",\n      \"name\": " << gc1log::JsonString(BuildName(b.fingerprint)) << ",\n";
        JsonFigures(out, b.figures, "      ");
        if (compared) JsonAgainst(out, b.against, "      ");
        // Passing the build only when nights are compared means a device's "baseline" key is
        // absent without a comparison, while within one it may be null for a device the baseline
        // lacks.
        JsonDevices(out, "devices", b.devices, compared ? &b : nullptr);
        if (compared) JsonDevices(out, "gone_devices", b.goneDevices, nullptr);
        out << "\n    }";
    }
    out << "\n  ],\n  \"open_first\": [";
    // Lists every report, with no limit like the text's kTextListed.
    for (size_t i = 0; i < s.openFirst.size(); ++i) {
        const OpenFirst& o = s.openFirst[i];
        out << (i ? "," : "") << "\n    {\"file\": " << gc1log::JsonString(DisplayPath(o.path))
            << ", \"line\": " << o.line
            << ", \"build\": " << gc1log::JsonString(BuildName(o.fingerprint))
            << ", \"kind\": " << gc1log::JsonString(o.kind) << ", \"count\": " << o.count << "}";
    }
    out << "\n  ],\n  \"unreadable_reports\": [";
    for (size_t i = 0; i < s.unreadable.size(); ++i) {
        out << (i ? "," : "")
            << "\n    {\"file\": " << gc1log::JsonString(DisplayPath(s.unreadable[i].first))
            << ", \"error\": "
            << gc1log::JsonString(DisplayError(s.unreadable[i].first, s.unreadable[i].second))
            << "}";
    }
    out << "\n  ],\n  \"gaps\": {\n    \"count\": " << s.gaps
        << ",\n    \"ended_in_recovery\": " << s.recoveryGaps << ",\n    \"percentiles\": [";
    for (size_t i = 0; i < s.percentiles.size(); ++i) {
        const Percentile& p = s.percentiles[i];
        // The fraction is null for a wait of 0, because Fraction's infinity would not be valid
        // JSON; gap_ms and wait_ms are still there to explain it.
        out << (i ? "," : "") << "\n      {\"p\": " << Printf("%g", p.p) << ", \"fraction\": "
            << (p.waitMs == 0 ? std::string("null") : Printf("%.6f", Fraction(p)))
            << ", \"gap_ms\": " << p.gapMs << ", \"wait_ms\": " << p.waitMs << "}";
    }
    // "counts" has one entry more than "bins" says: the last is for gaps that reached their wait
    // or passed it.
    out << "\n    ],\n    \"histogram\": {\"bins\": " << kGapBins << ", \"counts\": [";
    for (size_t i = 0; i < s.gapHistogram.size(); ++i) {
        out << (i ? ", " : "") << s.gapHistogram[i];
    }
    out << "]}\n  },\n  \"what_if\": [";
    JsonWhatIf(out, s.whatIf);
    out << "\n  ],\n  \"what_if_curve\": [";
    JsonWhatIf(out, s.whatIfCurve);
    out << "\n  ],\n  \"night\": " << gc1log::JsonString(s.night) << ",\n  \"history\": ";
    WriteHistoryJson(out, s);
    out << "\n}\n";
}

}  // namespace gc1fleet

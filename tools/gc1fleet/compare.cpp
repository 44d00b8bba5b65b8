// Tonight against the baseline: figures side by side and what got worse.

#include "compare.h"

#include <algorithm>
#include <map>

namespace gc1fleet {
namespace {

Against Of(const Figures& now, const Figures& before) {
    Against against;
    against.known = true;
    against.before = before;
    against.worse = Worse(now, before);
    return against;
}

}  // namespace

std::vector<std::string> Worse(const Figures& now, const Figures& before) {
    std::vector<std::string> worse;
    // a / now.armedMs > b / before.armedMs, with no armed time before meaning none to compare
    // against: any recovery tonight is worse.
    const __int128 nowRate = static_cast<__int128>(now.recoveries) * before.armedMs;
    const __int128 beforeRate = static_cast<__int128>(before.recoveries) * now.armedMs;
    if (now.recoveries > 0 && (before.armedMs == 0 || nowRate > beforeRate)) {
        worse.push_back("recoveries_per_armed_hour");
    }
    auto perReport = [&](uint64_t a, uint64_t b) {
        return static_cast<__int128>(a) * before.reports > static_cast<__int128>(b) * now.reports;
    };
    if (perReport(now.unreadable, before.unreadable)) worse.push_back("unreadable");
    if (perReport(now.noLibraryLines, before.noLibraryLines)) worse.push_back("no_library_lines");
    std::vector<std::string> kinds = kKindOrder;
    for (const auto& [kind, count] : now.kinds) {
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    }
    for (const std::string& kind : kinds) {
        if (perReport(KindCount(now, kind), KindCount(before, kind)))
            worse.push_back(FigureKey(kind));
    }
    return worse;
}

void Compare(Summary* tonight, const Summary& baseline, const std::string& baselineName) {
    tonight->baseline = baselineName;
    tonight->baselineReports = baseline.total.reports;
    tonight->totalAgainst = Of(tonight->total, baseline.total);
    std::map<std::string, const Build*> before;
    for (const Build& b : baseline.builds) before[b.fingerprint] = &b;
    for (Build& build : tonight->builds) {
        auto found = before.find(build.fingerprint);
        if (found == before.end()) continue;
        const Build& then = *found->second;
        build.against = Of(build.figures, then.figures);
        for (const auto& [model, figures] : build.devices) {
            auto device = then.devices.find(model);
            build.devicesAgainst[model] =
                device == then.devices.end() ? Against() : Of(figures, device->second);
        }
        for (const auto& [model, figures] : then.devices) {
            if (build.devices.count(model) == 0) build.goneDevices[model] = figures;
        }
        before.erase(found);
    }
    for (const Build& b : baseline.builds) {
        if (before.count(b.fingerprint) != 0) tonight->goneBuilds.push_back(b);
    }
}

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
    for (const Build& build : summary.builds) count += !build.against.known;
    return count;
}

}  // namespace gc1fleet

// gc1fleet: reads a test lab's bugreports into a store of readings and answers the morning's
// question: did GC1 get better or worse, where, and which reports to open first.
//
//   gc1fleet [--jobs N] [--db FILE] [--no-wait] [--night LABEL] [--json FILE|-] [--html FILE]
//            [--baseline DB | --baseline-night LABEL | --baseline-last N] [--history N]
//            [--what-if MS,MS,...] [--significance P] [--replace] INPUT...
//
// Each report is read by gc1log's reader and session model in a job: one of --jobs worker
// processes, so a report that crashes the reader or exceeds a job's memory fails alone. A rerun
// reads only reports whose path, size or modification time changed, or that another reader
// version read. --html writes the summary as a page; --baseline sets it against another night's
// store, --baseline-night against a night of this one, --baseline-last against the last nights
// before tonight's, pooled. Each run records its night (--night) with its reports and figures,
// replacing a night of the same label only when they share a report or --replace says so;
// --history shows the last nights'. The files of --json and --html are written whole or not at
// all (output.h). One run at a time writes a store
// (lock.h); another waits for it, or with --no-wait ends at once. The summary is read and the
// night recorded in one transaction, so the summary is what the run's inputs hold.
//
// Exit status: 0 every report read and none with a finding, 1 findings, 2 bad usage or no report
// readable, 4 some reports unreadable and none with a finding, 5 another run writes the store
// (--no-wait).

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "command_line.h"
#include "compare.h"
#include "history.h"
#include "inputs.h"
#include "jobs.h"
#include "lock.h"
#include "output.h"
#include "page.h"
#include "reading.h"
#include "store.h"
#include "summary.h"
#include "version.h"

namespace {

constexpr char kUsage[] =
    "usage: gc1fleet [--jobs N] [--db FILE] [--no-wait] [--night LABEL] [--json FILE|-]\n"
    "                [--html FILE] [--baseline DB | --baseline-night LABEL | --baseline-last N]\n"
    "                [--history N] [--what-if MS,MS,...] [--significance P] [--replace]\n"
    "                INPUT...\n"
    "  INPUT: a report (bugreport .zip or text, logcat text, .gz), a directory (read\n"
    "         recursively), a glob, or @FILE naming one input a line\n"
    "  --jobs N        reports read at once, each by a worker process (default: every core)\n"
    "  --db FILE       the store of readings (default: gc1fleet.db)\n"
    "  --no-wait       when another run writes the store, end (status 5) rather than wait\n"
    "  --night LABEL   the night this run is recorded as, in place of a run's before under it\n"
    "                  (default: the date of the newest dumpstate time among the reports)\n"
    "  --replace       record the night even when the night stored under its label shares no\n"
    "                  report with this run's\n"
    "  --json FILE|-   the summary as JSON too (-: on standard output, the text on standard "
    "error)\n"
    "  --html FILE     the summary as a page too, one self-contained HTML file\n"
    "  --baseline DB   another night's store: each figure against that night's, the worse marked\n"
    "  --baseline-night LABEL  the same against a night of this store\n"
    "  --baseline-last N  the same against the last N nights of this store before tonight's,\n"
    "                  their reports pooled\n"
    "  --history N     each build's figures over the last N nights, tonight's the last\n"
    "  --what-if MS,.. wait times to try on the fleet's gaps besides those in force\n"
    "  --significance P  the family-wise level a rise against the baseline must pass to be\n"
    "                  marked worse (default 0.05)\n"
    "  --version       print the version\n"
    "exit status: 0 every report read, none with a finding; 1 findings; 2 bad usage or no report\n"
    "readable; 4 some reports unreadable, none with a finding; 5 another run writes the store\n"
    "and --no-wait was given\n";

constexpr int kStoreBusy = 5;

int UsageError(const std::string& what) {
    std::cerr << gc1tools::UsageError("gc1fleet", what) << "\n";
    return 2;
}

int Cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return 1;
}

// Whether the stored reading of path still holds: same size and modification time, same reader.
bool Unchanged(const std::string& path,
               const std::unordered_map<std::string, gc1fleet::StoredIdentity>& stored) {
    auto found = stored.find(path);
    if (found == stored.end() || found->second.readerVersion != gc1tools::kVersion) return false;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    const int64_t mtimeNs =
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return static_cast<uint64_t>(st.st_size) == found->second.size &&
           mtimeNs == found->second.mtimeNs;
}

std::string LocalTime(time_t when) {
    struct tm local;
    char text[32];
    localtime_r(&when, &local);
    strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// GC1FLEET_HOLD_STORE (tests only) names a file the run reads to its end once it holds the
// store, before it reads a report: a test holds a run there with a FIFO.
void HoldIfAsked() {
    const char* path = getenv("GC1FLEET_HOLD_STORE");
    if (path == nullptr || *path == '\0') return;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[256];
    while (read(fd, buffer, sizeof(buffer)) > 0 || errno == EINTR) {
    }
    close(fd);
}

// A run under the label of a stored night replaces it: said so, with both nights' reports; and
// refused (2) when the two share no report, unless --replace. 0 to go on.
int CheckReplace(gc1fleet::Store& store, const gc1fleet::Summary& summary,
                 const std::vector<std::string>& paths, bool replace, const std::string& dbPath) {
    std::string error;
    std::vector<gc1fleet::Night> stored;
    std::vector<std::string> storedPaths;
    if (!store.LoadNights(summary.night, 1, &stored, &error) ||
        !store.NightPaths({summary.night}, &storedPaths, &error)) {
        std::cerr << error << "\n";
        return 2;
    }
    if (stored.empty()) return 0;
    const uint64_t before = stored[0].total.reports;
    const std::unordered_set<std::string> now(paths.begin(), paths.end());
    const bool shared = std::any_of(storedPaths.begin(), storedPaths.end(),
                                    [&](const std::string& p) { return now.count(p) != 0; });
    auto reports = [](uint64_t n) { return std::to_string(n) + (n == 1 ? " report" : " reports"); };
    if (!shared && !replace) {
        std::cerr << "gc1fleet: " << dbPath << ": night " << summary.night << " is stored with "
                  << reports(before) << ", none of them this run's "
                  << reports(summary.total.reports)
                  << ": not replaced (give --night LABEL for a night of its own, or --replace)\n";
        return 2;
    }
    std::cerr << "gc1fleet: night " << summary.night << " replaced: " << reports(before)
              << " recorded before, " << reports(summary.total.reports) << " now\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    gc1fleet::IgnoreFileSizeSignal();
    const std::string started = LocalTime(time(nullptr));
    int64_t jobs = Cores();
    std::string dbPath = "gc1fleet.db";
    std::string jsonPath;
    std::string htmlPath;
    std::string baselinePath;
    std::string baselineNight;
    std::string nightLabel;
    int64_t history = 0;
    int64_t baselineLast = 0;
    bool replace = false;
    bool wait = true;
    std::vector<int64_t> whatIf;
    double significance = 0.05;
    std::vector<std::string> inputs;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.empty() || arg[0] != '-') {
            inputs.push_back(arg);
            continue;
        }
        if (arg == "-") {
            return UsageError("reads report files, not standard input: name a report's path");
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--version") {
            std::cout << gc1tools::VersionLine("gc1fleet") << "\n";
            return 0;
        }
        if (arg == "--no-wait" || arg == "--replace") {
            (arg == "--no-wait" ? wait : replace) = arg == "--replace";
            continue;
        }
        if (arg != "--jobs" && arg != "--db" && arg != "--json" && arg != "--html" &&
            arg != "--baseline" && arg != "--baseline-night" && arg != "--night" &&
            arg != "--history" && arg != "--what-if" && arg != "--significance" &&
            arg != "--baseline-last") {
            std::cerr << gc1tools::UnknownOption("gc1fleet", arg) << "\n";
            return 2;
        }
        if (i + 1 >= argc) return UsageError(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--jobs") {
            if (!gc1tools::ParseWholeNumber(value, 1, 4096, &jobs)) {
                return UsageError("--jobs takes a number of jobs from 1 to 4096, not '" + value +
                                  "'");
            }
        } else if (arg == "--db") {
            dbPath = value;
        } else if (arg == "--json") {
            jsonPath = value;
        } else if (arg == "--html") {
            if (value.empty() || value == "-") return UsageError("--html needs a file name");
            htmlPath = value;
        } else if (arg == "--significance") {
            char* end = nullptr;
            significance = strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(significance > 0 && significance < 1)) {
                return UsageError("--significance takes a level between 0 and 1, not '" + value +
                                  "'");
            }
        } else if (arg == "--baseline") {
            if (value.empty()) return UsageError("--baseline needs a store's file name");
            baselinePath = value;
        } else if (arg == "--baseline-night") {
            if (value.empty()) return UsageError("--baseline-night needs a night's label");
            baselineNight = value;
        } else if (arg == "--night") {
            if (value.empty()) return UsageError("--night needs a label");
            nightLabel = value;
        } else if (arg == "--baseline-last") {
            if (!gc1tools::ParseWholeNumber(value, 1, 100000, &baselineLast)) {
                return UsageError("--baseline-last takes a number of nights from 1, not '" + value +
                                  "'");
            }
        } else if (arg == "--history") {
            if (!gc1tools::ParseWholeNumber(value, 1, 100000, &history)) {
                return UsageError("--history takes a number of nights from 1, not '" + value + "'");
            }
        } else {
            size_t start = 0;
            while (start <= value.size()) {
                const size_t comma = std::min(value.find(',', start), value.size());
                int64_t ms = 0;
                if (!gc1tools::ParseWholeNumber(value.substr(start, comma - start), 1, INT32_MAX,
                                                &ms)) {
                    return UsageError(
                        "--what-if takes wait times in ms, whole numbers from 1 "
                        "separated by commas, not '" +
                        value + "'");
                }
                whatIf.push_back(ms);
                start = comma + 1;
            }
        }
    }
    if (inputs.empty()) return UsageError("no input given");
    {
        std::vector<std::string> baselines;
        if (!baselinePath.empty()) baselines.push_back("--baseline " + baselinePath);
        if (!baselineNight.empty()) baselines.push_back("--baseline-night " + baselineNight);
        if (baselineLast > 0)
            baselines.push_back("--baseline-last " + std::to_string(baselineLast));
        if (baselines.size() > 1) {
            return UsageError(baselines[0] + " and " + baselines[1] +
                              " are two baselines: give one");
        }
    }
    if (dbPath.empty()) return UsageError("--db needs a file name");

    std::vector<std::string> paths;
    std::string error;
    if (!gc1fleet::ExpandInputs(inputs,
                                {dbPath, dbPath + "-wal", dbPath + "-shm", dbPath + "-journal",
                                 gc1fleet::LockPath(dbPath)},
                                &paths, &error)) {
        std::cerr << "gc1fleet: " << error << "\n";
        return 2;
    }
    if (paths.empty()) {
        std::cerr << "gc1fleet: no report in the inputs given\n";
        return 2;
    }

    // The baseline is read before any report, so that a wrong one costs nothing.
    std::vector<gc1fleet::Reading> baselineReadings;
    if (!baselinePath.empty()) {
        gc1fleet::Store baseline;
        if (!baseline.OpenToRead(baselinePath, &error) || !baseline.Begin(false, &error) ||
            !baseline.LoadAll(&baselineReadings, &error) || !baseline.Commit(&error)) {
            return UsageError("--baseline " + error);
        }
    }

    // Made now, so that an output that cannot be written costs nothing; renamed over the
    // target only once written whole.
    gc1fleet::OutputFile jsonFile, htmlFile;
    for (auto [path, file] : {std::pair(&jsonPath, &jsonFile), std::pair(&htmlPath, &htmlFile)}) {
        if (path->empty() || *path == "-") continue;
        if (!file->Open(*path, &error)) {
            std::cerr << "gc1fleet: " << error << "\n";
            return 2;
        }
    }

    gc1fleet::StoreLock lock;
    std::string holder;
    const auto locked = lock.Take(
        dbPath, "pid " + std::to_string(getpid()) + ", started " + started, wait,
        [&](const std::string& who) {
            std::cerr << "gc1fleet: " << dbPath << ": another run writes the store (" << who
                      << "); waiting for it to end\n";
        },
        &holder, &error);
    if (locked == gc1fleet::StoreLock::Result::kBusy) {
        std::cerr << "gc1fleet: " << dbPath << ": another run writes the store (" << holder
                  << "); not waiting (--no-wait)\n";
        return kStoreBusy;
    }
    if (locked == gc1fleet::StoreLock::Result::kFailed) {
        std::cerr << error << "\n";
        return 2;
    }
    HoldIfAsked();

    gc1fleet::Store store;
    std::unordered_map<std::string, gc1fleet::StoredIdentity> stored;
    if (!store.Open(dbPath, &error) || !store.Identities(&stored, &error)) {
        std::cerr << error << "\n";
        return 2;
    }
    if (!baselineNight.empty()) {
        std::vector<std::string> labels, nightPaths;
        if (!store.NightLabels(&labels, &error) || !store.Begin(false, &error)) {
            std::cerr << error << "\n";
            return 2;
        }
        if (std::find(labels.begin(), labels.end(), baselineNight) == labels.end()) {
            std::string known;
            for (size_t i = labels.size() > 5 ? labels.size() - 5 : 0; i < labels.size(); ++i) {
                known += (known.empty() ? "" : ", ") + labels[i];
            }
            return UsageError("--baseline-night " + baselineNight + ": no such night in " + dbPath +
                              " (" + (known.empty() ? "none recorded" : "the last: " + known) +
                              ")");
        }
        // The night's reports as the store holds them, before tonight's reading replaces any.
        if (!store.NightPaths({baselineNight}, &nightPaths, &error) ||
            !store.Load(nightPaths, &baselineReadings, &error) || !store.Commit(&error)) {
            std::cerr << error << "\n";
            return 2;
        }
    }
    std::vector<std::string> toRead;
    for (const std::string& path : paths) {
        if (!Unchanged(path, stored)) toRead.push_back(path);
    }
    bool storeFailed = false;
    gc1fleet::RunJobs(toRead, static_cast<int>(jobs), [&](gc1fleet::Reading reading) {
        std::string saveError;
        if (!storeFailed && !store.Save(reading, gc1tools::kVersion, &saveError)) {
            std::cerr << saveError << "\n";
            storeFailed = true;
        }
    });
    if (storeFailed) return 2;

    // The summary is read, tonight recorded and the nights read back in one transaction.
    std::vector<gc1fleet::Reading> readings;
    if (!store.Begin(true, &error) || !store.Load(paths, &readings, &error)) {
        std::cerr << error << "\n";
        return 2;
    }
    gc1fleet::Summary summary = gc1fleet::Summarize(readings, whatIf);
    summary.readNow = toRead.size();
    summary.night =
        nightLabel.empty() ? gc1fleet::DefaultNight(readings, time(nullptr)) : nightLabel;
    std::vector<std::string> pooled;
    if (baselineLast > 0) {
        std::vector<std::string> nightPaths;
        if (!store.NightsBefore(summary.night, static_cast<size_t>(baselineLast), &pooled,
                                &error) ||
            !store.NightPaths(pooled, &nightPaths, &error) ||
            !store.Load(nightPaths, &baselineReadings, &error)) {
            std::cerr << error << "\n";
            return 2;
        }
        if (pooled.empty()) {
            return UsageError("--baseline-last " + std::to_string(baselineLast) + ": " + dbPath +
                              " has no night before " + summary.night);
        }
    }
    const int replaced = CheckReplace(store, summary, paths, replace, dbPath);
    if (replaced != 0) return replaced;
    if (!store.SaveNight(gc1fleet::NightOf(summary, started), paths, gc1tools::kVersion, &error) ||
        (history > 0 && !store.LoadNights(summary.night, static_cast<size_t>(history),
                                          &summary.history, &error)) ||
        !store.Commit(&error)) {
        std::cerr << error << "\n";
        return 2;
    }
    if (!baselinePath.empty() || !baselineNight.empty() || baselineLast > 0) {
        gc1fleet::Compare(&summary, gc1fleet::Summarize(baselineReadings, whatIf),
                          baselinePath.empty() ? dbPath : baselinePath, significance);
        summary.baselineNight = baselineNight;
        summary.baselineNights = pooled;
    }

    gc1fleet::WriteText(jsonPath == "-" ? std::cerr : std::cout, summary);
    if (jsonPath == "-") {
        gc1fleet::WriteJson(std::cout, summary);
    } else if (!jsonPath.empty()) {
        std::ostringstream json;
        gc1fleet::WriteJson(json, summary);
        if (!jsonFile.Commit(json.str(), &error)) {
            std::cerr << "gc1fleet: " << error << "\n";
            return 2;
        }
    }
    if (!htmlPath.empty()) {
        std::ostringstream page;
        gc1fleet::WritePage(page, summary);
        if (!htmlFile.Commit(page.str(), &error)) {
            std::cerr << "gc1fleet: " << error << "\n";
            return 2;
        }
    }
    std::cout.flush();

    const gc1fleet::Figures& total = summary.total;
    if (summary.verdicts.count(gc1fleet::kFindings) != 0) return 1;
    if (total.unreadable == total.reports) {
        std::cerr << "gc1fleet: no report could be read\n";
        return 2;
    }
    return total.unreadable > 0 ? 4 : 0;
}

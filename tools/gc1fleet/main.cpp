// gc1fleet: reads a test lab's bugreports into a store of readings and answers the morning's
// question: did GC1 get better or worse, where, and which reports to open first.
//
//   gc1fleet [--jobs N] [--db FILE] [--no-wait] [--night LABEL] [--json FILE|-] [--html FILE|-]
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
// all (output.h); "-" is standard output, for one of them at a time. One run at a time writes a
// store (lock.h); another waits for it, or with --no-wait ends at once. The summary is read and
// the night recorded in one transaction, so the summary is what the run's inputs hold. A command
// line that is refused makes nothing: no store, no lock, no output.
//
// Exit status: 0 every report read and none with a finding, 1 findings, 2 bad usage or no report
// readable, 4 some reports unreadable and none with a finding, 5 another run writes the store
// (--no-wait).

#include <fcntl.h>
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
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "command_line.h"
#include "compare.h"
#include "history.h"
#include "inputs.h"
#include "jobs.h"
#include "lock.h"
#include "options.h"
#include "output.h"
#include "page.h"
#include "reading.h"
#include "store.h"
#include "summary.h"
#include "version.h"

namespace {

using gc1fleet::kFailed;
using gc1fleet::kGoOn;
using gc1fleet::kProgram;
using gc1fleet::Options;
using gc1fleet::UsageError;

constexpr int kStoreBusy = 5;

// Every message of a failed step: "gc1fleet: night.db: cannot read the store: ...".
int Failed(const std::string& error) {
    std::cerr << kProgram << ": " << error << "\n";
    return kFailed;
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

// "--baseline-night 2024-04-30: no such night in lab.db (the last: 2024-05-01, 2024-05-02)"
int NoSuchNight(const Options& o, const std::vector<std::string>& labels) {
    std::string known;
    for (size_t i = labels.size() > 5 ? labels.size() - 5 : 0; i < labels.size(); ++i) {
        known += (known.empty() ? "" : ", ") + labels[i];
    }
    return UsageError("--baseline-night " + o.baselineNight + ": no such night in " + o.dbPath +
                      " (" + (known.empty() ? "none recorded" : "the last: " + known) + ")");
}

// "--baseline-last 7: lab.db has no night before 2024-05-01"
int NoNightBefore(const Options& o, const std::string& night) {
    return UsageError("--baseline-last " + std::to_string(o.baselineLast) + ": " + o.dbPath +
                      " has no night " + (night.empty() ? "recorded" : "before " + night));
}

// One run, step by step. Each step returns kGoOn, or the exit status the run ends with.
class Run {
public:
    explicit Run(const Options& options) : mOptions(options), mStarted(LocalTime(time(nullptr))) {}

    int Main() {
        for (int (Run::*step)() : {&Run::FindReports, &Run::ReadBaselineStore, &Run::OpenOutputs,
                                   &Run::CheckNewStore, &Run::HoldStore, &Run::OpenStore,
                                   &Run::ReadReports, &Run::SummarizeNight, &Run::WriteOutputs}) {
            const int status = (this->*step)();
            if (status != kGoOn) return status;
        }
        return ExitStatus();
    }

private:
    // The inputs' reports, the store's files and the outputs left out.
    int FindReports() {
        std::vector<std::string> skip = gc1fleet::StoreFiles(mOptions.dbPath);
        for (const std::string* path : {&mOptions.jsonPath, &mOptions.htmlPath}) {
            if (!path->empty() && *path != "-") skip.push_back(*path);
        }
        std::string error;
        if (!gc1fleet::ExpandInputs(mOptions.inputs, skip, &mPaths, &error)) return Failed(error);
        if (mPaths.empty()) return Failed("no report in the inputs given");
        return kGoOn;
    }

    // --baseline, read before any report, so that a wrong one costs nothing.
    int ReadBaselineStore() {
        if (mOptions.baselinePath.empty()) return kGoOn;
        gc1fleet::Store baseline;
        std::string error;
        if (!baseline.OpenToRead(mOptions.baselinePath, &error) || !baseline.Begin(false, &error) ||
            !baseline.LoadAll(&mBaseline, &error) || !baseline.Commit(&error)) {
            return UsageError("--baseline " + error);
        }
        return kGoOn;
    }

    // Made now, so that an output that cannot be written costs nothing; renamed over the
    // target only once written whole.
    int OpenOutputs() {
        std::string error;
        for (auto [path, file] : {std::pair(&mOptions.jsonPath, &mJsonFile),
                                  std::pair(&mOptions.htmlPath, &mHtmlFile)}) {
            if (path->empty() || *path == "-") continue;
            if (!file->Open(*path, &error)) return Failed(error);
        }
        return kGoOn;
    }

    // What a store not made yet cannot give is refused before the lock and the store are made
    // for it: a night to compare with, and a store that a directory stands in the place of.
    int CheckNewStore() {
        struct stat st;
        if (stat(mOptions.dbPath.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return kGoOn;
            gc1fleet::Store store;
            std::string error;
            store.Open(mOptions.dbPath, &error);  // SQLite's own refusal of a directory
            return Failed(error);
        }
        if (errno != ENOENT) return kGoOn;  // said when the lock or the store is opened
        if (!mOptions.baselineNight.empty()) return NoSuchNight(mOptions, {});
        if (mOptions.baselineLast > 0) return NoNightBefore(mOptions, mOptions.nightLabel);
        return kGoOn;
    }

    int HoldStore() {
        std::string holder, error;
        const auto locked = mLock.Take(
            mOptions.dbPath, "pid " + std::to_string(getpid()) + ", started " + mStarted,
            mOptions.wait,
            [&](const std::string& who) {
                std::cerr << kProgram << ": " << mOptions.dbPath
                          << ": another run writes the store (" << who
                          << "); waiting for it to end\n";
            },
            &holder, &error);
        if (locked == gc1fleet::StoreLock::Result::kBusy) {
            std::cerr << kProgram << ": " << mOptions.dbPath << ": another run writes the store ("
                      << holder << "); not waiting (--no-wait)\n";
            return kStoreBusy;
        }
        if (locked == gc1fleet::StoreLock::Result::kFailed) return Failed(error);
        HoldIfAsked();
        return kGoOn;
    }

    // The store, what it holds of each report, and what it can give as a baseline.
    int OpenStore() {
        std::string error;
        if (!mStore.Open(mOptions.dbPath, &error) || !mStore.Identities(&mStored, &error)) {
            return Failed(error);
        }
        if (mOptions.baselineLast > 0) {
            // Without --night, whether tonight's night has one before it is known only once its
            // reports are read; a store of no night at all is refused now.
            std::vector<std::string> before;
            if (!mStore.NightsBefore(mOptions.nightLabel, 1, &before, &error)) return Failed(error);
            if (before.empty()) return NoNightBefore(mOptions, mOptions.nightLabel);
        }
        if (mOptions.baselineNight.empty()) return kGoOn;
        std::vector<std::string> labels, nightPaths;
        if (!mStore.NightLabels(&labels, &error) || !mStore.Begin(false, &error)) {
            return Failed(error);
        }
        if (std::find(labels.begin(), labels.end(), mOptions.baselineNight) == labels.end()) {
            return NoSuchNight(mOptions, labels);
        }
        // The night's reports as the store holds them, before tonight's reading replaces any.
        if (!mStore.NightPaths({mOptions.baselineNight}, &nightPaths, &error) ||
            !mStore.Load(nightPaths, &mBaseline, &error) || !mStore.Commit(&error)) {
            return Failed(error);
        }
        return kGoOn;
    }

    // The reports the store does not hold as they are, each read in a job and stored.
    int ReadReports() {
        std::vector<std::string> toRead;
        for (const std::string& path : mPaths) {
            if (!Unchanged(path, mStored)) toRead.push_back(path);
        }
        mReadNow = toRead.size();
        bool storeFailed = false;
        gc1fleet::RunJobs(toRead, static_cast<int>(mOptions.jobs), [&](gc1fleet::Reading reading) {
            std::string error;
            if (!storeFailed && !mStore.Save(reading, gc1tools::kVersion, &error)) {
                Failed(error);
                storeFailed = true;
            }
        });
        return storeFailed ? kFailed : kGoOn;
    }

    // The summary is read, tonight recorded and the nights read back in one transaction; then
    // set against the baseline.
    int SummarizeNight() {
        std::vector<gc1fleet::Reading> readings;
        std::string error;
        if (!mStore.Begin(true, &error) || !mStore.Load(mPaths, &readings, &error)) {
            return Failed(error);
        }
        mSummary = gc1fleet::Summarize(readings, mOptions.whatIf);
        mSummary.readNow = mReadNow;
        mSummary.night = mOptions.nightLabel.empty()
                             ? gc1fleet::DefaultNight(readings, time(nullptr))
                             : mOptions.nightLabel;
        std::vector<std::string> pooled;
        if (mOptions.baselineLast > 0) {
            std::vector<std::string> nightPaths;
            if (!mStore.NightsBefore(mSummary.night, static_cast<size_t>(mOptions.baselineLast),
                                     &pooled, &error) ||
                !mStore.NightPaths(pooled, &nightPaths, &error) ||
                !mStore.Load(nightPaths, &mBaseline, &error)) {
                return Failed(error);
            }
            if (pooled.empty()) return NoNightBefore(mOptions, mSummary.night);
        }
        const int replaced = CheckReplace();
        if (replaced != kGoOn) return replaced;
        if (!mStore.SaveNight(gc1fleet::NightOf(mSummary, mStarted), mPaths, gc1tools::kVersion,
                              &error) ||
            (mOptions.history > 0 &&
             !mStore.LoadNights(mSummary.night, static_cast<size_t>(mOptions.history),
                                &mSummary.history, &error)) ||
            !mStore.Commit(&error)) {
            return Failed(error);
        }
        if (mOptions.Compared()) {
            gc1fleet::Compare(
                &mSummary, gc1fleet::Summarize(mBaseline, mOptions.whatIf),
                mOptions.baselinePath.empty() ? mOptions.dbPath : mOptions.baselinePath,
                mOptions.significance);
            mSummary.baselineNight = mOptions.baselineNight;
            mSummary.baselineNights = pooled;
        }
        return kGoOn;
    }

    // A run under the label of a stored night replaces it: said so, with both nights' reports;
    // and refused when the two share no report, unless --replace.
    int CheckReplace() {
        std::string error;
        std::vector<gc1fleet::Night> stored;
        std::vector<std::string> storedPaths;
        if (!mStore.LoadNights(mSummary.night, 1, &stored, &error) ||
            !mStore.NightPaths({mSummary.night}, &storedPaths, &error)) {
            return Failed(error);
        }
        if (stored.empty()) return kGoOn;
        const uint64_t before = stored[0].total.reports;
        const uint64_t now = mSummary.total.reports;
        const std::unordered_set<std::string> paths(mPaths.begin(), mPaths.end());
        const bool shared = std::any_of(storedPaths.begin(), storedPaths.end(),
                                        [&](const std::string& p) { return paths.count(p) != 0; });
        auto reports = [](uint64_t n) {
            return gc1tools::Plural(static_cast<int64_t>(n), "report", "reports");
        };
        if (!shared && !mOptions.replace) {
            return Failed(mOptions.dbPath + ": night " + mSummary.night + " is stored with " +
                          reports(before) + ", none of them this run's " + reports(now) +
                          ": not replaced (give --night LABEL for a night of its own, or "
                          "--replace)");
        }
        std::cerr << kProgram << ": night " << mSummary.night << " replaced: " << reports(before)
                  << " recorded before, " << reports(now) << " now\n";
        return kGoOn;
    }

    // The text on standard output, or on standard error when an output takes standard output;
    // the files written whole.
    int WriteOutputs() {
        const bool toStdout = mOptions.jsonPath == "-" || mOptions.htmlPath == "-";
        gc1fleet::WriteText(toStdout ? std::cerr : std::cout, mSummary);
        std::string error;
        for (auto [path, file, write] :
             {std::tuple(&mOptions.jsonPath, &mJsonFile, &gc1fleet::WriteJson),
              std::tuple(&mOptions.htmlPath, &mHtmlFile, &gc1fleet::WritePage)}) {
            if (path->empty()) continue;
            if (*path == "-") {
                write(std::cout, mSummary);
                continue;
            }
            std::ostringstream content;
            write(content, mSummary);
            if (!file->Commit(content.str(), &error)) return Failed(error);
        }
        // A summary cut short on a full disk is no summary.
        if (!std::cout.flush()) return Failed("standard output: cannot write the summary");
        return kGoOn;
    }

    int ExitStatus() const {
        const gc1fleet::Figures& total = mSummary.total;
        if (mSummary.verdicts.count(gc1fleet::kFindings) != 0) return 1;
        if (total.unreadable == total.reports) return Failed("no report could be read");
        return total.unreadable > 0 ? 4 : 0;
    }

    const Options& mOptions;
    const std::string mStarted;
    std::vector<std::string> mPaths;           // the inputs' reports
    std::vector<gc1fleet::Reading> mBaseline;  // the readings of whatever baseline was given
    gc1fleet::OutputFile mJsonFile, mHtmlFile;
    gc1fleet::StoreLock mLock;
    gc1fleet::Store mStore;
    std::unordered_map<std::string, gc1fleet::StoredIdentity> mStored;
    size_t mReadNow = 0;
    gc1fleet::Summary mSummary;
};

}  // namespace

int main(int argc, char** argv) {
    gc1fleet::IgnoreFileSizeSignal();
    Options options;
    const int parsed = gc1fleet::ParseCommandLine(argc, argv, &options);
    if (parsed != kGoOn) return parsed;
    return Run(options).Main();
}

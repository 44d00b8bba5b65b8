// gc1fleet's command line in the GNU form: getopt_long, each value checked as it is read, then
// what the options say against each other.

#include "options.h"

#include <getopt.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "command_line.h"
#include "inputs.h"
#include "lock.h"
#include "version.h"

namespace gc1fleet {
namespace {

// Reads the command line into an Options. ParseCommandLine walks the arguments with getopt_long,
// passes each option that has a value to SetValue, gathers the inputs, and last asks Disagreement
// to compare the finished options, which has to wait because options may come in any order.
// SetValue and Disagreement return an error text that is empty when all is well; UsageError prints
// it and supplies the exit status. StoreFiles lists the paths that belong to a database, which
// Disagreement keeps the outputs away from.
constexpr char kUsage[] =
    "usage: gc1fleet [--jobs N] [--db FILE] [--no-wait] [--night LABEL] [--json FILE|-]\n"
    "                [--html FILE|-] [--baseline DB | --baseline-night LABEL | --baseline-last N]\n"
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
    "  --json FILE|-   the summary as JSON too (-: on standard output, the text on standard\n"
    "                  error)\n"
    "  --html FILE|-   the summary as a page too, one self-contained HTML file (-: on standard\n"
    "                  output, the text on standard error)\n"
    "  --baseline DB   another night's store: each figure against that night's, the worse marked\n"
    "  --baseline-night LABEL  the same against a night of this store\n"
    "  --baseline-last N  the same against the last N nights of this store before tonight's,\n"
    "                  their reports pooled\n"
    "  --history N     each build's figures over the last N nights, tonight's the last\n"
    "  --what-if MS,.. wait times to try on the fleet's gaps besides those in force\n"
    "  --significance P  the family-wise level a rise against the baseline must pass to be\n"
    "                  marked worse (default 0.05)\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "An option's value follows it as the next argument or after '=' (--jobs=4).\n"
    "exit status: 0 every report read, none with a finding; 1 findings; 2 bad usage or no report\n"
    "readable; 4 some reports unreadable, none with a finding; 5 another run writes the store\n"
    "and --no-wait was given\n";

// Counts the CPUs the affinity mask lets this process run on, so taskset or a cpuset lowers the
// default: 4 allowed of 16 gives 4. When the call fails the answer is 1.
int Cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return 1;
}

// Numbered from 256, past any character code, so that an id cannot be taken for the 1, 'h', ':' or
// '?' that getopt_long also returns to ParseCommandLine.
enum OptionId {
    kJobs = 256,
    kDb,
    kNoWait,
    kNight,
    kReplace,
    kJson,
    kHtml,
    kBaseline,
    kBaselineNight,
    kBaselineLast,
    kHistory,
    kWhatIf,
    kSignificance,
    kVersion,
};

// The null flag in each row makes getopt_long return the row's last field. --help uses 'h' so that
// it shares the branch of -h, and the all-zero row marks the end of the table.
const option kLongOptions[] = {
    {"jobs", required_argument, nullptr, kJobs},
    {"db", required_argument, nullptr, kDb},
    {"no-wait", no_argument, nullptr, kNoWait},
    {"night", required_argument, nullptr, kNight},
    {"replace", no_argument, nullptr, kReplace},
    {"json", required_argument, nullptr, kJson},
    {"html", required_argument, nullptr, kHtml},
    {"baseline", required_argument, nullptr, kBaseline},
    {"baseline-night", required_argument, nullptr, kBaselineNight},
    {"baseline-last", required_argument, nullptr, kBaselineLast},
    {"history", required_argument, nullptr, kHistory},
    {"what-if", required_argument, nullptr, kWhatIf},
    {"significance", required_argument, nullptr, kSignificance},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// "--what-if 3000,5000": the wait times added to options; false for anything but whole numbers
// from 1 separated by commas.
bool AddWaitTimes(const std::string& value, std::vector<int64_t>* whatIf) {
    // For "3000,5000" the first comma is at 4, so 3000 is added and start becomes 5; no comma
    // follows, min turns npos into the length 9, 5000 is added and start becomes 10, which ends
    // the loop.
    size_t start = 0;
    // <= rather than <: after a trailing comma start equals the length, and the empty piece is
    // still handed to ParseWholeNumber instead of being passed over. An empty value takes the same
    // path.
    while (start <= value.size()) {
        const size_t comma = std::min(value.find(',', start), value.size());
        int64_t ms = 0;
        if (!gc1tools::ParseWholeNumber(value.substr(start, comma - start), 1, INT32_MAX, &ms)) {
            return false;
        }
        // Appended, so a second --what-if adds to the first, where a repeated --jobs or --db keeps
        // the last value.
        whatIf->push_back(ms);
        start = comma + 1;
    }
    return true;
}

// A value that cannot be empty: empty when *field is set to it, else what is wrong.
std::string SetText(const std::string& value, const char* empty, std::string* field) {
    // For a baseline or an output an empty field means that the option was not given, so an empty
    // value let through would pass for no option at all.
    if (value.empty()) return empty;
    *field = value;
    return "";
}

// Sets the option id takes to value: empty when it takes it, else what is wrong with it.
std::string SetValue(int id, const std::string& value, Options* o) {
    const std::string quoted = "'" + value + "'";
    switch (id) {
        case kJobs:
            if (gc1tools::ParseWholeNumber(value, 1, 4096, &o->jobs)) return "";
            return "--jobs takes a number of jobs from 1 to 4096, not " + quoted;
        case kDb:
            // "-" means standard output for --json and --html, so it is refused here rather than
            // taken as a file of that name; ./- still names one.
            if (value == "-") return "--db needs a file name: the store cannot be standard output";
            return SetText(value, "--db needs a file name", &o->dbPath);
        case kNight:
            return SetText(value, "--night needs a label", &o->nightLabel);
        case kJson:
            return SetText(value, "--json needs a file name, or - for standard output",
                           &o->jsonPath);
        case kHtml:
            return SetText(value, "--html needs a file name, or - for standard output",
                           &o->htmlPath);
        case kBaseline:
            if (value == "-") return "--baseline needs a store's file name, not standard input";
            return SetText(value, "--baseline needs a store's file name", &o->baselinePath);
        case kBaselineNight:
            return SetText(value, "--baseline-night needs a night's label", &o->baselineNight);
        case kBaselineLast:
            // From 1, because 0 is the value that stands for no --baseline-last in Compared and
            // Disagreement.
            if (gc1tools::ParseWholeNumber(value, 1, 100000, &o->baselineLast)) return "";
            return "--baseline-last takes a number of nights from 1, not " + quoted;
        case kHistory:
            if (gc1tools::ParseWholeNumber(value, 1, 100000, &o->history)) return "";
            return "--history takes a number of nights from 1, not " + quoted;
        case kWhatIf:
            if (AddWaitTimes(value, &o->whatIf)) return "";
            return "--what-if takes wait times in ms, whole numbers from 1 separated by commas, "
                   "not " +
                   quoted;
        case kSignificance: {
            char* end = nullptr;
            // strtod stops at the first character it cannot use, so end must have reached the
            // terminator: 0.05 passes, 0.05x does not. Both bounds are excluded, and nan fails the
            // comparisons. The field is written before the check; on a refusal ParseCommandLine
            // returns without going on.
            o->significance = strtod(value.c_str(), &end);
            if (!value.empty() && *end == '\0' && o->significance > 0 && o->significance < 1) {
                return "";
            }
            return "--significance takes a level between 0 and 1, not " + quoted;
        }
    }
    return "";
}

// Whether two paths name one file: the same one when both exist, else the same absolute path.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    // stat follows symbolic links, so a symbolic or hard link to the store counts as the store, by
    // device and inode. A file not made yet cannot be compared that way, and the absolute paths
    // decide instead.
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) {
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    return AbsolutePath(a) == AbsolutePath(b);
}

// What one option says against another: two baselines, two outputs on standard output, an
// output over a store or the other output. Empty when they agree.
std::string Disagreement(const Options& o) {
    std::vector<std::string> baselines;
    if (!o.baselinePath.empty()) baselines.push_back("--baseline " + o.baselinePath);
    if (!o.baselineNight.empty()) baselines.push_back("--baseline-night " + o.baselineNight);
    if (o.baselineLast > 0) {
        baselines.push_back("--baseline-last " + std::to_string(o.baselineLast));
    }
    if (baselines.size() > 1) {
        return baselines[0] + " and " + baselines[1] + " are two baselines: give one";
    }
    if (o.jsonPath == "-" && o.htmlPath == "-") {
        return "--json - and --html - both want standard output: give one a file";
    }
    // OutputFile::Commit renames over its target, so an output named after the database, its side
    // files or its lock would replace that file.
    std::vector<std::string> stores = StoreFiles(o.dbPath);
    if (!o.baselinePath.empty()) stores.push_back(o.baselinePath);
    for (const auto& [option, path] :
         {std::pair("--json", &o.jsonPath), std::pair("--html", &o.htmlPath)}) {
        if (path->empty() || *path == "-") continue;
        for (const std::string& store : stores) {
            if (SameFile(*path, store)) {
                return std::string(option) + " " + *path + " is a store's file: name another";
            }
        }
    }
    if (!o.jsonPath.empty() && o.jsonPath != "-" && !o.htmlPath.empty() &&
        SameFile(o.jsonPath, o.htmlPath)) {
        return "--json and --html both name " + o.htmlPath + ": give each a file of its own";
    }
    return "";
}

}  // namespace

// The GNU form: options anywhere among the inputs, --option=value or --option value, an option
// shortened while it names one, "--" before inputs that begin with "-".
int ParseCommandLine(int argc, char** argv, Options* o) {
    o->jobs = Cores();
    // Silences getopt_long's own messages; the text comes from RefusedOption through UsageError
    // instead.
    opterr = 0;
    int c;
    // "-": the inputs come back in their place among the options, as code 1.
    while ((c = getopt_long(argc, argv, "-:h", kLongOptions, nullptr)) != -1) {
        if (c == 1) {
            if (std::string(optarg) == "-") {
                return UsageError("reads report files, not standard input: name a report's path");
            }
            o->inputs.push_back(optarg);
        } else if (c == 'h') {
            // Help and version end the run where they stand: --help --jobs=x prints the help,
            // --jobs=x --help is refused for the jobs.
            std::cout << kUsage;
            return 0;
        } else if (c == kVersion) {
            std::cout << gc1tools::VersionLine(kProgram) << "\n";
            return 0;
        } else if (c == kNoWait) {
            o->wait = false;
        } else if (c == kReplace) {
            o->replace = true;
        } else if (c == ':' || c == '?') {
            return UsageError(gc1tools::RefusedOption(c, argv[optind - 1], kLongOptions));
        } else {
            // The ids left all require a value in kLongOptions, so optarg is not null here.
            const std::string wrong = SetValue(c, optarg, o);
            if (!wrong.empty()) return UsageError(wrong);
        }
    }
    // Only what follows "--" is left by now, since the inputs before it came back as code 1.
    for (int i = optind; i < argc; ++i) o->inputs.push_back(argv[i]);
    if (o->inputs.empty()) return UsageError("no input given");
    const std::string disagreement = Disagreement(*o);
    if (!disagreement.empty()) return UsageError(disagreement);
    return kGoOn;
}

int UsageError(const std::string& what) {
    std::cerr << gc1tools::UsageError(kProgram, what) << "\n";
    return kFailed;
}

// SQLite forms its side files' names by adding to the database's: gc1fleet.db has gc1fleet.db-wal.
std::vector<std::string> StoreFiles(const std::string& dbPath) {
    return {dbPath, dbPath + "-wal", dbPath + "-shm", dbPath + "-journal", LockPath(dbPath)};
}

}  // namespace gc1fleet

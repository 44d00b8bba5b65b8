// gc1log: reads a phone's log, rebuilds the GC1 sessions of the library's processes from the
// library's own lines, and reports each problem at the line where it shows.
//
//   gc1log [--wait MS] [--fraduration-unit us|ms|ns] [--from LINE] [--to LINE] [--threads N]
//          [--json FILE|-] [--trace FILE|-] [--scenario FILE|- [--process I]] LOG...
//   gc1log --follow [--wait MS] [--silence S] [--exit-on KIND[,KIND...]] [--on-finding PROGRAM]
//          [--json FILE|-] [--json-lines FILE|-] LOG|-
//
// --trace writes the log's sessions as Chrome Trace Event JSON; --scenario a gc1sim scenario that
// replays one process (the busiest unless --process names one). --follow reads one stream as it
// comes and says each finding as it becomes known (follow.h).
//
// Exit status: 0 library lines read and no finding, 1 findings, 2 bad usage or unreadable input or
// no logcat line, 3 logcat lines but no library line understood, none found while more than a
// tenth of an input's library lines could not be understood, or none found where the GC1 mode
// applied but no frame line is in the log.

#include <getopt.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "analysis.h"
#include "command_line.h"
#include "finding_program.h"
#include "follow.h"
#include "kinds.h"
#include "replay.h"
#include "report.h"
#include "session.h"
#include "trace.h"

namespace {

constexpr char kProgram[] = "gc1log";

constexpr char kSynopsis[] =
    "usage: gc1log [--wait MS] [--fraduration-unit us|ms|ns] [--from LINE] [--to LINE]\n"
    "              [--threads N]\n"
    "              [--json FILE|-] [--trace FILE|-] [--scenario FILE|- [--process I]] LOG...\n"
    "       gc1log --follow [--wait MS] [--silence S] [--exit-on KIND[,KIND...]]\n"
    "              [--on-finding PROGRAM] [--json FILE|-] [--json-lines FILE|-] LOG|-\n";

constexpr char kHelp[] =
    "Reads a phone's log, rebuilds the GC1 sessions from the library's own lines and reports\n"
    "each problem at the line where it shows. LOG is logcat text (any -v format with tags), a\n"
    "bugreport (.txt or .zip) or a .gz of either; - is standard input.\n"
    "\n"
    "  --wait MS                the phone's wait time (default: a bugreport's own, else 2000)\n"
    "  --fraduration-unit UNIT  us, ms or ns: the unit of the sensor's frame duration (us)\n"
    "  --from LINE              only lines from this one on, in every input\n"
    "  --to LINE                only lines up to this one, in every input\n"
    "  --json FILE              also the report as JSON; - stdout (the text then to stderr)\n"
    "  --trace FILE             the sessions as Chrome Trace Event JSON (Perfetto UI); - stdout\n"
    "  --scenario FILE          a gc1sim scenario replaying one process; - stdout\n"
    "  --process I              the process to replay (default: the most library lines)\n"
    "  --threads N              read a large plain log file on N threads (default: the CPUs\n"
    "                           it may run on, at most 4); the report is the same for every N\n"
    "  --follow                 read one stream as it comes (a pipe, or a file that grows,\n"
    "                           rotated or truncated as tail -F reads it) and say each finding\n"
    "                           as it becomes known; the report at its end, Ctrl-C or --exit-on\n"
    "  --silence S              --follow: no line for S seconds is a stopped stream (10)\n"
    "  --exit-on KINDS          --follow: exit 1 after the first finding of these kinds\n"
    "  --on-finding PROGRAM     --follow: run PROGRAM for each finding (GC1_KIND, GC1_FILE,\n"
    "                           GC1_LINE, GC1_PID, GC1_FINDING in its environment)\n"
    "  --json-lines FILE        --follow: a JSON object per finding and note as it comes, the\n"
    "                           report last; - stdout (the text then to stderr)\n"
    "  --                       what follows are logs, even if they begin with -\n"
    "  -h, --help               print this help and exit\n"
    "  --version                print the version and exit\n"
    "\n"
    "An option's value follows it as the next argument or after '=' (--json=out.json). Only one\n"
    "output can be standard output; with one there, the text report goes to standard error.\n"
    "\n"
    "Exit status: 0 library lines were read and nothing was found; 1 findings; 2 bad usage,\n"
    "an unreadable input, or an input with no logcat line at all; 3 logcat lines but no\n"
    "library line understood (the log gate was closed, or the process never ran the library),\n"
    "nothing found while more than a tenth of an input's library lines could not be read, or\n"
    "nothing found where the library's lines show the GC1 mode applied but hold no frame line\n"
    "(a capture filtered on the message: logcat -e, or a grep). With --follow, the status of\n"
    "a reading of the same bytes, and 1 at a finding --exit-on names.\n";

constexpr int kMostThreads = 64;

// The CPUs this process may run on, at most 4: more gain little, as the thread that examines the
// lines marked is then the one that limits.
int DefaultThreads() {
    cpu_set_t cpus;
    const int count = sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    return std::clamp(count, 1, 4);
}

// Returns the exit status, so that main can leave with it in one statement.
int UsageError(const std::string& what) {
    std::cerr << gc1tools::UsageError(kProgram, what) << "\n" << kSynopsis;
    return 2;
}

struct CommandLine {
    gc1log::AnalysisOptions analysis;
    std::vector<std::string> inputs;
    std::string jsonPath;
    std::string tracePath;
    std::string scenarioPath;
    int64_t processId = 0;
    bool follow = false;
    gc1log::FollowOptions followOptions;  // with --follow: its own options
    std::vector<const char*> followOnly;  // the options given that need --follow
};

// "--exit-on recovery,missed-stall" into the kinds; false for a kind gc1log does not give.
bool ParseKinds(const std::string& value, std::vector<std::string>* kinds) {
    const std::vector<std::string> known = gc1log::AllKinds();
    size_t begin = 0;
    for (;;) {
        const size_t comma = value.find(',', begin);
        const std::string kind = value.substr(begin, comma - begin);
        if (std::find(known.begin(), known.end(), kind) == known.end()) return false;
        kinds->push_back(kind);
        if (comma == std::string::npos) return true;
        begin = comma + 1;
    }
}

// Seconds with up to three decimals, above 0 and at most a day, into milliseconds.
bool ParseSeconds(const std::string& value, int64_t* ms) {
    const size_t point = value.find('.');
    const std::string whole = value.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : value.substr(point + 1);
    if (fraction.size() > 3 || (point != std::string::npos && fraction.empty())) return false;
    int64_t seconds = 0;
    int64_t thousandths = 0;
    if (!gc1tools::ParseWholeNumber(whole, 0, 86400, &seconds)) return false;
    fraction.resize(3, '0');
    if (!gc1tools::ParseWholeNumber(fraction, 0, 999, &thousandths)) return false;
    *ms = seconds * 1000 + thousandths;
    return *ms > 0 && *ms <= 86400 * 1000;
}

// An option's value into the options; the usage error's exit status when it is not one.
int TakeValue(int option, const std::string& name, const std::string& value, CommandLine* cl) {
    gc1log::Options& model = cl->analysis.model;
    int64_t n = 0;
    switch (option) {
        case 'w':
            if (!gc1tools::ParseWholeNumber(value, 1, INT32_MAX, &n)) {
                return UsageError("--wait takes milliseconds, a whole number from 1, not '" +
                                  value + "'");
            }
            model.waitMs = n;
            cl->analysis.waitGiven = true;
            return -1;
        case 'u':
            if (value == "us") {
                model.fradurationUnit = gc1log::FradurationUnit::kMicroseconds;
            } else if (value == "ms") {
                model.fradurationUnit = gc1log::FradurationUnit::kMilliseconds;
            } else if (value == "ns") {
                model.fradurationUnit = gc1log::FradurationUnit::kNanoseconds;
            } else {
                return UsageError("--fraduration-unit takes us, ms or ns, not '" + value + "'");
            }
            return -1;
        case 'f':
        case 't':
            if (!gc1tools::ParseWholeNumber(value, 1, INT64_MAX / 2, &n)) {
                return UsageError(name + " takes a line number from 1, not '" + value + "'");
            }
            (option == 'f' ? cl->analysis.from : cl->analysis.to) = n;
            return -1;
        case 'p':
            if (!gc1tools::ParseWholeNumber(value, 1, INT32_MAX, &cl->processId)) {
                return UsageError(
                    "--process takes a process id from 1 (as the report numbers "
                    "them), not '" +
                    value + "'");
            }
            return -1;
        case 'n':
            if (!gc1tools::ParseWholeNumber(value, 1, kMostThreads, &n)) {
                return UsageError("--threads takes a whole number from 1 to " +
                                  std::to_string(kMostThreads) + ", not '" + value + "'");
            }
            cl->analysis.scan.threads = static_cast<int>(n) - 1;
            return -1;
        case 'j':
            cl->jsonPath = value;
            return -1;
        case 'T':
            cl->tracePath = value;
            return -1;
        case 's':
            cl->scenarioPath = value;
            return -1;
        case 'S':
            if (!ParseSeconds(value, &cl->followOptions.silenceMs)) {
                return UsageError(
                    "--silence takes seconds above 0 (at most a day, 3 decimals), "
                    "not '" +
                    value + "'");
            }
            cl->followOnly.push_back("--silence");
            return -1;
        case 'e':
            if (!ParseKinds(value, &cl->followOptions.exitOn)) {
                std::string kinds;
                for (const std::string& kind : gc1log::AllKinds()) {
                    kinds += (kinds.empty() ? "" : ", ") + kind;
                }
                return UsageError("--exit-on takes finding kinds, separated by commas (" + kinds +
                                  "), not '" + value + "'");
            }
            cl->followOnly.push_back("--exit-on");
            return -1;
        case 'o':
            cl->followOptions.onFinding = value;
            cl->followOnly.push_back("--on-finding");
            return -1;
        case 'J':
            cl->followOptions.jsonLinesPath = value;
            cl->followOnly.push_back("--json-lines");
            return -1;
    }
    return -1;
}

// The command line in the GNU form: options anywhere, --option=value or --option value, --
// ending them, - standard input. Returns -1 to go on, or the exit status.
int ParseCommandLine(int argc, char** argv, CommandLine* cl) {
    enum { kVersion = 256, kFollow };
    static const option kLongOptions[] = {
        {"wait", required_argument, nullptr, 'w'},
        {"fraduration-unit", required_argument, nullptr, 'u'},
        {"from", required_argument, nullptr, 'f'},
        {"to", required_argument, nullptr, 't'},
        {"json", required_argument, nullptr, 'j'},
        {"trace", required_argument, nullptr, 'T'},
        {"scenario", required_argument, nullptr, 's'},
        {"process", required_argument, nullptr, 'p'},
        {"threads", required_argument, nullptr, 'n'},
        {"follow", no_argument, nullptr, kFollow},
        {"silence", required_argument, nullptr, 'S'},
        {"exit-on", required_argument, nullptr, 'e'},
        {"on-finding", required_argument, nullptr, 'o'},
        {"json-lines", required_argument, nullptr, 'J'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    // A compressed file is decompressed a block ahead while the reader scans the one before; a
    // large plain file is read and marked ahead by threads while it examines the lines marked.
    cl->analysis.readAhead = true;
    cl->analysis.scan.threads = DefaultThreads() - 1;
    // The tests' seam: blocks small enough that a small log crosses many.
    if (const char* block = getenv("GC1LOG_SCAN_BLOCK")) {
        cl->analysis.scan.block = static_cast<size_t>(strtoull(block, nullptr, 10));
    }
    opterr = 0;
    int index = -1;
    int c;
    // Only -h is a short option: the letters of the long ones are reached through their names.
    while ((c = getopt_long(argc, argv, ":h", kLongOptions, &index)) != -1) {
        const std::string arg = argv[optind - 1];
        const std::string name = index >= 0 ? std::string("--") + kLongOptions[index].name : arg;
        index = -1;
        switch (c) {
            case 'h':
                std::cout << kSynopsis << "\n" << kHelp;
                return 0;
            case kVersion:
                std::cout << gc1tools::VersionLine(kProgram) << "\n";
                return 0;
            case kFollow:
                cl->follow = true;
                break;
            case ':':
            case '?':
                return UsageError(gc1tools::RefusedOption(c, arg, kLongOptions));
            default:
                if (const int status = TakeValue(c, name, optarg, cl); status >= 0) return status;
        }
    }
    for (int i = optind; i < argc; ++i) cl->inputs.emplace_back(argv[i]);
    return -1;
}

// The outputs given, by option: at most one of them standard output.
int CheckStandardOutput(const std::vector<std::pair<const char*, std::string>>& outputs) {
    const char* first = nullptr;
    for (const auto& [option, path] : outputs) {
        if (path != "-") continue;
        if (first != nullptr) {
            return UsageError(std::string(first) + " and " + option +
                              " cannot both write to standard output");
        }
        first = option;
    }
    return -1;
}

// Whether a file can be written at path, checked before the work so that a path that cannot be
// written stops the run before it reads the log; false with the message printed.
bool CanWrite(const std::string& path) {
    if (path.empty() || path == "-") return true;
    struct stat info;
    int error = 0;
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            error = EISDIR;
        else if (access(path.c_str(), W_OK) != 0)
            error = errno;
    } else {
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        if (access(dir.c_str(), W_OK | X_OK) != 0) error = errno;
    }
    if (error == 0) return true;
    std::cerr << kProgram << ": " << path << ": cannot write: " << strerror(error) << "\n";
    return false;
}

// The checks of --follow's command line: one plain stream, and none of the options that need the
// whole log.
int CheckFollow(const CommandLine& cl) {
    if (cl.inputs.size() != 1) {
        return UsageError("--follow reads one stream: " +
                          (cl.inputs.empty() ? std::string("give a log, or - for standard input")
                                             : std::to_string(cl.inputs.size()) + " logs given"));
    }
    const std::string& input = cl.inputs.front();
    for (const char* packed : {".zip", ".gz"}) {
        const std::string suffix = packed;
        if (input.size() > suffix.size() &&
            input.compare(input.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return UsageError("--follow reads plain logcat text as it comes, not a " + suffix +
                              " (" + input + "): give it without --follow");
        }
    }
    if (cl.analysis.from != 1 || cl.analysis.to != INT64_MAX) {
        return UsageError("--from and --to take lines of a whole log, not of a stream followed");
    }
    if (!cl.tracePath.empty() || !cl.scenarioPath.empty()) {
        return UsageError(std::string(cl.tracePath.empty() ? "--scenario" : "--trace") +
                          " walks the whole session of a log read to its end: not with --follow");
    }
    if (const int status = CheckStandardOutput(
            {{"--json", cl.jsonPath}, {"--json-lines", cl.followOptions.jsonLinesPath}});
        status >= 0) {
        return status;
    }
    for (const std::string* path : {&cl.jsonPath, &cl.followOptions.jsonLinesPath}) {
        if (!CanWrite(*path)) return 2;
    }
    std::string why;
    const std::string& program = cl.followOptions.onFinding;
    if (!program.empty() && !gc1log::FindingProgram::Runnable(program, &why)) {
        std::cerr << kProgram << ": --on-finding " << program << ": cannot run it: " << why << "\n";
        return 2;
    }
    return -1;
}

// The checks of a command line that concern options together.
int CheckCommandLine(const CommandLine& cl) {
    if (!cl.follow && !cl.followOnly.empty()) {
        return UsageError(std::string(cl.followOnly.front()) + " needs --follow");
    }
    if (cl.follow) return CheckFollow(cl);
    if (cl.inputs.empty()) return UsageError("no log given (- reads standard input)");
    if (cl.analysis.from > cl.analysis.to) return UsageError("--from is after --to");
    if (cl.processId != 0 && cl.scenarioPath.empty()) {
        return UsageError("--process needs --scenario");
    }
    const bool readsStdin = std::find(cl.inputs.begin(), cl.inputs.end(), "-") != cl.inputs.end();
    if (!cl.scenarioPath.empty() && cl.processId == 0 && readsStdin) {
        return UsageError(
            "--scenario on standard input needs --process I: which process to replay cannot be "
            "chosen before the whole log is read");
    }
    if (const int status = CheckStandardOutput(
            {{"--scenario", cl.scenarioPath}, {"--json", cl.jsonPath}, {"--trace", cl.tracePath}});
        status >= 0) {
        return status;
    }
    for (const std::string* path : {&cl.jsonPath, &cl.tracePath, &cl.scenarioPath}) {
        if (!CanWrite(*path)) return 2;
    }
    return -1;
}

// Writes what the options ask for to path ("-": standard output); false with the message
// printed when it could not all be written.
bool WriteOutput(const std::string& path, const std::function<void(std::ostream&)>& write) {
    if (path == "-") {
        write(std::cout);
        std::cout.flush();
        if (std::cout) return true;
        std::cerr << kProgram << ": cannot write standard output\n";
        return false;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) write(file);
    file.close();
    if (file) return true;
    std::cerr << kProgram << ": " << path << ": cannot write: " << strerror(errno) << "\n";
    return false;
}

// The trace to path ("-": standard output); false with the message printed when it could not
// all be written.
bool WriteTrace(const std::string& path, const gc1log::SessionModel& model,
                const gc1log::EventRecorder& recorder) {
    std::cout.flush();
    FILE* out = path == "-" ? stdout : fopen(path.c_str(), "w");
    bool written = out != nullptr && gc1log::WriteLogTrace(out, model, recorder);
    if (out != nullptr) written = (out == stdout ? fflush(out) == 0 : fclose(out) == 0) && written;
    if (written) return true;
    std::cerr << kProgram << ": " << (path == "-" ? "standard output" : path)
              << ": cannot write: " << strerror(errno) << "\n";
    return false;
}

// The process --scenario replays, or 0 with the message printed when there is none such.
int ReplayedProcess(const CommandLine& cl, const gc1log::SessionModel& model) {
    const int replayed =
        cl.processId != 0 ? static_cast<int>(cl.processId) : gc1log::BusiestProcess(model);
    const int processes = static_cast<int>(model.processes().size());
    if (replayed != 0 && replayed <= processes) return replayed;
    std::cerr << "gc1log: --scenario: "
              << (processes == 0
                      ? std::string("the log has no process with the library's lines")
                      : "no process " + std::to_string(replayed) + " in the log (processes 1 to " +
                            std::to_string(processes) + ")")
              << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine cl;
    if (const int status = ParseCommandLine(argc, argv, &cl); status >= 0) return status;
    if (const int status = CheckCommandLine(cl); status >= 0) return status;
    if (cl.follow) {
        gc1log::FollowOptions follow = cl.followOptions;
        follow.analysis = cl.analysis;
        follow.input = cl.inputs.front();
        follow.jsonPath = cl.jsonPath;
        return gc1log::Follow(follow);
    }

    // The trace and the replay walk the whole session, so only they keep every event.
    gc1log::EventRecorder recorder;
    const bool record = !cl.tracePath.empty() || !cl.scenarioPath.empty();
    gc1log::Analysis analysis =
        gc1log::Analyze(cl.inputs, cl.analysis, record ? &recorder : nullptr);
    if (analysis.verdict == gc1log::Verdict::kUnreadable) {
        std::cerr << analysis.error << "\n";  // "FILE: ..." or "FILE:LINE: ..."
        return 2;
    }
    const gc1log::SessionModel& model = *analysis.model;
    const gc1log::LogSummary& summary = analysis.summary;
    const bool nothingToJudge = analysis.verdict == gc1log::Verdict::kNoLibraryLines;

    int replayed = 0;
    if (!cl.scenarioPath.empty() && !nothingToJudge) {
        replayed = ReplayedProcess(cl, model);
        if (replayed == 0) return 2;
    }
    if (!cl.tracePath.empty() && !nothingToJudge && !WriteTrace(cl.tracePath, model, recorder)) {
        return 2;
    }
    if (!cl.scenarioPath.empty() && cl.scenarioPath != "-" && !nothingToJudge &&
        !WriteOutput(cl.scenarioPath, [&](std::ostream& out) {
            gc1log::WriteReplay(out, model, recorder, replayed);
        })) {
        return 2;
    }

    const bool stdoutTaken = cl.jsonPath == "-" || cl.scenarioPath == "-" || cl.tracePath == "-";
    std::ostream& text = stdoutTaken ? std::cerr : std::cout;
    gc1log::WriteText(text, model, summary);
    if (cl.scenarioPath == "-" && !nothingToJudge) {
        gc1log::WriteReplay(std::cout, model, recorder, replayed);
    }
    if (!cl.jsonPath.empty() && !WriteOutput(cl.jsonPath, [&](std::ostream& out) {
            gc1log::WriteJson(out, model, summary);
        })) {
        return 2;
    }
    if (nothingToJudge) {
        text << analysis.sentence;
        if (!cl.tracePath.empty() || !cl.scenarioPath.empty()) {
            text << " No trace or replay was written.";
        }
        text << "\n";
    }
    std::cout.flush();
    return analysis.ExitStatus();
}
